// The program's gateway at a low descriptor limit, as `server start` runs it:
// its web engine prepares the page for the next window and opens its own
// descriptors beside the API server's. A crowd of connections that send
// nothing and come back whenever closed keeps the server at its cap, while
// each kind of the process's own descriptor users goes on beside it: a file
// read, a bus opened, the port scan, an upload. None may find the process
// without a descriptor, and the process must live on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ranges>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "zelk_server/http/body.hpp"
#include "support/line_client.hpp"
#include "support/raw_socket.hpp"
#include "support/sim_central.hpp"
#include "support/studio_process.hpp"
#include "zelk_studio_lib/cli_server.hpp"

namespace zelk_studio_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using zelk_server::testing::HttpClient;
using zelk_server::testing::HttpReply;
using zelk_server::testing::HttpRequest;
using zelk_server::testing::ReconnectingCrowd;

// Idle connections that come back whenever closed, more than any cap at these limits.
constexpr int crowd_size = 128;
// Fresh connections with the token, each a port scan, this far apart.
constexpr int fresh_requests = 60;
constexpr auto fresh_request_gap = 100ms;
// How long the descriptor users go on beside the crowd, at the least.
constexpr auto beside_the_crowd = 30s;
// A page's request waits its turn behind the crowd, as a browser's fetch does.
constexpr auto request_limit = 30s;

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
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

// A CFG upload a user made of a damaged file, as large as the route takes:
// comments all through, and a value that is no number at its end.
std::string damaged_cfg_body() {
    const std::string line = "# " + std::string(76, 'c') + "\n";
    const std::string end = "P0000 ZZZZ\n";
    std::string text;
    // Each line end is written as two characters in the JSON text.
    const auto body_size = [&](std::size_t lines) { return 16 + lines * (line.size() + 1) + end.size() + 1; };
    for (std::size_t lines = 0; body_size(lines + 1) <= zelk_server::http::json_body_limit; ++lines) text += line;
    return json{{"data", text + end}}.dump();
}

// Tries and answers of one kind of descriptor user.
struct Tally {
    std::string what;
    std::atomic<int> tried{0};
    std::atomic<int> served{0};
    std::atomic<int> server_errors{0};  // 5xx answers
    std::string first_failure;
    std::mutex mutex;

    void count(bool ok, const std::string& failure, bool server_error = false) {
        ++tried;
        served += ok;
        server_errors += server_error;
        std::lock_guard lock(mutex);
        if (!ok && first_failure.empty()) first_failure = failure;
    }
};

std::string answer_text(const std::optional<HttpReply>& reply) {
    return reply ? std::to_string(reply->status) + " " + reply->body.substr(0, 200) : "no answer";
}

// One request on a connection of its own within the request limit; absent
// when refused or unanswered.
std::optional<HttpReply> request(std::uint16_t port, const HttpRequest& request) {
    try {
        HttpClient client{port, request_limit};
        return client.send(request);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::size_t descriptors_of(qint64 pid) {
    std::error_code ec;
    std::size_t held = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::end(it); it.increment(ec)) {
        ++held;
    }
    return held;
}

// Waits until the program's descriptors have stayed within two of each
// other for a second: its web engine has done with preparing the page.
bool settled(qint64 pid) {
    constexpr auto still = 1s;
    const auto deadline = Clock::now() + StudioProcess::start_limit;
    std::vector<std::pair<Clock::time_point, std::size_t>> seen;
    while (Clock::now() < deadline) {
        seen.emplace_back(Clock::now(), descriptors_of(pid));
        std::erase_if(seen, [&](const auto& entry) { return Clock::now() - entry.first > still; });
        const auto [low, high] = std::ranges::minmax(seen | std::views::values);
        if (Clock::now() - seen.front().first >= still - 100ms && high - low <= 2) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class GatewayAtADescriptorLimit : public ::testing::TestWithParam<int> {};

TEST_P(GatewayAtADescriptorLimit, ServesEveryDescriptorUserBesideACrowdWithItsPagePrepared) {
    const int limit = GetParam();
    StudioEnvironment environment;
    const auto damaged_file = environment.folder() / "damaged.cfg";
    std::ofstream(damaged_file, std::ios::binary) << "P0000 \xff";
    StudioProcess studio(environment, {"server", "start"}, std::nullopt, {}, static_cast<rlim_t>(limit));
    const auto start = read_start_reply(studio);
    const auto started = json::parse(start.line, nullptr, false);
    ASSERT_TRUE(started.is_object()) << start.line;
    const std::string api = started.value("zelk_server", "");
    const std::string bearer = "Bearer " + started.value("auth_token", "");
    const auto port = static_cast<std::uint16_t>(std::stoi(api.substr(api.rfind(':') + 1)));
    LineClient commands(start.cli_server);
    ASSERT_TRUE(commands.connected());
    commands.send(std::string(zelk_studio_lib::cli_server::default_greeting) + "\n");
    ASSERT_TRUE(environment.log_holds("full.log", "A page is prepared for the next window", 2 * StudioProcess::start_limit))
        << environment.log_text("full.log");
    ASSERT_TRUE(settled(studio.pid())) << "the web engine's descriptors came to rest";
    // The web engine's own shortage while it prepared its page, before any
    // client: a limit this low leaves it little. None may follow.
    const auto shortages_at_rest = count_of(studio.errors_so_far(), "Too many open files");
    std::printf("  at a limit of %d the program holds %zu descriptors at rest; the web engine ran short %zu times "
                "while it prepared its page\n",
                limit, descriptors_of(studio.pid()), shortages_at_rest);

    zelk::sim::SimCentral open_bus;
    open_bus.add_module(module_at(1));
    const auto read_param = [&](const zelk::sim::SimCentral& central) {
        return HttpRequest{"GET", bus_of(central) + "/units/00:01/ram/param/5", {{"Authorization", bearer}}, {}};
    };
    ASSERT_EQ(answer_text(request(port, read_param(open_bus))), "200 {\"data\":4660}") << studio.finish(5s).err;

    Tally file_reads, buses_opened, reads_on_an_open_bus, port_scans, uploads;
    file_reads.what = "a CFG file read through the command server";
    buses_opened.what = "a read that opens a bus";
    reads_on_an_open_bus.what = "a read on a bus already open";
    port_scans.what = "a port scan with the token on a fresh connection";
    uploads.what = "a damaged CFG file of 2 MB uploaded";
    // The descriptors the program holds, looked at all along.
    std::atomic<bool> watching{true};
    std::atomic<std::size_t> most_held{0};
    std::thread watcher([&, pid = studio.pid()] {
        while (watching) {
            const auto held = descriptors_of(pid);
            if (held > most_held) most_held = held;
            std::this_thread::sleep_for(20ms);
        }
    });
    {
        ReconnectingCrowd crowd{port, crowd_size};
        ASSERT_TRUE(crowd.connected());
        const auto began = Clock::now();
        std::atomic<bool> scans_done{false};
        const auto going_on = [&] { return since(began) < beside_the_crowd || !scans_done; };
        std::vector<std::thread> users;
        users.emplace_back([&] {
            for (int i = 0; i < fresh_requests; ++i) {
                std::this_thread::sleep_for(fresh_request_gap);  // the page's own pace
                const auto reply = request(port, HttpRequest{"GET", "/serial", {{"Authorization", bearer}}, {}});
                port_scans.count(reply && reply->status == 200, answer_text(reply), reply && reply->status >= 500);
            }
            scans_done = true;
        });
        users.emplace_back([&] {
            const auto body = damaged_cfg_body();
            while (going_on()) {
                const auto reply = request(port, HttpRequest{"POST", bus_of(open_bus) + "/units/00:01/cfg",
                                                             {{"Authorization", bearer}, {"Content-Type", "application/json"}},
                                                             body});
                uploads.count(reply && reply->status == 400 && reply->body.starts_with("\"Cfg parsing error"),
                              answer_text(reply), reply && reply->status >= 500);
            }
        });
        users.emplace_back([&] {
            std::vector<std::unique_ptr<zelk::sim::SimCentral>> buses;
            while (going_on()) {
                if (buses.size() < 10) {
                    // Each a new connection of the gateway's own.
                    buses.push_back(std::make_unique<zelk::sim::SimCentral>());
                    buses.back()->add_module(module_at(1));
                    const auto reply = request(port, read_param(*buses.back()));
                    buses_opened.count(answer_text(reply) == "200 {\"data\":4660}", answer_text(reply),
                                       reply && reply->status >= 500);
                }
                const auto reply = request(port, read_param(open_bus));
                reads_on_an_open_bus.count(answer_text(reply) == "200 {\"data\":4660}", answer_text(reply),
                                           reply && reply->status >= 500);
            }
        });
        users.emplace_back([&] {
            // A relative name counts from zelk-studio's folder.
            const std::string line = "cfg damaged.cfg --central --net 127.0.0.5\n";
            while (going_on()) {
                commands.send(line);
                const auto reply = commands.read_line();
                file_reads.count(reply == "stream did not contain valid UTF-8", reply.value_or("no answer"));
            }
        });
        for (auto& user : users) user.join();
        const auto report = crowd.stop();
        ASSERT_TRUE(report);
        std::printf("  at a limit of %d: the crowd came back %lld times (%lld reconnections failed) in %lld s\n", limit,
                    report->returned, report->refused, static_cast<long long>(since(began).count() / 1000));
        // Each return is a close to make room: the server was at its cap.
        EXPECT_GE(report->returned, crowd_size) << "the server was at its cap all along";
    }
    watching = false;
    watcher.join();
    std::printf("  the program held at most %zu descriptors of its %d\n", most_held.load(), limit);
    EXPECT_LT(most_held, static_cast<std::size_t>(limit)) << "some were free all along";
    struct Floor {
        Tally* tally;
        int floor;
    };
    for (const auto& [tally, floor] : {Floor{&port_scans, fresh_requests}, Floor{&uploads, 5}, Floor{&buses_opened, 10},
                                       Floor{&reads_on_an_open_bus, 10}, Floor{&file_reads, 10}}) {
        SCOPED_TRACE(tally->what);
        std::printf("  %s: %d of %d served\n", tally->what.c_str(), tally->served.load(), tally->tried.load());
        EXPECT_GE(tally->tried, floor);
        EXPECT_EQ(tally->served, tally->tried) << "the first that was not: " << tally->first_failure;
        EXPECT_EQ(tally->server_errors, 0);
    }
    EXPECT_EQ(answer_text(request(port, read_param(open_bus))), "200 {\"data\":4660}") << "answered after the crowd";

    commands.send("server stop\n");
    commands.close();
    const auto finished = studio.finish();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    EXPECT_EQ(count_of(finished.err, "Too many open files"), shortages_at_rest) << finished.err;
    for (const char* report : {"runtime error", "Sanitizer"}) {
        EXPECT_EQ(finished.err.find(report), std::string::npos) << finished.err;
    }
    const auto log = environment.log_text("full.log");
    for (const char* report : {"Too many open files", "Failed to accept"}) {
        EXPECT_EQ(log.find(report), std::string::npos) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, GatewayAtADescriptorLimit, ::testing::Values(190, 128),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace zelk_studio_test
