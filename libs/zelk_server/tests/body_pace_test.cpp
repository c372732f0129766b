// Request bodies that take their time: a client that keeps sending is served
// however long its body takes, one that stops or trickles is cut and told
// so (408).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/test_server.hpp"
#include "zelk_server/connection_policy.hpp"
#include "zelk_server/http/body.hpp"

namespace zelk_server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TestServer;

// What a loaded machine may add to a limit before the end is seen.
constexpr auto slack = 2s;

// A serial handle whose baud rate is refused: the CFG route reads the whole
// body and its text, then answers the handle with this JSON string.
constexpr std::string_view bad_bus_cfg = "/serial/COM3:57600/units/00:01/cfg";
constexpr std::string_view bad_bus_answer = "\"Invalid baudrate. Must be 300..38400.\"";

// A CFG upload of exactly `size` bytes: one write and a comment that fills it.
std::string cfg_body(std::size_t size) {
    const std::string start = R"({"data":"R0005 0001\n#)";
    const std::string end = R"("})";
    return start + std::string(size - start.size() - end.size(), 'x') + end;
}

struct Upload {
    std::size_t rate;                         // bytes a second
    Clock::duration piece_every = 100ms;      // the body goes out in pieces this far apart
    std::size_t stop_after = std::string::npos;  // then the client sends nothing more
};

struct Outcome {
    std::optional<std::string> answer;  // head and body, when one came
    Clock::duration answered_after{};   // from the end of the head
    Clock::duration last_sent_at{};     // the last byte of the body sent, from the end of the head
    std::size_t sent = 0;               // bytes of the body sent
    bool closed = false;                // the server ended the connection after its answer
};

// Sends the request's head at once and its body at a steady pace, in pieces;
// once the server answers, it sends nothing more and reads the answer.
Outcome upload(std::uint16_t port, const std::string& head, const std::string& body, const Upload& pace,
               Clock::duration limit) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Outcome outcome;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
        ::close(fd);
        return outcome;
    }
    const auto started = Clock::now();
    const auto readable_by = [&](Clock::time_point until) {
        pollfd entry{fd, POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        return ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) > 0;
    };
    const std::size_t to_send = std::min(body.size(), pace.stop_after);
    const auto every = std::chrono::duration<double>(pace.piece_every).count();
    const auto piece = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(pace.rate) * every));
    bool answered = false;
    while (outcome.sent < to_send && !answered) {
        // Each piece at its time from the start, so a late one is made up for.
        const auto due = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                       static_cast<double>(outcome.sent) / static_cast<double>(pace.rate)));
        if (readable_by(due)) {
            answered = true;
            break;
        }
        const auto n = std::min(piece, to_send - outcome.sent);
        const auto taken = ::send(fd, body.data() + outcome.sent, n, MSG_NOSIGNAL);
        if (taken <= 0) break;
        outcome.sent += static_cast<std::size_t>(taken);
        outcome.last_sent_at = Clock::now() - started;
    }
    std::string received;
    const auto deadline = started + limit;
    while (readable_by(deadline)) {
        char buffer[4096];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            outcome.closed = true;
            break;
        }
        if (received.empty()) outcome.answered_after = Clock::now() - started;
        received.append(buffer, static_cast<std::size_t>(n));
        const auto head_end = received.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        const auto length_at = received.find("Content-Length: ");
        if (length_at == std::string::npos || length_at > head_end) continue;
        const auto length = std::stoul(received.substr(length_at + 16));
        if (received.size() >= head_end + 4 + length && received.find("Connection: close") == std::string::npos) break;
    }
    ::close(fd);
    if (!received.empty()) outcome.answer = received;
    return outcome;
}

std::string cfg_head(const TestServer& server, std::size_t body_size) {
    return "POST " + std::string{bad_bus_cfg} + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + server.bearer() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The largest body a route takes, sent at a steady twice the pace a body
// must keep: the slowest ordinary upload. It takes over a minute, six times
// as long as a body may stall, and is answered.
TEST(BodyPace, TheLargestBodyAtTheSlowestOrdinaryPaceIsServed) {
    TestServer server;  // the shipped body limits
    const auto body = cfg_body(http::json_body_limit);
    const std::size_t rate = 2 * connection_policy::request_body_rate;
    const auto takes = std::chrono::seconds{body.size() / rate};
    const auto outcome =
        upload(server.port(), cfg_head(server, body.size()), body, Upload{.rate = rate}, takes * 3 / 2 + slack);
    EXPECT_EQ(outcome.sent, body.size());
    ASSERT_TRUE(outcome.answer) << "cut after " << outcome.sent << " bytes";
    EXPECT_TRUE(outcome.answer->starts_with("HTTP/1.1 404 ")) << outcome.answer->substr(0, 200);
    EXPECT_TRUE(outcome.answer->ends_with(bad_bus_answer)) << outcome.answer->substr(0, 200);
    EXPECT_GE(outcome.answered_after, takes - 1s);
    EXPECT_GT(takes, std::chrono::minutes{1});
}

// The two bounds with a shorter wait: the pace (shipped) and the longest
// wait for the next bytes (2 s here).
TEST(BodyPace, AClientThatKeepsSendingIsServedOneThatStopsOrTricklesIsCut) {
    auto options = testing::quick_options();
    options.connections.request_body = 2s;
    const auto wait = options.connections.request_body;
    const auto rate = options.connections.request_body_rate;
    ASSERT_EQ(rate, connection_policy::request_body_rate);
    TestServer server{options};
    const auto body = cfg_body(16 * rate);

    struct Case {
        const char* client;
        Upload pace;
        bool served;
        // For a cut: how long after the end of the head it comes at the earliest
        // and at the latest (before the slack).
        Clock::duration earliest{}, latest{};
    } cases[] = {
        {"twice the pace, in pieces a quarter of the wait apart", {.rate = 2 * rate, .piece_every = wait / 4}, true},
        // Each byte earns 1 / rate, on top of one wait: at half the pace the
        // body falls behind after two waits.
        {"a trickle at half the pace", {.rate = rate / 2}, false, wait, 2 * wait},
        {"stops after 1,000 bytes", {.rate = 2 * rate, .stop_after = 1000}, false, wait - 100ms, wait},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        const auto outcome =
            upload(server.port(), cfg_head(server, body.size()), body, c.pace, 16s + 2 * slack);
        ASSERT_TRUE(outcome.answer) << "no answer after " << outcome.sent << " bytes";
        if (c.served) {
            EXPECT_EQ(outcome.sent, body.size());
            EXPECT_TRUE(outcome.answer->starts_with("HTTP/1.1 404 ")) << outcome.answer->substr(0, 200);
            EXPECT_TRUE(outcome.answer->ends_with(bad_bus_answer));
            EXPECT_GT(outcome.answered_after, 3 * wait);
            continue;
        }
        EXPECT_TRUE(outcome.answer->starts_with("HTTP/1.1 408 ")) << outcome.answer->substr(0, 200);
        EXPECT_TRUE(outcome.answer->ends_with("Request body stopped arriving"));
        EXPECT_TRUE(outcome.closed);
        EXPECT_LT(outcome.sent, body.size());
        // A stop is timed from its last byte.
        const auto from = c.pace.stop_after == std::string::npos ? Clock::duration{} : outcome.last_sent_at;
        EXPECT_GE(outcome.answered_after - from, c.earliest) << seconds(outcome.answered_after - from) << " s";
        EXPECT_LE(outcome.answered_after - from, c.latest + slack) << seconds(outcome.answered_after - from) << " s";
    }
}

}  // namespace
}  // namespace zelk_server
