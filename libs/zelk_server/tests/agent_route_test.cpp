#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_gateway.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/pty_bus.hpp"
#include "support/raw_socket.hpp"
#include "support/sim_central.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace zelk_server::testing;
using namespace std::chrono_literals;
using nlohmann::json;

std::string authenticate(const TestServer& server) {
    return json{{"type", "authenticate"}, {"token", server.token().to_base64()}}.dump();
}
std::string set_active(bool active) { return json{{"type", "setActive"}, {"active", active}}.dump(); }

std::string net_bus(const zelk::sim::SimCentral& central) {
    return "/net/127.0.0.1:" + std::to_string(central.port());
}
std::string net_agent(const zelk::sim::SimCentral& central) { return net_bus(central) + "/agent"; }

zelk::sim::VirtualModule module_at(std::uint8_t station, std::string type_text) {
    zelk::sim::VirtualModule module;
    module.station = station;
    module.type_text = std::move(type_text);
    return module;
}

// States until one holds every address in `wanted` with its device type
// known; checks on the way that the map only grows.
json until_modules_read(WsClient& client, std::initializer_list<const char*> wanted,
                        std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t records = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = client.next();
        if (!text) {
            break;
        }
        auto state = json::parse(*text);
        EXPECT_TRUE(state["active"].get<bool>());
        const auto& modules = state["modules"];
        EXPECT_GE(modules.size(), records) << "records are never dropped";
        records = modules.size();
        bool all = true;
        for (const char* addr : wanted) {
            // A read that failed (a loaded machine can miss a reply) is enquired again later.
            all = all && modules.contains(addr) && modules[addr]["deviceType"].contains("value");
        }
        if (all) {
            return state;
        }
    }
    ADD_FAILURE() << "the modules were not read in time";
    return {};
}

TEST(AgentRoute, HandleIsCheckedAtTheUpgrade) {
    TestServer server;
    struct Case {
        const char* target;
        unsigned status;
    } cases[] = {
        {"/net/127.0.0.1/agent", 101},
        {"/net/127.0.0.1:1025/agent", 101},
        {"/net/127.0.0.1:99999/agent", 404},
        {"/net/not-an-ip/agent", 404},
        {"/serial/ttyUSB0:4801/agent", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(upgrade_status(server.port(), c.target), c.status);
    }
    // No bearer token is needed on this route, and a plain GET gets the handshake's refusal.
    const auto plain = fetch(server.port(), HttpRequest{"GET", "/net/127.0.0.1:99999/agent", {}, std::nullopt});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->status, 400u);
}

TEST(AgentRoute, UnauthenticatedSessionIsWarnedAndKeptOpen) {
    LogCapture logs;
    TestServer server;
    WsClient client(server.port(), "/net/127.0.0.5/agent");
    client.send(R"({"type":"setActive","active":true})");
    client.send(R"({"type":"authenticate","token":"AAAA"})");
    client.send(R"({"type":"setActive","active":true})");
    constexpr std::string_view warned = "Unauthenticated request: AgentCommand(SetActive { active: true })";
    ASSERT_TRUE(logs.wait_for("zelk_server::ws", warned, 2));
    EXPECT_FALSE(client.ended());
    // Kept open, and nothing came before: the first state is that of the
    // first command with the token.
    client.send(authenticate(server));
    client.send(set_active(false));
    EXPECT_EQ(client.next(), R"({"active":false,"modules":{}})");
    EXPECT_EQ(logs.find("zelk_server::ws", warned).size(), 2u);
}

TEST(AgentRoute, AuthenticatedSessionWatchesTheCentralUnitsModules) {
    LogCapture logs;
    zelk::sim::SimCentral central;
    central.add_module(module_at(1, "GZ5 V3.90:0AF"));
    central.add_module(module_at(3, "GZ5 V3.86:0AF"));
    TestServer server;
    WsClient client(server.port(), net_agent(central));

    client.send(set_active(true));
    ASSERT_TRUE(logs.wait_for("zelk_server::ws", "Unauthenticated request", 1));
    EXPECT_EQ(central.connections_accepted(), 0u) << "nothing touches the bus before authentication";

    client.send(authenticate(server));
    client.send(set_active(true));
    EXPECT_EQ(client.next(), R"({"active":true,"modules":{}})");
    const auto state = until_modules_read(client, {"00:01", "00:03"});
    EXPECT_EQ(state["modules"]["00:01"]["deviceType"]["value"], "GZ5");
    EXPECT_EQ(state["modules"]["00:03"]["fwVer"]["value"], "3.86.0");
}

// A record's values without their times: a value, the error's type, or the text.
json record_values(const json& record) {
    json values = json::object();
    for (const auto& [key, value] : record.items()) {
        if (value.is_object()) {
            values[key] = value.contains("value") ? value["value"] : value["error"]["type"];
        } else {
            values[key] = value;
        }
    }
    return values;
}

TEST(AgentRoute, RecordsEachModuleAsItsEnquiryAnswerSays) {
    zelk::sim::SimCentral central;
    // A plain answer, and the program designation "GZ5-1_004" from EEPROM parameter 256 on.
    auto designated = module_at(1, "GZ5 V3.90:0AF");
    designated.eeprom = {{256, 0x475A}, {257, 0x352D}, {258, 0x315F}, {259, 0x3030}, {260, 0x3400}};
    central.add_module(designated);
    auto extended = module_at(2, "GZ6 V1.20:000");
    extended.extended_fields = std::vector<std::string>{"GZ6", "2", "15", "1.20", "", "987654"};
    central.add_module(extended);
    // Good type-enquiry answers, but no identity with its option: without the
    // option, and without the blank after the type code.
    central.add_module(module_at(3, "GZ5 V3.90"));
    central.add_module(module_at(4, "GZ5-1 V3.90:0AF"));
    TestServer server;
    WsClient client(server.port(), net_agent(central));
    client.send(authenticate(server));
    client.send(set_active(true));

    const json not_identified = {{"deviceType", "/errors/invalid-reply"}, {"fwVer", "notApplicable"},
                                 {"variant", "notApplicable"},         {"option", "notApplicable"},
                                 {"plcVer", "notApplicable"},          {"serialNr", "notApplicable"}};
    const std::pair<const char*, json> expected[] = {
        {"00:01",
         {{"deviceType", "GZ5"}, {"fwVer", "3.90.0"}, {"variant", 1}, {"option", 4}, {"plcVer", "notApplicable"},
          {"serialNr", "notApplicable"}}},
        {"00:02",
         {{"deviceType", "GZ6"}, {"fwVer", "1.20.0"}, {"variant", 2}, {"option", 15}, {"plcVer", "notApplicable"},
          {"serialNr", 987654}}},
        {"00:03", not_identified},
        {"00:04", not_identified},
    };
    json modules;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = client.next();
        if (!text) break;
        modules = json::parse(*text)["modules"];
        const bool all_there = std::ranges::all_of(expected, [&](const auto& e) { return modules.contains(e.first); });
        // A read that failed (a loaded machine can miss a reply) is enquired again later.
        const auto read = [&](const char* addr, const char* key) { return modules[addr][key].contains("value"); };
        if (all_there && read("00:01", "deviceType") && read("00:02", "deviceType") &&
            modules["00:01"]["variant"] != "none") {
            break;
        }
    }
    for (const auto& [addr, values] : expected) {
        SCOPED_TRACE(addr);
        ASSERT_TRUE(modules.contains(addr));
        EXPECT_EQ(record_values(modules[addr]), values);
    }
    // The type enquiry itself answers the text.
    const auto plain = fetch(server.port(), HttpRequest{"GET", net_bus(central) + "/units/00:03/type-enquiry",
                                                        {{"Authorization", server.bearer()}}, std::nullopt});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->body, R"({"data":"GZ5 V3.90"})");
}

TEST(AgentRoute, SessionsOfOneBusShareAnAgentUntilTheLastHasGone) {
    zelk::sim::SimCentral central;
    central.add_module(module_at(1, "GZ5 V3.90:0AF"));
    TestServer server;
    {
        WsClient first(server.port(), net_agent(central));
        WsClient second(server.port(), net_agent(central));
        first.send(authenticate(server));
        second.send(authenticate(server));
        first.send(set_active(true));
        until_modules_read(first, {"00:01"});
        // The second session never asked for anything: it sees the first one's agent.
        until_modules_read(second, {"00:01"});
        EXPECT_EQ(first.close(1000), 1000);
        EXPECT_EQ(second.close(1000), 1000);
    }
    // A new agent: inactive, nothing known yet. The server ends the old one
    // once it has seen both closes, which a loaded machine may do after the
    // next session has already joined; so a few sessions may come too early.
    std::optional<std::string> first_message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{5};
    do {
        WsClient later(server.port(), net_agent(central));
        later.send(authenticate(server));
        later.send(set_active(false));
        first_message = later.next();
    } while (first_message != R"({"active":false,"modules":{}})" && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(first_message, R"({"active":false,"modules":{}})");
}

TEST(AgentRoute, SerialBusIsWatchedThroughThePort) {
    zelk::sim::SimCentral modules;  // answers frames only, nobody connects to it
    modules.add_module(module_at(1, "GZ5 V3.90:0AF"));
    zelk::testing::PtyBus bus;
    bus.respond_with([&](const std::vector<std::uint8_t>& frame) {
        return zelk::testing::BusResponse::reply_with(modules.answer_frame(frame, false).frame);
    });
    // The scan begins at 00:01, whose enquiry waits for the simulator as
    // long as a loaded machine may take to pass its answer on.
    zelk::testing::SimulatedLineWait line_wait;
    TestServer server;
    WsClient client(server.port(), "/serial/" + percent_encoded(bus.port_name()) + ":38400/agent");
    client.send(authenticate(server));
    client.send(set_active(true));
    EXPECT_EQ(client.next(), R"({"active":true,"modules":{}})");
    // A failed enquiry comes round again only after the whole scan.
    const auto state = until_modules_read(client, {"00:01"}, 30s);
    EXPECT_EQ(state["modules"]["00:01"]["fwVer"]["value"], "3.90.0");
    EXPECT_FALSE(bus.frames().empty());
}

TEST(AgentRoute, RandomBytesOnTheSocketLeaveTheServerServing) {
    zelk::sim::SimCentral central;
    central.add_module(module_at(1, "GZ5 V3.90:0AF"));
    TestServer server;
    std::mt19937 random{2024};
    std::uniform_int_distribution<int> byte{0, 255};
    std::uniform_int_distribution<int> length{1, 2048};
    auto noise = [&] {
        std::string bytes(static_cast<std::size_t>(length(random)), '\0');
        for (auto& c : bytes) c = static_cast<char>(byte(random));
        return bytes;
    };

    // Noise in place of frames, right after the handshake: the session may
    // end, but never with anything but a close.
    const std::string handshake = "GET " + net_agent(central) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const auto deadline = std::chrono::steady_clock::now() + 6s;
    for (int round = 0; round < 20 && std::chrono::steady_clock::now() < deadline; ++round) {
        SCOPED_TRACE(round);
        HttpClient raw{server.port(), 2s};
        const auto upgraded = raw.send_raw(handshake);
        ASSERT_TRUE(upgraded);
        EXPECT_EQ(upgraded->status, 101u);
        EXPECT_TRUE(raw.write_raw(noise()));
    }
    // Well-formed frames of random content: text that is no message, text
    // that is no UTF-8, binary data.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        WsClient client(server.port(), net_agent(central));
        client.send_binary(noise());
        client.send(authenticate(server));
        client.send(noise());
        client.closed_within(200ms);
    }

    WsClient client(server.port(), net_agent(central));
    client.send(authenticate(server));
    client.send(set_active(true));
    EXPECT_EQ(client.next(), R"({"active":true,"modules":{}})");
    until_modules_read(client, {"00:01"});
    const auto plain =
        fetch(server.port(), HttpRequest{"GET", "/no/such/route", {{"Authorization", server.bearer()}}, std::nullopt});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->status, 404u);
}

// -- Messages the reader cannot hold ------------------------------------

constexpr std::string_view no_variant = "data did not match any variant of untagged enum AuthOrAgentCommand";
constexpr std::string_view overflow = "[json.exception.out_of_range.406] number overflow parsing '";
constexpr std::string_view reader_error = "[json.exception.parse_error.101] parse error at line 1, column ";

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// A text frame and what the session makes of it: the warning that it logs
// (its start, or nothing for a message that holds), and the states that its
// command publishes (a valid setActive false publishes one).
struct HostileMessage {
    std::string text;
    std::string warning;
    int states = 0;
};

// Each stays within the WebSocket layer's message limit.
std::vector<HostileMessage> hostile_messages() {
    const std::string invalid = "Invalid request: " + std::string{no_variant};
    const std::string overflowed = "Invalid request: " + std::string{overflow};
    const std::string unreadable = "Invalid request: " + std::string{reader_error};
    const std::string digits = "1" + std::string(400, '0');
    const auto inactive_with = [](std::string_view member) {
        return R"({"type":"setActive","active":false,"x":)" + std::string{member} + "}";
    };
    std::vector<HostileMessage> messages = {
        // Numbers past the double range, and the largest and smallest beside them.
        {R"({"type":"setActive","n":1e999})", overflowed + "1e999'"},
        {R"({"type":"setActive","active":false,"n":-1E+999})", overflowed + "-1E+999'"},
        {R"({"type":"setActive","active":1e309})", overflowed + "1e309'"},
        {R"({"type":"authenticate","token":"x","n":)" + digits + "}", overflowed + digits + "'"},
        {R"({"n":[1,2,1e999]})", overflowed + "1e999'"},
        {inactive_with("1.7976931348623157e308"), "", 1},
        {inactive_with("1e-999"), "", 1},
        {inactive_with("18446744073709551616"), "", 1},
        {inactive_with("-9223372036854775809"), "", 1},
        // Deep nesting, in an ignored member, as the message and unclosed.
        {inactive_with(repeated("[", 30000) + repeated("]", 30000)), "", 1},
        {inactive_with(repeated(R"({"a":)", 8000) + "0" + repeated("}", 8000)), "", 1},
        {repeated("[", 30000) + repeated("]", 30000), invalid},
        {repeated("[", 60000), unreadable + "60001: "},
        {inactive_with(repeated("[", 30000)), unreadable},
        // Text that is no Unicode inside the JSON: lone surrogates, a raw
        // control character, a NUL after the message.
        {R"({"type":"authenticate","token":"\ud800"})", unreadable},
        {inactive_with(R"("\udc00\ud800")"), unreadable},
        {inactive_with("\"a\x01b\""), unreadable},
        {std::string{R"({"type":"setActive","active":false})"} + '\0' + R"({"type":"setActive","active":true})",
         "Invalid request: invalid character U+0000 (NUL) at byte 36"},
        // Huge strings, up to the largest message the layer takes.
        {R"({"type":")" + std::string(60000, 'x') + R"(","active":false})", invalid},
        {R"({"type":"authenticate","token":")" + std::string(60000, 'A') + R"("})", ""},
        {R"({"type":"setActive","active":false,")" + std::string(60000, 'k') + R"(":1})", "", 1},
        // Duplicate keys: the message's own members only.
        {R"({"type":"setActive","active":false,"active":false})", invalid},
        {R"({"type":"setActive","type":"setActive","active":false})", invalid},
        {R"({"type":"authenticate","token":"x","token":"y"})", invalid},
        {inactive_with(R"({"a":1,"a":2})"), "", 1},
        // Not one JSON value.
        {"", unreadable},
        {"   ", unreadable},
        {R"({"type":"setActive","active":false} {})", unreadable},
    };
    // The largest message the layer takes, which holds.
    const std::string head = R"({"type":"setActive","active":false,"x":")";
    messages.push_back({head + std::string(zelk_server::ws::client_message_limit - head.size() - 2, 'p') + "\"}", "", 1});
    // Every JSON type in every member, and as the message.
    const std::vector<std::string> values = {"null", "true", "false", "0", "-1.5", R"("")", R"("false")", "[]", "{}",
                                             "[true]", R"({"type":"setActive","active":false})"};
    for (const auto& value : values) {
        if (value.front() != '{' || value == "{}") {
            messages.push_back({value, invalid});
        }
        if (value != "false" && value != "true") {
            messages.push_back({R"({"type":"setActive","active":)" + value + "}", invalid});
        }
        messages.push_back({R"({"type":)" + value + R"(,"active":false})", invalid});
        if (value != R"("")" && value != R"("false")") {
            messages.push_back({R"({"type":"authenticate","token":)" + value + "}", invalid});
        }
    }
    return messages;
}

TEST(AgentRoute, AMessageTheReaderCannotHoldIsWarnedOfAndTheSessionKept) {
    LogCapture logs;
    auto options = quick_options();
    options.connections.session.heartbeat_interval = 200ms;
    options.connections.session.client_timeout = 5s;
    TestServer server{options};
    // One session through the whole table: each message is warned of as
    // invalid (or holds), and the session goes on to answer the next command.
    WsClient client(server.port(), "/net/127.0.0.5/agent");
    client.send(authenticate(server));
    client.send(set_active(false));
    ASSERT_EQ(client.next(), R"({"active":false,"modules":{}})");
    const int pings_before = client.pings();
    std::size_t logged = logs.find("zelk_server::ws", "").size();
    for (const auto& message : hostile_messages()) {
        SCOPED_TRACE(message.text.substr(0, 80));
        client.send(message.text);
        // The token again (a huge one was a wrong token), and a command
        // whose state shows that all before it was handled.
        client.send(authenticate(server));
        client.send(set_active(false));
        for (int state = 0; state <= message.states; ++state) {
            ASSERT_EQ(client.next(10s), R"({"active":false,"modules":{}})") << "state " << state;
        }
        // What the session logged for it.
        auto lines = logs.find("zelk_server::ws", "");
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(logged));
        logged += lines.size();
        if (message.warning.empty()) {
            EXPECT_TRUE(lines.empty()) << lines.front().message.substr(0, 200);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, "warning");
        EXPECT_EQ(lines[0].message.substr(0, message.warning.size()), message.warning);
    }
    // Kept: it answers the heartbeat as before, and nothing ended it.
    EXPECT_TRUE(client.open_for(1s));
    EXPECT_GT(client.pings(), pings_before);
    EXPECT_TRUE(logs.find("zelk_server::ws", "Session ended").empty());
}

// A frame the WebSocket layer itself refuses is a protocol error: the
// session ends with its close, logged as the layer's error, and the gateway
// goes on serving.
TEST(AgentRoute, AFrameTheWebSocketLayerRefusesEndsItsSessionWithAClose) {
    LogCapture logs;
    TestServer server;
    const std::string too_large = R"({"type":"setActive","active":false,"x":")" +
                                  std::string(zelk_server::ws::client_message_limit, 'p') + "\"}";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"text that is no UTF-8", "{\"type\":\"authenticate\",\"token\":\"\xff\xfe\"}"},
        {"a surrogate encoded in UTF-8", "{\"type\":\"authenticate\",\"token\":\"\xed\xa0\x80\"}"},
        {"a message past the limit", too_large},
    };
    std::size_t errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WsClient client(server.port(), "/net/127.0.0.5/agent");
        client.send(authenticate(server));
        client.send(c.text);
        EXPECT_TRUE(client.closed_within(10s));
        ASSERT_TRUE(logs.wait_for("zelk_server::ws", "Ws recieved error: ", ++errors));
    }
    EXPECT_TRUE(logs.find("zelk_server::ws", "Session ended").empty());
    WsClient client(server.port(), "/net/127.0.0.5/agent");
    client.send(authenticate(server));
    client.send(set_active(false));
    EXPECT_EQ(client.next(), R"({"active":false,"modules":{}})");
}

// The session's log lines in a gateway's log but its warnings of invalid
// requests: how sessions ended, if any did.
std::string session_ends(const std::string& log) {
    std::string lines;
    std::size_t begin = 0;
    while (begin < log.size()) {
        const auto end = std::min(log.find('\n', begin), log.size());
        const std::string_view line{log.data() + begin, end - begin};
        if (line.find("[zelk_server::ws]") != std::string_view::npos &&
            line.find("Invalid request: ") == std::string_view::npos) {
            lines.append(line).append("\n");
        }
        begin = end + 1;
    }
    return lines;
}

// Many sessions that send what the reader cannot hold keep their places:
// beside a crowd that wants the rest, the gateway holds no more connections
// than its cap, answers a fresh request, and every session goes on.
TEST(AgentRoute, AFloodOfUnreadableMessagesFromManySessionsLeavesTheGatewayWithinItsCap) {
    constexpr int cap = 40;
    constexpr int sessions = 30;
    zelk::sim::SimCentral central;
    central.add_module(module_at(1, "GZ5 V3.90:0AF"));
    ChildGateway gateway{ZELK_TEST_GATEWAY, {"--connections", std::to_string(cap), "--log", "1"}};
    const std::string token = gateway.bearer().substr(std::string_view{"Bearer "}.size());
    const std::string authenticated = json{{"type", "authenticate"}, {"token", token}}.dump();
    std::vector<std::unique_ptr<WsClient>> clients;
    // Every session is read in turn, so that none is left unread or its
    // pings unanswered while another is waited for; each one's last state
    // is kept.
    std::vector<std::optional<bool>> last_active(sessions);
    const auto read_on = [&] {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            clients[i]->poll();
            while (const auto text = clients[i]->next(0ms)) {
                last_active[i] = json::parse(*text)["active"].get<bool>();
            }
        }
    };
    // Until the last state of every session has "active" as given.
    const auto all_see = [&](bool active) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            read_on();
            if (std::ranges::all_of(last_active, [&](const auto& last) { return last == active; })) return true;
            std::this_thread::sleep_for(1ms);  // the pace of the polling
        }
        return false;
    };
    for (int i = 0; i < sessions; ++i) {
        clients.push_back(std::make_unique<WsClient>(gateway.port(), net_agent(central)));
        clients.back()->send(authenticated);
        read_on();
    }
    // Active, then quiet again: the states of a busy bus would only measure
    // how fast this process reads them.
    clients.front()->send(set_active(true));
    ASSERT_TRUE(all_see(true)) << gateway.errors();
    clients.front()->send(set_active(false));
    ASSERT_TRUE(all_see(false)) << gateway.errors();
    const auto with_sessions = gateway.descriptors();
    std::ranges::fill(last_active, std::nullopt);

    std::vector<std::string> flood;
    for (const auto& message : hostile_messages()) {
        if (!message.warning.empty() && message.text.size() < 1024) flood.push_back(message.text);
    }
    for (auto& client : clients) {
        for (const auto& text : flood) client->send(text);
        read_on();
    }
    // Each session that goes on hands this on to the agent after its flood.
    clients.back()->send(set_active(false));
    std::size_t most = 0;
    std::atomic<int> served{0};
    {
        // Twice the places the sessions leave.
        ReconnectingCrowd crowd{gateway.port(), 2 * (cap - sessions)};
        ASSERT_TRUE(crowd.connected());
        // Fresh requests beside the crowd, each waiting its turn in the
        // backlog, as a page's fetch does.
        std::atomic<bool> done{false};
        auto requests = std::async(std::launch::async, [&] {
            while (!done) {
                try {
                    HttpClient client{gateway.port(), 30s};
                    // The description: a request that opens no descriptor of its own.
                    const auto reply =
                        client.send(HttpRequest{"GET", "/api", {{"Authorization", gateway.bearer()}}, {}});
                    served += reply && reply->status == 200;
                } catch (const std::exception&) {
                    return;  // refused: the gateway is gone
                }
            }
        });
        // The sessions are read all along, the last request's wait included.
        const auto started = std::chrono::steady_clock::now();
        while (requests.wait_for(0s) != std::future_status::ready) {
            most = std::max(most, gateway.descriptors());
            read_on();
            const auto elapsed = std::chrono::steady_clock::now() - started;
            if ((elapsed >= 3s && served > 0) || elapsed >= 60s) done = true;
            std::this_thread::sleep_for(1ms);
        }
    }
    std::printf("  %zu descriptors with the sessions, at most %zu beside the crowd; %d requests served\n",
                with_sessions, most, served.load());
    EXPECT_GT(served, 0) << "a fresh request is served";
    // The crowd gets the places the sessions leave, a fresh request among them.
    EXPECT_LE(most, with_sessions + (cap - sessions) + 3) << "more connections than the cap";

    const auto errors = gateway.errors();
    EXPECT_TRUE(all_see(false)) << "every session goes on past its flood\n" << session_ends(errors);
    std::ranges::fill(last_active, std::nullopt);
    clients.front()->send(set_active(false));
    EXPECT_TRUE(all_see(false)) << "and past the crowd";
    const auto ended = std::ranges::count_if(clients, [](const auto& client) { return client->ended(); });
    EXPECT_EQ(ended, 0) << session_ends(gateway.errors());
    EXPECT_EQ(session_ends(errors), "");
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors.substr(errors.find("Sanitizer"), 2000);
}

}  // namespace

