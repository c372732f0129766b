// Clients that would hold the gateway if they could: each is let go within
// the bound the connection's policy sets for what it does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/raw_socket.hpp"
#include "support/sim_central.hpp"
#include "support/test_server.hpp"

namespace zelk_server {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// What a loaded machine may add to a limit before the end is seen.
constexpr auto slack = 2s;
// A parameter write on a bus that is never reached: the body is what counts.
constexpr std::string_view put_target = "/net/127.0.0.1:1/units/00:01/ram/param/5";

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Short limits for the phases under test; the head limit stays the shipped
// one, so that the crowd outlasts the deadline of the client beside it.
ServerOptions hostile_options() {
    auto options = quick_options();
    auto& limits = options.connections;
    limits.request_head = connection_policy::request_head;
    limits.request_body = 600ms;
    limits.answer_write = 600ms;
    limits.session.heartbeat_interval = 100ms;
    limits.session.client_timeout = 1500ms;
    limits.session.send = 500ms;
    return options;
}

zelk::sim::VirtualModule module_at(std::uint8_t station) {
    zelk::sim::VirtualModule module;
    module.station = station;
    module.type_text = "GZ5 V3.90:0AF";
    return module;
}

class HostileClients : public ::testing::Test {
protected:
    HostileClients() {
        // Many modules make large states, so a client that does not read
        // fills its connection soon.
        for (std::uint8_t station = 1; station < 64; ++station) central.add_module(module_at(station));
    }

    std::string bus() const { return "/net/127.0.0.1:" + std::to_string(central.port()); }

    std::string authorized_head(std::string_view method, std::string_view target, std::string_view fields) const {
        return std::string{method} + " " + std::string{target} + " HTTP/1.1\r\nHost: x\r\nAuthorization: " +
               server.bearer() + "\r\n" + std::string{fields} + "\r\n";
    }

    // The number of requests the central unit has seen once a read of
    // parameter `param` has been answered: the bus's queue is in order, so
    // whatever the agent sent before is counted too.
    std::size_t received_after_read(int param) {
        const auto reply = fetch(server.port(), HttpRequest{"GET", bus() + "/units/00:01/ram/param/" + std::to_string(param),
                                                            {{"Authorization", server.bearer()}}, std::nullopt});
        EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "no answer");
        return central.received().size();
    }

    const connection_policy::Limits& limits() const { return options.connections; }

    // Set before the server starts: its cap, half the limit, follows it. As
    // many again as are open now, so that the half is free whatever earlier
    // tests left open.
    DescriptorLimit descriptors{open_descriptors() + 120};
    ServerOptions options = hostile_options();
    zelk::sim::SimCentral central;
    TestServer server{options};
    LogCapture logs;
};

TEST_F(HostileClients, EachIsLetGoWithinItsBound) {
    struct Case {
        const char* client;
        const char* bound;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a WebSocket client that authenticates, activates the agent and stops reading",
         "the session ends within the heartbeat's limit, and the agent stops polling the bus",
         [&] {
             RawSocket client{server.port(), 4096};
             ASSERT_TRUE(client.send_all(ws_upgrade_request(bus() + "/agent")));
             ASSERT_TRUE(client.read_until("\r\n\r\n", 5s));
             const auto opened = Clock::now();
             ASSERT_TRUE(client.send_all(ws_text_frame(
                 json{{"type", "authenticate"}, {"token", server.token().to_base64()}}.dump())));
             ASSERT_TRUE(client.send_all(ws_text_frame(R"({"type":"setActive","active":true})")));
             // Its first states soon fill the connection, and the session
             // may end at the send limit before many reads: one shows the
             // agent at work.
             ASSERT_TRUE(central.wait_received(1, 30s)) << "the agent polls";
             // The client sends no ping and no pong, and reads nothing.
             // The heartbeat's limit, or the send limit of the write under way
             // at the end; then the close frame within the send limit.
             const auto bound = limits().session.client_timeout + limits().session.heartbeat_interval +
                                limits().session.send;
             EXPECT_TRUE(client.ended_within(bound + slack));
             EXPECT_LE(since(opened), bound + slack);
             // At most one read of the agent was still under way; after it,
             // only the test's own reads reach the bus.
             const auto first = received_after_read(10);
             const auto second = received_after_read(11);
             const auto third = received_after_read(12);
             EXPECT_EQ(third - second, second - first);
             EXPECT_EQ(third - second, 1u) << "one request per read, and none from the agent";
         }},
        {"a body that stalls after 4 of its 100 bytes",
         "the connection ends at the body's limit",
         [&] {
             RawSocket client{server.port()};
             ASSERT_TRUE(client.send_all(authorized_head(
                 "PUT", put_target, "Content-Type: application/json\r\nContent-Length: 100\r\n")));
             const auto stalled = Clock::now();
             ASSERT_TRUE(client.send_all(R"({"da)"));
             EXPECT_TRUE(client.ended_within(limits().request_body + slack));
             EXPECT_GE(since(stalled), limits().request_body - 100ms);
             EXPECT_LE(since(stalled), limits().request_body + slack);
         }},
        // Large answers fill the connection soon; a 401 takes the same road.
        {"a client that pipelines requests for the API description and never reads the answers",
         "the connection ends within the answer's limit of the last byte it got rid of",
         [&] {
             RawSocket client{server.port(), 4096};
             const std::string request = authorized_head("GET", "/api", "");
             auto last_taken = Clock::now();
             const auto deadline = Clock::now() + 20s;
             std::size_t offset = 0;
             while (!client.ended() && Clock::now() < deadline) {
                 if (const auto taken = client.send_some(std::string_view{request}.substr(offset)); taken > 0) {
                     last_taken = Clock::now();
                     offset = (offset + taken) % request.size();  // the same request again, without end
                     continue;
                 }
                 // Full: the gateway writes answers that nobody reads.
                 if (!client.wait_writable(limits().answer_write + slack)) break;
             }
             EXPECT_TRUE(client.ended_within(limits().answer_write + slack));
             EXPECT_LE(since(last_taken), limits().answer_write + slack);
         }},
        {"a chunked body whose chunk-size line never ends",
         "a 400 or a close before 16 MB are sent, and memory within a bound",
         [&] {
             const auto resident_before = resident_bytes();
             RawSocket client{server.port()};
             ASSERT_TRUE(client.send_all(authorized_head(
                 "PUT", put_target, "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n")));
             ASSERT_TRUE(client.send_all("4;ext="));
             const std::string endless(64 * 1024, 'x');
             std::size_t sent = 0;
             while (sent < 16u * 1024 * 1024 && !client.ended()) {
                 const auto taken = client.send_some(endless);
                 sent += taken;
                 if (taken == 0 && !client.wait_writable(limits().request_body + slack)) break;
             }
             const auto answer = client.read_until("\r\n\r\n", 5s);
             if (answer) {
                 EXPECT_TRUE(answer->starts_with("HTTP/1.1 400")) << *answer;
             }
             EXPECT_TRUE(client.ended_within(slack));
             EXPECT_LT(sent, 16u * 1024 * 1024);
             EXPECT_LT(resident_bytes(), resident_before + 8u * 1024 * 1024);
         }},
        {"a crowd of idle connections, several times the cap, beside a client with the token",
         "the client is answered long before the crowd ahead of it would have gone by itself",
         [&] {
             Crowd crowd{server.port(), 400};
             const auto crowd_came = Clock::now();
             const auto report = crowd.go();
             ASSERT_TRUE(report);
             ASSERT_EQ(report->made, 400);
             // The cap is at most half of the 120 descriptors left free, so
             // the crowd ahead of the client would fill it at least six
             // times over, each time for the head limit, if no room were
             // made for newcomers.
             const auto by_itself = 6 * limits().request_head;
             const auto started = Clock::now();
             HttpClient client{server.port(), by_itself + slack};
             const auto reply = client.send(HttpRequest{"GET", "/nothing", {{"Authorization", server.bearer()}}, {}});
             std::printf("  the client with the token behind 400 idle ones was answered after %lld ms\n",
                         static_cast<long long>(since(started).count()));
             ASSERT_TRUE(reply);
             EXPECT_EQ(reply->status, 404u);
             EXPECT_LT(since(crowd_came), by_itself) << "room was made for newcomers";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.client} + ": " + c.bound);
        c.run();
    }
    EXPECT_TRUE(logs.find("zelk_server", "Failed to accept").empty()) << "the cap keeps descriptors free";
}

// Under the sanitizers a process without a free descriptor ends at its next
// check of an object's type, which needs a pipe: the way the gateway goes on
// at that point is seen in a build without them. (The cap above is what keeps
// the gateway itself from taking the last descriptors.)
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_SANITIZED 1
#endif
#endif

TEST_F(HostileClients, AFailingAcceptIsLoggedOnceAndTheServerGoesOn) {
#ifdef ZELK_SANITIZED
    GTEST_SKIP() << "the sanitizers cannot run without a free descriptor";
#endif
    // Connections without the token that the gateway holds when its
    // descriptors run out.
    Crowd first{server.port(), 3};
    ASSERT_TRUE(first.go());
    // Then a crowd more, and behind it a client with the token; they connect
    // from a child process, while this one has no descriptor left.
    constexpr int crowd = 10;
    Crowd second{server.port(), crowd,
                 "GET /nothing HTTP/1.1\r\nHost: x\r\nAuthorization: " + server.bearer() + "\r\n\r\n"};
    std::optional<Crowd::Report> report;
    {
        DescriptorLimit exhausted{0};
        report = second.go();
    }
    ASSERT_TRUE(report);
    ASSERT_EQ(report->made, crowd);
    EXPECT_TRUE(report->answer.starts_with("HTTP/1.1 404")) << report->answer;
    // Each accept waits one pause for a descriptor that a connection
    // without the token gives back.
    EXPECT_LE(report->waited, limits().accept_retry_pause * (crowd + 1) + slack);
    EXPECT_EQ(logs.find("zelk_server", "Failed to accept a connection: Too many open files").size(), 1u);

    const auto reply = fetch(server.port(), HttpRequest{"GET", "/nothing", {{"Authorization", server.bearer()}}, {}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404u);
}

}  // namespace
}  // namespace zelk_server
