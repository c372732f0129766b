#include "zelk_server/ws_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "support/fake_sink.hpp"
#include "zelk/internal_error.hpp"
#include "support/log_capture.hpp"
#include "support/raw_socket.hpp"
#include "support/ws_client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using namespace zelk_server;
using json = nlohmann::json;
using zelk_server::testing::WsClient;
constexpr std::string_view agent_target = "/net/127.0.0.1/agent";

constexpr std::string_view server_token = "c2VjcmV0LXRva2VuLW9mLXRoaXJ0eS10d28tYnl0ZXM=";

// Counts the session's log lines of one level that contain the text.
class WsLog {
public:
    std::size_t count(std::string_view level, std::string_view text) const {
        std::size_t n = 0;
        for (const auto& record : capture_.find("zelk_server::ws", text)) {
            n += record.level == level;
        }
        return n;
    }
    // Waits until `count` such lines have come, of any level.
    bool wait(std::string_view text, std::size_t count) const {
        return capture_.wait_for("zelk_server::ws", text, count);
    }

private:
    zelk_server::testing::LogCapture capture_;
};

// A WebSocket endpoint on 127.0.0.1 whose connections run the agent session
// for one bus, with a fake bus handler behind its agent.
class SessionServer {
public:
    explicit SessionServer(ws::SessionLimits limits = {}) : limits_(limits) {
        sink->modules.insert_or_assign(zelk_agent::ZelkAddr::module(0, 2),
                                       zelk_server::testing::identity(zelk::devices::DeviceType::P49, {1, 4}));
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port = acceptor_.local_endpoint().port();
        asio::co_spawn(io_, accept_loop(), asio::detached);
        runner_ = std::thread([this] { io_.run(); });
    }
    ~SessionServer() {
        io_.stop();
        runner_.join();
    }

    std::uint16_t port = 0;
    std::shared_ptr<zelk_server::testing::FakeSink> sink = std::make_shared<zelk_server::testing::FakeSink>();
    std::atomic<int> agents_requested{0};
    // Getting the agent fails, as a broken invariant does.
    std::atomic<bool> agent_fails{false};

    // Waits until no session holds the agent; false when one still did at the limit.
    bool agent_ends_within(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard lock(agent_mutex_);
                if (agent_.expired()) return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    // Holds the sessions' one thread still, as a held-up worker or a machine
    // short of CPU does, until `release` is set; returns once it is held.
    void hold_until(std::shared_future<void> release) {
        auto held = std::make_shared<std::promise<void>>();
        auto holding = held->get_future();
        asio::post(io_, [held, release] {
            held->set_value();
            release.wait();
        });
        holding.wait();
    }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto socket = co_await acceptor_.async_accept(asio::make_strand(io_), asio::use_awaitable);
            asio::co_spawn(socket.get_executor(), serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        ws::WsStream stream{beast::tcp_stream{std::move(socket)}};
        co_await stream.async_accept(asio::use_awaitable);
        auto executor = stream.get_executor();
        ws::AgentSource source = [this, executor] {
            ++agents_requested;
            if (agent_fails) {
                throw zelk::InternalError("no agent for the bus");
            }
            // The sessions' one bus, held weakly as the gateway holds its agents.
            std::lock_guard lock(agent_mutex_);
            auto live = agent_.lock();
            if (!live) {
                live = zelk_agent::spawn_agent(executor, sink);
                agent_ = live;
            }
            return live;
        };
        ws::TokenCheck check = [](std::string_view token) { return token == server_token; };
        co_await ws::run_session(std::move(stream), std::move(source), std::move(check), limits_);
    }

    ws::SessionLimits limits_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::mutex agent_mutex_;
    std::weak_ptr<zelk_agent::AgentHandle> agent_;
    std::thread runner_;
};

std::string authenticate(std::string_view token) {
    return json{{"type", "authenticate"}, {"token", token}}.dump();
}
std::string set_active(bool active) { return json{{"type", "setActive"}, {"active", active}}.dump(); }

// A raw client through the opening handshake of the agent route.
bool opened(zelk_server::testing::RawSocket& client) {
    return client.send_all(zelk_server::testing::ws_upgrade_request(agent_target)) &&
           client.read_until("\r\n\r\n", 5s);
}

// The same, authenticated by the token.
bool opened_with_token(zelk_server::testing::RawSocket& client) {
    return opened(client) && client.send_all(zelk_server::testing::ws_text_frame(authenticate(server_token)));
}

// A heartbeat short enough that a test sees several of its time-outs.
ws::SessionLimits quick_heartbeat() {
    ws::SessionLimits limits;
    limits.heartbeat_interval = 300ms;
    limits.client_timeout = 1s;
    return limits;
}

// The gateway's ping as a raw client reads it, and its pong.
constexpr std::string_view gateway_ping("\x89\x00", 2);
constexpr std::string_view gateway_pong("\x8a\x00", 2);

// Holds the gateway still, as a busy machine does, until `until`.
void hold_until(SessionServer& server, std::chrono::steady_clock::time_point until) {
    std::promise<void> release;
    server.hold_until(release.get_future().share());
    std::this_thread::sleep_until(until);  // the machine's stall
    release.set_value();
}

// Answers the next pings as they come; the session was kept through them.
void expect_kept_answering(zelk_server::testing::RawSocket& client, const WsLog& log) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.read_until(gateway_ping, 5s)) << "ping " << i;
        ASSERT_TRUE(client.send_all(zelk_server::testing::ws_pong_frame()));
    }
    EXPECT_FALSE(client.ended());
    EXPECT_EQ(log.count("info", "Client has not sent heartbeat"), 0u);
}

TEST(ParseClientMessage, AcceptsTheTwoFormsExactly) {
    using zelk_agent::SetActive;
    EXPECT_EQ(ws::parse_client_message(R"({"type":"authenticate","token":"abc","extra":1})"),
              ws::AuthOrAgentCommand{ws::Authenticate{"abc"}});
    EXPECT_EQ(ws::parse_client_message(" {\"active\":false,\"type\":\"setActive\"}\n"),
              ws::AuthOrAgentCommand{zelk_agent::AgentCommand{SetActive{false}}});

    const std::string no_match = "data did not match any variant of untagged enum AuthOrAgentCommand";
    struct Case {
        const char* text;
    } invalid[] = {
        {R"({"type":"setActive","active":"true"})"},
        {R"({"type":"SetActive","active":true})"},
        {R"({"type":"authenticate"})"},
        {R"({"type":"authenticate","token":5})"},
        {R"({"type":"setActive","active":true,"active":false})"},
        {R"({"type":"setActive","type":"setActive","active":true})"},
        {R"([{"type":"setActive","active":true}])"},
        {R"("setActive")"},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ws::parse_client_message(c.text), std::unexpected(no_match));
    }
    for (const char* text : {"hello", R"({"type":"setActive","active":true} x)", ""}) {
        SCOPED_TRACE(text);
        const auto parsed = ws::parse_client_message(text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_NE(parsed.error(), no_match);
        EXPECT_NE(parsed.error().find("parse error"), std::string::npos);
    }
    EXPECT_EQ(ws::debug_string(zelk_agent::AgentCommand{SetActive{true}}), "AgentCommand(SetActive { active: true })");
    EXPECT_EQ(ws::debug_string(ws::Authenticate{"secret"}).find("secret"), std::string::npos);
}

TEST(WsSession, NothingHappensUntilAuthenticatedThenStatesFlow) {
    WsLog log;
    SessionServer server;
    WsClient client(server.port, agent_target);

    client.send(set_active(true));
    client.send(R"({"type":"setActive","active":"yes"})");
    client.send(authenticate("d3Jvbmc="));
    client.send(set_active(true));
    ASSERT_TRUE(log.wait("Unauthenticated request: AgentCommand(SetActive { active: true })", 2));
    EXPECT_EQ(log.count("warning", "Unauthenticated request: AgentCommand(SetActive { active: true })"), 2u);
    EXPECT_EQ(log.count("warning", "Invalid request: data did not match any variant of untagged enum AuthOrAgentCommand"),
              1u);
    EXPECT_EQ(server.agents_requested, 0) << "no agent, handler or bus for an unauthenticated client";
    EXPECT_TRUE(server.sink->log.empty());

    client.send(authenticate(server_token));
    client.send(set_active(true));
    EXPECT_EQ(client.next(), R"({"active":true,"modules":{}})") << "no state before authentication";
    // The map grows by one record per enquired address.
    std::size_t records = 0;
    while (records < 3) {
        const auto state = client.next();
        ASSERT_TRUE(state.has_value());
        const auto modules = json::parse(*state)["modules"];
        EXPECT_GE(modules.size(), records);
        records = modules.size();
    }
    EXPECT_EQ(server.agents_requested, 1);
}

TEST(WsSession, WrongTokenEndsAnAuthentication) {
    WsLog log;
    SessionServer server;
    WsClient client(server.port, agent_target);
    client.send(authenticate(server_token));
    client.send(set_active(false));
    EXPECT_EQ(client.next(), R"({"active":false,"modules":{}})");

    // The right token without its padding is a wrong token.
    client.send(authenticate(server_token.substr(0, server_token.size() - 1)));
    client.send(set_active(true));
    ASSERT_TRUE(log.wait("Unauthenticated request: AgentCommand(SetActive { active: true })", 1));
    EXPECT_EQ(log.count("warning", "Unauthenticated request: AgentCommand(SetActive { active: true })"), 1u);
    EXPECT_FALSE(client.ended());
    // The command was dropped: the first state after the token again is inactive.
    client.send(authenticate(server_token));
    client.send(set_active(false));
    EXPECT_EQ(json::parse(client.next().value_or("{}")).value("active", true), false);
}

TEST(WsSession, TwoSessionsShareOneAgentAndANewOneStartsAfterTheLastCloses) {
    SessionServer server;
    {
        WsClient first(server.port, agent_target);
        WsClient second(server.port, agent_target);
        first.send(authenticate(server_token));
        second.send(authenticate(server_token));
        first.send(set_active(true));
        ASSERT_EQ(first.next(), R"({"active":true,"modules":{}})");
        ASSERT_EQ(second.next(), R"({"active":true,"modules":{}})");

        second.send(set_active(false));
        const auto inactive = [](WsClient& client) {
            for (auto state = client.next(); state; state = client.next()) {
                if (!json::parse(*state)["active"]) {
                    return json::parse(*state)["modules"].size();
                }
            }
            return std::size_t{0};
        };
        EXPECT_GT(inactive(first), 0u);
        EXPECT_GT(inactive(second), 0u);
    }
    // Both closed: the agent ends; a new session gets a fresh one.
    ASSERT_TRUE(server.agent_ends_within(20s));
    WsClient again(server.port, agent_target);
    again.send(authenticate(server_token));
    again.send(set_active(true));
    EXPECT_EQ(again.next(), R"({"active":true,"modules":{}})");
}

TEST(WsSession, ClientCloseIsRepeatedAndLargeStatesArriveWhole) {
    SessionServer server;
    WsClient client(server.port, agent_target);
    client.send(authenticate(server_token));
    client.send(set_active(true));
    // 60 records are several times what Beast puts into one frame.
    std::optional<std::string> state;
    while ((state = client.next()) && json::parse(*state)["modules"].size() < 60) {
    }
    ASSERT_TRUE(state.has_value());
    EXPECT_GT(state->size(), 3 * 4096u);
    EXPECT_EQ(json::parse(*state)["modules"]["00:02"]["deviceType"]["value"], "P49");

    EXPECT_EQ(client.close(4001), std::optional<std::uint16_t>{4001}) << "the client's own reason comes back";
}

TEST(WsSession, BinaryFramesAreRefusedButTheSessionStaysOpen) {
    WsLog log;
    SessionServer server;
    WsClient client(server.port, agent_target);
    client.send_binary(set_active(true));
    client.send(authenticate(server_token));
    client.send(set_active(false));
    EXPECT_EQ(client.next(), R"({"active":false,"modules":{}})");
    EXPECT_EQ(log.count("warning", "No support for binary messages"), 1u);
}

TEST(WsSession, HeartbeatKeepsAnsweringClientsAndDropsSilentOnes) {
    WsLog log;
    // Room beside the time-out for a loaded machine's pauses of the client.
    SessionServer server(ws::SessionLimits{200ms, 2s});
    WsClient answering(server.port, agent_target);
    WsClient silent(server.port, agent_target);

    // The answering client reads all the time, so its pongs go back.
    EXPECT_FALSE(answering.closed_within(3s));
    EXPECT_GE(answering.pings(), 5);

    // The silent one never read, so it never answered a ping.
    EXPECT_TRUE(silent.closed_within(2s));
    EXPECT_EQ(log.count("info", "Client has not sent heartbeat in over 2s; disconnecting"), 1u);
    EXPECT_FALSE(answering.ended());
}

TEST(WsSession, ThePingKeepsItsScheduleWhileStatesComeAsFastAsTheBusAnswers) {
    WsLog log;
    ws::SessionLimits limits;
    limits.heartbeat_interval = 200ms;
    // Many intervals, so that a ping held up behind the states shows, and
    // room beside them for a loaded machine's pauses of the client.
    limits.client_timeout = 3s;
    SessionServer server(limits);
    // Every address answers at once, so the agent publishes without a pause.
    for (std::uint8_t station = 1; station < 64; ++station) {
        server.sink->modules.insert_or_assign(zelk_agent::ZelkAddr::module(0, station),
                                              zelk_server::testing::identity(zelk::devices::DeviceType::P49, {1, 4}));
    }
    WsClient client(server.port, agent_target);
    client.send(authenticate(server_token));
    client.send(set_active(true));

    // The client reads everything and answers each ping, and sends nothing else.
    const auto held = 4 * limits.client_timeout;
    EXPECT_TRUE(client.open_for(held));
    EXPECT_GE(client.discarded(), 10u) << "states came all along";
    EXPECT_GE(client.pings(), static_cast<int>(held / limits.client_timeout));
    EXPECT_LT(client.longest_ping_gap(), limits.client_timeout);
    EXPECT_EQ(log.count("info", "Client has not sent heartbeat"), 0u);
}

TEST(WsSession, AClientThatStopsReadingIsDroppedAtTheSendLimitThoughTheHeartbeatWaitsLonger) {
    WsLog log;
    ws::SessionLimits limits;
    limits.heartbeat_interval = 100ms;
    limits.client_timeout = 120s;  // far beyond what filling the connection takes on a loaded machine
    limits.send = 300ms;
    SessionServer server(limits);
    // Every address answers, so the agent publishes large states as fast as it reads.
    for (std::uint8_t group = 0; group < 4; ++group) {
        for (std::uint8_t station = 1; station < 64; ++station) {
            server.sink->modules.insert_or_assign(zelk_agent::ZelkAddr::module(group, station),
                                                  zelk_server::testing::identity(zelk::devices::DeviceType::P49, {1, 4}));
        }
    }
    zelk_server::testing::RawSocket client{server.port, 4096};
    ASSERT_TRUE(opened_with_token(client));
    ASSERT_TRUE(client.send_all(zelk_server::testing::ws_text_frame(set_active(true))));
    // It reads nothing from here on: the states pile up until a write waits.
    EXPECT_TRUE(client.ended_within(limits.client_timeout / 2));
    EXPECT_EQ(log.count("info", "Client has not taken a message in 300ms; disconnecting"), 1u);
    EXPECT_EQ(log.count("info", "Client has not sent heartbeat"), 0u);
}

// The client answers at once, but its pong waits on the socket while the
// gateway is held past the time-out: the ping was answered, and the session
// lives on once the gateway runs again.
TEST(WsSession, APongThatCameWhileTheGatewayWasHeldAnswersItsPing) {
    WsLog log;
    const auto limits = quick_heartbeat();
    SessionServer server(limits);
    zelk_server::testing::RawSocket client{server.port};
    ASSERT_TRUE(opened_with_token(client));
    ASSERT_TRUE(client.read_until(gateway_ping, 5s));
    const auto pinged = std::chrono::steady_clock::now();

    std::promise<void> release;
    server.hold_until(release.get_future().share());
    ASSERT_TRUE(client.send_all(zelk_server::testing::ws_pong_frame()));
    // The time-out passes while the pong waits unread.
    std::this_thread::sleep_until(pinged + limits.client_timeout + 300ms);
    release.set_value();
    expect_kept_answering(client, log);
}

// The gateway is held past the time-out with every ping answered (a busy
// machine, a worker held up): the ping due meanwhile goes out late, and it
// is judged from then, not from the last answer, which the hold has made
// older than the time-out.
TEST(WsSession, APingThatWentOutLateIsJudgedFromWhenItWentOut) {
    WsLog log;
    const auto limits = quick_heartbeat();
    SessionServer server(limits);
    zelk_server::testing::RawSocket client{server.port};
    ASSERT_TRUE(opened_with_token(client));
    ASSERT_TRUE(client.read_until(gateway_ping, 5s));
    // The client's own ping answers the gateway's; the gateway's pong to it
    // shows it was handled.
    ASSERT_TRUE(client.send_all(zelk_server::testing::ws_ping_frame()));
    ASSERT_TRUE(client.read_until(gateway_pong, 5s));
    hold_until(server, std::chrono::steady_clock::now() + limits.client_timeout + 300ms);
    expect_kept_answering(client, log);
}

// Bytes waiting on the socket put off the judgement of a ping only so
// long: a client that keeps the gateway reading without ever answering is
// dropped one interval past the time-out.
TEST(WsSession, AClientThatSendsAllTheTimeButNeverAnswersIsDropped) {
    WsLog log;
    const auto limits = quick_heartbeat();
    SessionServer server(limits);
    zelk_server::testing::RawSocket client{server.port};
    ASSERT_TRUE(opened(client));
    const auto started = std::chrono::steady_clock::now();
    // The token over and over: handled without an answer or a log line, as
    // fast as the connection takes it, so bytes are waiting all the time.
    const auto frame = zelk_server::testing::ws_text_frame(authenticate(server_token));
    const auto bound = limits.client_timeout + limits.heartbeat_interval + 5s;
    const std::string_view dropped = "Client has not sent heartbeat in over 1s; disconnecting";
    for (int sent = 0; std::chrono::steady_clock::now() - started < bound && client.send_all(frame); ++sent) {
        if (sent % 64 == 0 && log.count("info", dropped) > 0) {
            break;
        }
    }
    EXPECT_EQ(log.count("info", dropped), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
    EXPECT_TRUE(client.ended_within(10s)) << "reset once the close handshake is not answered";
}

// A failure that leaves the session's handling still ends it through its
// end: the client gets the close, and no socket stays behind without a loop.
TEST(WsSession, AFailureInTheSessionEndsItWithItsClose) {
    SessionServer server(quick_heartbeat());
    server.agent_fails = true;
    WsClient client(server.port, agent_target);
    client.send(authenticate(server_token));
    EXPECT_TRUE(client.closed_within(5s));
    EXPECT_EQ(server.agents_requested, 1);

    // Another session is served as before.
    server.agent_fails = false;
    WsClient next(server.port, agent_target);
    next.send(authenticate(server_token));
    next.send(set_active(false));
    EXPECT_EQ(next.next(), R"({"active":false,"modules":{}})");
}

TEST(WsSession, AnsweringPingsDoesNotHoldASessionWithoutTheToken) {
    WsLog log;
    ws::SessionLimits limits;
    limits.heartbeat_interval = 100ms;
    // Room beside the limit for a loaded machine to read a token sent at once.
    limits.authenticate = 2s;
    SessionServer server(limits);
    WsClient idle(server.port, agent_target);
    WsClient wrong(server.port, agent_target);
    WsClient right(server.port, agent_target);
    wrong.send(authenticate(server_token));
    right.send(authenticate(server_token));
    // Authenticated once its command is answered.
    wrong.send(set_active(false));
    EXPECT_EQ(wrong.next(), R"({"active":false,"modules":{}})");
    wrong.send(authenticate("bm90IHRoZSB0b2tlbg=="));  // a wrong token starts the wait again

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(idle.closed_within(limits.authenticate + 2s));
    EXPECT_TRUE(wrong.closed_within(limits.authenticate + 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, limits.authenticate + 2s);
    EXPECT_GE(idle.pings(), 2) << "it answered the heartbeat all along";
    EXPECT_FALSE(right.closed_within(limits.authenticate)) << "a session with the token stays";
    EXPECT_EQ(log.count("info", "Client has not authenticated in over 2s; disconnecting"), 2u);
}

}  // namespace
