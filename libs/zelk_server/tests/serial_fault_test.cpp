// A serial bus that misbehaves, through the API server: echoes that change,
// go missing or stop short, garbage and late replies on the line, and an
// adapter that is pulled and plugged in again. Every answer is the right
// value or the error of its kind, and the same bus is served again after.
// The bus is a pty; module 00:01 behind it is the simulator's.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/pty_bus.hpp"
#include "support/sim_central.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace zelk_server {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testing::HttpClient;
using testing::HttpReply;
using testing::HttpRequest;
using testing::percent_encoded;
using testing::TestServer;
using zelk::sim::Bytes;
using zelk::testing::BusResponse;
using zelk::testing::PtyBus;
using Echo = BusResponse::Echo;

// How long a client waits for an answer: a request may take a few of the
// lines' waits for a byte, and queue behind another client's.
constexpr auto answer_limit = std::chrono::seconds{30};

// RAM parameters 0..399 of module 00:01 hold these values.
std::uint16_t value_of(int param) { return static_cast<std::uint16_t>(2000 + param); }

// What the line does to each frame.
enum class Line {
    Normal,
    EchoChanged,    // a collision alters one byte of the echo
    EchoTruncated,  // the echo stops short, nothing after it
    NoEcho,         // an adapter that suppresses the echo
    GarbageReply,   // bytes that are no reply
    NoiseAhead,     // noise on the line ahead of the echo
    LateReplies,    // every other reply comes too late, ahead of the next frame's echo
    SilentModule,   // the echo, then nothing
};

const char* name_of(Line line) {
    switch (line) {
    case Line::Normal: return "normal";
    case Line::EchoChanged: return "echo changed";
    case Line::EchoTruncated: return "echo truncated";
    case Line::NoEcho: return "no echo";
    case Line::GarbageReply: return "garbage reply";
    case Line::NoiseAhead: return "noise ahead of the echo";
    case Line::LateReplies: return "late replies";
    case Line::SilentModule: return "silent module";
    }
    return "?";
}

// A serial bus on a pty with module 00:01 behind it, and a switch for how
// the line treats each frame.
class SerialLine {
public:
    SerialLine() {
        zelk::sim::VirtualModule module;
        for (int p = 0; p < 400; ++p) module.ram[static_cast<std::uint16_t>(p)] = value_of(p);
        modules_.add_module(std::move(module));
        plug_in();
    }

    // A new pty, as a replugged adapter is a new device.
    void plug_in() {
        pty_ = std::make_unique<PtyBus>();
        pty_->respond_with([this](const Bytes& frame) { return respond(frame); });
    }
    // The adapter is pulled: the pty's other side closes and its device node goes.
    void pull_out() { pty_.reset(); }

    const std::string& device() const { return pty_->port_name(); }
    void set(Line line) {
        std::lock_guard lock(mutex_);
        line_ = line;
        held_.reset();
    }
    std::optional<zelk::sim::VirtualModule> module() const { return modules_.module(0, 1); }
    std::size_t frames() const { return pty_->frames().size(); }
    bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
        return pty_->wait_for_frames(count, timeout);
    }

private:
    BusResponse respond(const Bytes& frame) {
        const auto answer = modules_.answer_frame(frame, false);
        const Bytes reply = (answer.status & 0x0F) == 0 ? answer.frame : Bytes{};
        std::lock_guard lock(mutex_);
        switch (line_) {
        case Line::Normal: return BusResponse::reply_with(reply);
        case Line::EchoChanged: return BusResponse::reply_after(Echo::Changed, reply);
        case Line::EchoTruncated: return BusResponse::reply_after(Echo::Truncated);
        case Line::NoEcho: return BusResponse::reply_after(Echo::Missing, reply);
        case Line::GarbageReply: return BusResponse::reply_with({0x00, 0xFF, 0x02, 0x41, 0x03});
        case Line::NoiseAhead: {
            Bytes out{0x00, 0xFF, 0x02, 0x41, 0x03};
            out.insert(out.end(), frame.begin(), frame.end());
            out.insert(out.end(), reply.begin(), reply.end());
            return BusResponse::reply_after(Echo::Missing, out);
        }
        case Line::LateReplies: {
            if (!held_) {
                // The echo now; the reply only with the next frame.
                held_ = reply;
                return BusResponse::reply_with({});
            }
            Bytes out = *held_;
            held_.reset();
            out.insert(out.end(), frame.begin(), frame.end());
            out.insert(out.end(), reply.begin(), reply.end());
            return BusResponse::reply_after(Echo::Missing, out);
        }
        case Line::SilentModule: return BusResponse::reply_with({});
        }
        return BusResponse::reply_with(reply);
    }

    zelk::sim::SimCentral modules_;  // only its modules are used
    std::unique_ptr<PtyBus> pty_;
    std::mutex mutex_;
    Line line_ = Line::Normal;
    std::optional<Bytes> held_;
};

struct Problem {
    unsigned status;
    json body;
};

const Problem silent{404, {{"type", "/errors/silent"},
                           {"title", "Silent error"},
                           {"detail", "Module did not respond to the request"}}};
const Problem failed_sending{502, {{"type", "/errors/failed-sending"},
                                   {"title", "ZELK sending failure"},
                                   {"detail", "ZELK sending failure"}}};
const Problem invalid_reply{502, {{"type", "/errors/invalid-reply"},
                                  {"title", "Invalid ZELK reply"},
                                  {"detail", "Invalid ZELK reply"}}};
const Problem network_error{502, {{"type", "/errors/network-error"},
                                  {"title", "Network Communication Error"},
                                  {"detail", "Communication with the ZELK central unit via the network failed"}}};
const Problem unreachable{504, {{"type", "/errors/central-unreachable"},
                                {"title", "ZELK central unit unreachable"},
                                {"detail", "The ZELK central unit could not be reached via the network"}}};

bool is_problem(const HttpReply& reply, const Problem& problem) {
    return reply.status == problem.status && json::parse(reply.body, nullptr, false) == problem.body;
}

// An answer is right, or one of the allowed problems; anything else is
// reported with the request.
std::string judge(const std::string& what, const std::optional<HttpReply>& reply, const json& right,
                  const std::vector<const Problem*>& allowed) {
    if (!reply) return what + ": no answer\n";
    if (reply->status == 200 && json::parse(reply->body, nullptr, false) == right) return "";
    for (const auto* problem : allowed) {
        if (is_problem(*reply, *problem)) return "";
    }
    return what + ": " + std::to_string(reply->status) + " " + reply->body + "\n";
}

// An upload's event stream: a progress event for each write answered, then
// "completed", or "failed" with one of the allowed problems at the first
// write that failed.
std::string judge_events(const std::string& what, const std::optional<HttpReply>& reply,
                         const std::vector<std::string>& fractions, const std::vector<const Problem*>& allowed) {
    if (!reply) return what + ": no answer\n";
    const auto wrong = [&] { return what + ": " + std::to_string(reply->status) + " " + reply->body + "\n"; };
    if (reply->status != 200) return wrong();
    std::string_view rest = reply->body;
    for (const auto& fraction : fractions) {
        const std::string progress =
            "event: progress\ndata: {\"progress\":" + fraction + ",\"write_successful\":true}\n\n";
        if (!rest.starts_with(progress)) break;
        rest.remove_prefix(progress.size());
    }
    if (rest == "event: completed\n\n") return "";
    constexpr std::string_view failed = "event: failed\ndata: ";
    if (rest.starts_with(failed) && rest.ends_with("\n\n")) {
        const auto body = json::parse(rest.substr(failed.size(), rest.size() - failed.size() - 2), nullptr, false);
        for (const auto* problem : allowed) {
            if (body == problem->body) return "";
        }
    }
    return wrong();
}

class SerialFaults : public ::testing::Test {
protected:
    HttpRequest request(std::string method, std::string target, std::optional<std::string> body = std::nullopt) {
        HttpRequest r{std::move(method), std::move(target), {{"Authorization", server.bearer()}}, std::move(body)};
        if (r.body) r.headers.emplace_back("Content-Type", "application/json");
        return r;
    }
    HttpRequest read(const std::string& bus, int param) {
        return request("GET", bus + "/units/00:01/ram/param/" + std::to_string(param));
    }
    HttpRequest write(const std::string& bus, int param, std::uint16_t value) {
        return request("PUT", bus + "/units/00:01/ram/param/" + std::to_string(param), json{{"data", value}}.dump());
    }
    static json read_answer(int param) { return {{"data", value_of(param)}}; }
    static json write_answer(std::uint16_t value) { return {{"data", value}, {"write_successful", true}}; }

    // Where only the right value will do, the simulator must not be taken
    // for silent because the machine passed its answer on late; every fault
    // here still ends in its own error, only a wait later.
    zelk::testing::SimulatedLineWait line_wait;
    TestServer server;
};

std::string bus_of(const std::string& device, int baud) {
    return "/serial/" + percent_encoded(device) + ":" + std::to_string(baud);
}

TEST_F(SerialFaults, EachFaultIsAnsweredWithItsErrorOrTheRightValue) {
    SerialLine line;
    const std::string bus = bus_of(line.device(), 1200);
    HttpClient client{server.port(), answer_limit};
    int param = 0;  // a new parameter for every read, so no answer comes from the cache

    struct Step {
        const char* what;  // "read" or "write"
        std::optional<Problem> problem;  // absent: the right value
    };
    struct Case {
        Line line;
        std::vector<Step> steps;
    } cases[] = {
        {Line::EchoChanged, {{"read", failed_sending}, {"write", failed_sending}}},
        {Line::EchoTruncated, {{"read", failed_sending}, {"write", failed_sending}}},
        {Line::NoEcho, {{"read", {}}, {"write", {}}}},
        {Line::GarbageReply, {{"read", invalid_reply}, {"write", invalid_reply}}},
        {Line::NoiseAhead, {{"read", {}}, {"write", {}}}},
        // A reply that comes too late answers nothing: its own request was
        // answered Silent, and the next one gets its own reply.
        {Line::LateReplies, {{"read", silent}, {"read", {}}, {"write", silent}, {"read", {}}}},
        {Line::SilentModule, {{"read", silent}, {"write", silent}}},
    };
    {
        const auto first = client.send(read(bus, param));
        ASSERT_TRUE(first);
        ASSERT_EQ(first->body, read_answer(param).dump());
        ++param;
    }
    // A fault costs a request at most one wait for a byte that never comes.
    int requests = 0;
    const auto started = Clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(name_of(c.line));
        line.set(c.line);
        for (const auto& step : c.steps) {
            const bool is_read = std::string_view{step.what} == "read";
            const int p = param++;
            const auto value = static_cast<std::uint16_t>(40000 + p);
            const auto reply = client.send(is_read ? read(bus, p) : write(bus, p, value));
            ++requests;
            ASSERT_TRUE(reply) << step.what << " " << p;
            if (step.problem) {
                EXPECT_TRUE(is_problem(*reply, *step.problem)) << step.what << " " << p << ": " << reply->status
                                                               << " " << reply->body;
            } else {
                EXPECT_EQ(reply->status, 200u) << step.what << " " << p << ": " << reply->body;
                EXPECT_EQ(json::parse(reply->body, nullptr, false), is_read ? read_answer(p) : write_answer(value))
                    << step.what << " " << p;
            }
        }
        // The same bus, at once and without a restart.
        line.set(Line::Normal);
        const int p = param++;
        const auto reply = client.send(read(bus, p));
        ++requests;
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200u) << reply->body;
        EXPECT_EQ(json::parse(reply->body, nullptr, false), read_answer(p));
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds{10} + requests * zelk::testing::simulator_answer_wait);
}

TEST_F(SerialFaults, ClientsKeepWorkingWhileTheLineMisbehaves) {
    SerialLine faulty;
    SerialLine healthy;
    // Both lines wait as long for a byte. On the faulty one too: an answer
    // the machine passed on too late for its frame would be the first
    // message of the next frame's exchange, and on a line without echo
    // nothing tells it from that frame's reply.
    const std::string faulty_bus = bus_of(faulty.device(), 38400);
    const std::string healthy_bus = bus_of(healthy.device(), 300);

    std::atomic<bool> stop{false};
    constexpr int clients = 3;  // two on the faulty bus, one on the healthy one
    std::vector<std::string> failures(clients);
    std::vector<std::atomic<int>> right(clients);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const bool on_faulty = c < 2;
            const std::string& bus = on_faulty ? faulty_bus : healthy_bus;
            const std::vector<const Problem*> allowed =
                on_faulty ? std::vector<const Problem*>{&silent, &failed_sending, &invalid_reply}
                          : std::vector<const Problem*>{};
            auto& failed = failures[static_cast<std::size_t>(c)];
            HttpClient client{server.port(), answer_limit};
            const auto check = [&](const HttpRequest& r, const json& answer) {
                const auto reply = client.send(r);
                failed += judge(r.method + " " + r.target, reply, answer, allowed);
                if (reply && reply->status == 200) ++right[static_cast<std::size_t>(c)];
                return reply && reply->status == 200;
            };
            const int own = 300 + c * 10;  // written by this client alone
            for (int i = 0; !stop && i < 400; ++i) {
                const int p = (c * 50 + i) % 200;
                check(read(bus, p), read_answer(p));
                const auto value = static_cast<std::uint16_t>(10000 + c * 1000 + i);
                check(write(bus, own + i % 10, value), write_answer(value));
                const int start = 200 + (i % 20) * 4;
                json values = json::array();
                for (int k = start; k < start + 4; ++k) values.push_back(value_of(k));
                check(request("GET", bus + "/units/00:01/ram/param/" + std::to_string(start) + "-" +
                                         std::to_string(start + 4)),
                      json{{"data", values}});
                // A CFG upload of two values as written, streamed and
                // answered once by turns.
                char text[64];
                std::snprintf(text, sizeof text, "#@raw\nR%04X %04X %04X", static_cast<unsigned>(340 + c * 2),
                              static_cast<unsigned>(value), static_cast<unsigned>(value + 1));
                auto upload = request("POST", bus + "/units/00:01/cfg", json{{"data", text}}.dump());
                if (i % 2 == 0) {
                    check(upload, json{{"write_successful", true}});
                } else {
                    upload.headers.emplace_back("Accept", "text/event-stream");
                    const auto reply = client.send(upload);
                    failed += judge_events("POST " + upload.target, reply, {"0.5", "1.0"}, allowed);
                }
            }
        });
    }
    // Every fault in turn while the clients go on, twice over, each until the
    // line has answered a few frames with it; then the line heals. A frame
    // counted after the switch is answered with the new fault.
    const Line faults[] = {Line::EchoChanged, Line::LateReplies, Line::NoEcho,       Line::GarbageReply,
                           Line::NoiseAhead,  Line::EchoTruncated, Line::SilentModule};
    constexpr std::size_t frames_per_fault = 2;
    std::vector<Line> turns;
    for (int round = 0; round < 2; ++round) turns.insert(turns.end(), std::begin(faults), std::end(faults));
    turns.push_back(Line::Normal);
    std::string unseen;
    for (const Line turn : turns) {
        faulty.set(turn);
        if (!faulty.wait_for_frames(faulty.frames() + frames_per_fault, std::chrono::seconds{60})) {
            unseen = name_of(turn);
            break;
        }
    }
    // The healed line serves on until each client has been answered right:
    // two clients share the faulty line's frames, so one of them may have
    // met a fault with every request until now.
    const auto healed = Clock::now();
    const auto all_answered = [&] {
        return std::ranges::all_of(right, [](const std::atomic<int>& n) { return n.load() > 0; });
    };
    while (!all_answered() && Clock::now() - healed < std::chrono::seconds{60}) {
        faulty.wait_for_frames(faulty.frames() + 1, std::chrono::seconds{1});
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(unseen, "") << "the line took no frames with this fault";
    for (const auto& f : failures) EXPECT_EQ(f, "");
    for (int c = 0; c < clients; ++c) EXPECT_GT(right[static_cast<std::size_t>(c)].load(), 0) << "client " << c;

    // Both buses are served again: a write is answered and reaches its module.
    HttpClient client{server.port(), answer_limit};
    for (int c = 0; c < clients; ++c) {
        SCOPED_TRACE("client " + std::to_string(c));
        const bool on_faulty = c < 2;
        const auto& line = on_faulty ? faulty : healthy;
        const std::string& bus = on_faulty ? faulty_bus : healthy_bus;
        const int target = 300 + c * 10 + 9;
        const auto value = static_cast<std::uint16_t>(60000 + c);
        const auto reply = client.send(write(bus, target, value));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200u) << reply->body;
        EXPECT_EQ(json::parse(reply->body, nullptr, false), write_answer(value));
        EXPECT_EQ(line.module()->ram.at(static_cast<std::uint16_t>(target)), value);
    }
}

TEST_F(SerialFaults, APulledAdapterIsServedAgainWhenPluggedIn) {
    SerialLine line;
    // The adapter's name as a technician's setup keeps it: a link that goes
    // when the adapter is pulled and comes back pointing at the new device.
    zelk::testing::PortLink link;
    link.point_to(line.device());
    const std::string bus = bus_of(link.path(), 1200);

    // A second client reads on throughout; it sees values or errors, never a wrong value.
    std::atomic<bool> stop{false};
    std::string background_failures;
    int background_right = 0;
    std::thread background{[&] {
        HttpClient client{server.port(), answer_limit};
        for (int i = 0; !stop && i < 2000; ++i) {
            const int p = 200 + i % 100;
            const auto reply = client.send(read(bus, p));
            background_failures += judge("read " + std::to_string(p), reply, read_answer(p),
                                         {&silent, &network_error, &unreachable});
            if (reply && reply->status == 200) ++background_right;
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        }
    }};

    HttpClient client{server.port(), answer_limit};
    int param = 0;
    const auto expect_served = [&] {
        const int p = param++;
        const auto reply = client.send(read(bus, p));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200u) << reply->body;
        EXPECT_EQ(json::parse(reply->body, nullptr, false), read_answer(p));
        const auto value = static_cast<std::uint16_t>(50000 + p);
        const auto written = client.send(write(bus, 100 + p, value));
        ASSERT_TRUE(written);
        EXPECT_EQ(json::parse(written->body, nullptr, false), write_answer(value)) << written->body;
    };
    expect_served();

    for (int replug = 0; replug < 2; ++replug) {
        SCOPED_TRACE("replug " + std::to_string(replug));
        const std::string old_device = line.device();
        link.remove();
        line.pull_out();
        // While it is out, every request is answered at once with an error:
        // the dead port first, then the port that is not there.
        const auto started = Clock::now();
        for (int i = 0; i < 3; ++i) {
            const int p = param++;
            const auto reply = client.send(read(bus, p));
            ASSERT_TRUE(reply);
            EXPECT_EQ(judge("read", reply, json{}, {&silent, &network_error, &unreachable}), "");
            if (i == 2) EXPECT_TRUE(is_problem(*reply, unreachable)) << reply->body;
        }
        EXPECT_LT(Clock::now() - started, std::chrono::seconds{3});
        // The dead port was let go, so the device can come back under its own name.
        EXPECT_FALSE(zelk::testing::is_open_here(old_device)) << old_device;

        line.plug_in();
        link.point_to(line.device());
        expect_served();
    }

    stop = true;
    background.join();
    EXPECT_EQ(background_failures, "");
    EXPECT_GT(background_right, 0);

    // Pulled with no request to notice it: the port is let go all the same,
    // so the system can give the device's name to the adapter plugged in
    // next. Then the first request opens the new one.
    const std::string old_device = line.device();
    link.remove();
    line.pull_out();
    const auto pulled = Clock::now();
    while (zelk::testing::is_open_here(old_device) && Clock::now() - pulled < std::chrono::seconds{3}) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_FALSE(zelk::testing::is_open_here(old_device)) << old_device;
    line.plug_in();
    link.point_to(line.device());
    expect_served();
}

TEST(SerialShutdown, AServerStoppedDuringAnExchangeEndsCleanly) {
    // A module agent watches the bus, and its module answers only after the
    // server has stopped: the exchange ends on the blocking pool after the
    // server's runtime is gone, with the agent still waiting for it. The
    // test build's address checks catch any use of that runtime.
    zelk::sim::SimCentral modules;
    modules.add_module(zelk::sim::VirtualModule{});
    std::promise<void> stopped;
    const auto answer_now = stopped.get_future().share();
    PtyBus pty;
    pty.respond_with([&, answer_now](const Bytes& frame) {
        answer_now.wait_for(std::chrono::seconds{20});
        return BusResponse::reply_with(modules.answer_frame(frame, false).frame);
    });
    // The exchange waits for the answer as long as the stop may take,
    // instead of giving up after the line's 28 ms.
    zelk::testing::SimulatedLineWait line_wait{std::chrono::seconds{30}};
    auto options = testing::quick_options();
    options.shutdown_timeout = std::chrono::milliseconds{50};
    TestServer server{options};
    {
        testing::WsClient agent{server.port(), bus_of(pty.port_name(), 1200) + "/agent"};
        agent.send(json{{"type", "authenticate"}, {"token", server.token().to_base64()}}.dump());
        agent.send(json{{"type", "setActive"}, {"active", true}}.dump());
        const auto first = agent.next();
        const bool asked = first && pty.wait_for_frames(1, std::chrono::seconds{10});
        if (asked) {
            server.stop();
            EXPECT_EQ(zelk::testing::open_count_here(pty.port_name()), 2u) << "the exchange is still running";
        }
        stopped.set_value();
        ASSERT_TRUE(first);
        ASSERT_TRUE(asked);
    }
    // The answer comes and the exchange ends with no runtime left to resume:
    // it lets go of the port, whose other holder, the bus's transport, went
    // with the server. Only the simulator's own descriptor stays.
    const auto released = Clock::now();
    while (zelk::testing::open_count_here(pty.port_name()) > 1 && Clock::now() - released < std::chrono::seconds{20}) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_EQ(zelk::testing::open_count_here(pty.port_name()), 1u);
}

}  // namespace
}  // namespace zelk_server
