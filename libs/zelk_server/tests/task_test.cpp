#include "zelk_server/zelk_handler/task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <thread>
#include <type_traits>

#include "zelk_server/oneshot_wait.hpp"

namespace {

namespace asio = boost::asio;
using namespace zelk_server::zelk_handler::handler;
using zelk_server::oneshot::RecvError;
using zelk_server::oneshot::RecvResult;

static_assert(!std::is_copy_constructible_v<ModuleTask> && std::is_nothrow_move_constructible_v<ModuleTask>);
static_assert(!std::is_copy_constructible_v<Task> && std::is_nothrow_move_constructible_v<Task>);
// Nobody waits for a disconnect, so it carries no channel.
static_assert(std::is_empty_v<Disconnect>);

// Runs `body` as a coroutine on its own strand and returns what it produced.
template <class T>
T run_coroutine(asio::io_context& io, std::function<asio::awaitable<T>()> body) {
    std::optional<T> result;
    asio::co_spawn(asio::make_strand(io), [&]() -> asio::awaitable<void> { result = co_await body(); },
                   asio::detached);
    io.run();
    return std::move(*result);
}

TEST(Oneshot, DeliversTheValueOnce) {
    auto [tx, rx] = reply_channel<ReadParam>();
    EXPECT_FALSE(rx.try_receive().has_value());  // pending
    EXPECT_TRUE(std::move(tx).send(Reply<std::uint16_t>{0x1234}));
    EXPECT_FALSE(tx.is_live());
    auto first = rx.try_receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(**first, Reply<std::uint16_t>{0x1234});
    EXPECT_EQ(rx.try_receive(), RecvResult<Reply<std::uint16_t>>{std::unexpected(RecvError::Closed)});
}

TEST(Oneshot, ABusErrorIsAValueNotAClosedChannel) {
    auto [tx, rx] = reply_channel<TypeEnquire>();
    std::move(tx).send(std::unexpected(ZelkError::Silent));
    const auto received = rx.try_receive();
    ASSERT_TRUE(received && received->has_value());
    EXPECT_EQ((*received)->error(), ZelkError::Silent);
}

TEST(Oneshot, DroppedTaskClosesItsChannel) {
    auto [tx, rx] = reply_channel<ReadParam>();
    {
        std::deque<ModuleTask> queue;
        queue.emplace_back(ReadParam{ZelkAddr::module(1, 2), MemType::Ram, 5, std::move(tx)});
        Task wrapped{std::move(queue.front())};
        queue.pop_front();
        EXPECT_FALSE(rx.try_receive().has_value());  // the task is alive, only moved
    }
    const auto received = rx.try_receive();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->error(), RecvError::Closed);
    EXPECT_EQ(zelk_server::oneshot::message(received->error()), "channel closed without value");
}

TEST(Oneshot, SendingToAGoneReceiverReportsIt) {
    auto [tx, rx] = reply_channel<ReadBusStatus>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(std::move(tx).send(BusStatus{true, false, false, true}));
}

TEST(Oneshot, CoroutineWaitsForASenderOnAnotherThread) {
    asio::io_context io;
    auto [tx, rx] = reply_channel<ReadParamRange>();
    std::thread sender([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::move(tx).send(std::vector<std::uint16_t>{0x4100});
    });
    // io.run() must not return while the wait is pending, though nothing else is queued.
    const auto received = run_coroutine<RecvResult<Reply<std::vector<std::uint16_t>>>>(
        io, [&]() { return zelk_server::oneshot::async_receive(rx, asio::use_awaitable); });
    sender.join();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(**received, std::vector<std::uint16_t>{0x4100});
}

TEST(Oneshot, CoroutineSeesClosedWhenTheSenderIsDropped) {
    struct Case {
        const char* name;
        bool drop_before_wait;
    } cases[] = {{"dropped before the wait", true}, {"dropped during the wait", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        auto [tx, rx] = reply_channel<GetCentralUnit>();
        std::optional<GetCentralUnit> task{GetCentralUnit{std::move(tx)}};
        if (c.drop_before_wait) {
            task.reset();
        }
        std::thread dropper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            task.reset();
        });
        const auto received = run_coroutine<RecvResult<Reply<CentralUnitReply>>>(
            io, [&]() { return zelk_server::oneshot::async_receive(rx, asio::use_awaitable); });
        dropper.join();
        ASSERT_FALSE(received.has_value());
        EXPECT_EQ(received.error(), RecvError::Closed);
    }
}

TEST(Oneshot, CompletionRunsOnTheWaitersExecutorNotTheSendersThread) {
    asio::io_context io;
    auto [tx, rx] = reply_channel<ScanCentralUnitZelkAddr>();
    std::thread::id completed_on;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await zelk_server::oneshot::async_receive(rx, asio::use_awaitable);
            completed_on = std::this_thread::get_id();
        },
        asio::detached);
    std::thread runner([&] { io.run(); });
    std::thread sender([tx = std::move(tx)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::move(tx).send(true);
    });
    const auto sender_id = sender.get_id();
    const auto runner_id = runner.get_id();
    sender.join();
    runner.join();
    EXPECT_EQ(completed_on, runner_id);
    EXPECT_NE(completed_on, sender_id);
}

TEST(TaskDebugForm, StructuralText) {
    const auto sender = [] { return reply_channel<ReadParam>().first; };
    struct Case {
        std::string expected;
        std::optional<Task> task;
    };
    std::vector<Case> cases;
    cases.push_back({"None", std::nullopt});
    cases.push_back({"Some(ModuleTask(Disconnect))", Task{ModuleTask{Disconnect{}}}});
    cases.push_back({"Some(ModuleTask(ReadParam { zelk_addr: Module(01:02), mem_type: Ram, param: 5, tx: Sender { .. } }))",
                     Task{ModuleTask{ReadParam{ZelkAddr::module(1, 2), MemType::Ram, 5, sender()}}}});
    cases.push_back(
        {"Some(ModuleTask(GeneralMessage { message: [192, 1, 5, 188, 61], expect_reply: true, tx: Sender { .. } }))",
         Task{ModuleTask{GeneralMessage{{0xC0, 0x01, 0x05, 0xBC, 0x3D}, true, reply_channel<GeneralMessage>().first}}}});
    cases.push_back({"Some(ModuleTask(WriteParamBit { zelk_addr: All, mem_type: Eeprom, param: 272, bit: 15, data: false, "
                     "tx: Sender { .. } }))",
                     Task{ModuleTask{WriteParamBit{ZelkAddr::all(), MemType::Eeprom, 272, 15, false,
                                                   reply_channel<WriteParamBit>().first}}}});
    cases.push_back({"Some(ModuleTask(ReadParamRange { zelk_addr: Module(00:05), mem_type: Eeprom, param_range: "
                     "ParamRange { start: 16, end: 32 }, stop_condition: NullByte, tx: Sender { .. } }))",
                     Task{ModuleTask{ReadParamRange{ZelkAddr::module(0, 5), MemType::Eeprom, {16, 32},
                                                    StopCondition::NullByte, reply_channel<ReadParamRange>().first}}}});
    cases.push_back({"Some(WriteCentralParamRange { mem_type: Ram, param_range: ParamRange { start: 0, end: 2 }, "
                     "data: [1, 65535], tx: Sender { .. } })",
                     Task{WriteCentralParamRange{MemType::Ram, {0, 2}, {1, 0xFFFF},
                                                 reply_channel<WriteCentralParamRange>().first}}});
    cases.push_back({"Some(ReadBusStatus { tx: Sender { .. } })", Task{ReadBusStatus{reply_channel<ReadBusStatus>().first}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(debug_string(c.task), c.expected);
    }
    const ModuleTask bare{GetCentralUnit{reply_channel<GetCentralUnit>().first}};
    EXPECT_EQ(debug_string(bare), "GetCentralUnit { tx: Sender { .. } }");
    EXPECT_EQ(variant_name(bare), "GetCentralUnit");
    EXPECT_EQ(variant_name(Task{ScanCentralUnitZelkAddr{ZelkAddr::all(), reply_channel<ScanCentralUnitZelkAddr>().first}}),
              "ScanCentralUnitZelkAddr");
}

}  // namespace
