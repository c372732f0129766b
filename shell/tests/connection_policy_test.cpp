// The rules for local clients, held by the command server and the
// single-instance socket alike: a table of hostile clients against both.
#include "zelk_studio_lib/connection_policy.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/system/error_code.hpp>

#include "support/line_client.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/cli_server.hpp"
#include "zelk_studio_lib/single_instance.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zelk_studio_lib;
using connection_policy::Limits;
using zelk_studio_test::LineClient;
using zelk_studio_test::LogCapture;
using zelk_studio_test::TempDir;
using zelk_studio_test::UnixSocket;
using Kind = RemoteOutcome::Kind;

// Bigger than what the kernel buffers between the two ends of a loopback or
// Unix connection: a client that does not read it holds the write.
const std::string big_answer(16 * 1024 * 1024, 'b');

std::string without_line_end(std::string line) {
    if (line.ends_with('\n')) {
        line.pop_back();
    }
    return line;
}

Limits short_limits() {
    Limits limits;
    limits.accept_retry_pause = 50ms;
    limits.max_connections = 4;
    limits.greeting_deadline = 400ms;
    limits.unfinished_line_deadline = 400ms;
    limits.write_deadline = 400ms;
    return limits;
}

// One of the two sockets, with a command handler that answers "window list"
// with "[]" and "big" with big_answer.
class Target {
public:
    virtual ~Target() = default;
    virtual const char* name() const = 0;
    virtual std::unique_ptr<LineClient> connect() = 0;
    // What a client sends before its first line ("" when the protocol has no greeting).
    virtual std::string greeting() const = 0;
    virtual std::string request() const = 0;
    virtual std::string answer() const = 0;
    virtual std::string big_request() const = 0;
    virtual std::string refusal() const = 0;
    // A connection that was answered stays open for more lines.
    virtual bool keeps_connections() const = 0;
    // Log records of the three deadlines.
    virtual std::string silent_record() const = 0;
    virtual std::string unfinished_record() const = 0;
    virtual std::string overdue_record() const = 0;
    virtual std::string accept_failed_record() const = 0;

protected:
    static void handle(const std::vector<std::string>& args, const std::function<void(RemoteOutcome)>& done) {
        const std::vector<std::string> words(args.begin() + 1, args.end());
        if (words == std::vector<std::string>{"window", "list"}) {
            done({Kind::succeeded, "[]"});
        } else if (words == std::vector<std::string>{"big"}) {
            done({Kind::succeeded, big_answer});
        } else {
            done({Kind::rejected, "unknown"});
        }
    }
};

class CommandServer : public Target {
public:
    explicit CommandServer(const Limits& limits)
        : limits_(limits),
          server_(cli_server::Hooks{[](std::vector<std::string> args, std::optional<std::filesystem::path>,
                                       std::function<void(RemoteOutcome)> done, std::function<bool()>) { Target::handle(args, done); },
                                    {}, {}},
                  cli_server::Options{std::string{cli_server::default_greeting}, 60s, limits}) {
        server_.start();
        address_ = server_.address().value_or("127.0.0.1:1");
    }
    const char* name() const override { return "command server"; }
    std::unique_ptr<LineClient> connect() override { return std::make_unique<LineClient>(address_); }
    std::string greeting() const override { return std::string{cli_server::default_greeting}; }
    std::string request() const override { return "window list\n"; }
    std::string answer() const override { return "[]"; }
    std::string big_request() const override { return "big\n"; }
    std::string refusal() const override {
        return without_line_end(
            cli_server::response_line(connection_policy::too_many_connections_message(limits_.max_connections)));
    }
    bool keeps_connections() const override { return true; }
    std::string silent_record() const override { return "sent no greeting within 400 ms"; }
    std::string unfinished_record() const override { return "left a line unfinished for 400 ms"; }
    std::string overdue_record() const override { return "did not take its reply within 400 ms"; }
    std::string accept_failed_record() const override { return "Failed to accept new listener"; }
    bool running() const { return server_.running(); }

private:
    Limits limits_;
    cli_server::Server server_;
    std::string address_;
};

class SingleInstanceSocket : public Target {
public:
    explicit SingleInstanceSocket(const Limits& limits) : limits_(limits), path_(dir_.path() / "zelk_studio.sock") {
        single_instance::Hooks hooks{[](std::vector<std::string> args, std::optional<std::filesystem::path>,
                                        std::function<void(RemoteOutcome)> done, std::function<bool()>) { Target::handle(args, done); },
                                     {}};
        auto first = single_instance::setup(path_, single_instance::Request{{"zelk-studio"}, "/"}, std::move(hooks),
                                            stdout, stderr, limits);
        EXPECT_TRUE(first && std::holds_alternative<std::unique_ptr<single_instance::Listener>>(*first));
        if (first) {
            listener_ = std::move(std::get<std::unique_ptr<single_instance::Listener>>(*first));
        }
    }
    const char* name() const override { return "single-instance socket"; }
    std::unique_ptr<LineClient> connect() override { return std::make_unique<LineClient>(UnixSocket{path_}); }
    std::string greeting() const override { return ""; }
    std::string request() const override {
        return single_instance::request_line({{"zelk-studio", "window", "list"}, "/"});
    }
    std::string answer() const override { return without_line_end(single_instance::response_line({true, "[]"})); }
    std::string big_request() const override { return single_instance::request_line({{"zelk-studio", "big"}, "/"}); }
    std::string refusal() const override {
        return without_line_end(single_instance::response_line(
            {false, connection_policy::too_many_connections_message(limits_.max_connections)}));
    }
    bool keeps_connections() const override { return false; }
    std::string silent_record() const override { return "sent no request within 400 ms"; }
    std::string unfinished_record() const override { return "left its request unfinished for 400 ms"; }
    std::string overdue_record() const override { return "did not take its answer within 400 ms"; }
    std::string accept_failed_record() const override {
        return "Failed to accept local socket connection: Too many open files";
    }
    const std::filesystem::path& path() const { return path_; }

private:
    Limits limits_;
    TempDir dir_;
    std::filesystem::path path_;
    std::unique_ptr<single_instance::Listener> listener_;
};

std::vector<std::function<std::unique_ptr<Target>()>> both_sockets() {
    return {
        [] { return std::make_unique<CommandServer>(short_limits()); },
        [] { return std::make_unique<SingleInstanceSocket>(short_limits()); },
    };
}

bool contains(const LogCapture& log, const std::string& part) {
    return log.contains_match(spdlog::level::warn,
                              [&](const std::string& message) { return message.find(part) != std::string::npos; });
}

// A client that greets, asks and reads its answer; retried while the
// listener is full, for up to a minute. The answer, or what came last.
std::optional<std::string> well_behaved(Target& target, bool& refused) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<std::string> line;
    while (std::chrono::steady_clock::now() < deadline) {
        auto client = target.connect();
        client->send(target.greeting() + target.request());
        // An answer may take seconds on a busy machine: only a refusal, or a
        // close without a word, sends the client round again.
        line = client->read_line();
        // Closed without a word: the listener was too busy refusing others to say why.
        if (line && *line != target.refusal()) {
            return line;
        }
        refused = true;
    }
    return line;
}

TEST(ConnectionPolicy, HostileClientsHoldNeitherSocketAndAGreetedIdleClientStays) {
    struct Row {
        const char* name;
        int clients;
        // What each hostile client sends, given the target.
        std::string (*sends)(const Target& target);
        // The record that the server closed them for (empty: refused at the cap).
        std::string (*record)(const Target& target);
        bool reads = true;
    } rows[] = {
        {"silent before the greeting", 2, [](const Target&) { return std::string{}; },
         [](const Target& t) { return t.silent_record(); }},
        {"half a line, then silence", 2,
         [](const Target& t) { return t.greeting() + t.request().substr(0, 6); },
         [](const Target& t) { return t.unfinished_record(); }},
        {"a flood of connections", 40, [](const Target&) { return std::string{}; },
         [](const Target& t) { return t.silent_record(); }},
        {"never reads its reply", 2, [](const Target& t) { return t.greeting() + t.big_request(); },
         [](const Target& t) { return t.overdue_record(); }, false},
    };
    for (const auto& make : both_sockets()) {
        for (const auto& row : rows) {
            LogCapture log;
            auto target = make();
            SCOPED_TRACE(std::string{target->name()} + ": " + row.name);
            // The companion app's connection: greeted, answered, then idle.
            std::unique_ptr<LineClient> idle;
            if (target->keeps_connections()) {
                idle = target->connect();
                idle->send(target->greeting() + target->request());
                ASSERT_EQ(idle->read_line(), target->answer());
            }

            std::vector<std::unique_ptr<LineClient>> hostile;
            for (int i = 0; i < row.clients; ++i) {
                hostile.push_back(target->connect());
                ASSERT_TRUE(hostile.back()->connected());
                hostile.back()->send(row.sends(*target));
            }
            bool refused = false;
            EXPECT_EQ(well_behaved(*target, refused), target->answer());

            // Each hostile client goes, for its own reason; those beyond the
            // cap are told why.
            const std::string record = row.record(*target);
            EXPECT_TRUE(log.wait_for_match(
                spdlog::level::warn, [&](const std::string& message) { return message.find(record) != std::string::npos; },
                10s))
                << record;
            if (!row.reads) {
                // Reading now would take the replies: first every one of them is overdue.
                const auto overdue = [&] {
                    int count = 0;
                    for (const auto& r : log.records()) {
                        count += r.message.find(record) != std::string::npos;
                    }
                    return count;
                };
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (overdue() < row.clients && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(5ms);
                }
                EXPECT_EQ(overdue(), row.clients);
            }
            int told = 0;
            for (auto& client : hostile) {
                EXPECT_TRUE(client->closed_by_server(10s)) << client->unread.size();
                if (row.reads) {
                    told += client->unread == target->refusal() + "\n";
                }
            }
            if (row.clients > static_cast<int>(short_limits().max_connections)) {
                EXPECT_GT(told, 0);
                // One record while the listener stays full, not one per
                // connection. A slow machine may let the silent ones go
                // mid-flood, so that it is full a second time.
                int refusal_records = 0;
                for (const auto& r : log.records()) {
                    refusal_records += r.message.find("connections are open already") != std::string::npos;
                }
                EXPECT_GE(refusal_records, 1);
                EXPECT_LT(refusal_records, told);
            } else {
                EXPECT_EQ(told, 0);
                EXPECT_FALSE(refused);
                EXPECT_FALSE(contains(log, "connections are open already"));
            }
            if (idle) {
                // Idle past every deadline, and still served.
                idle->send(target->request());
                EXPECT_EQ(idle->read_line(), target->answer());
            }
        }
    }
}

TEST(ConnectionPolicy, ALineThatTricklesInIsHeldToItsDeadlineFromItsFirstByte) {
    for (const auto& make : both_sockets()) {
        LogCapture log;
        auto target = make();
        SCOPED_TRACE(target->name());
        auto client = target->connect();
        client->send(target->greeting());
        // A byte now and then keeps no line open for ever.
        const std::string request = target->request();
        const auto started = std::chrono::steady_clock::now();
        bool closed = false;
        for (std::size_t i = 0; i + 1 < request.size() && !closed; ++i) {
            client->send(request.substr(i, 1));
            closed = client->closed_by_server(100ms);
        }
        EXPECT_TRUE(closed || client->closed_by_server(10s));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        EXPECT_TRUE(log.wait_for_match(spdlog::level::warn, [&](const std::string& message) {
            return message.find(target->unfinished_record()) != std::string::npos;
        }));
    }
}

// The number the next descriptor of this process gets.
int lowest_free_descriptor() {
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(probe);
    return probe;
}

TEST(ConnectionPolicy, AcceptsThatKeepFailingPauseAndAreLoggedOnce) {
    for (const auto& make : both_sockets()) {
        LogCapture log;
        auto target = make();
        SCOPED_TRACE(target->name());
        // Without descriptors the sanitizer cannot check a type that it meets
        // for the first time (it makes a pipe for that): the listener is up,
        // and the paths a failed accept takes are walked, before they run out.
        // Two exchanges: the second answer comes only after the first one's
        // write has been completed on the listener's side.
        // (The command server's connection stays, so that the server does.)
        std::unique_ptr<LineClient> first;
        for (int round = 0; round < 2; ++round) {
            if (!first || !target->keeps_connections()) {
                first = target->connect();
                first->send(target->greeting());
            }
            first->send(target->request());
            ASSERT_EQ(first->read_line(), target->answer());
        }
        // The listener's side of a connection that it ends is gone before
        // the descriptors are counted.
        if (!target->keeps_connections()) {
            ASSERT_TRUE(first->closed_by_server());
        }
        (void)boost::system::error_code(EMFILE, boost::system::system_category()).message();
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        // Room for the client's socket, none for the listener's side of it.
        rlimit tight = before;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor()) + 1;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        auto starved = target->connect();
        const bool failed = log.wait_for(spdlog::level::err, target->accept_failed_record());
        // Some ten pauses long, every retry fails again.
        std::this_thread::sleep_for(10 * short_limits().accept_retry_pause);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
        ASSERT_TRUE(failed);
        ASSERT_TRUE(starved->connected());

        // Accepted on a later try once descriptors are there again.
        starved->send(target->greeting() + target->request());
        EXPECT_EQ(starved->read_line(), target->answer());
        int failure_records = 0;
        for (const auto& r : log.records()) {
            failure_records += r.message == target->accept_failed_record();
        }
        EXPECT_EQ(failure_records, 1);
        EXPECT_TRUE(log.contains_match(spdlog::level::info, [](const std::string& message) {
            return message.find("accepts connections again after ") != std::string::npos &&
                   message.ends_with(" failed accepts");
        }));
    }
}

TEST(ConnectionPolicy, ASecondStartRefusedAtTheCapPrintsWhy) {
    Limits limits = short_limits();
    // The connections that fill it stay until the second start has been refused.
    limits.greeting_deadline = 60s;
    SingleInstanceSocket first(limits);
    std::vector<std::unique_ptr<LineClient>> holding;
    for (std::size_t i = 0; i < short_limits().max_connections; ++i) {
        holding.push_back(first.connect());
    }
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    auto second = single_instance::setup(first.path(), {{"zelk-studio", "window", "list"}, "/"}, {}, out, err);
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(std::holds_alternative<single_instance::HandedOver>(*second));
    EXPECT_EQ(std::get<single_instance::HandedOver>(*second).exit_code, 1);
    std::rewind(err);
    char text[256] = {};
    const auto got = std::fread(text, 1, sizeof text - 1, err);
    EXPECT_EQ(std::string(text, got), connection_policy::too_many_connections_message(4) + "\n");
    std::fclose(out);
    std::fclose(err);
}

}  // namespace
