// The ordinary client just inside each bound of the connection policy, with
// the hostile neighbour that the bound is for: the bound lets the one
// through and still stops the other. Where time matters a row runs for a
// minute, with the shipped limits.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelk_server/http/body.hpp"

#include "support/child_gateway.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/raw_socket.hpp"
#include "support/short_of_cpu.hpp"
#include "support/sim_central.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace zelk_server {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// What a loaded machine may add to a limit before the end is seen.
constexpr auto slack = 3s;
// How long a row runs where time matters.
constexpr auto a_minute = 60s;
// How long an ordinary client waits for what should come at once: a page
// waits, and a loaded machine may take seconds.
constexpr auto patience = 30s;

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The limits a program ships with; only the cap is the row's own.
ServerOptions shipped(std::size_t max_connections = connection_policy::max_connections) {
    ServerOptions options;
    options.workers = 2;
    options.handle_console_interrupt = false;
    options.shutdown_timeout = 5s;
    options.connections.max_connections = max_connections;
    return options;
}

const connection_policy::Limits policy{};

std::string authenticate(const TestServer& server) {
    return json{{"type", "authenticate"}, {"token", server.token().to_base64()}}.dump();
}
std::string set_active(bool active) { return json{{"type", "setActive"}, {"active", active}}.dump(); }
std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string authenticate(const ChildGateway& gateway) {
    return json{{"type", "authenticate"}, {"token", gateway.bearer().substr(std::string_view{"Bearer "}.size())}}
        .dump();
}


zelk::sim::VirtualModule module_at(std::uint8_t station) {
    zelk::sim::VirtualModule module;
    module.station = station;
    module.type_text = "GZ5 V3.90:0AF";
    module.ram[5] = 0x1234;
    return module;
}

std::string bus_of(const zelk::sim::SimCentral& central) {
    return "/net/127.0.0.1:" + std::to_string(central.port());
}

// A client of the agent WebSocket that opens, and then never reads or
// answers a ping: it runs on a thread of its own until the server ends it.
class DeafSession {
public:
    DeafSession(std::uint16_t port, const std::string& target, const std::string& first_message)
        : socket_(port), opened_(Clock::now()) {
        if (!socket_.send_all(ws_upgrade_request(target)) || !socket_.read_until("\r\n\r\n", patience)) {
            throw std::runtime_error("no WebSocket");
        }
        if (!first_message.empty() && !socket_.send_all(ws_text_frame(first_message))) {
            throw std::runtime_error("no first message");
        }
        watcher_ = std::thread([this] {
            ended_ = socket_.ended_within(120s);
            lived_ = since(opened_);
        });
    }
    ~DeafSession() {
        if (watcher_.joinable()) watcher_.join();
    }
    // How long it lived, once the server has ended it (absent: not within two minutes).
    std::optional<std::chrono::milliseconds> lived() {
        watcher_.join();
        return ended_ ? std::optional{lived_} : std::nullopt;
    }

private:
    RawSocket socket_;
    Clock::time_point opened_;
    std::thread watcher_;
    bool ended_ = false;
    std::chrono::milliseconds lived_{0};
};

// Tries and successes of one kind of ordinary client.
struct Tally {
    const char* what;
    int tried = 0;
    int served = 0;
};

void print(const std::vector<Tally>& tallies) {
    for (const auto& tally : tallies) {
        std::printf("  %s: %d of %d served\n", tally.what, tally.served, tally.tried);
    }
}

void expect_all_served(const std::vector<Tally>& tallies, int floor) {
    print(tallies);
    for (const auto& tally : tallies) {
        SCOPED_TRACE(tally.what);
        EXPECT_GE(tally.tried, floor);
        EXPECT_EQ(tally.served, tally.tried);
    }
}

// A row's crowd is more idle connections than the cap that come back
// whenever closed, so that the server is at its cap all along: it must have
// been let go of, again and again, each of its `size` at least twice on the
// whole (how many times more depends on the machine's pace).
void expect_turned_over(ReconnectingCrowd& crowd, long long size) {
    const auto report = crowd.stop();
    ASSERT_TRUE(report);
    std::printf("  the crowd came back %lld times (%lld reconnections failed)\n", report->returned,
                report->refused);
    EXPECT_GE(report->returned, 2 * size);
}

// -- The rows -------------------------------------------------------------

void live_session_answering_pings() {
    zelk::sim::SimCentral central;
    for (std::uint8_t station = 1; station <= 3; ++station) central.add_module(module_at(station));
    zelk::sim::SimCentral quiet;
    TestServer server{shipped()};
    const auto& limits = policy.session;

    // Authenticated on a bus whose agent is off, so that only pings go to it.
    DeafSession deaf{server.port(), bus_of(quiet) + "/agent", authenticate(server)};

    WsClient live{server.port(), bus_of(central) + "/agent"};
    live.send(authenticate(server));
    live.send(set_active(true));
    EXPECT_TRUE(live.open_for(a_minute + limits.heartbeat_interval)) << "a client that answers pings stays";
    std::printf("  %zu states and %d pings in the minute, at most %lld ms apart\n", live.discarded(), live.pings(),
                static_cast<long long>(live.longest_ping_gap().count()));
    EXPECT_GE(live.discarded(), 60u) << "the bus answered all along";
    EXPECT_GE(live.pings(), static_cast<int>(a_minute / limits.heartbeat_interval) - 1);
    EXPECT_LT(live.longest_ping_gap(), limits.client_timeout);

    const auto lived = deaf.lived();
    ASSERT_TRUE(lived) << "a client that answers no ping is let go";
    EXPECT_GE(*lived, limits.client_timeout);
    EXPECT_LE(*lived, limits.client_timeout + limits.heartbeat_interval + slack);
}

void late_token_beside_a_crowd() {
    constexpr std::size_t cap = 64;
    zelk::sim::SimCentral central;
    central.add_module(module_at(1));
    TestServer server{shipped(cap)};
    const auto agent = bus_of(central) + "/agent";
    const auto& limits = policy.session;
    ReconnectingCrowd crowd{server.port(), 2 * cap};
    ASSERT_TRUE(crowd.connected());

    DeafSession no_token{server.port(), agent, ""};

    // The token shown late, the last one shortly before the limit; the
    // client reads and answers pings meanwhile, as a page does.
    std::vector<Tally> tallies{{"token 50 ms after the opening"},
                               {"token 300 ms after the opening"},
                               {"token 8 s after the opening"}};
    const std::chrono::milliseconds delays[] = {50ms, 300ms, limits.authenticate - 2s};
    const auto started = Clock::now();
    while (since(started) < a_minute) {
        for (std::size_t i = 0; i < tallies.size(); ++i) {
            SCOPED_TRACE(tallies[i].what);
            ++tallies[i].tried;
            try {
                WsClient client{server.port(), agent};
                if (!client.open_for(delays[i])) continue;
                client.send(authenticate(server));
                client.send(set_active(true));
                const auto state = client.next(patience);
                tallies[i].served += state && json::parse(*state).value("active", false);
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        }
    }
    expect_all_served(tallies, 5);

    const auto lived = no_token.lived();
    ASSERT_TRUE(lived) << "a session that never shows the token is let go";
    EXPECT_GE(*lived, limits.authenticate);
    EXPECT_LE(*lived, limits.authenticate + limits.heartbeat_interval + slack);
    expect_turned_over(crowd, 2 * cap);
}

void preflight_then_request_beside_a_crowd() {
    constexpr std::size_t cap = 64;
    TestServer server{shipped(cap)};
    ReconnectingCrowd crowd{server.port(), 2 * cap};
    ASSERT_TRUE(crowd.connected());

    const HttpRequest preflight{"OPTIONS",
                                "/serial",
                                {{"Origin", "http://localhost:1420"},
                                 {"Access-Control-Request-Method", "GET"},
                                 {"Access-Control-Request-Headers", "authorization"}},
                                std::nullopt};
    const HttpRequest request{
        "GET", "/serial", {{"Origin", "http://localhost:1420"}, {"Authorization", server.bearer()}}, std::nullopt};

    // A preflight that is never followed: its connection ends when it has
    // been idle for the keep-alive limit.
    RawSocket abandoned{server.port()};
    ASSERT_TRUE(abandoned.send_all("OPTIONS /serial HTTP/1.1\r\nHost: x\r\nOrigin: http://localhost:1420\r\n"
                                   "Access-Control-Request-Method: GET\r\n\r\n"));
    ASSERT_TRUE(abandoned.read_until("\r\n\r\n", patience));
    const auto answered = Clock::now();
    std::optional<std::chrono::milliseconds> abandoned_lived;
    std::thread watcher([&] {
        if (abandoned.ended_within(a_minute)) abandoned_lived = since(answered);
    });

    // The request follows its preflight on the same connection, the last
    // one shortly before the keep-alive limit.
    std::vector<Tally> tallies{{"request 200 ms after its preflight"}, {"request 4 s after its preflight"}};
    const std::chrono::milliseconds gaps[] = {200ms, policy.keep_alive - 1s};
    const auto started = Clock::now();
    while (since(started) < a_minute) {
        for (std::size_t i = 0; i < tallies.size(); ++i) {
            SCOPED_TRACE(tallies[i].what);
            ++tallies[i].tried;
            HttpClient client{server.port(), patience};
            const auto first = client.send(preflight);
            if (!first || first->status != 200) continue;
            std::this_thread::sleep_for(gaps[i]);  // the page's own pace
            const auto second = client.send(request);
            tallies[i].served += second && second->status == 200;
        }
    }
    expect_all_served(tallies, 5);

    watcher.join();
    ASSERT_TRUE(abandoned_lived) << "an idle connection without the token is let go";
    EXPECT_GE(*abandoned_lived, policy.keep_alive - 100ms);
    EXPECT_LE(*abandoned_lived, policy.keep_alive + slack);
    expect_turned_over(crowd, 2 * cap);
}

// Sessions with the token on one agent route, opened by a few clients at
// once, and kept reading from the start on a thread of their own, so that
// they answer every ping as pages do while more are opened and the row does
// other things.
class AnsweringSessions {
public:
    AnsweringSessions(std::uint16_t port, const std::string& agent, const std::string& authenticate,
                      std::size_t count)
        : reader_([this] {
              while (!stopping_) {
                  {
                      // The openers add theirs meanwhile: only the list is theirs to touch.
                      std::lock_guard reading(reading_);
                      std::vector<WsClient*> open;
                      {
                          std::lock_guard lock(mutex_);
                          for (auto& session : sessions_) open.push_back(session.get());
                      }
                      for (auto* session : open) session->open_for(1ms);
                  }
                  std::this_thread::sleep_for(1ms);
              }
          }) {
        constexpr std::size_t openers = 4;
        std::vector<std::thread> opening;
        for (std::size_t i = 0; i < std::min(openers, count); ++i) {
            opening.emplace_back([this, port, agent, authenticate, count, i] {
                try {
                    for (std::size_t n = i; n < count && !stopping_; n += openers) {
                        auto session = std::make_unique<WsClient>(port, agent);
                        session->send(authenticate);
                        session->send(set_active(false));
                        if (!session->next(patience)) throw std::runtime_error("a session is not authenticated");
                        std::lock_guard lock(mutex_);
                        sessions_.push_back(std::move(session));
                    }
                } catch (const std::exception& error) {
                    std::lock_guard lock(mutex_);
                    failure_ = error.what();
                }
            });
        }
        for (auto& thread : opening) thread.join();
    }
    AnsweringSessions(const TestServer& server, const std::string& agent, std::size_t count)
        : AnsweringSessions(server.port(), agent, authenticate(server), count) {}
    ~AnsweringSessions() { stop(); }

    // Once all are open (the constructor has opened them); what went wrong, or empty.
    std::string wait_until_open() {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    // The client closes its oldest session; once the server has answered.
    void close_one() {
        std::lock_guard reading(reading_);
        std::lock_guard lock(mutex_);
        if (sessions_.empty()) return;
        sessions_.front()->close(1000);
        sessions_.erase(sessions_.begin());
    }
    // Stops reading; how many had been ended by the server.
    std::size_t stop() {
        stopping_ = true;
        if (reader_.joinable()) reader_.join();
        std::size_t ended = 0;
        for (auto& session : sessions_) ended += session->ended();
        return ended;
    }

private:
    std::mutex reading_;  // held by whoever reads or closes the sessions
    std::mutex mutex_;    // the list
    std::vector<std::unique_ptr<WsClient>> sessions_;
    std::string failure_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

// A CFG upload a user made of a damaged file, as large as the route takes:
// comments all through and a value that is no number at its end, so that
// the worker that reads it is busy with it for a while.
std::string damaged_cfg_body() {
    const std::string line = "# " + std::string(76, 'c') + "\n";
    const std::string end = "P0000 ZZZZ\n";
    std::string text;
    // Each line end is written as two characters in the JSON text.
    const auto body_size = [&](std::size_t lines) { return 16 + lines * (line.size() + 1) + end.size() + 1; };
    for (std::size_t lines = 0; body_size(lines + 1) <= http::json_body_limit; ++lines) text += line;
    return json{{"data", text + end}}.dump();
}

void fresh_requests_at_a_cap_of_sessions() {
    constexpr std::size_t cap = 42;
    zelk::sim::SimCentral central;
    TestServer server{shipped(cap)};
    constexpr std::size_t uploaders = 2;
    // Every place but one held by a session that has shown the token or a
    // client that uploads.
    AnsweringSessions sessions{server, bus_of(central) + "/agent", cap - uploaders - 1};
    ASSERT_EQ(sessions.wait_until_open(), "");

    // Damaged uploads over and over, one on each worker as connections take
    // them in turn: a worker busy reading one leaves the connections it has
    // just been given unread for a while.
    std::vector<Tally> tallies{{"a request with the token on a fresh connection"}, {"a damaged CFG file uploaded"}};
    std::atomic<bool> uploading{true};
    std::mutex upload_times_mutex;
    std::vector<std::chrono::milliseconds> upload_times;
    const auto upload_body = damaged_cfg_body();
    const auto upload = [&] {
        const HttpRequest upload{"POST",
                                 std::string{"/serial/COM3/units/00:01/cfg"},
                                 {{"Authorization", server.bearer()}, {"Content-Type", "application/json"}},
                                 upload_body};
        while (uploading) {
            // A client that waits for its answer as long as it takes, and
            // connects again when it has none.
            HttpClient client{server.port(), 3 * a_minute};
            while (uploading) {
                const auto sent = Clock::now();
                const auto reply = client.send(upload);
                const bool answered =
                    reply && reply->status == 400 && reply->body.starts_with("\"Cfg parsing error");
                {
                    std::lock_guard lock(upload_times_mutex);
                    ++tallies[1].tried;
                    tallies[1].served += answered;
                    upload_times.push_back(since(sent));
                }
                if (!answered) {
                    std::printf("  an upload was answered %s\n",
                                reply ? (std::to_string(reply->status) + " " + reply->body.substr(0, 80)).c_str()
                                      : "not at all");
                    break;
                }
            }
        }
    };
    std::vector<std::thread> uploads;
    for (std::size_t i = 0; i < uploaders; ++i) uploads.emplace_back(upload);

    constexpr int rounds = 3;
    constexpr int at_once = 20;
    std::atomic<long long> longest_wait{0};
    for (int round = 0; round < rounds; ++round) {
        // Connections that never send a byte, beside the requests.
        std::vector<std::unique_ptr<RawSocket>> idle;
        for (int i = 0; i < 5; ++i) idle.push_back(std::make_unique<RawSocket>(server.port()));
        const auto idle_came = Clock::now();
        std::atomic<int> served{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < at_once; ++i) {
            clients.emplace_back([&] {
                // They take the one place in turn: a client waits its turn
                // as long as it takes, as a page's fetch does.
                try {
                    const auto asked = Clock::now();
                    HttpClient client{server.port(), 3 * a_minute};
                    const auto reply =
                        client.send(HttpRequest{"GET", "/serial", {{"Authorization", server.bearer()}}, {}});
                    served += reply && reply->status == 200;
                    const auto waited = since(asked).count();
                    for (auto longest = longest_wait.load(); waited > longest;) {
                        if (longest_wait.compare_exchange_weak(longest, waited)) break;
                    }
                } catch (const std::exception&) {
                    // refused: not served
                }
            });
        }
        for (auto& client : clients) client.join();
        tallies[0].tried += at_once;
        tallies[0].served += served;
        // Each was let go of by the time the requests beside it were served,
        // or is let go of at the head limit once it has been accepted.
        const auto waited = since(idle_came);
        for (auto& socket : idle) {
            EXPECT_TRUE(socket->ended_within(policy.request_head + slack))
                << "an idle connection is let go (the requests took " << waited.count() << " ms)";
        }
    }
    uploading = false;
    for (auto& thread : uploads) thread.join();
    std::printf("  the longest a request waited for its answer: %lld ms\n", longest_wait.load());
    if (!upload_times.empty()) {
        std::printf("  %zu uploads, answered after %lld to %lld ms\n", upload_times.size(),
                    static_cast<long long>(std::ranges::min(upload_times).count()),
                    static_cast<long long>(std::ranges::max(upload_times).count()));
    }
    EXPECT_EQ(sessions.stop(), 0u) << "the sessions answered their pings and stayed";
    expect_all_served({tallies[0]}, rounds * at_once);
    expect_all_served({tallies[1]}, 2);
}

void slow_reader_of_the_largest_answer() {
    zelk::sim::SimCentral central;
    auto module = module_at(1);
    for (std::uint16_t param = 0; param < 16384; ++param) module.ram[param] = 0xFFFF;
    central.add_module(module);
    TestServer server{shipped()};
    const auto authorized = [&](const std::string& target) {
        return "GET " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + server.bearer() + "\r\n\r\n";
    };

    // Every parameter there is, each at its widest, in one range: the
    // largest answer the routes give, read at a steady pace that takes half
    // as long again as the limit of one write.
    RawSocket reader{server.port(), 4096};
    const auto asked = Clock::now();
    ASSERT_TRUE(reader.send_all(authorized(bus_of(central) + "/units/00:01/ram/param/0-16384")));
    // Thousands of bus exchanges: minutes on a gateway short of CPU.
    const auto head = reader.read_until("\r\n\r\n", 3 * a_minute);
    std::printf("  the bus read took %lld ms\n", static_cast<long long>(since(asked).count()));
    ASSERT_TRUE(head);
    ASSERT_TRUE(head->starts_with("HTTP/1.1 200")) << *head;
    const auto length_at = head->find("Content-Length: ");
    ASSERT_NE(length_at, std::string::npos) << *head;
    const std::size_t length = std::stoul(head->substr(length_at + 16));
    const auto pace = policy.answer_write * 3 / 2;
    const std::size_t per_step = length / (pace / 100ms) + 1;
    const auto reading = Clock::now();
    std::string body;
    while (body.size() < length) {
        const auto got = reader.read_some(std::min(per_step, length - body.size()), policy.answer_write + slack);
        if (got.empty()) break;
        body += got;
        std::this_thread::sleep_for(100ms);  // the reader's own pace
    }
    std::printf("  %zu of %zu bytes read in %lld ms\n", body.size(), length,
                static_cast<long long>(since(reading).count()));
    ASSERT_EQ(body.size(), length) << "every byte of a slow but steady read";
    EXPECT_EQ(json::parse(body)["data"].size(), 16384u);

    // A large answer without the bus, pipelined without end, and nothing read.
    const auto request = authorized("/api");
    RawSocket pipeliner{server.port(), 4096};
    auto last_taken = Clock::now();
    std::size_t offset = 0;
    const auto deadline = Clock::now() + a_minute;
    while (!pipeliner.ended() && Clock::now() < deadline) {
        if (const auto taken = pipeliner.send_some(std::string_view{request}.substr(offset)); taken > 0) {
            last_taken = Clock::now();
            offset = (offset + taken) % request.size();
            continue;
        }
        if (!pipeliner.wait_writable(policy.answer_write + slack)) break;
    }
    EXPECT_TRUE(pipeliner.ended_within(policy.answer_write + slack)) << "a client that never reads is let go";
    EXPECT_LE(since(last_taken), policy.answer_write + 2 * slack);
}

void descriptor_limit_of_200_with_a_crowd() {
    // 60 files held beside the server, as a desktop program holds its own.
    ChildGateway gateway{ZELK_TEST_GATEWAY, {"--descriptors", "200", "--hold", "60"}};
    zelk::sim::SimCentral first;
    first.add_module(module_at(1));
    const auto read = [&](const zelk::sim::SimCentral& central) {
        try {
            // Beside the crowd it waits its turn in the backlog, as a page's fetch does.
            HttpClient client{gateway.port(), 30s};
            const auto reply = client.send(HttpRequest{"GET", bus_of(central) + "/units/00:01/ram/param/5",
                                                       {{"Authorization", gateway.bearer()}}, std::nullopt});
            return reply && reply->status == 200 && reply->body == R"({"data":4660})";
        } catch (const std::exception&) {
            return false;  // refused: the gateway is gone
        }
    };
    ASSERT_TRUE(read(first)) << gateway.errors();

    std::vector<Tally> tallies{{"a read on a bus already open"}, {"a read that opens a bus"}};
    {
        ReconnectingCrowd crowd{gateway.port(), 150};
        ASSERT_TRUE(crowd.connected());
        const auto started = Clock::now();
        std::vector<std::unique_ptr<zelk::sim::SimCentral>> buses;
        // Half a minute, and as long again as a gateway short of CPU takes for that many reads.
        while (since(started) < a_minute / 2 || (tallies[0].tried < 20 && since(started) < 3 * a_minute)) {
            ++tallies[0].tried;
            tallies[0].served += read(first);
            if (buses.size() < 10) {
                // Each a new connection of the gateway's own.
                buses.push_back(std::make_unique<zelk::sim::SimCentral>());
                buses.back()->add_module(module_at(1));
                ++tallies[1].tried;
                tallies[1].served += read(*buses.back());
            }
        }
        expect_turned_over(crowd, 150);
    }
    const auto errors_meanwhile = gateway.errors();
    expect_all_served({tallies[1]}, 10);
    expect_all_served({tallies[0]}, 20);
    EXPECT_TRUE(read(first)) << "answered after the crowd\n" << errors_meanwhile;

    const auto status = gateway.stop();
    const auto errors = gateway.errors();
    EXPECT_EQ(status, std::optional{0}) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
}

void requests_that_come_while_the_gateway_is_held_still() {
    // One place: whoever holds it and has sent nothing goes, once its first
    // moments are over, when another connection comes.
    ChildGateway gateway{ZELK_TEST_GATEWAY, {"--connections", "1"}};
    const auto request = "GET /serial HTTP/1.1\r\nHost: x\r\nAuthorization: " + gateway.bearer() + "\r\n\r\n";
    const auto held_for = policy.first_moments * 3;
    std::vector<Tally> tallies{{"a request that came while the gateway was held still"},
                               {"a request 500 ms after its connection, nobody else come"}};
    const auto when = [](const std::function<bool()>& done) {
        const auto started = Clock::now();
        while (!done() && since(started) < 20s) std::this_thread::sleep_for(1ms);
    };
    // Served once first, so that what a first request opens for good is
    // open; at rest once that connection has gone.
    std::size_t with_one = 0;
    {
        HttpClient client{gateway.port(), a_minute};
        const auto reply = client.send_raw(request);
        ASSERT_TRUE(reply && reply->status == 200) << gateway.errors();
        with_one = gateway.descriptors();
    }
    when([&] { return gateway.descriptors() < with_one; });
    const auto at_rest = gateway.descriptors();
    // Nobody wants the place of a client that is slow to send: it keeps it.
    for (int i = 0; i < 3; ++i) {
        ++tallies[1].tried;
        HttpClient client{gateway.port(), a_minute};
        std::this_thread::sleep_for(5 * policy.first_moments);  // the client's own pace
        const auto reply = client.send_raw(request);
        tallies[1].served += reply && reply->status == 200;
    }
    when([&] { return gateway.descriptors() <= at_rest; });
    // A connection that never sends a byte holds the place; a request on a
    // fresh connection comes, and it is let go to make room. Once the new
    // connection is taken the gateway is held still, and meanwhile the request
    // comes and waits on the socket, unread beyond the connection's first
    // moments, and the next idle connection comes to want its place.
    auto idle = std::make_unique<RawSocket>(gateway.port());
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ++tallies[0].tried;
        HttpClient client{gateway.port(), a_minute};
        EXPECT_TRUE(idle->ended_within(policy.request_head + slack)) << "a connection that sends nothing is let go";
        idle.reset();
        when([&] { return gateway.descriptors() > at_rest; });
        gateway.hold_still();
        const bool sent = client.write_raw(request);
        idle = std::make_unique<RawSocket>(gateway.port());
        std::this_thread::sleep_for(held_for);  // the machine's stall, not a wait for an event
        gateway.go_on();
        const auto reply = sent ? client.read_reply() : std::nullopt;
        tallies[0].served += reply && reply->status == 200;
        if (!reply || reply->status != 200) {
            std::printf("  time %d: %s\n", i + 1,
                        reply ? ("answered " + std::to_string(reply->status)).c_str() : "not answered");
        }
    }
    EXPECT_TRUE(idle->ended_within(policy.request_head + slack)) << "a connection that sends nothing is let go";
    expect_all_served({tallies[0]}, 20);
    expect_all_served({tallies[1]}, 3);
    const auto status = gateway.stop();
    const auto errors = gateway.errors();
    EXPECT_EQ(status, std::optional{0}) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

void tokens_that_come_while_the_gateway_is_held_still() {
    // One place, held by a session that has opened and not yet shown the
    // token; its token comes while the whole gateway is held still, and so
    // does a request that wants the place.
    ChildGateway gateway{ZELK_TEST_GATEWAY, {"--connections", "1", "--log", "1"}};
    zelk::sim::SimCentral central;
    const auto agent = bus_of(central) + "/agent";
    const auto request = "GET /serial HTTP/1.1\r\nHost: x\r\nAuthorization: " + gateway.bearer() + "\r\n\r\n";
    std::vector<Tally> tallies{{"a session whose token came while the gateway was held still"},
                               {"the request that wanted its place, once the session had given it up"}};
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ++tallies[0].tried;
        ++tallies[1].tried;
        std::unique_ptr<HttpClient> newcomer;
        bool asked = false;
        {
            RawSocket session{gateway.port()};
            ASSERT_TRUE(session.send_all(ws_upgrade_request(agent)));
            ASSERT_TRUE(session.read_until("\r\n\r\n", patience));
            gateway.hold_still();
            const bool sent = session.send_all(ws_text_frame(authenticate(gateway))) &&
                              session.send_all(ws_text_frame(set_active(false)));
            // The newcomer connects in a fresh turn, behind the session.
            newcomer = std::make_unique<HttpClient>(gateway.port(), a_minute);
            asked = newcomer->write_raw(request);
            std::this_thread::sleep_for(policy.first_moments * 3);  // the machine's stall, not a wait for an event
            gateway.go_on();
            // A state comes once the token is taken; the session is kept.
            const auto state = sent ? session.read_until("\"active\"", patience) : std::nullopt;
            const bool kept = state && !session.ended();
            tallies[0].served += kept;
            if (!kept) std::printf("  time %d: the session was %s\n", i + 1, state ? "ended after its state" : "ended");
        }
        const auto reply = asked ? newcomer->read_reply() : std::nullopt;
        tallies[1].served += reply && reply->status == 200;
    }
    expect_all_served(tallies, 20);
    const auto status = gateway.stop();
    const auto errors = gateway.errors();
    EXPECT_EQ(status, std::optional{0}) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
    EXPECT_EQ(count_of(errors, "closed to make room"), 0u) << errors;
}

void heads_and_messages_just_inside_their_limits() {
    zelk::sim::SimCentral central;
    TestServer server{shipped()};
    // A request head of the given size in all, with the token: most of it
    // one long field, as a page's cookies can be.
    const auto head_of = [&](std::size_t size) {
        std::string head = "GET /serial HTTP/1.1\r\nHost: x\r\nAuthorization: " + server.bearer() + "\r\nCookie: ";
        head += std::string(size - head.size() - 4, 'c');
        return head + "\r\n\r\n";
    };
    const auto answer_to = [&](const std::string& head) -> unsigned {
        HttpClient client{server.port(), patience};
        const auto reply = client.send_raw(head);
        return reply ? reply->status : 0;
    };
    EXPECT_EQ(answer_to(head_of(policy.request_head_size - 256)), 200u) << "a head just inside its size";
    EXPECT_EQ(answer_to(head_of(policy.request_head_size + 256)), 431u);

    // A head that comes in pieces for most of its time limit is read; one
    // that never ends is cut at the limit.
    RawSocket slow{server.port()};
    const auto head = head_of(1024);
    const auto started = Clock::now();
    const std::size_t pieces = 8;
    for (std::size_t i = 0; i < pieces; ++i) {
        if (i > 0) std::this_thread::sleep_for(policy.request_head * 3 / 4 / (pieces - 1));  // the client's own pace
        const auto begin = i * head.size() / pieces;
        ASSERT_TRUE(slow.send_all(head.substr(begin, (i + 1) * head.size() / pieces - begin)));
    }
    const auto answer = slow.read_until("\r\n\r\n", patience);
    ASSERT_TRUE(answer) << "after " << since(started).count() << " ms";
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
    RawSocket endless{server.port()};
    ASSERT_TRUE(endless.send_all("GET /serial HTTP/1.1\r\nHost: x\r\n"));
    const auto begun = Clock::now();
    EXPECT_TRUE(endless.ended_within(policy.request_head + slack));
    EXPECT_GE(since(begun), policy.request_head - 100ms);

    // A client message just inside its size (members the session does not
    // know are skipped) is taken; a larger one ends the session.
    const auto padded = [&](std::size_t size) {
        json message{{"type", "authenticate"}, {"token", server.token().to_base64()}, {"note", ""}};
        message["note"] = std::string(size - message.dump().size(), 'n');
        return message.dump();
    };
    WsClient large{server.port(), bus_of(central) + "/agent"};
    large.send(padded(ws::client_message_limit - 64));
    large.send(set_active(false));
    EXPECT_TRUE(large.next(patience)) << "authenticated by a message just inside the limit";
    WsClient too_large{server.port(), bus_of(central) + "/agent"};
    too_large.send(padded(ws::client_message_limit + 64));
    EXPECT_TRUE(too_large.closed_within(patience));
}

void sessions_that_pause_their_reading() {
    LogCapture log;
    // Every address of a group answers, so that the agent publishes states
    // as fast as the bus answers.
    zelk::sim::SimCentral central;
    for (std::uint8_t station = 1; station < 64; ++station) central.add_module(module_at(station));
    TestServer server{shipped()};
    const auto agent = bus_of(central) + "/agent";
    const auto& limits = policy.session;
    // Small, so that the states fill the connection soon after a client
    // stops reading. Not as small for the clients that read on: at 4 KiB the
    // window a client offers stays at a segment or two and it takes some
    // 7 KB a second, slower than the states come, so that a ping queued in
    // its pause reaches it only after the time-out, however well it reads.
    constexpr int receive_buffer = 4096;
    constexpr int reading_receive_buffer = 64 * 1024;

    // Stops reading for good, and so answers no ping either.
    RawSocket stopped{server.port(), receive_buffer};
    ASSERT_TRUE(stopped.send_all(ws_upgrade_request(agent)));
    ASSERT_TRUE(stopped.read_until("\r\n\r\n", patience));
    ASSERT_TRUE(stopped.send_all(ws_text_frame(authenticate(server))));
    ASSERT_TRUE(stopped.send_all(ws_text_frame(set_active(true))));
    const auto stopped_at = Clock::now();
    std::optional<std::chrono::milliseconds> stopped_lived;
    std::thread watcher([&] {
        if (stopped.ended_within(a_minute)) stopped_lived = since(stopped_at);
    });

    // Pauses of every length under the send limit (less what a loaded
    // machine adds), each begun at every phase of the ping interval after the
    // ping the client answered last: a ping goes out in most pauses, and in
    // some the heartbeat looks more than its limit after that last answer.
    struct Pause {
        std::chrono::milliseconds after_ping;
        std::chrono::milliseconds length;
        // What the client saw.
        bool kept = false;
        std::chrono::milliseconds since_answer{0};  // from the last ping it answered to the end of the pause
        std::size_t unread = 0;                     // bytes waiting at the end of the pause
        std::string failure;
    };
    std::vector<Pause> pauses;
    for (const auto length : {1000ms, 2500ms, 4000ms, 5500ms, 7000ms}) {
        for (const auto phase : {200ms, 1250ms, 2500ms, 3750ms, 4500ms, 4800ms}) pauses.push_back(Pause{phase, length, false, 0ms, 0, {}});
    }
    // Every client reads on until all have been checked, so that a session
    // let go after its own check is seen too.
    std::atomic<std::size_t> checked{0};
    std::vector<std::thread> clients;
    for (auto& pause : pauses) {
        clients.emplace_back([&] {
            try {
                WsClient client{server.port(), agent, reading_receive_buffer};
                client.send(authenticate(server));
                client.send(set_active(true));
                // A ping, which it answers, then reading on into the phase.
                const int pings = client.pings();
                while (client.pings() == pings && client.open_for(10ms)) {
                }
                client.open_for(pause.after_ping);
                const auto answered = client.since_last_ping();
                const auto began = Clock::now();
                std::this_thread::sleep_for(pause.length);  // the client's own pause
                pause.since_answer = answered + since(began);
                pause.unread = client.unread();
                const auto states = client.discarded();
                // Reads on past the next ping and a state or more.
                pause.kept = client.open_for(limits.heartbeat_interval + 1s) && client.discarded() > states;
                ++checked;
                while (checked < pauses.size() && client.open_for(10ms)) {
                }
                pause.kept = pause.kept && !client.ended();
            } catch (const std::exception& error) {
                pause.failure = error.what();
                ++checked;
            }
        });
    }
    for (auto& client : clients) client.join();

    std::vector<Tally> tallies{{"a session that pauses its reading and reads on"}};
    int past_the_limit = 0;
    std::size_t least_unread = std::numeric_limits<std::size_t>::max();
    for (const auto& pause : pauses) {
        SCOPED_TRACE(::testing::Message() << pause.length.count() << " ms begun " << pause.after_ping.count()
                                        << " ms after a ping");
        EXPECT_EQ(pause.failure, "");
        ++tallies[0].tried;
        tallies[0].served += pause.kept;
        if (!pause.kept) {
            std::printf("  cut: a pause of %lld ms begun %lld ms after a ping\n",
                        static_cast<long long>(pause.length.count()), static_cast<long long>(pause.after_ping.count()));
        }
        past_the_limit += pause.since_answer > limits.client_timeout;
        if (pause.length >= 2500ms) least_unread = std::min(least_unread, pause.unread);
    }
    std::printf("  %d of %zu pauses ended more than %lld s after the client's last answer; at the end of each pause "
                "of 2.5 s or more at least %zu bytes were waiting unread\n",
                past_the_limit, pauses.size(), static_cast<long long>(limits.client_timeout / 1s), least_unread);
    expect_all_served(tallies, static_cast<int>(pauses.size()));
    EXPECT_GE(past_the_limit, 3) << "the heartbeat looked inside a pause, past its limit after the last answer";
    // How full the small buffer looks varies with how the bytes came; that
    // some wait at all shows the states outran the client at every long pause.
    EXPECT_GT(least_unread, 0u) << "the states outran the client";

    watcher.join();
    ASSERT_TRUE(stopped_lived) << "a client that stops reading is let go";
    EXPECT_GE(*stopped_lived, limits.send - 100ms);
    EXPECT_LE(*stopped_lived, limits.send + limits.heartbeat_interval + slack);
    const auto ended = log.find("zelk_server::ws", "disconnecting");
    EXPECT_EQ(ended.size(), 1u) << "only the client that stopped for good is let go";
    for (const auto& record : ended) std::printf("  %s\n", record.message.c_str());
}

// A serial handle whose baud rate is refused: the CFG route reads the whole
// body and its text, then answers the handle with this JSON string.
constexpr std::string_view bad_bus_cfg = "/serial/COM3:57600/units/00:01/cfg";
constexpr std::string_view bad_bus_answer = "\"Invalid baudrate. Must be 300..38400.\"";

void chunked_bodies_with_the_longest_lines() {
    TestServer server{shipped()};
    const auto head = "POST " + std::string{bad_bus_cfg} + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + server.bearer() +
                      "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A CFG upload of exactly `size` bytes: one write and a comment that fills it.
    const auto cfg_body = [](std::size_t size) {
        const std::string start = R"({"data":"R0005 0001\n#)";
        const std::string end = R"("})";
        return start + std::string(size - start.size() - end.size(), 'x') + end;
    };
    // The body in chunks of `piece` bytes, the first chunk-size line `line` bytes long with its end.
    const auto chunked = [](const std::string& body, std::size_t piece, std::size_t line) {
        std::string out;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            const auto n = std::min(piece, body.size() - at);
            char size[32];
            std::snprintf(size, sizeof size, "%zx", n);
            std::string size_line = size;
            if (at == 0 && line > 0) size_line += ";ext=" + std::string(line - size_line.size() - 7, 'e');
            out += size_line + "\r\n" + body.substr(at, n) + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    const auto answer_to = [&](const std::string& body) {
        HttpClient client{server.port(), 30s};
        return client.send_raw(head + body);
    };
    const auto answered = [](const std::optional<HttpReply>& reply) {
        return reply && reply->status == 404 && reply->body == bad_bus_answer;
    };

    std::vector<Tally> tallies{{"the largest body in chunks of 16 KiB"},
                               {"a chunk-size line of 64 KiB less 256 bytes"}};
    ++tallies[0].tried;
    tallies[0].served += answered(answer_to(chunked(cfg_body(http::json_body_limit), 16 * 1024, 0)));
    ++tallies[1].tried;
    tallies[1].served += answered(answer_to(chunked(cfg_body(1024), 1024, policy.read_buffer_size - 256)));
    expect_all_served(tallies, 1);

    const auto over = answer_to(chunked(cfg_body(1024), 1024, policy.read_buffer_size + 256));
    ASSERT_TRUE(over) << "a line longer than the read buffer is answered";
    EXPECT_EQ(over->status, 400u) << over->body;
}

// What a client that goes on sending after its answer came saw.
struct SendingOn {
    std::optional<std::string> answer;                   // what it read once it had stopped sending
    std::optional<std::chrono::milliseconds> refused_after;  // a send failed this long after the answer came
};

// Sends the head, and once the answer has come goes on sending body for
// `sending`, at its own pace; then reads what there is.
SendingOn send_on_after_the_answer(std::uint16_t port, const std::string& head, std::chrono::milliseconds sending) {
    SendingOn outcome;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto readable = [&](std::chrono::milliseconds limit) {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size()) ||
        !readable(patience)) {
        ::close(fd);
        return outcome;
    }
    const auto answered = Clock::now();
    const std::string piece(16 * 1024, 'x');
    while (since(answered) < sending) {
        if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN &&
            errno != EWOULDBLOCK) {
            outcome.refused_after = since(answered);
            break;
        }
        std::this_thread::sleep_for(20ms);  // the client's own pace
    }
    std::string received;
    char buffer[4096];
    while (readable(1s)) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!received.empty()) outcome.answer = received;
    return outcome;
}

void too_large_upload_that_sends_on() {
    TestServer server{shipped()};
    // Declared larger than the route takes: answered at once, while the
    // client is still sending, and the connection is closed after it.
    const auto head = "POST " + std::string{bad_bus_cfg} + " HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                      server.bearer() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(http::json_body_limit + 1) + "\r\n\r\n";
    std::vector<Tally> tallies{{"an upload too large that sends on for 500 ms after its answer, then reads it"}};
    for (int i = 0; i < 5; ++i) {
        ++tallies[0].tried;
        const auto outcome = send_on_after_the_answer(server.port(), head, policy.disconnect / 2);
        tallies[0].served += !outcome.refused_after && outcome.answer && outcome.answer->starts_with("HTTP/1.1 413");
    }
    expect_all_served(tallies, 5);

    // It sends until it is refused: the time that takes is what counts.
    const auto endless = send_on_after_the_answer(server.port(), head, a_minute / 2);
    ASSERT_TRUE(endless.refused_after) << "a client that never stops sending is let go";
    std::printf("  the one that sends on for good was refused %lld ms after its answer\n",
                static_cast<long long>(endless.refused_after->count()));
    EXPECT_GE(*endless.refused_after, policy.disconnect - 100ms);
    EXPECT_LE(*endless.refused_after, policy.disconnect + slack);
}

void websocket_handshakes_at_their_pace() {
    zelk::sim::SimCentral central;
    TestServer server{shipped()};
    const auto agent = bus_of(central) + "/agent";
    const auto& limits = policy.session;

    // An opening whose head never ends, beside one that comes in pieces for
    // most of the head limit.
    const auto opening = ws_upgrade_request(agent);
    RawSocket endless{server.port()};
    ASSERT_TRUE(endless.send_all(opening.substr(0, opening.size() - 2)));
    const auto begun = Clock::now();
    RawSocket slow{server.port()};
    const std::size_t pieces = 8;
    for (std::size_t i = 0; i < pieces; ++i) {
        if (i > 0) std::this_thread::sleep_for(policy.request_head * 7 / 10 / (pieces - 1));  // the client's own pace
        const auto at = i * opening.size() / pieces;
        ASSERT_TRUE(slow.send_all(opening.substr(at, (i + 1) * opening.size() / pieces - at)));
    }
    const auto upgraded = slow.read_until("\r\n\r\n", patience);
    ASSERT_TRUE(upgraded);
    EXPECT_TRUE(upgraded->starts_with("HTTP/1.1 101")) << *upgraded;
    EXPECT_TRUE(endless.ended_within(policy.request_head + slack));
    EXPECT_GE(since(begun), policy.request_head - 100ms);

    // Sessions that never show the token, which the server ends: it sends its
    // close frame and waits for the client's. One answers it late, one never.
    const std::string_view server_close{"\x88\x00", 2};
    const std::string_view client_close{"\x88\x80\x00\x00\x00\x00", 6};  // masked, with no reason
    RawSocket answering{server.port()};
    RawSocket silent{server.port()};
    for (auto* socket : {&answering, &silent}) {
        ASSERT_TRUE(socket->send_all(opening));
        ASSERT_TRUE(socket->read_until("\r\n\r\n", patience));
    }
    std::optional<std::chrono::milliseconds> silent_lived;
    std::thread watcher([&] {
        if (!silent.read_until(server_close, limits.authenticate + limits.heartbeat_interval + slack)) return;
        const auto closing = Clock::now();
        if (silent.ended_within(limits.handshake + limits.send)) silent_lived = since(closing);
    });
    const auto closing = answering.read_until(server_close, limits.authenticate + limits.heartbeat_interval + slack);
    ASSERT_TRUE(closing) << "the server closes a session without the token";
    std::this_thread::sleep_for(limits.handshake * 7 / 10);  // the client's own pace
    EXPECT_FALSE(answering.ended()) << "the server waits for the client's close frame";
    ASSERT_TRUE(answering.send_all(client_close));
    EXPECT_TRUE(answering.ended_within(slack)) << "and ends the connection once it came";

    watcher.join();
    ASSERT_TRUE(silent_lived) << "a client that never answers the close frame is let go";
    std::printf("  the close frame answered after %lld ms; the one never answered: ended after %lld ms\n",
                static_cast<long long>((limits.handshake * 7 / 10).count()),
                static_cast<long long>(silent_lived->count()));
    EXPECT_GE(*silent_lived, limits.handshake - 100ms);
    EXPECT_LE(*silent_lived, limits.handshake + slack);
}

void slow_head_beside_a_crowd() {
    constexpr std::size_t cap = 64;
    TestServer server{shipped(cap)};
    ReconnectingCrowd crowd{server.port(), 2 * cap};
    ASSERT_TRUE(crowd.connected());
    const auto head = "GET /serial HTTP/1.1\r\nHost: x\r\nAuthorization: " + server.bearer() + "\r\n\r\n";

    RawSocket endless{server.port()};
    ASSERT_TRUE(endless.send_all("GET /serial HTTP/1.1\r\nHost: x\r\n"));

    std::vector<Tally> tallies{{"a head sent in 8 pieces over 3 s"}};
    const std::size_t pieces = 8;
    const auto started = Clock::now();
    // A minute, and as long again as a gateway short of CPU takes for five.
    while (since(started) < a_minute || (tallies[0].tried < 5 && since(started) < 3 * a_minute)) {
        ++tallies[0].tried;
        RawSocket client{server.port()};
        bool sent = true;
        for (std::size_t i = 0; i < pieces && sent; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds{3s} / (pieces - 1));  // the client's own pace
            const auto at = i * head.size() / pieces;
            sent = client.send_all(head.substr(at, (i + 1) * head.size() / pieces - at));
        }
        // It waits for its answer as a page's fetch does, behind the crowd.
        const auto answer = sent ? client.read_until("\r\n\r\n", a_minute) : std::nullopt;
        tallies[0].served += answer && answer->starts_with("HTTP/1.1 200");
    }
    expect_all_served(tallies, 5);

    EXPECT_TRUE(endless.ended_within(slack)) << "a head that never ends is let go";
    expect_turned_over(crowd, 2 * cap);
}

struct Row {
    const char* name;
    const char* bound;
    const char* ordinary;
    const char* hostile;
    void (*run)();
};

const Row rows[] = {
    {"LiveSessionAnsweringPings", "ping every 5 s; a ping left unanswered for 10 s ends the session",
     "an authenticated session with the agent on, on a bus that answers at once, that only answers pings, for a minute",
     "an authenticated session that answers no ping: ended 10 to 15 s after it opened",
     live_session_answering_pings},
    {"LateTokenBesideACrowd",
     "a session without the token ends after 10 s; at the cap, a connection that has sent nothing goes first",
     "agent WebSockets that show the token 50 ms, 300 ms and 8 s after the opening, for a minute, beside twice the cap "
     "of idle connections that come back whenever closed",
     "a WebSocket that never shows the token: ended 10 to 15 s after it opened; the crowd let go of again and again",
     late_token_beside_a_crowd},
    {"PreflightThenRequestBesideACrowd",
     "keep-alive 5 s between requests; at the cap, a connection that has sent nothing goes first",
     "a preflight and then, 200 ms or 4 s later, its request on the same connection, for a minute, beside the crowd",
     "a preflight never followed: its connection ended at the keep-alive limit; the crowd let go of again and again",
     preflight_then_request_beside_a_crowd},
    {"FreshRequestsAtACapOfSessions",
     "the cap; a connection in its first moments, or whose bytes wait unread, is not closed to make room",
     "20 requests with the token at once on fresh connections, each waiting its turn, with every place but one held by "
     "a session with the token or a client that uploads a damaged CFG file of 2 MB over and over, three times",
     "connections that never send a byte: let go of to make room", fresh_requests_at_a_cap_of_sessions},
    {"RequestsThatComeWhileTheGatewayIsHeldStill",
     "at the cap, room is made for a connection that has come; one whose bytes wait on its socket unread, or whose "
     "head its loop is reading, has sent something: it is not closed as one that sent nothing or showed no token",
     "a request with the token on a fresh connection, sent once the gateway has taken the connection and while the "
     "whole gateway is held still for 300 ms, at a cap of one, 20 times; a request 500 ms after its connection "
     "with nobody else come, 3 times",
     "a connection that never sends a byte, come meanwhile: let go of to make room",
     requests_that_come_while_the_gateway_is_held_still},
    {"TokensThatComeWhileTheGatewayIsHeldStill",
     "at the cap, a WebSocket whose frames have come, on its socket or in the gateway's own buffers, has sent "
     "something: it is not closed as one without the token before they are read and judged",
     "an agent session that shows its token while the whole gateway is held still for 300 ms, beside a request "
     "come meanwhile for its place, at a cap of one, 20 times",
     "none here: the request waits for the place and is served once the session gives it up",
     tokens_that_come_while_the_gateway_is_held_still},
    {"SlowReaderOfTheLargestAnswer", "each write of an answer within 10 s",
     "a reader of a range of all 16,384 parameters at a steady pace that takes 15 s",
     "a client that pipelines requests for the API description and never reads: ended within the limit of the last "
     "byte it took",
     slow_reader_of_the_largest_answer},
    {"HeadsAndMessagesJustInsideTheirLimits",
     "request head 32 KiB and 5 s; WebSocket client message 64 KiB",
     "a request head of 32 KiB less 256 bytes; a head sent in pieces over 3.75 s; an authenticate message of 64 KiB "
     "less 64 bytes",
     "a head 256 bytes over: 431; a head that never ends: closed at 5 s; a message 64 bytes over: the session ends",
     heads_and_messages_just_inside_their_limits},
    {"DescriptorLimitOf200WithACrowd",
     "the cap at half the descriptors the process has free, the rest kept for its files and buses",
     "reads with the token, on open buses and on buses opened meanwhile, for half a minute and after it, with the "
     "gateway at a limit of 200 descriptors and holding 60 files",
     "150 idle connections that come back whenever closed: let go of, no sanitizer report, a clean stop",
     descriptor_limit_of_200_with_a_crowd},
    {"SlowHeadBesideACrowd",
     "at the cap, a connection that has begun its request goes only after those that have sent nothing",
     "requests whose head comes in 8 pieces over 3 s, for a minute, beside twice the cap of idle connections that "
     "come back whenever closed",
     "a head that never ends: closed at the head limit; the crowd let go of again and again",
     slow_head_beside_a_crowd},
    {"SessionsThatPauseTheirReading",
     "each state or ping taken within 10 s; a ping left unanswered for 10 s ends the session",
     "agent sessions on a bus that answers at once, with a small receive buffer, that stop reading for 1 to 7 s, "
     "begun 0.2 to 4.8 s after a ping, and then read on",
     "a session that stops reading for good: ended 10 to 18 s after it stopped (the send limit alone: "
     "WsSession.AClientThatStopsReadingIsDroppedAtTheSendLimitThoughTheHeartbeatWaitsLonger)",
     sessions_that_pause_their_reading},
    {"ChunkedBodiesWithTheLongestLines", "the read buffer of 64 KiB, so also the longest line of a chunked body",
     "the largest body a route takes, 2,097,152 bytes in chunks of 16 KiB; a chunk-size line with an extension, "
     "64 KiB less 256 bytes long",
     "a chunk-size line 256 bytes over: 400 (one that never ends: HostileClients.EachIsLetGoWithinItsBound)",
     chunked_bodies_with_the_longest_lines},
    {"TooLargeUploadThatSendsOn", "after its answer and half-close, 1 s for the client to close its side",
     "an upload declared too large, answered 413 at once, that sends its body on for 500 ms and then reads the answer",
     "one that sends on for good: its connection closed 1 s after the answer",
     too_large_upload_that_sends_on},
    {"WebSocketHandshakesAtTheirPace",
     "the opening's head within the head limit of 5 s; the closing handshake within 5 s",
     "a WebSocket opening sent in pieces over 3.5 s; a client that answers the server's close frame after 3.5 s",
     "an opening that never ends: closed at 5 s; a client that never answers the close frame: ended 5 s after it",
     websocket_handshakes_at_their_pace},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

void describe(const Row& row) {
    std::printf("%s\n  bound: %s\n  ordinary: %s\n  hostile: %s\n", row.name, row.bound, row.ordinary, row.hostile);
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

class OrdinaryClients : public ::testing::TestWithParam<Row> {};

TEST_P(OrdinaryClients, AreServedBesideTheHostileNeighbourTheBoundStops) {
    describe(GetParam());
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(EachBound, OrdinaryClients, ::testing::ValuesIn(rows), row_name);

// The same rows with the gateway's workers on one core that a thread keeps
// busy: what the gateway has not yet read counts as much as what it has.
class OrdinaryClientsOfAGatewayShortOfCpu : public ::testing::TestWithParam<Row> {};

TEST_P(OrdinaryClientsOfAGatewayShortOfCpu, AreServedBesideTheHostileNeighbourTheBoundStops) {
    describe(GetParam());
    ShortOfCpu busy{1};
    std::printf("  the gateway's workers on core %d beside a busy thread\n", *ShortOfCpu::core());
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(EachBound, OrdinaryClientsOfAGatewayShortOfCpu, ::testing::ValuesIn(rows), row_name);

// -- At a descriptor limit ------------------------------------------------
//
// The gateway as a process of its own at a descriptor limit, its cap half
// of what the limit leaves it, and that cap counted lower once connections
// are in, as the program's web engine opens descriptors of its own later.

struct AtALimit {
    const char* name;
    long descriptors;  // 0: the limit the tests run with
    enum Beside {
        sessions,  // every place held by a session with the token
        crowd,     // twice the cap of connections that send nothing and come back whenever closed
        stallers,  // 64 that send one byte and stall, and come back whenever closed
    } beside;
};

std::unique_ptr<ChildGateway> gateway_at(long descriptors) {
    std::vector<std::string> arguments{"--log", "1"};
    if (descriptors > 0) {
        arguments.push_back("--descriptors");
        arguments.push_back(std::to_string(descriptors));
    }
    return std::make_unique<ChildGateway>(ZELK_TEST_GATEWAY, arguments);
}

// The cap the gateway judges by now, with `open` connections among what it holds.
std::size_t cap_of(const ChildGateway& gateway, long descriptors, std::size_t open) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);  // the child's, when not set for it
    const std::size_t soft = descriptors > 0 ? static_cast<std::size_t>(descriptors) : limit.rlim_cur;
    // Its own count leaves out the listing it counts with.
    const auto held = gateway.descriptors() - 1;
    return connection_policy::connection_cap(connection_policy::max_connections, {soft, held}, open);
}

// `count` requests with the token on fresh connections, six at a time as a
// browser's, each waiting its turn as a page's fetch does; how many were
// answered 200.
int fresh_requests(std::uint16_t port, const std::string& bearer, int count) {
    std::atomic<int> next{0};
    std::atomic<int> served{0};
    std::vector<std::thread> browser;
    for (int i = 0; i < 6; ++i) {
        browser.emplace_back([&] {
            while (next++ < count) {
                try {
                    HttpClient client{port, patience};
                    const auto reply = client.send(HttpRequest{"GET", "/serial", {{"Authorization", bearer}}, {}});
                    served += reply && reply->status == 200;
                } catch (const std::exception&) {
                    // refused: not served
                }
            }
        });
    }
    for (auto& thread : browser) thread.join();
    return served;
}

constexpr std::string_view room_close = "closed to make room";

// The first lines of the log that end a connection otherwise than to make room.
std::string other_ends(const std::string& log) {
    std::string lines;
    std::size_t shown = 0;
    for (std::size_t at = 0, end; at < log.size() && shown < 20; at = end + 1) {
        end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const auto line = std::string_view{log}.substr(at, end - at);
        if (line.find("Connection from") != std::string_view::npos && line.find(room_close) == std::string_view::npos) {
            lines.append(line).append("\n");
            ++shown;
        }
    }
    return lines;
}

// Every place held by a session with the token; then the process opens
// descriptors of its own, so that the cap by the count of now is below the
// sessions let in.
void full_of_sessions(long descriptors) {
    const auto gateway = gateway_at(descriptors);
    zelk::sim::SimCentral central;
    const auto agent = bus_of(central) + "/agent";
    const auto port = gateway->port();
    // The first session opens the bus, a descriptor of the gateway's own.
    AnsweringSessions first{port, agent, authenticate(*gateway), 1};
    ASSERT_EQ(first.wait_until_open(), "");
    const auto cap = cap_of(*gateway, descriptors, 1);
    AnsweringSessions sessions{port, agent, authenticate(*gateway), cap - 1};
    ASSERT_EQ(sessions.wait_until_open(), "") << gateway->errors();
    ASSERT_TRUE(gateway->hold(cap / 2));
    std::printf("  %zu sessions with the token at a cap of %zu, then counted %zu\n", cap, cap,
                cap_of(*gateway, descriptors, cap));

    // Nobody gives up a place: a fresh request is answered at its bound.
    const auto asked = Clock::now();
    HttpClient waiting{port, policy.backlog_wait + patience};
    const auto refused = waiting.send(HttpRequest{"GET", "/serial", {{"Authorization", gateway->bearer()}}, {}});
    const auto waited = since(asked);
    std::printf("  a request with no place free was answered %s after %lld ms\n",
                refused ? std::to_string(refused->status).c_str() : "nothing", static_cast<long long>(waited.count()));
    ASSERT_TRUE(refused) << "a client that waits for a place gets an answer";
    EXPECT_EQ(refused->status, 503u);
    EXPECT_GE(waited, policy.backlog_wait - 100ms);
    EXPECT_LE(waited, policy.backlog_wait + slack);

    // One session goes: its place serves the fresh requests in turn.
    sessions.close_one();
    std::vector<Tally> tallies{{"a request with the token on a fresh connection, once a place is free"}};
    tallies[0].tried = 20;
    tallies[0].served = fresh_requests(port, gateway->bearer(), tallies[0].tried);
    expect_all_served(tallies, 20);

    EXPECT_EQ(sessions.stop() + first.stop(), 0u) << "no session with the token was let go";
    const auto status = gateway->stop();
    const auto log = gateway->errors();
    EXPECT_EQ(status, std::optional{0}) << log;
    EXPECT_EQ(count_of(log, room_close), 0u) << "nobody could go: " << log.substr(0, 2000);
    EXPECT_EQ(count_of(log, "answered 503: no place came free in 10000 ms"), 1u) << log.substr(0, 2000);
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

// A crowd of connections that come back whenever closed, beside sessions
// with the token on a quarter of the places, while the ordinary clients
// come; halfway the cap is counted lower.
void beside_a_crowd(long descriptors, bool stallers) {
    const auto gateway = gateway_at(descriptors);
    // The sessions' bus answers nobody, so that only pings go to them; the
    // late sessions switch the agent of a bus that answers at once.
    zelk::sim::SimCentral central;
    zelk::sim::SimCentral live;
    live.add_module(module_at(1));
    const auto agent = bus_of(central) + "/agent";
    const auto live_agent = bus_of(live) + "/agent";
    const auto port = gateway->port();
    const auto bearer = gateway->bearer();
    AnsweringSessions first{port, agent, authenticate(*gateway), 1};
    ASSERT_EQ(first.wait_until_open(), "");
    const auto cap = cap_of(*gateway, descriptors, 1);
    AnsweringSessions sessions{port, agent, authenticate(*gateway), cap / 4};
    ASSERT_EQ(sessions.wait_until_open(), "") << gateway->errors();
    const int crowd_size = stallers ? 64 : static_cast<int>(2 * cap);
    ReconnectingCrowd crowd{port, crowd_size, 20s, stallers ? "G" : ""};
    ASSERT_TRUE(crowd.connected());

    std::vector<Tally> tallies{{"six requests with the token at once on fresh connections"},
                               {"a preflight, and its request 200 ms later on the same connection"},
                               {"an agent WebSocket that shows the token 300 ms after its opening"}};
    const HttpRequest preflight{"OPTIONS",
                                "/serial",
                                {{"Origin", "http://localhost:1420"},
                                 {"Access-Control-Request-Method", "GET"},
                                 {"Access-Control-Request-Headers", "authorization"}},
                                std::nullopt};
    const HttpRequest request{"GET", "/serial", {{"Origin", "http://localhost:1420"}, {"Authorization", bearer}}, {}};
    constexpr auto running = 20s;
    const auto started = Clock::now();
    bool lowered = false;
    while (since(started) < running || tallies[0].tried < 30) {
        if (!lowered && since(started) >= running / 2) {
            ASSERT_TRUE(gateway->hold(cap / 2));
            lowered = true;
        }
        tallies[0].tried += 6;
        tallies[0].served += fresh_requests(port, bearer, 6);
        ++tallies[1].tried;
        try {
            HttpClient client{port, patience};
            const auto answered = client.send(preflight);
            std::this_thread::sleep_for(200ms);  // the page's own pace
            const auto reply = answered && answered->status == 200 ? client.send(request) : std::nullopt;
            tallies[1].served += reply && reply->status == 200;
        } catch (const std::exception&) {
        }
        ++tallies[2].tried;
        try {
            WsClient client{port, live_agent};
            if (client.open_for(300ms)) {
                client.send(authenticate(*gateway));
                client.send(set_active(true));
                const auto state = client.next(patience);
                tallies[2].served += state && json::parse(*state).value("active", false);
            }
        } catch (const std::exception&) {
        }
    }
    std::printf("  a cap of %zu, counted %zu after the first half\n", cap, cap_of(*gateway, descriptors, cap));
    expect_all_served(tallies, 10);
    EXPECT_EQ(sessions.stop() + first.stop(), 0u) << "no session with the token was let go";
    const auto report = crowd.stop();
    ASSERT_TRUE(report);
    const auto status = gateway->stop();
    const auto log = gateway->errors();
    const auto closes = count_of(log, room_close);
    std::printf("  the crowd came back %lld times; %zu closes to make room logged\n", report->returned, closes);
    EXPECT_GE(report->returned, 2 * static_cast<long long>(crowd_size));
    // The crowd's other ends are at the head limit, which room comes long before.
    EXPECT_GE(closes, static_cast<std::size_t>(report->returned) / 2);
    EXPECT_EQ(count_of(log, room_close), count_of(log, "Connection from 127.0.0.1:")) << other_ends(log);
    EXPECT_EQ(status, std::optional{0}) << log.substr(0, 2000);
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log.substr(0, 2000);
}

const AtALimit limits[] = {
    {"Of128FullOfSessions", 128, AtALimit::sessions},
    {"Of128BesideACrowd", 128, AtALimit::crowd},
    {"Of128BesideClientsThatSendAByteAndStall", 128, AtALimit::stallers},
    {"Of190FullOfSessions", 190, AtALimit::sessions},
    {"Of190BesideACrowd", 190, AtALimit::crowd},
    {"Of300FullOfSessions", 300, AtALimit::sessions},
    {"Of300BesideACrowd", 300, AtALimit::crowd},
    {"OfTheDefaultFullOfSessions", 0, AtALimit::sessions},
    {"OfTheDefaultBesideACrowd", 0, AtALimit::crowd},
};

void PrintTo(const AtALimit& row, std::ostream* out) { *out << row.name; }

class OrdinaryClientsAtADescriptorLimit : public ::testing::TestWithParam<AtALimit> {};

TEST_P(OrdinaryClientsAtADescriptorLimit, KeepTheirPlacesAndAreServedOnceAPlaceIsFree) {
    const auto& row = GetParam();
    const char* beside[] = {"every place held by a session with the token", "beside a crowd that sends nothing",
                            "beside 64 clients that send one byte and stall"};
    std::printf("at a limit of %s descriptors, %s\n",
                row.descriptors > 0 ? std::to_string(row.descriptors).c_str() : "the default", beside[row.beside]);
    if (row.beside == AtALimit::sessions) {
        full_of_sessions(row.descriptors);
    } else {
        beside_a_crowd(row.descriptors, row.beside == AtALimit::stallers);
    }
}

INSTANTIATE_TEST_SUITE_P(EachBound, OrdinaryClientsAtADescriptorLimit, ::testing::ValuesIn(limits),
                         [](const ::testing::TestParamInfo<AtALimit>& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace zelk_server
