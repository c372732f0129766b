// Tasks pushed through the gateway state's handlers to a simulated network
// central unit and to a simulated serial bus on a pty, with assertions on the
// frames the simulated bus saw.

#include "zelk_server/zelk_handler/handler.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/pty_bus.hpp"
#include "support/sim_central.hpp"
#include "zelk/log.hpp"
#include "zelk_server/api_error.hpp"
#include "zelk_server/oneshot_wait.hpp"
#include "zelk_server/state.hpp"
#include "zelk_server/zelk_agent.hpp"

namespace {

namespace asio = boost::asio;
namespace oneshot = zelk_server::oneshot;
using namespace std::chrono_literals;
using namespace zelk_server::zelk_handler::handler;
using zelk::Bytes;
using zelk_server::types::ConnectionType;
using zelk_server::types::NetAddr;
using zelk_server::types::ParamRange;
using zelk_server::types::SerialPortKey;
using zelk_server::types::State;

const ZelkAddr module_01 = ZelkAddr::module(0, 1);
const ZelkAddr module_0102 = ZelkAddr::module(1, 2);
const ZelkAddr slow_module = ZelkAddr::module(0, 9);

// An io_context run by two threads, as the API server's workers run it.
struct Runtime {
    Runtime() {
        for (auto& thread : threads) {
            thread = std::thread([this] { io.run(); });
        }
    }
    ~Runtime() {
        work.reset();
        io.stop();
        for (auto& thread : threads) {
            thread.join();
        }
    }

    // Runs the coroutine on the workers and waits for its result (through
    // an optional: co_spawn wants a default-constructible one).
    template <class T>
    T run(asio::awaitable<T> work_item) {
        auto result = asio::co_spawn(io, wrapped(std::move(work_item)), asio::use_future);
        if (result.wait_for(15s) != std::future_status::ready) {
            ADD_FAILURE() << "no result within 15 s";
            throw std::runtime_error("timed out");
        }
        return std::move(*result.get());
    }

    template <class T>
    static asio::awaitable<std::optional<T>> wrapped(asio::awaitable<T> work_item) {
        co_return co_await std::move(work_item);
    }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread threads[2];
};

// What a client waits for: the reply, or Closed when the task was dropped.
template <class Op>
using Answer = oneshot::RecvResult<typename decltype(Op::tx)::value_type>;

template <class Op>
using Pending = oneshot::Receiver<typename decltype(Op::tx)::value_type>;

// Which bus the test runs on; both are driven by the same virtual modules.
enum class BusKind { Net, Serial };

class Bus {
public:
    explicit Bus(BusKind kind) : kind_(kind), state_(runtime_.io.get_executor()) {
        zelk::sim::VirtualModule first;
        first.ram = {{5, 0x0020}, {7, 0x0707}, {9, 0x1111}, {11, 0x1111}, {12, 0x1212}, {13, 0x1313}};
        for (std::uint16_t p = 0; p < 20; ++p) {
            first.ram[static_cast<std::uint16_t>(100 + p)] = static_cast<std::uint16_t>(0x1000 + p);
            first.ram[static_cast<std::uint16_t>(200 + p)] = static_cast<std::uint16_t>(0x2000 + p);
        }
        // "ABC" and its end, then more text that is never read.
        first.ram[300] = 0x4142;
        first.ram[301] = 0x4300;
        first.ram[302] = 0x4445;
        central_.add_module(first);
        zelk::sim::VirtualModule second;
        second.group = 1;
        second.station = 2;
        central_.add_module(second);
        zelk::sim::VirtualModule slow;
        slow.station = 9;
        central_.add_module(slow);

        central_.set_bus_handler([this](const Bytes& frame, bool) -> std::optional<zelk::sim::BusAnswer> {
            std::unique_lock lock(mutex_);
            // A serial exchange must answer within its byte timeout, so the
            // serial bus is kept busy by many frames instead of slow ones.
            if (kind_ == BusKind::Net && frame.size() > 2 && frame[1] == slow_module.station()) {
                lock.unlock();
                std::this_thread::sleep_for(200ms);
                return std::nullopt;
            }
            if (silent_chunks_ && std::ranges::find(frame, std::uint8_t{'L'}) != frame.end()) {
                return zelk::sim::BusAnswer{0x41, {}};
            }
            return std::nullopt;
        });
        if (kind == BusKind::Serial) {
            line_wait_.emplace();
            pty_.emplace();
            pty_->respond_with([this](const std::vector<std::uint8_t>& frame) {
                const auto answer = central_.answer_frame(frame, false);
                if ((answer.status & 0x0F) != 0) {
                    return zelk::testing::BusResponse::reply_with({});
                }
                return zelk::testing::BusResponse::reply_with(answer.frame);
            });
        }
    }

    BusKind kind() const { return kind_; }
    State& state() { return state_; }
    zelk::sim::SimCentral& central() { return central_; }
    Runtime& runtime() { return runtime_; }

    NetAddr net_addr() const {
        return NetAddr{zelk_server::types::IpAddr::v4({127, 0, 0, 1}), central_.port()};
    }
    SerialPortKey serial_key() const { return SerialPortKey{pty_->port_name(), 300}; }

    // The bus's handler, as a route gets it from the state.
    asio::awaitable<bool> send(ModuleTask task) {
        if (kind_ == BusKind::Net) {
            co_return co_await state_.net_handler(net_addr())->send_module_task(std::move(task));
        }
        co_return co_await state_.serial_handler(serial_key())->send_module_task(std::move(task));
    }

    template <class Op, class Build>
    asio::awaitable<Pending<Op>> post(Build build) {
        auto [tx, rx] = reply_channel<Op>();
        const bool sent = co_await send(ModuleTask{build(std::move(tx))});
        EXPECT_TRUE(sent);
        co_return std::move(rx);
    }

    template <class T>
    static asio::awaitable<oneshot::RecvResult<T>> wait(oneshot::Receiver<T> rx) {
        co_return co_await oneshot::async_receive(rx, asio::use_awaitable);
    }

    template <class Op, class Build>
    Answer<Op> ask(Build build) {
        return runtime_.run([](Bus& bus, Build make) -> asio::awaitable<Answer<Op>> {
            auto rx = co_await bus.post<Op>(std::move(make));
            co_return co_await wait(std::move(rx));
        }(*this, std::move(build)));
    }

    Reply<std::uint16_t> read(ZelkAddr addr, std::uint16_t param) {
        return ask<ReadParam>([&](auto tx) { return ReadParam{addr, MemType::Ram, param, std::move(tx)}; }).value();
    }

    Reply<std::vector<std::uint16_t>> read_range(ZelkAddr addr, std::uint16_t start, std::uint16_t end,
                                                 StopCondition stop = StopCondition::None) {
        return ask<ReadParamRange>([&](auto tx) {
                   return ReadParamRange{addr, MemType::Ram, {start, end}, stop, std::move(tx)};
               })
            .value();
    }

    Reply<std::string> type_enquire(ZelkAddr addr) {
        return ask<TypeEnquire>([&](auto tx) { return TypeEnquire{addr, std::move(tx)}; }).value();
    }

    // Every frame the bus saw since the last call, but those to the slow
    // module, as the data text between the selector and the end byte.
    std::vector<std::string> take_data_texts() {
        std::vector<Bytes> frames;
        if (kind_ == BusKind::Net) {
            for (const auto& message : central_.received("27")) {
                frames.push_back(from_hex(message.field(6)));
            }
            central_.clear_received();
        } else {
            auto all = pty_->frames();
            frames.assign(all.begin() + static_cast<std::ptrdiff_t>(pty_frames_seen_), all.end());
            pty_frames_seen_ = all.size();
        }
        std::vector<std::string> texts;
        for (const auto& frame : frames) {
            if (frame[1] == slow_module.station()) {
                continue;
            }
            const std::size_t selector = (frame[1] & 0x40) != 0 ? 2 : 1;
            texts.emplace_back(frame.begin() + 1 + static_cast<std::ptrdiff_t>(selector), frame.end() - 2);
        }
        return texts;
    }

    void silence_chunks(bool on) {
        std::lock_guard lock(mutex_);
        silent_chunks_ = on;
    }

private:
    static Bytes from_hex(const std::string& text) {
        Bytes out;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        }
        return out;
    }

    BusKind kind_;
    zelk::sim::SimCentral central_;
    // The serial bus's port waits for the simulator as long as a loaded
    // machine may take to pass its answer on.
    std::optional<zelk::testing::SimulatedLineWait> line_wait_;
    std::optional<zelk::testing::PtyBus> pty_;
    std::size_t pty_frames_seen_ = 0;
    std::mutex mutex_;
    bool silent_chunks_ = false;
    Runtime runtime_;
    State state_;
};

class HandlerOnBus : public ::testing::TestWithParam<BusKind> {
protected:
    Bus bus{GetParam()};
};

// Keeps the bus busy for a while (two slow frames on the network bus, ten
// frames on the serial bus), so that whatever is sent next waits behind a
// running execution.
asio::awaitable<Pending<ReadParamRange>> occupy_bus(Bus& bus) {
    const std::uint16_t count = bus.kind() == BusKind::Net ? 2 : 10;
    co_return co_await bus.post<ReadParamRange>([count](auto tx) {
        return ReadParamRange{slow_module, MemType::Ram, {0, count}, StopCondition::None, std::move(tx)};
    });
}

TEST_P(HandlerOnBus, RangesGoInChunksOnceTheModuleTypeIsKnown) {
    // Nothing known of the module: one frame per parameter.
    auto values = bus.read_range(module_01, 100, 103);
    EXPECT_EQ(values, (std::vector<std::uint16_t>{0x1000, 0x1001, 0x1002}));
    EXPECT_EQ(bus.take_data_texts(), (std::vector<std::string>{"0064", "0065", "0066"}));

    ASSERT_EQ(bus.type_enquire(module_01), "GZ5 V3.90:0AF");
    bus.take_data_texts();
    values = bus.read_range(module_01, 100, 120);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->size(), 20u);
    EXPECT_EQ(values->back(), 0x1013);
    EXPECT_EQ(bus.take_data_texts(), (std::vector<std::string>{"0064LF", "0074L3"}));

    // A module that stays silent on chunks is read one parameter at a time.
    bus.silence_chunks(true);
    values = bus.read_range(module_01, 200, 203);
    EXPECT_EQ(values, (std::vector<std::uint16_t>{0x2000, 0x2001, 0x2002}));
    EXPECT_EQ(bus.take_data_texts(), (std::vector<std::string>{"00C8L2", "00C8", "00C9", "00CA"}));
}

TEST_P(HandlerOnBus, StringReadStopsAtTheChunkWithTheZeroByte) {
    ASSERT_TRUE(bus.type_enquire(module_01).has_value());
    bus.take_data_texts();
    EXPECT_EQ(bus.read_range(module_01, 300, 340, StopCondition::NullByte),
              (std::vector<std::uint16_t>{0x4142, 0x4300}));
    EXPECT_EQ(bus.take_data_texts(), (std::vector<std::string>{"012CLF"}));
}

TEST_P(HandlerOnBus, BitWritesAreDoneByTheModule) {
    auto set = bus.ask<WriteParamBit>(
        [](auto tx) { return WriteParamBit{module_0102, MemType::Ram, 5, 3, true, std::move(tx)}; });
    EXPECT_EQ(set.value(), (WriteReply<std::uint16_t>{0x0008, true}));
    auto reset = bus.ask<WriteParamBit>(
        [](auto tx) { return WriteParamBit{module_0102, MemType::Ram, 5, 3, false, std::move(tx)}; });
    EXPECT_EQ(reset.value(), (WriteReply<std::uint16_t>{0x0000, true}));
    EXPECT_EQ(bus.take_data_texts(), (std::vector<std::string>{"85S3", "85R3"}));
}

TEST_P(HandlerOnBus, IdenticalReadsWaitingTogetherShareOneFrame) {
    auto [first, second, slow] = bus.runtime().run([](Bus& b) -> asio::awaitable<std::tuple<
                                                                 Answer<ReadParam>, Answer<ReadParam>,
                                                                 Answer<ReadParamRange>>> {
        auto slow_rx = co_await occupy_bus(b);
        auto make = [](auto tx) { return ReadParam{module_01, MemType::Ram, 7, std::move(tx)}; };
        auto first_rx = co_await b.post<ReadParam>(make);
        auto second_rx = co_await b.post<ReadParam>(make);
        auto slow_answer = co_await Bus::wait(std::move(slow_rx));
        auto first_answer = co_await Bus::wait(std::move(first_rx));
        auto second_answer = co_await Bus::wait(std::move(second_rx));
        co_return std::tuple{std::move(first_answer), std::move(second_answer), std::move(slow_answer)};
    }(bus));
    EXPECT_EQ(first.value(), 0x0707);
    EXPECT_EQ(second.value(), 0x0707);
    EXPECT_TRUE(slow.has_value());
    EXPECT_EQ(bus.take_data_texts(), (std::vector<std::string>{"07"}));
}

TEST_P(HandlerOnBus, ReadQueuedAfterAWriteGetsTheWrittenValue) {
    struct Case {
        const char* what;
        std::uint16_t param;
        std::chrono::milliseconds age;  // of the stored result when the read arrives
    } cases[] = {
        {"stored result fresh on arrival", 9, 0ms},
        {"stored result fresh at the re-check", 11, 300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(bus.read(module_01, c.param), 0x1111);
        std::this_thread::sleep_for(c.age);
        auto [written, read] = bus.runtime().run(
            [](Bus& b, std::uint16_t param) -> asio::awaitable<std::tuple<Answer<WriteParam>, Answer<ReadParam>>> {
                auto slow_rx = co_await occupy_bus(b);
                auto write_rx = co_await b.post<WriteParam>(
                    [=](auto tx) { return WriteParam{module_01, MemType::Ram, param, 0x2222, std::move(tx)}; });
                auto read_rx = co_await b.post<ReadParam>(
                    [=](auto tx) { return ReadParam{module_01, MemType::Ram, param, std::move(tx)}; });
                co_await Bus::wait(std::move(slow_rx));
                auto write_answer = co_await Bus::wait(std::move(write_rx));
                auto read_answer = co_await Bus::wait(std::move(read_rx));
                co_return std::tuple{std::move(write_answer), std::move(read_answer)};
            }(bus, c.param));
        EXPECT_EQ(written.value(), (WriteReply<std::uint16_t>{0x2222, true}));
        EXPECT_EQ(read.value(), 0x2222);
        EXPECT_EQ(bus.central().module(0, 1)->ram.at(c.param), 0x2222);
    }

    // A range read behind a range write that covers part of it.
    ASSERT_EQ(bus.read_range(module_01, 10, 14), (std::vector<std::uint16_t>{0, 0x2222, 0x1212, 0x1313}));
    std::this_thread::sleep_for(300ms);
    auto read = bus.runtime().run([](Bus& b) -> asio::awaitable<Answer<ReadParamRange>> {
        auto slow_rx = co_await occupy_bus(b);
        auto write_rx = co_await b.post<WriteParamRange>([](auto tx) {
            return WriteParamRange{module_01, MemType::Ram, {12, 14}, {0x3333, 0x3334}, std::move(tx)};
        });
        auto read_rx = co_await b.post<ReadParamRange>([](auto tx) {
            return ReadParamRange{module_01, MemType::Ram, {10, 14}, StopCondition::None, std::move(tx)};
        });
        co_await Bus::wait(std::move(slow_rx));
        co_await Bus::wait(std::move(write_rx));
        co_return co_await Bus::wait(std::move(read_rx));
    }(bus));
    EXPECT_EQ(read.value(), (std::vector<std::uint16_t>{0, 0x2222, 0x3333, 0x3334}));
}

// A raw frame may write anything: a read sent right behind it, while the
// value it replaced is still fresh, goes to the bus.
TEST_P(HandlerOnBus, RawWriteIsNotAnsweredWithTheValueItReplaced) {
    // Module 00:01, RAM parameter 13 := 0x4444, as the client builds the frame.
    const Bytes raw_write{0xC0, 0x01, '8', 'D', '4', '4', '4', '4', 0xBC, 0x76};
    ASSERT_EQ(bus.read(module_01, 13), 0x1313);
    auto [raw, read] =
        bus.runtime().run([](Bus& b, Bytes frame) -> asio::awaitable<std::tuple<Answer<GeneralMessage>, Answer<ReadParam>>> {
            auto slow_rx = co_await occupy_bus(b);
            auto raw_rx = co_await b.post<GeneralMessage>(
                [&](auto tx) { return GeneralMessage{std::move(frame), true, std::move(tx)}; });
            auto read_rx = co_await b.post<ReadParam>(
                [](auto tx) { return ReadParam{module_01, MemType::Ram, 13, std::move(tx)}; });
            co_await Bus::wait(std::move(slow_rx));
            auto raw_answer = co_await Bus::wait(std::move(raw_rx));
            auto read_answer = co_await Bus::wait(std::move(read_rx));
            co_return std::tuple{std::move(raw_answer), std::move(read_answer)};
        }(bus, raw_write));
    EXPECT_TRUE(raw.value().has_value());
    EXPECT_EQ(read.value(), 0x4444);
    EXPECT_EQ(bus.central().module(0, 1)->ram.at(13), 0x4444);
    EXPECT_EQ(bus.take_data_texts(), (std::vector<std::string>{"0D", "8D4444", "0D"}));
}

// A write to a group is carried out by every module it reaches and answered
// by none. Reads of those modules, sent while it waits behind a running task
// and their old values are still fresh, get what the modules hold after it.
TEST_P(HandlerOnBus, WriteToAGroupIsNotAnsweredWithTheValuesItReplaced) {
    for (const auto [group, station, value] : {std::tuple{5, 1, 0x0501}, {5, 2, 0x0502}, {61, 3, 0x6103}}) {
        zelk::sim::VirtualModule module;
        module.group = static_cast<std::uint8_t>(group);
        module.station = static_cast<std::uint8_t>(station);
        module.ram[5] = static_cast<std::uint16_t>(value);
        bus.central().add_module(module);
    }
    const std::vector<ZelkAddr> modules{module_01, module_0102, ZelkAddr::module(5, 1), ZelkAddr::module(5, 2),
                                        ZelkAddr::module(61, 3)};
    struct Case {
        const char* what;
        ZelkAddr group;
        std::uint16_t value;
        bool range;  // written as a range of one parameter
        std::set<ZelkAddr> reached;
    } cases[] = {
        {"every module (64:00)", ZelkAddr::all(), 0xA001, false, {modules.begin(), modules.end()}},
        {"group 5 (05:00)", ZelkAddr::module(5, 0), 0xA002, false, {ZelkAddr::module(5, 1), ZelkAddr::module(5, 2)}},
        {"the modules without a group", ZelkAddr::all_ungrouped(), 0xA003, true, {module_01}},
    };
    // Parameters not in a module's map read as 0.
    const auto held = [&](ZelkAddr addr) {
        const auto ram = bus.central().module(addr.group(), addr.station())->ram;
        return ram.contains(5) ? ram.at(5) : std::uint16_t{0};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto addr : modules) {
            ASSERT_EQ(bus.read(addr, 5), held(addr));
        }
        auto [written, reads] = bus.runtime().run(
            [](Bus& b, const Case& one, const std::vector<ZelkAddr>& to_read)
                -> asio::awaitable<std::tuple<std::optional<ZelkError>, std::vector<Answer<ReadParam>>>> {
                auto slow_rx = co_await occupy_bus(b);
                std::optional<ZelkError> write_error;
                std::optional<Pending<WriteParam>> write_rx;
                std::optional<Pending<WriteParamRange>> range_rx;
                if (one.range) {
                    range_rx = co_await b.post<WriteParamRange>([&](auto tx) {
                        return WriteParamRange{one.group, MemType::Ram, {5, 6}, {one.value}, std::move(tx)};
                    });
                } else {
                    write_rx = co_await b.post<WriteParam>(
                        [&](auto tx) { return WriteParam{one.group, MemType::Ram, 5, one.value, std::move(tx)}; });
                }
                std::vector<Pending<ReadParam>> read_rx;
                for (const auto addr : to_read) {
                    read_rx.push_back(co_await b.post<ReadParam>(
                        [=](auto tx) { return ReadParam{addr, MemType::Ram, 5, std::move(tx)}; }));
                }
                co_await Bus::wait(std::move(slow_rx));
                if (range_rx) {
                    auto answer = (co_await Bus::wait(std::move(*range_rx))).value();
                    if (!answer) write_error = answer.error();
                } else {
                    auto answer = (co_await Bus::wait(std::move(*write_rx))).value();
                    if (!answer) write_error = answer.error();
                }
                std::vector<Answer<ReadParam>> read_answers;
                for (auto& rx : read_rx) {
                    read_answers.push_back(co_await Bus::wait(std::move(rx)));
                }
                co_return std::tuple{write_error, std::move(read_answers)};
            }(bus, c, modules));
        EXPECT_EQ(written, ZelkError::Silent) << "no module answers a write to many";
        for (std::size_t i = 0; i < modules.size(); ++i) {
            SCOPED_TRACE(modules[i].fmt());
            if (c.reached.contains(modules[i])) {
                EXPECT_EQ(held(modules[i]), c.value) << "the simulated module took the write";
            } else {
                EXPECT_NE(held(modules[i]), c.value);
            }
            const auto read = reads[i].value();
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*read, held(modules[i]));
        }
    }
}

TEST_P(HandlerOnBus, FreshResultsAnswerWithoutTheBus) {
    ASSERT_EQ(bus.read(module_01, 7), 0x0707);
    ASSERT_EQ(bus.read(module_01, 7), 0x0707);
    EXPECT_EQ(bus.take_data_texts().size(), 1u) << "the repeat within 250 ms comes from the cache";
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(bus.read(module_01, 7), 0x0707);
    EXPECT_EQ(bus.take_data_texts().size(), 1u) << "an older result goes to the bus again";

    // A failure is kept like a value.
    const auto absent = ZelkAddr::module(0, 30);
    EXPECT_EQ(bus.read(absent, 1), std::unexpected(ZelkError::Silent));
    EXPECT_EQ(bus.read(absent, 1), std::unexpected(ZelkError::Silent));
    EXPECT_EQ(bus.take_data_texts().size(), 1u);
}

TEST_P(HandlerOnBus, DisconnectKeepsTheHandlerAndItsCache) {
    ASSERT_EQ(bus.read(module_01, 7), 0x0707);
    const auto handler_before = bus.kind() == BusKind::Net ? static_cast<const void*>(bus.state().net_handler(bus.net_addr()).get())
                                                           : static_cast<const void*>(bus.state().serial_handler(bus.serial_key()).get());
    EXPECT_TRUE(bus.runtime().run(bus.send(ModuleTask{Disconnect{}})));
    // Within the maximum age the cache still answers.
    EXPECT_EQ(bus.read(module_01, 7), 0x0707);
    // The next exchange opens the connection again.
    EXPECT_EQ(bus.read(module_01, 5), 0x0020);
    EXPECT_EQ(bus.take_data_texts(), (std::vector<std::string>{"07", "05"}));
    const auto handler_after = bus.kind() == BusKind::Net ? static_cast<const void*>(bus.state().net_handler(bus.net_addr()).get())
                                                          : static_cast<const void*>(bus.state().serial_handler(bus.serial_key()).get());
    EXPECT_EQ(handler_before, handler_after);
    if (bus.kind() == BusKind::Net) {
        EXPECT_EQ(bus.central().connections_accepted(), 2u);
    }
}

TEST_P(HandlerOnBus, RawFramesAndTheirReplies) {
    const Bytes type_enquiry{0xC0, 0x01, 0x05, 0xBC, 0x3D};
    auto reply = bus.ask<GeneralMessage>([&](auto tx) { return GeneralMessage{type_enquiry, true, std::move(tx)}; });
    EXPECT_EQ(reply.value(), zelk::sim::module_reply(zelk::sim::bytes_of("GZ5 V3.90:0AF")));
    auto empty = bus.ask<GeneralMessage>([](auto tx) { return GeneralMessage{{}, true, std::move(tx)}; });
    EXPECT_EQ(empty.value(), std::unexpected(ZelkError::FailedSending));
    EXPECT_EQ(bus.take_data_texts(), (std::vector<std::string>{"\x05"}));
}

INSTANTIATE_TEST_SUITE_P(Buses, HandlerOnBus, ::testing::Values(BusKind::Net, BusKind::Serial),
                         [](const auto& info) { return info.param == BusKind::Net ? "Net" : "Serial"; });

// --- the state's maps ---------------------------------------------------------------------

TEST(GatewayState, OneHandlerPerBusHoweverItsHandleIsWritten) {
    Runtime runtime;
    State state(runtime.io.get_executor());
    const auto net = [](std::string_view handle) {
        return std::get<NetAddr>(zelk_server::types::parse_connection(ConnectionType::Net, handle).value());
    };
    const auto serial = [](std::string_view handle) {
        return std::get<SerialPortKey>(zelk_server::types::parse_connection(ConnectionType::Serial, handle).value());
    };
    EXPECT_EQ(state.net_handler(net("127.0.0.5")), state.net_handler(net("127.0.0.5:1024")));
    EXPECT_NE(state.net_handler(net("127.0.0.5")), state.net_handler(net("127.0.0.5:1025")));
    EXPECT_EQ(state.serial_handler(serial("COM3")), state.serial_handler(serial("COM3:4800")));
    EXPECT_NE(state.serial_handler(serial("COM3")), state.serial_handler(serial("COM3:9600")));

    // A copy shares the maps.
    const State copy = state;
    EXPECT_EQ(copy.net_handler(net("127.0.0.5")), state.net_handler(net("127.0.0.5")));

    // Racing first requests create one handler.
    std::vector<std::shared_ptr<NetHandlerHandle>> got(8);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < got.size(); ++i) {
        workers.emplace_back([&, i] { got[i] = state.net_handler(net("127.0.0.6")); });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(std::set(got.begin(), got.end()).size(), 1u);
}

TEST(GatewayState, OneAgentPerBusWhileHeldAndNothingForABadHandle) {
    Runtime runtime;
    State state(runtime.io.get_executor());
    const auto agent = [&](ConnectionType type, std::string_view handle) { return state.agent(type, handle).value(); };

    auto held = agent(ConnectionType::Net, "127.0.0.5");
    EXPECT_EQ(agent(ConnectionType::Net, "127.0.0.5:1024"), held);
    EXPECT_NE(agent(ConnectionType::Net, "127.0.0.5:1025"), held);
    EXPECT_NE(agent(ConnectionType::Serial, "COM3"), agent(ConnectionType::Serial, "COM3:9600"));

    // Racing sessions get one agent.
    std::vector<std::shared_ptr<zelk_server::zelk_agent::AgentHandle>> got(8);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < got.size(); ++i) {
        workers.emplace_back([&, i] { got[i] = agent(ConnectionType::Net, "127.0.0.6"); });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(std::set(got.begin(), got.end()).size(), 1u);

    // Once nobody holds it, the next call starts another one.
    const std::weak_ptr<zelk_server::zelk_agent::AgentHandle> gone = held;
    held.reset();
    EXPECT_TRUE(gone.expired());
    EXPECT_NE(agent(ConnectionType::Net, "127.0.0.5"), nullptr);

    const auto bad = state.agent(ConnectionType::Serial, "COM3:4801");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), zelk_server::api_error::BusOperationError::Kind::BusHandle);
    EXPECT_EQ(state.serial_handlers->read([](const auto& map) { return map.size(); }), 2u)
        << "no handler for a handle that does not read";
}

TEST(GatewayState, PoisonedMapIsAnInternalError) {
    zelk_server::types::LockedMap<int, int> map;
    EXPECT_THROW(map.write([](auto&) -> int { throw std::runtime_error("spawn failed"); }), std::runtime_error);
    EXPECT_THROW(map.read([](const auto& m) { return m.size(); }), zelk::InternalError);
}

// --- the loop's own behaviour ----------------------------------------------------------------

TEST(HandlerLoop, DebugLinesNameEachTaskAndTheWaitingList) {
    zelk_server::testing::LogCapture logs;
    zelk::log::set_level(spdlog::level::debug);
    Bus bus{BusKind::Net};
    ASSERT_EQ(bus.read(module_01, 7), 0x0707);
    const auto got = logs.find("zelk_server::zelk_handler::handler", "Hander loop got task: ");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, "debug");
    EXPECT_EQ(got[0].message,
              "Hander loop got task: Some(ModuleTask(ReadParam { zelk_addr: Module(00:01), mem_type: Ram, param: 7, "
              "tx: Sender { .. } }))");
    const auto queue = logs.find("zelk_server::zelk_handler::handler", "Hander loop task queue: ");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].message,
              "Hander loop task queue: [ModuleTask(ReadParam { zelk_addr: Module(00:01), mem_type: Ram, param: 7, "
              "tx: Sender { .. } })]");
    zelk::log::set_level(spdlog::level::info);
}

TEST(HandlerLoop, EndsWithItsLastHandleAndDropsWaitingTasks) {
    zelk::sim::SimCentral central;
    zelk::sim::VirtualModule slow;
    slow.station = 9;
    central.add_module(slow);
    zelk::sim::Faults slow_answers;
    slow_answers.reply_delay = 300ms;
    central.set_faults(slow_answers);
    Runtime runtime;
    auto handle = spawn_net_handler(runtime.io.get_executor(), "127.0.0.1", central.port());
    auto [running, waiting] = runtime.run(
        [](std::shared_ptr<NetHandlerHandle>& h) -> asio::awaitable<std::pair<Pending<TypeEnquire>, Pending<ReadParam>>> {
            auto [tx1, rx1] = reply_channel<TypeEnquire>();
            co_await h->send_module_task(TypeEnquire{slow_module, std::move(tx1)});
            auto [tx2, rx2] = reply_channel<ReadParam>();
            co_await h->send_module_task(ReadParam{slow_module, MemType::Ram, 1, std::move(tx2)});
            co_return std::pair{std::move(rx1), std::move(rx2)};
        }(handle));
    ASSERT_TRUE(handle->is_running());
    // The first task is on the bus once the central unit sees the login.
    ASSERT_TRUE(central.wait_received(1, 5s));
    handle.reset();
    const auto dropped = runtime.run(Bus::wait(std::move(waiting)));
    EXPECT_EQ(dropped, std::unexpected(oneshot::RecvError::Closed));
    // The execution that was on the bus is not cut off halfway.
    const auto finished = runtime.run(Bus::wait(std::move(running)));
    EXPECT_TRUE(finished.has_value());
}

}  // namespace
