// The whole gateway under traffic and faults: concurrent clients through the
// API server against simulated central units on 127.0.0.1. Every loop is
// bounded in count and in time.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.hpp"
#include "support/pty_bus.hpp"
#include "support/sim_central.hpp"
#include "support/test_server.hpp"

namespace zelk_server {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testing::HttpClient;
using testing::HttpReply;
using testing::HttpRequest;
using testing::percent_encoded;
using testing::TestServer;
using zelk::sim::SimCentral;

// Parameters 0..299 of the central unit and of module 00:01 hold these values.
std::uint16_t central_value(int param) { return static_cast<std::uint16_t>(1000 + param); }
std::uint16_t module_value(int param) { return static_cast<std::uint16_t>(2000 + param); }

std::unique_ptr<SimCentral> make_central() {
    auto central = std::make_unique<SimCentral>();
    zelk::sim::CentralConfig config;
    zelk::sim::VirtualModule module;
    for (int p = 0; p < 300; ++p) {
        config.ram[static_cast<std::uint16_t>(p)] = central_value(p);
        module.ram[static_cast<std::uint16_t>(p)] = module_value(p);
    }
    central->set_central(std::move(config));
    central->add_module(std::move(module));
    return central;
}

std::string bus_of(const SimCentral& central) { return "/net/127.0.0.1:" + std::to_string(central.port()); }

class Soak : public ::testing::Test {
protected:
    HttpRequest request(std::string method, std::string target, std::optional<std::string> body = std::nullopt) {
        HttpRequest r{std::move(method), std::move(target), {{"Authorization", server.bearer()}}, std::move(body)};
        if (r.body) r.headers.emplace_back("Content-Type", "application/json");
        return r;
    }

    TestServer server;
};

// A bus failure is answered as a problem object with a gateway status.
bool is_bus_error(const HttpReply& reply) {
    if (reply.status != 404 && reply.status != 502 && reply.status != 504 && reply.status != 409) return false;
    const auto body = json::parse(reply.body, nullptr, false);
    return body.is_object() && body.contains("type") && body.contains("title");
}

// CFG texts: four-hex-digit addresses and values.
std::string hex4(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

// Parameters written by each client's CFG uploads: three of the module's,
// in RAM on even rounds and in EEPROM on odd ones, and two of the central
// unit's in RAM. Clear of everything read or written elsewhere.
int cfg_module_param(int client) { return 260 + client * 6; }
int cfg_central_param(int client) { return 400 + client * 4; }
std::uint16_t cfg_value(int client, int round, int k) {
    return static_cast<std::uint16_t>(0x1000 * (client + 1) + round * 16 + k);
}

// The events of an upload of `fractions.size()` writes that all succeed.
std::string progress_events(std::initializer_list<const char*> fractions) {
    std::string out;
    for (const char* fraction : fractions) {
        out += std::string{"event: progress\ndata: {\"progress\":"} + fraction + ",\"write_successful\":true}\n\n";
    }
    return out + "event: completed\n\n";
}

TEST_F(Soak, MixedTrafficOnSeveralBusesIsAnsweredOnceAndRight) {
    // Three central units on the network, and a serial bus (a pty) whose
    // module 00:01 is the fourth simulator's.
    std::vector<std::unique_ptr<SimCentral>> centrals;
    for (int b = 0; b < 4; ++b) centrals.push_back(make_central());
    zelk::testing::PtyBus pty;
    pty.respond_with([&modules = *centrals[3]](const zelk::sim::Bytes& frame) {
        const auto answer = modules.answer_frame(frame, false);
        return zelk::testing::BusResponse::reply_with((answer.status & 0x0F) == 0 ? answer.frame
                                                                                  : zelk::sim::Bytes{});
    });
    // A pty stands in for the serial module, and the kernel hands its answer
    // on only when it gets a core: the port waits for it as long as a loaded
    // machine may take, so every serial answer here is the right one.
    zelk::testing::SimulatedLineWait line_wait;
    const std::string serial_bus = "/serial/" + percent_encoded(pty.port_name()) + ":300";

    // Clients 0..5 on the network buses, 6 and 7 on the serial one, which
    // has no central unit of its own.
    constexpr int clients = 8;
    const auto on_serial = [](int c) { return c >= 6; };
    const auto central_of = [&](int c) -> SimCentral& { return *centrals[static_cast<std::size_t>(on_serial(c) ? 3 : c % 3)]; };
    constexpr int rounds = 15;
    const auto deadline = Clock::now() + std::chrono::seconds{15};
    std::atomic<int> wrong{0}, unanswered{0}, answered{0};
    std::vector<std::string> failures(clients);
    std::vector<int> rounds_done(clients, 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const std::string bus = on_serial(c) ? serial_bus : bus_of(central_of(c));
            HttpClient client{server.port(), std::chrono::seconds{8}};
            const auto send = [&](const HttpRequest& r) {
                const auto reply = client.send(r);
                if (!reply) {
                    ++unanswered;
                    failures[static_cast<std::size_t>(c)] += r.method + " " + r.target + ": no answer\n";
                } else {
                    ++answered;
                }
                return reply;
            };
            const auto report = [&](const HttpRequest& r, const HttpReply& reply) {
                ++wrong;
                failures[static_cast<std::size_t>(c)] +=
                    r.method + " " + r.target + ": " + std::to_string(reply.status) + " " + reply.body + "\n";
            };
            const auto check = [&](const HttpRequest& r, unsigned status, const json& expected) {
                const auto reply = send(r);
                if (reply && (reply->status != status || json::parse(reply->body, nullptr, false) != expected)) {
                    report(r, *reply);
                }
            };
            const auto check_events = [&](HttpRequest r, const std::string& events) {
                r.headers.emplace_back("Accept", "text/event-stream");
                const auto reply = send(r);
                if (reply && (reply->status != 200 || reply->header("Content-Type") != "text/event-stream" ||
                              reply->body != events)) {
                    report(r, *reply);
                }
            };
            // Each client writes parameters of its own, so every answer is known.
            const int own = 120 + c * 10;  // 120..199, clear of the ranges read below
            for (int i = 0; i < rounds && Clock::now() < deadline; ++i) {
                const int p = (c * 7 + i) % 90;
                if (!on_serial(c)) {
                    check(request("GET", bus + "/central/ram/param/" + std::to_string(p)), 200,
                          json{{"data", central_value(p)}});
                }
                const int target = own + i % 10;
                const auto value = static_cast<std::uint16_t>(30000 + c * 100 + i);
                check(request("PUT", bus + "/units/00:01/ram/param/" + std::to_string(target),
                              json{{"data", value}}.dump()),
                      200, json{{"data", value}, {"write_successful", true}});
                check(request("GET", bus + "/units/00:01/ram/param/" + std::to_string(target)), 200,
                      json{{"data", value}});
                const int start = 200 + (i % 10) * 5;
                json values = json::array();
                for (int k = start; k < start + 5; ++k) values.push_back(module_value(k));
                check(request("GET", bus + "/units/00:01/ram/param/" + std::to_string(start) + "-" +
                                         std::to_string(start + 5)),
                      200, json{{"data", values}});

                // A CFG upload to the module, streamed and answered once by
                // turns: three RAM values and the closing RAM 0 := FFFF, or
                // three EEPROM values as written.
                std::string text = i % 2 == 0 ? "R" : "#@raw\nP";
                text += hex4(cfg_module_param(c));
                for (int k = 0; k < 3; ++k) text += " " + hex4(cfg_value(c, i, k));
                const auto upload = request("POST", bus + "/units/00:01/cfg", json{{"data", text}}.dump());
                if (i % 2 == 0) {
                    check_events(upload, progress_events({"0.25", "0.5", "0.75", "1.0"}));
                } else {
                    check(upload, 200, json{{"write_successful", true}});
                }
                // And one to the central unit, every third round.
                if (i % 3 == 0 && !on_serial(c)) {
                    std::string central_text = "#@raw\nR" + hex4(cfg_central_param(c)) + " " +
                                               hex4(cfg_value(c, i, 0)) + " " + hex4(cfg_value(c, i, 1));
                    const auto central_upload =
                        request("POST", bus + "/central/cfg", json{{"data", central_text}}.dump());
                    if (i % 2 == 0) {
                        check_events(central_upload, progress_events({"0.5", "1.0"}));
                    } else {
                        check(central_upload, 200, json{{"write_successful", true}});
                    }
                }
                rounds_done[static_cast<std::size_t>(c)] = i + 1;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_GT(answered.load(), clients * 4);
    // Each write reached its bus: the modules and central units hold what
    // was written last, by single writes and by the uploads.
    const auto last_round = [&](int c, auto keep) {
        int last = -1;
        for (int i = 0; i < rounds_done[static_cast<std::size_t>(c)]; ++i) {
            if (keep(i)) last = i;
        }
        return last;
    };
    for (int c = 0; c < clients; ++c) {
        SCOPED_TRACE("client " + std::to_string(c));
        const auto& central = central_of(c);
        const auto module = central.module(0, 1);
        ASSERT_TRUE(module);
        const int done = rounds_done[static_cast<std::size_t>(c)];
        ASSERT_GT(done, 3);
        const int last = done - 1;
        EXPECT_EQ(module->ram.at(static_cast<std::uint16_t>(120 + c * 10 + last % 10)), 30000 + c * 100 + last);
        const int ram_round = last_round(c, [](int i) { return i % 2 == 0; });
        const int eeprom_round = last_round(c, [](int i) { return i % 2 == 1; });
        const int central_round = last_round(c, [](int i) { return i % 3 == 0; });
        for (int k = 0; k < 3; ++k) {
            const auto param = static_cast<std::uint16_t>(cfg_module_param(c) + k);
            EXPECT_EQ(module->ram.at(param), cfg_value(c, ram_round, k)) << "RAM " << param;
            EXPECT_EQ(module->eeprom.at(param), cfg_value(c, eeprom_round, k)) << "EEPROM " << param;
        }
        EXPECT_EQ(module->ram.at(0), 0xFFFF);
        if (on_serial(c)) continue;
        for (int k = 0; k < 2; ++k) {
            const auto param = static_cast<std::uint16_t>(cfg_central_param(c) + k);
            EXPECT_EQ(central.central().ram.at(param), cfg_value(c, central_round, k)) << "central RAM " << param;
        }
    }
}

TEST_F(Soak, FaultsGiveErrorsNeverWrongValuesAndTheBusRecovers) {
    auto central = make_central();
    const std::string bus = bus_of(*central);
    HttpClient client{server.port(), std::chrono::seconds{10}};
    int param = 0;
    // Reads of new parameters, so that no answer comes from the cache.
    const auto read = [&] {
        const int p = param++ % 300;
        return std::pair{p, client.send(request("GET", bus + "/units/00:01/ram/param/" + std::to_string(p)))};
    };
    const auto expect_right_or_error = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            const auto [p, reply] = read();
            ASSERT_TRUE(reply) << "parameter " << p;
            if (reply->status == 200) {
                EXPECT_EQ(json::parse(reply->body), json({{"data", module_value(p)}})) << "parameter " << p;
            } else {
                EXPECT_TRUE(is_bus_error(*reply)) << reply->status << " " << reply->body;
            }
        }
    };
    const auto expect_recovered = [&] {
        const auto [p, reply] = read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200u) << reply->body;
        EXPECT_EQ(json::parse(reply->body, nullptr, false), json({{"data", module_value(p)}}));
    };
    expect_recovered();

    const auto fault = [](auto set) {
        zelk::sim::Faults faults;
        set(faults);
        return faults;
    };
    struct Case {
        const char* name;
        zelk::sim::Faults faults;
        int rounds;
    } cases[] = {
        {"closes on every request", fault([](auto& f) { f.close_on_request = true; }), 3},
        {"garbage before each reply", fault([](auto& f) { f.garbage_before = {0x00, 0xFF, 0x02, 0x41, 0x03}; }), 4},
        {"stale replies first", fault([](auto& f) { f.stale_replies = 2; }), 4},
        {"spoilt checksums", fault([](auto& f) { f.bad_checksum = true; }), 2},
        {"wrong counters", fault([](auto& f) { f.wrong_counter = true; }), 2},
        {"stalls past the time limit", fault([](auto& f) { f.silent = true; }), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        central->set_faults(c.faults);
        const auto started = Clock::now();
        expect_right_or_error(c.rounds);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds{12});
        central->set_faults({});
        expect_recovered();
    }
}

TEST_F(Soak, ACentralUnitThatRestartsEveryFewRequestsKeepsBeingServed) {
    auto central = make_central();
    const std::string bus = bus_of(*central);
    std::atomic<bool> done{false};
    std::thread restarts{[&] {
        for (int i = 0; i < 40 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds{40});
            central->close_connections(i % 2 == 1);
        }
    }};
    HttpClient client{server.port(), std::chrono::seconds{8}};
    int right = 0;
    const auto deadline = Clock::now() + std::chrono::seconds{6};
    for (int i = 0; i < 60 && Clock::now() < deadline; ++i) {
        const int p = i % 300;
        const auto reply = client.send(request("GET", bus + "/central/ram/param/" + std::to_string(p)));
        ASSERT_TRUE(reply);
        if (reply->status == 200) {
            EXPECT_EQ(json::parse(reply->body), json({{"data", central_value(p)}}));
            ++right;
        } else {
            EXPECT_TRUE(is_bus_error(*reply)) << reply->body;
        }
    }
    done = true;
    restarts.join();
    EXPECT_GT(right, 0);
    // Once the restarts stop, the bus is served again: the first exchange may
    // still meet the connection closed last, the next one reconnects.
    std::optional<HttpReply> after;
    for (int i = 0; i < 3; ++i) {
        after = client.send(request("GET", bus + "/central/ram/param/" + std::to_string(290 + i)));
        ASSERT_TRUE(after);
        if (after->status == 200) break;
    }
    EXPECT_EQ(after->status, 200u) << after->body;
    EXPECT_GT(central->connections_accepted(), 1u);
}

}  // namespace
}  // namespace zelk_server
