#include "zelk/serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "support/pty_bus.hpp"
#include "zelk/log.hpp"

namespace std {
// Readable failures for replies: the bytes or the error kind.
inline void PrintTo(const expected<zelk::Bytes, zelk::errors::ZelkError>& reply, ostream* out) {
    if (reply) {
        *out << ::testing::PrintToString(*reply);
    } else {
        *out << "error " << reply.error();
    }
}
}  // namespace std

namespace {

using zelk::Bytes;
using zelk::errors::ZelkError;
using zelk::serial::OpenPort;
using zelk::serial::SerialTransport;
using zelk::testing::BusResponse;
using zelk::testing::PtyBus;
using Echo = BusResponse::Echo;
using R = BusResponse;

// Type enquiry to module 00:01.
const Bytes type_enquiry{0xC0, 0x01, 0x05, 0xBC, 0x3D};
// A reply carrying the text 1234, end byte B8.
const Bytes reply_1234{0x31, 0x32, 0x33, 0x34, 0xB8, 0x7D};

// Runs one coroutine to its end on a fresh io_context and returns its result.
template <typename T>
T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
        failure = error;
        result = std::move(value);
    });
    io.run();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

// Collects the "zelk::serial" lines at trace level for one test.
class SerialLog : public ::testing::Test {
protected:
    void SetUp() override {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines_);
        sink_->set_pattern("%n: %v");
        zelk::log::sinks().add_sink(sink_);
        zelk::log::set_level(spdlog::level::trace);
    }
    void TearDown() override {
        zelk::log::sinks().remove_sink(sink_);
        zelk::log::set_level(spdlog::level::info);
    }
    std::string lines() const { return lines_.str(); }
    void clear_lines() { lines_.str({}); }

    PtyBus bus;

private:
    std::ostringstream lines_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// The slowest rate gives the longest wait for a first byte (55 ms), so the
// simulator's answer arrives in time on a loaded machine.
constexpr std::uint32_t test_baud = 300;

OpenPort open_port(const PtyBus& bus, std::uint32_t baud_rate = test_baud) {
    auto port = OpenPort::open(bus.port_name(), baud_rate);
    if (!port) {
        throw std::runtime_error("cannot open the simulated bus");
    }
    return std::move(*port);
}

// The simulator's bytes pass through the kernel's pty buffers, which a
// loaded machine may hand on later than the 55 ms a byte that the line
// allows. Where a test needs the simulator's answer, the port waits this long
// for each byte instead: an exchange still ends with its last byte, so the
// longer wait costs time only where a message ends in silence.
constexpr auto answer_wait = zelk::testing::simulator_answer_wait;

OpenPort open_answered_port(const PtyBus& bus) {
    auto port = open_port(bus);
    port.set_timeout(answer_wait);
    return port;
}

// Opens the transport's port and gives it the longer wait.
void open_answered(SerialTransport& transport) {
    auto port = transport.port();
    ASSERT_TRUE(port.has_value()) << port.error();
    std::lock_guard lock((*port)->lock);
    (*port)->port.set_timeout(answer_wait);
}

void expect_refused(const std::expected<OpenPort, ZelkError>& opened) {
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), ZelkError::CentralUnreachable);
}

TEST(SerialTimeout, ScalesWithTheBaudRate) {
    struct Case {
        std::uint32_t baud;
        int ms;
    } cases[] = {{300, 55}, {600, 37}, {1200, 28}, {2400, 23}, {4800, 21}, {9600, 20}, {19200, 19}, {38400, 19}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(zelk::serial::port_timeout(c.baud), std::chrono::milliseconds{c.ms});
    }
}

using SerialExchange = SerialLog;

TEST_F(SerialExchange, EchoIsSkippedAndTheReplyLogged) {
    bus.reply_with(reply_1234);
    auto port = open_answered_port(bus);
    clear_lines();  // the opening's own debug lines
    auto reply = zelk::serial::exchange(port, type_enquiry, false);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(*reply, reply_1234);
    EXPECT_EQ(bus.frames(), std::vector<Bytes>{type_enquiry});
    EXPECT_EQ(lines(),
              "zelk::serial: Sending ZELK serial msg: [192, 1, 5, 188, 61]\n"
              "zelk::serial: Recieved ZELK reply: [49, 50, 51, 52, 184, 125]\n");
}

TEST_F(SerialExchange, LineBehaviour) {
    Bytes long_stream(200, 0x41);
    struct Case {
        const char* name;
        BusResponse response;
        bool no_reply;
        std::expected<Bytes, ZelkError> expected;
    } cases[] = {
        {"silent module after the echo", R::reply_with({}), false, std::unexpected(ZelkError::Silent)},
        {"silent line, nothing at all", R::reply_after(Echo::Missing), false, std::unexpected(ZelkError::Silent)},
        {"silence with no reply expected", R{}, true, Bytes{}},
        {"silence without echo, no reply expected", R::reply_after(Echo::Missing), true, Bytes{}},
        {"collision changes the echo", R::reply_after(Echo::Changed, reply_1234), false,
         std::unexpected(ZelkError::FailedSending)},
        {"echo cut short", R::reply_after(Echo::Truncated), false, std::unexpected(ZelkError::FailedSending)},
        {"no echo, the first message is the reply", R::reply_after(Echo::Missing, reply_1234), false, reply_1234},
        {"reply without end byte is handed on as it came", R::reply_with({0x31, 0x32, 0x33}), false,
         Bytes{0x31, 0x32, 0x33}},
        {"end byte 0xBF is read to its checksum", R::reply_with({0x31, 0x32, 0xBF, 0x5D, 0x77, 0x78}), false,
         Bytes{0x31, 0x32, 0xBF, 0x5D}},
        {"end byte 0xB8 is read to its checksum", R::reply_with({0x31, 0xB8, 0x16, 0x00}), false,
         Bytes{0x31, 0xB8, 0x16}},
        {"reply to a raw message with no reply expected", R::reply_with(reply_1234), true, reply_1234},
        {"a stream without end byte stops at 161 bytes", R::reply_with(long_stream), false, Bytes(161, 0x41)},
    };
    auto port = open_answered_port(bus);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.respond(c.response);
        EXPECT_EQ(zelk::serial::exchange(port, type_enquiry, c.no_reply), c.expected);
    }
    EXPECT_EQ(bus.frames().size(), std::size(cases));
}

TEST_F(SerialExchange, SilenceWithoutReplyIsLogged) {
    auto port = open_port(bus);
    EXPECT_EQ(zelk::serial::exchange(port, type_enquiry, true), Bytes{});
    EXPECT_NE(lines().find("zelk::serial: No ZELK reply\n"), std::string::npos) << lines();
}

TEST_F(SerialExchange, SilenceAt300BaudTakesOneTimeoutPerMessage) {
    auto port = open_port(bus);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zelk::serial::exchange(port, type_enquiry, false), std::unexpected(ZelkError::Silent));
    const auto took = std::chrono::steady_clock::now() - start;
    // The echo ends at its checksum, then one 55 ms wait sees nothing.
    EXPECT_GE(took, std::chrono::milliseconds{55});
    EXPECT_LT(took, std::chrono::seconds{3});
}

TEST_F(SerialExchange, LongStreamIsSplitAt161Bytes) {
    Bytes stream(200, 0x41);
    bus.respond(R::reply_after(Echo::Missing, stream));
    auto port = open_answered_port(bus);
    EXPECT_EQ(zelk::serial::exchange(port, type_enquiry, false), Bytes(161, 0x41));
    EXPECT_EQ(zelk::serial::read_reply(port), Bytes(39, 0x41));
    EXPECT_EQ(zelk::serial::read_reply(port), std::unexpected(ZelkError::Silent));
}

TEST_F(SerialExchange, StaleInputIsDiscardedBeforeSending) {
    auto port = open_answered_port(bus);
    // A late reply to an earlier frame is still waiting in the input buffer.
    bus.inject({0x39, 0x39, 0xBC, 0x0E});
    pollfd waiting{port.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1) << "the late reply reached the port";
    bus.reply_with(reply_1234);
    EXPECT_EQ(zelk::serial::exchange(port, type_enquiry, false), reply_1234);
}

TEST_F(SerialExchange, WhatComesAheadOfTheEchoIsNeverTakenForTheReply) {
    // A reply carrying the text 9999: a module's late answer to an earlier frame.
    const Bytes late_9999{0x39, 0x39, 0x39, 0x39, 0xB8, 0x5F};
    const Bytes noise_with_end{0x00, 0x41, 0xBC, 0x02};
    const Bytes noise_without_end{0x00, 0xFF, 0x02, 0x41, 0x03};
    const auto ahead_of_echo = [&](std::vector<Bytes> parts) {
        Bytes out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return R::reply_after(Echo::Missing, out);
    };
    struct Case {
        const char* name;
        BusResponse response;
        std::expected<Bytes, ZelkError> expected;
    } cases[] = {
        {"a late reply, then the echo and the reply", ahead_of_echo({late_9999, type_enquiry, reply_1234}),
         reply_1234},
        {"two late replies", ahead_of_echo({late_9999, late_9999, type_enquiry, reply_1234}), reply_1234},
        {"noise with an end byte", ahead_of_echo({noise_with_end, type_enquiry, reply_1234}), reply_1234},
        {"noise run into the echo", ahead_of_echo({noise_without_end, type_enquiry, reply_1234}), reply_1234},
        {"a late reply, then a damaged echo",
         ahead_of_echo({late_9999, PtyBus::echo_of(type_enquiry, Echo::Changed), reply_1234}),
         std::unexpected(ZelkError::FailedSending)},
        {"a late reply, then the echo and silence", ahead_of_echo({late_9999, type_enquiry}),
         std::unexpected(ZelkError::Silent)},
        {"replies that never end hide the echo",
         ahead_of_echo({late_9999, late_9999, late_9999, late_9999, type_enquiry, reply_1234}),
         std::unexpected(ZelkError::FailedSending)},
        // The frame was not echoed this time: what came is the reply, as
        // on a line without echo.
        {"no echo at all", ahead_of_echo({reply_1234}), reply_1234},
    };
    auto port = open_answered_port(bus);
    // The line shows that it echoes.
    bus.reply_with(reply_1234);
    ASSERT_EQ(zelk::serial::exchange(port, type_enquiry, false), reply_1234);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.respond(c.response);
        EXPECT_EQ(zelk::serial::exchange(port, type_enquiry, false), c.expected);
    }

    // On a line not seen echoing yet, noise run into the echo is told apart too.
    PtyBus fresh;
    auto other = open_answered_port(fresh);
    fresh.respond(ahead_of_echo({noise_without_end, type_enquiry, reply_1234}));
    EXPECT_EQ(zelk::serial::exchange(other, type_enquiry, false), reply_1234);
}

TEST(SerialPortOpen, RefusesAnythingButATerminal) {
    namespace fs = std::filesystem;
    const auto dir = fs::temp_directory_path() / ("zelk-serial-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto file = dir / "port.txt";
    std::ofstream(file) << "keep me";
    const auto fifo = dir / "port.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Keep a reader on the pipe so that a write would have gone through.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    struct Case {
        std::string name;
    } cases[] = {
        {file.string()},
        {fifo.string()},
        {"/dev/null"},
        {dir.string()},
        {(dir / "missing").string()},
        {""},
        {std::string{"/dev/null\0/x", 11}},
        {"/dev/pts/0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(OpenPort::open(c.name, 4800));
        SerialTransport transport{c.name, 4800};
        EXPECT_EQ(run(transport.send(type_enquiry, false)), std::unexpected(ZelkError::CentralUnreachable));
        EXPECT_FALSE(transport.is_open());
    }

    std::ifstream in(file);
    std::string content{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(content, "keep me");
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 0) << "something was written into the pipe";
    ::close(reader);
    fs::remove_all(dir);
}

TEST(SerialPortOpen, RefusesRatesWithoutLineSetting) {
    PtyBus bus;
    expect_refused(OpenPort::open(bus.port_name(), 0));
    expect_refused(OpenPort::open(bus.port_name(), 4801));
    EXPECT_TRUE(OpenPort::open(bus.port_name(), 38400).has_value());
}

TEST(SerialTransportTest, OpensOnFirstSendKeepsThePortAndReopensAfterDrop) {
    PtyBus bus;
    bus.reply_with(reply_1234);
    SerialTransport transport{bus.port_name(), test_baud};
    EXPECT_FALSE(transport.is_open());

    // Sent without a reply asked for, so that a simulator held back past the
    // line's wait is no failure: only the opening and the frames count here.
    EXPECT_TRUE(run(transport.send(type_enquiry, true)).has_value());
    ASSERT_TRUE(transport.is_open());
    auto first = transport.port();
    EXPECT_TRUE(run(transport.send(type_enquiry, true)).has_value());
    EXPECT_EQ(transport.port(), first) << "the port was opened again";

    // An exchange's hold (here: ours) keeps the port open after a disconnect.
    std::weak_ptr<zelk::serial::LockedPort> held = *first;
    transport.drop_port();
    EXPECT_FALSE(transport.is_open());
    EXPECT_FALSE(held.expired());
    first = {};
    EXPECT_TRUE(held.expired());

    EXPECT_TRUE(run(transport.send(type_enquiry, true)).has_value());
    EXPECT_TRUE(transport.is_open());
    EXPECT_EQ(bus.frames().size(), 3u);
}

TEST(SerialTransportTest, FailedOpenIsRetriedByTheNextSend) {
    const std::string name = "/tmp/zelk-serial-link-" + std::to_string(::getpid());
    SerialTransport transport{name, test_baud};
    EXPECT_EQ(run(transport.send(type_enquiry, false)), std::unexpected(ZelkError::CentralUnreachable));

    PtyBus bus;
    bus.reply_with(reply_1234);
    std::filesystem::create_symlink(bus.port_name(), name);
    // No reply asked for: the opening is what counts.
    EXPECT_TRUE(run(transport.send(type_enquiry, true)).has_value());
    EXPECT_EQ(bus.frames().size(), 1u);
    std::filesystem::remove(name);
}

TEST(SerialTransportTest, EmptyFrameIsRefusedUnsent) {
    PtyBus bus;
    SerialTransport transport{bus.port_name(), test_baud};
    EXPECT_EQ(run(transport.send({}, true)), std::unexpected(ZelkError::FailedSending));
    EXPECT_FALSE(transport.is_open());
    EXPECT_FALSE(bus.wait_for_frames(1, std::chrono::milliseconds{100}));
}

TEST(SerialTransportTest, ExchangeLeavesTheCallersThreadFreeAndResumesOnIt) {
    PtyBus bus;
    bus.reply_with(reply_1234);
    SerialTransport transport{bus.port_name(), test_baud};
    open_answered(transport);
    boost::asio::io_context io;
    bool other_work_ran = false;
    std::thread::id resumed_on;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            auto reply = co_await transport.send_bus_frame(type_enquiry, false);
            EXPECT_EQ(reply, reply_1234);
            EXPECT_TRUE(other_work_ran) << "the exchange blocked the caller's thread";
            resumed_on = std::this_thread::get_id();
        },
        [](std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
        });
    boost::asio::post(io, [&] { other_work_ran = true; });
    io.run();
    EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST(SerialTransportTest, ExchangesOnOnePortNeverInterleave) {
    PtyBus bus;
    // Each frame gets a reply that names it, after a pause in which another
    // exchange would slip in if the port were not locked.
    bus.respond_with([](const Bytes& frame) {
        return R::reply_with({0x30, frame[2], 0xBC, 0x11}, std::chrono::milliseconds{2});
    });
    SerialTransport transport{bus.port_name(), test_baud};
    open_answered(transport);
    auto port = transport.port();
    ASSERT_TRUE(port.has_value());
    auto worker = [&](std::uint8_t tag) {
        for (int i = 0; i < 10; ++i) {
            Bytes frame{0xC0, 0x01, tag, 0xBC, 0x00};
            auto reply = SerialTransport::send_blocking(*port, frame, false);
            ASSERT_TRUE(reply.has_value()) << reply.error();
            EXPECT_EQ((*reply)[1], tag);
        }
    };
    std::thread a(worker, 0x11);
    std::thread b(worker, 0x22);
    a.join();
    b.join();
    EXPECT_EQ(bus.frames().size(), 20u);
}

}  // namespace

namespace {

TEST(SerialTransportTest, CentralUnitIsTheAdapterBehindTheOpenPort) {
    PtyBus bus;
    auto ports = [&]() -> zelk::serial::PortList {
        return std::vector<zelk::serial::PortInfo>{
            {.port_name = bus.port_name(),
             .kind = zelk::serial::PortKind::Usb,
             .usb = zelk::serial::UsbPortInfo{.vendor_id = 0x0403,
                                              .product_id = 0x6001,
                                              .serial_number = std::nullopt,
                                              .manufacturer = std::nullopt,
                                              .product = std::nullopt}},
            {.port_name = "/dev/ttyS0", .kind = zelk::serial::PortKind::Unknown, .usb = std::nullopt},
        };
    };
    SerialTransport transport{bus.port_name(), test_baud, ports};
    auto central = run(transport.central_unit());
    ASSERT_TRUE(central.has_value()) << central.error();
    EXPECT_EQ(central->first, zelk::devices::DeviceType::Y65);
    EXPECT_FALSE(central->second.has_value());
    EXPECT_TRUE(transport.is_open());

    // Listed, but no port to open: the opening's error.
    SerialTransport missing{"/dev/ttyS0-missing", test_baud, ports};
    EXPECT_EQ(run(missing.central_unit()).error(), ZelkError::CentralUnreachable);
    // Open, but not listed.
    SerialTransport unlisted{bus.port_name(), test_baud, [] { return zelk::serial::PortList{}; }};
    EXPECT_EQ(run(unlisted.central_unit()).error(), ZelkError::CentralUnreachable);
}

}  // namespace

#include "zelk/bus_protocol.hpp"

namespace {

static_assert(zelk::bus_protocol::BusTransport<SerialTransport>);

TEST(SerialTransportTest, BusOperationsRunOverThePort) {
    PtyBus bus;
    // Read RAM parameter 5 of module 01:02; the module answers the text 1234.
    const Bytes read_ram_5{0xC0, 0x41, 0x02, 0x30, 0x35, 0xBC, 0x1B};
    bus.reply_with(reply_1234);
    SerialTransport transport{bus.port_name(), test_baud};
    open_answered(transport);
    auto value = run(zelk::bus_protocol::read_param(transport, zelk::selectors::ZelkAddr::module(1, 2),
                                                    zelk::codec::MemType::Ram, 5));
    EXPECT_EQ(value, (std::expected<std::uint16_t, ZelkError>{0x1234}));
    EXPECT_EQ(bus.frames(), std::vector<Bytes>{read_ram_5});
}

TEST(SerialTransportTest, PortThatFailsIsOpenedAfreshNextTime) {
    auto bus = std::make_unique<PtyBus>();
    bus->reply_with(reply_1234);
    zelk::testing::PortLink link;
    link.point_to(bus->port_name());
    SerialTransport transport{link.path(), test_baud};
    // No reply asked for where only the opening counts.
    EXPECT_TRUE(run(transport.send(type_enquiry, true)).has_value());

    // The adapter goes away: its name goes and the pty's other side closes.
    // The port is let go with no exchange to notice it, so that the system
    // can give its device name to the next adapter.
    const std::string device = bus->port_name();
    ASSERT_TRUE(zelk::testing::is_open_here(device));
    link.remove();
    bus.reset();
    const auto pulled = std::chrono::steady_clock::now();
    while (zelk::testing::is_open_here(device) &&
           std::chrono::steady_clock::now() - pulled < std::chrono::seconds{3}) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_FALSE(zelk::testing::is_open_here(device));
    auto failed = run(transport.send(type_enquiry, false));
    EXPECT_EQ(failed, std::unexpected(ZelkError::CentralUnreachable));
    EXPECT_FALSE(transport.is_open()) << "a dead port is kept";

    // Plugged in again: the same name, a new device.
    bus = std::make_unique<PtyBus>();
    bus->reply_with(reply_1234);
    link.point_to(bus->port_name());
    EXPECT_TRUE(run(transport.send(type_enquiry, true)).has_value());
    // No reply is awaited, so the frame may still be on its way to the bus.
    EXPECT_TRUE(bus->wait_for_frames(1, std::chrono::seconds{10}));
    EXPECT_EQ(bus->frames().size(), 1u);

    // Silence and a bad echo are the bus's doing, not the port's: it stays open.
    PtyBus quiet;
    SerialTransport kept{quiet.port_name(), test_baud};
    EXPECT_EQ(run(kept.send(type_enquiry, false)), std::unexpected(ZelkError::Silent));
    open_answered(kept);
    quiet.respond(R::reply_after(Echo::Changed));
    EXPECT_EQ(run(kept.send(type_enquiry, false)), std::unexpected(ZelkError::FailedSending));
    EXPECT_TRUE(kept.is_open());
}

}  // namespace
