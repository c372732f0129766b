/*
 * Checks the connection layer: greeting, login, message counters, matching of replies, time limits
 * and recovery after a lost connection. A request connects if there is no stream, logs in if it
 * needs a bus handle it lacks, and reads until a reply with its own counter arrives or the limit
 * ends the wait. The counter survives a reconnect but the handle does not, so recorded codes,
 * counters and connection numbers reveal which steps were repeated. Most tests use the simulated
 * central unit; those that need a refusing or unresponsive peer open plain loopback sockets.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "support/net_fixture.hpp"

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using zelk::Bytes;
using zelk::errors::ZelkError;
using zelk::selectors::ZelkAddr;
using zelk::sim::NetFixture;
namespace net = zelk::net;
namespace sim = zelk::sim;
using tcp = boost::asio::ip::tcp;

namespace {

// Matched as literal text against the captured log, in the form target, level, message, so it has
// to agree with the logged wording letter by letter.
constexpr std::string_view timeout_warning = "zelk::net|warning|Timeout when recieving ZELK Net response";

// Names the address 00:63 directly, so no identification or address search comes before it, but it
// does need a bus handle and therefore triggers a login.
net::NetRequest central_read(std::uint16_t param = 5) {
    return net::ReadParamRequest{"21", ZelkAddr::module(0, 63), param};
}

std::vector<std::string> codes_of(const std::vector<sim::ReceivedMessage>& record) {
    std::vector<std::string> codes;
    for (const auto& m : record) codes.push_back(m.code);
    return codes;
}

std::vector<int> counters_of(const std::vector<sim::ReceivedMessage>& record) {
    std::vector<int> counters;
    for (const auto& m : record) counters.push_back(m.counter());
    return counters;
}

// A reply of the central unit with the given counter, answering a read.
Bytes read_answer(int counter) { return sim::net_reply(std::to_string(counter), {sim::bytes_of("0"), sim::bytes_of("F")}); }

template <typename F>
std::chrono::milliseconds timed(F&& f) {
    // The steady clock cannot jump when the system time is adjusted, which would falsify a
    // measured wait.
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Bounds of a wait that should end at `limit`, on a loaded machine.
void expect_ends_at(std::chrono::milliseconds elapsed, std::chrono::milliseconds limit) {
    // The 20 ms below the limit allow for timer granularity; the 1500 ms above it allow for a slow
    // machine. A 300 ms limit thus accepts 280 ms up to just under 1800 ms.
    EXPECT_GE(elapsed, limit - 20ms);
    EXPECT_LT(elapsed, limit + 1500ms);
}

}  // namespace

TEST(NetLink, FirstRequestWithHandleLogsInAndSpendsACounter) {
    NetFixture f;
    // Uses up counters 1 to 4 with a command that needs no handle, so that the counters spent by
    // the login stand out afterwards.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(f.run(f.transport->simple_command("28", net::ident_reply_fields)).has_value());
    }
    EXPECT_EQ(f.transport->bus_handle(), std::nullopt);  // commands without the handle never log in

    auto reply = f.run(f.transport->request(central_read(), net::read_param_reply_fields));
    ASSERT_TRUE(reply.has_value());
    // The whole reply, from 0x02 through its checksum.
    EXPECT_EQ(*reply, sim::bytes_of("\x02" "7\x01" "0\x01" "F\x01" "\xB2"sv));

    auto record = f.central.received();
    EXPECT_EQ(codes_of(record), (std::vector<std::string>{"28", "28", "28", "28", "01", "21"}));
    // Counter 5 went to the encoding that lacked the handle.
    EXPECT_EQ(counters_of(record), (std::vector<int>{1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(record[4].field(1), "1");
    EXPECT_EQ(record[4].field(2), "300");
    EXPECT_EQ(record[5].field(1), "7");  // the handle of the login reply
    for (const auto& m : record) {
        EXPECT_TRUE(m.checksum_ok);
        EXPECT_EQ(m.connection, 1u);
    }
    EXPECT_EQ(f.transport->bus_handle(), 7);
    EXPECT_EQ(f.central.connections_accepted(), 1u);
}

TEST(NetLink, CounterWrapsFrom255To0) {
    NetFixture f;
    // The counter is raised before use, so the first request carries 1 and the 255th carries 255.
    // The next one must carry 0, as the counter is kept to one byte.
    for (int i = 1; i <= 255; ++i) {
        ASSERT_TRUE(f.run(f.transport->simple_command("32", net::bus_status_reply_fields)).has_value()) << i;
    }
    EXPECT_EQ(f.transport->counter(), 255);
    auto reply = f.run(f.transport->simple_command("32", net::bus_status_reply_fields));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(f.transport->counter(), 0);
    auto record = f.central.received();
    EXPECT_EQ(record.back().field(0), "0");
    EXPECT_EQ(net::decode_text_reply(*reply), "0000");
}

TEST(NetLink, SkipsGarbageAndAnswersToEarlierRequests) {
    NetFixture f;
    sim::Faults faults;
    faults.stale_replies = 1;
    // None of these bytes is 0x02, the start of a reply, so the reader has to pass over all four,
    // including the 0x01 that would end a field.
    faults.garbage_before = {0xFF, 0x00, 'A', 0x01};
    f.central.set_faults(faults);
    auto reply = f.run(f.transport->simple_command("35", net::central_addr_reply_fields));
    ASSERT_TRUE(reply.has_value());
    // The reply gives the station before the group, so 63, 0 stands for the address 00:63.
    EXPECT_EQ(net::decode_addr_reply(*reply), (net::AddrReply{63, 0}));
    EXPECT_EQ(f.logs.count("zelk::net|warning|Got response to ZELK Net msg: 0 when recieving response to 1"), 1u);
}

TEST(NetLink, LateAnswerThenSilenceEndsAtTheReplyLimit) {
    NetFixture f;
    // Answers request 1 with counter 0, so the reply is well formed but belongs to no waiting
    // request.
    f.central.set_responder([](const sim::ReceivedMessage& m) { return read_answer(m.counter() - 1); });
    net::NetResult<Bytes> reply;
    auto elapsed = timed([&] { reply = f.run(f.transport->simple_command("28", net::ident_reply_fields)); });
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), ZelkError::NetworkError);
    // The skipped answer neither satisfies the request nor makes it fail at once; the wait goes on
    // until the 300 ms limit.
    expect_ends_at(elapsed, 300ms);
    EXPECT_EQ(f.logs.count("Got response to ZELK Net msg: 0 when recieving response to 1"), 1u);
    EXPECT_EQ(f.logs.count(timeout_warning), 1u);
}

TEST(NetLink, BrokenReplyFramingIsAProtocolError) {
    struct Case {
        const char* name;
        Bytes answer;
        std::size_t warnings;
    } cases[] = {
        {"0x02 inside the counter", sim::bytes_of("\x02" "1\x02" "1\x01" "F\x01" "\x03"sv), 1},
        {"0x02 inside a field", sim::bytes_of("\x02" "1\x01" "F\x02" "1\x01" "F\x01"sv), 1},
        {"counter not decimal", sim::bytes_of("\x02" "x\x01" "F\x01" "\x03"sv), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetFixture f;
        f.central.set_responder([&](const sim::ReceivedMessage&) { return c.answer; });
        auto reply = f.run(f.transport->simple_command("32", net::bus_status_reply_fields));
        ASSERT_FALSE(reply.has_value());
        // A start byte in the middle of a reply is logged as another response, while a counter
        // that is no number gives the same error without that warning.
        EXPECT_EQ(reply.error(), ZelkError::ZelkNetError);
        EXPECT_EQ(f.logs.count("zelk::net|warning|Got another response when reading response to msg: 1"),
                  c.warnings);
        // The connection stays.
        EXPECT_TRUE(f.transport->connected());
    }
}

TEST(NetLink, RightCounterWithBadChecksumIsReturnedForTheDecoderToReject) {
    NetFixture f;
    sim::Faults faults;
    faults.bad_checksum = true;
    f.central.set_faults(faults);
    auto reply = f.run(f.transport->simple_command("32", net::bus_status_reply_fields));
    // The transport matches the counter but does not check the sum, so a successful request does
    // not prove the reply intact. Callers have to decode it and handle nullopt.
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(net::verify_checksum(*reply));
    EXPECT_EQ(net::decode_text_reply(*reply), std::nullopt);
}

TEST(NetLink, WrongGreetingKeepsTheStoredStream) {
    NetFixture f;
    // Sets up a working, logged-in connection first, so that the failing connect has something to
    // lose.
    ASSERT_TRUE(f.run(f.transport->request(central_read(), net::read_param_reply_fields)).has_value());
    ASSERT_EQ(f.transport->bus_handle(), 7);

    sim::Faults faults;
    // Differs from the expected greeting in its last byte, so all four bytes have to be compared.
    faults.greeting = std::array<std::uint8_t, 4>{'Z', 'E', 'L', 'X'};
    f.central.set_faults(faults);
    auto connected = f.run(f.transport->connect());
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(connected.error(), ZelkError::ZelkNetError);
    // The new stream replaces the stored one after a correct greeting, so a failed attempt leaves
    // the old stream in place.
    EXPECT_TRUE(f.transport->connected());
    EXPECT_EQ(f.transport->bus_handle(), std::nullopt);  // forgotten by every connect attempt

    // The old connection carries on, logging in again first.
    f.central.clear_received();
    ASSERT_TRUE(f.run(f.transport->request(central_read(), net::read_param_reply_fields)).has_value());
    auto record = f.central.received();
    EXPECT_EQ(codes_of(record), (std::vector<std::string>{"01", "21"}));
    for (const auto& m : record) EXPECT_EQ(m.connection, 1u);
    // The second connection did reach the simulator, yet the messages above travelled over the
    // first.
    EXPECT_EQ(f.central.connections_accepted(), 2u);
}

TEST(NetLink, SilentPeerRunsIntoTheGreetingAndReplyLimits) {
    {
        NetFixture f;
        sim::Faults faults;
        faults.no_greeting = true;
        f.central.set_faults(faults);
        net::NetResult<void> connected;
        auto elapsed = timed([&] { connected = f.run(f.transport->connect()); });
        ASSERT_FALSE(connected.has_value());
        EXPECT_EQ(connected.error(), ZelkError::NetworkError);
        EXPECT_FALSE(f.transport->connected());
        expect_ends_at(elapsed, 300ms);
        EXPECT_EQ(f.logs.count(timeout_warning), 1u);
    }
    {
        NetFixture f;
        // Connecting beforehand keeps the greeting out of the measured time, so the wait below is
        // the reply limit alone.
        ASSERT_TRUE(f.run(f.transport->connect()).has_value());
        sim::Faults faults;
        faults.silent = true;
        f.central.set_faults(faults);
        net::NetResult<Bytes> reply;
        auto elapsed = timed([&] { reply = f.run(f.transport->simple_command("28", net::ident_reply_fields)); });
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), ZelkError::NetworkError);
        expect_ends_at(elapsed, 300ms);
        EXPECT_EQ(f.logs.count(timeout_warning), 1u);
        // A timed-out reply does not cost the connection; its late answer is
        // skipped by the next request.
        EXPECT_TRUE(f.transport->connected());
    }
}

TEST(NetLink, DelayedAnswerIsSkippedByTheNextRequest) {
    NetFixture f;
    sim::Faults faults;
    // Longer than the 300 ms reply limit, so the first request gives up while its answer is still
    // on the way.
    faults.reply_delay = 500ms;
    f.central.set_faults(faults);
    auto first = f.run(f.transport->simple_command("28", net::ident_reply_fields));
    ASSERT_FALSE(first.has_value());
    f.central.set_faults({});
    // 300 ms of waiting plus 300 ms of sleep pass the 500 ms delay, so the old answer already lies
    // in the stream when the second request starts reading.
    std::this_thread::sleep_for(300ms);  // the late answer arrives meanwhile
    auto second = f.run(f.transport->simple_command("28", net::ident_reply_fields));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(net::decode_ident_reply(*second), (net::IdentReply{"NW7 V1.33.0", "ZELK Net"}));
    // Shows that the answer to request 1 was really met and skipped, and did not merely fail to
    // arrive.
    EXPECT_EQ(f.logs.count("Got response to ZELK Net msg: 1 when recieving response to 2"), 1u);
}

TEST(NetLink, ConnectionNotOpenedInTimeIsANetworkError) {
    boost::asio::io_context io;
    // A listener whose accept queue is full drops further connection requests.
    tcp::acceptor listener(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    // The smallest queue is asked for and the filler connection occupies it, since nothing here
    // accepts. Systems may round the length up, hence the wider bound below.
    listener.listen(0);
    tcp::socket filler(io);
    filler.connect(listener.local_endpoint());

    sim::LogCapture logs;
    auto limits = sim::short_limits();
    limits.connect_timeout = 300ms;
    net::NetTransport transport(io.get_executor(), listener.local_endpoint(), limits);
    net::NetResult<void> connected;
    auto elapsed = timed([&] { connected = sim::run_async(io, transport.connect()); });
    ASSERT_FALSE(connected.has_value());
    EXPECT_EQ(connected.error(), ZelkError::NetworkError);
    EXPECT_LT(elapsed, 300ms + 300ms + 1500ms);  // connect limit, or the greeting's if the kernel let it in
    // Whichever of the two limits ends the attempt, the error and the single warning are the same.
    EXPECT_EQ(logs.count(timeout_warning), 1u);
}

TEST(NetLink, RefusedConnectionIsCentralUnreachable) {
    boost::asio::io_context io;
    tcp::endpoint closed_port;
    {
        // Binding to port 0 lets the system pick a free port. Closing the acceptor at the end of
        // the block leaves a port where nobody listens, so connecting is refused at once.
        tcp::acceptor probe(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        closed_port = probe.local_endpoint();
    }
    sim::LogCapture logs;
    net::NetTransport transport(io.get_executor(), closed_port, sim::short_limits());
    auto reply = sim::run_async(io, transport.simple_command("28", net::ident_reply_fields));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), ZelkError::CentralUnreachable);
    // A refusal has an error of its own and is not logged by this target, unlike a timeout.
    EXPECT_EQ(logs.count("zelk::net|"), 0u);
}

TEST(NetLink, WriteNotDoneInTimeIsANetworkError) {
    // A peer that greets and then reads nothing, so the socket buffers fill.
    boost::asio::io_context peer_io;
    tcp::acceptor listener(peer_io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    // Declared outside the thread so that the socket stays open after the greeting; a closed peer
    // would make the send fail for another reason than the time limit.
    tcp::socket peer(peer_io);
    std::thread greeter([&] {
        listener.accept(peer);
        boost::asio::write(peer, boost::asio::buffer(net::greeting));
    });

    boost::asio::io_context io;
    sim::LogCapture logs;
    net::NetTransport transport(io.get_executor(), listener.local_endpoint(), sim::short_limits());
    auto connected = sim::run_async(io, transport.connect());
    // Joined before the assertion, because a failing ASSERT returns from the test and destroying a
    // thread that is still joinable terminates the program.
    greeter.join();
    ASSERT_TRUE(connected.has_value());

    // 64 MiB is meant to exceed what the socket buffers of both ends take in, so the write cannot
    // finish while the peer reads nothing.
    Bytes huge(64 * 1024 * 1024, 0x30);
    net::NetResult<void> sent;
    auto elapsed = timed([&] { sent = sim::run_async(io, transport.send(huge)); });
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), ZelkError::NetworkError);
    expect_ends_at(elapsed, 300ms);
    EXPECT_EQ(logs.count(timeout_warning), 1u);
}

TEST(NetLink, AfterTheCentralUnitClosedTheNextRequestConnectsAfresh) {
    NetFixture f;
    ASSERT_TRUE(f.run(f.transport->request(central_read(), net::read_param_reply_fields)).has_value());
    // An orderly close: sending can still succeed, and the end of the stream shows up when the
    // reply is read.
    f.central.close_connections();

    // The request that meets the end of the stream fails and is not sent again.
    auto met_end = f.run(f.transport->request(central_read(), net::read_param_reply_fields));
    ASSERT_FALSE(met_end.has_value());
    EXPECT_FALSE(f.transport->connected());
    EXPECT_EQ(f.transport->bus_handle(), std::nullopt);
    // Still one connection, so the failed request was not repeated behind the caller's back. The
    // stream has been dropped, and the next request opens a new one.
    EXPECT_EQ(f.central.connections_accepted(), 1u);

    f.central.clear_received();
    auto next = f.run(f.transport->request(central_read(), net::read_param_reply_fields));
    ASSERT_TRUE(next.has_value());
    auto record = f.central.received();
    EXPECT_EQ(codes_of(record), (std::vector<std::string>{"01", "21"}));
    for (const auto& m : record) EXPECT_EQ(m.connection, 2u);
}

TEST(NetLink, FailedSendRebuildsTheLinkOnceWithFreshCounters) {
    NetFixture f;
    ASSERT_TRUE(f.run(f.transport->request(central_read(), net::read_param_reply_fields)).has_value());
    // One counter was spent on the encoding without a handle, one on the login and one on the
    // read.
    ASSERT_EQ(f.transport->counter(), 3);
    // With true the connection is reset, so here the sending itself fails. That case is repeated
    // on a new link, unlike an end of stream met while reading.
    f.central.close_connections(true);
    std::this_thread::sleep_for(50ms);  // let the reset arrive
    f.central.clear_received();

    auto reply = f.run(f.transport->request(central_read(), net::read_param_reply_fields));
    ASSERT_TRUE(reply.has_value());
    auto record = f.central.received();
    // 4 went out on the dead connection; 5 was spent without a handle.
    EXPECT_EQ(codes_of(record), (std::vector<std::string>{"01", "21"}));
    EXPECT_EQ(counters_of(record), (std::vector<int>{6, 7}));
    for (const auto& m : record) EXPECT_EQ(m.connection, 2u);
}

TEST(NetLink, FailedRebuildReturnsItsOwnError) {
    NetFixture f;
    ASSERT_TRUE(f.run(f.transport->request(central_read(), net::read_param_reply_fields)).has_value());
    f.central.close_connections(true);
    std::this_thread::sleep_for(50ms);
    sim::Faults faults;
    // The rebuilt connection gets a wrong greeting, so the caller sees that protocol error in
    // place of the send error that started the rebuild.
    faults.greeting = std::array<std::uint8_t, 4>{'H', 'T', 'T', 'P'};
    f.central.set_faults(faults);

    auto reply = f.run(f.transport->request(central_read(), net::read_param_reply_fields));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), ZelkError::ZelkNetError);
}

TEST(NetLink, DisconnectKeepsCounterAndForgetsTheLogin) {
    NetFixture f;
    ASSERT_TRUE(f.run(f.transport->request(central_read(), net::read_param_reply_fields)).has_value());
    f.transport->disconnect();
    EXPECT_FALSE(f.transport->connected());
    EXPECT_EQ(f.transport->bus_handle(), std::nullopt);
    // Carrying the counter over keeps new requests from starting again at 1.
    EXPECT_EQ(f.transport->counter(), 3);
    f.transport->disconnect();  // harmless when already closed

    f.central.clear_received();
    ASSERT_TRUE(f.run(f.transport->request(central_read(), net::read_param_reply_fields)).has_value());
    auto record = f.central.received();
    EXPECT_EQ(codes_of(record), (std::vector<std::string>{"01", "21"}));
    // Counter 4 was spent on the encoding that found no handle, so the login carries 5 and the
    // read 6.
    EXPECT_EQ(counters_of(record), (std::vector<int>{5, 6}));
    EXPECT_EQ(record[0].connection, 2u);
}
