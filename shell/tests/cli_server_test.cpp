#include "zelk_studio_lib/cli_server.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "support/device_forms.hpp"
#include "support/dff_writer.hpp"
#include "support/latency.hpp"
#include "support/line_client.hpp"
#include "zelk_studio_lib/log.hpp"
#include "support/log_capture.hpp"
#include "support/studio_process.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zelk_studio_lib;
using namespace zelk_studio_lib::cli_server;
using zelk_studio_test::LineClient;
using zelk_studio_test::LogCapture;
using zelk_studio_test::read_start_reply;
using zelk_studio_test::StudioEnvironment;
using zelk_studio_test::StudioProcess;
using Kind = RemoteOutcome::Kind;

const std::string greeting{default_greeting};
const std::string help_text = "Usage: zelk-studio [OPTIONS] [FILE] [COMMAND]\n\nOptions:\r\n  -h, --help";

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A command server whose command handler is a fake that answers by the words.
struct Harness {
    explicit Harness(std::chrono::milliseconds first_connection = 3s) : Harness(Options{greeting, first_connection}) {}
    explicit Harness(Options options)
        : server(Hooks{[this](std::vector<std::string> args, std::optional<std::filesystem::path> cwd,
                              std::function<void(RemoteOutcome)> done,
                              std::function<bool()>) { run(std::move(args), cwd, std::move(done)); },
                       [this] { ++after_command; }, [this] { ++after_loop; }},
                 std::move(options)) {}

    void run(std::vector<std::string> args, std::optional<std::filesystem::path> cwd,
             std::function<void(RemoteOutcome)> done) {
        {
            std::lock_guard lock(mutex);
            seen.push_back(args);
            cwd_given = cwd.has_value();
        }
        std::string words;
        for (std::size_t i = 1; i < args.size(); ++i) {
            words += (i == 1 ? "" : " ") + args[i];
        }
        if (words == "window list") {
            done({Kind::succeeded, "[]"});
        } else if (words == "--help") {
            done({Kind::rejected, help_text});
        } else if (words == "window close 3" || words == "server stop") {
            done({Kind::succeeded, std::nullopt});
        } else if (words == "cfg missing.cfg --central --net 127.0.0.5") {
            done({Kind::failed, "No such file or directory (os error 2)"});
        } else if (words == "abandon") {
            // Dropping `done` is what an internal error in the handler looks like.
        } else if (words == "slow") {
            std::thread([done] {
                std::this_thread::sleep_for(100ms);
                done({Kind::succeeded, "slow answer"});
            }).detach();
        } else {
            done({Kind::succeeded, "label"});
        }
    }

    std::string address() {
        server.start();
        auto bound = server.address();
        EXPECT_TRUE(bound);
        return bound.value_or("127.0.0.1:1");
    }

    std::vector<std::vector<std::string>> runs() {
        std::lock_guard lock(mutex);
        return seen;
    }

    LogCapture log;
    std::mutex mutex;
    std::vector<std::vector<std::string>> seen;
    bool cwd_given = false;
    std::atomic<int> after_command{0};
    std::atomic<int> after_loop{0};
    Server server;
};

TEST(CliServerSplitArgs, SplitsAtWhiteSpaceAndQuotes) {
    using Args = std::vector<std::string>;
    struct Case {
        std::string_view line;
        Args args;
    } cases[] = {
        {"window list", {"window", "list"}},
        {"  \t window \t list  ", {"window", "list"}},
        {R"(dff "C:\My Forms\unit 1.dff" --zelk-addr 01:02 --net "127.0.0.5:1024")",
         {"dff", R"(C:\My Forms\unit 1.dff)", "--zelk-addr", "01:02", "--net", "127.0.0.5:1024"}},
        {R"("a"b)", {"a", "b"}},
        {R"("")", {""}},
        {R"(x "" y)", {"x", "", "y"}},
        {"\"two\ttabs\n\"", {"two\ttabs\n"}},
        // Unicode white space separates too: U+00A0, U+2003, U+3000.
        {"a\xC2\xA0" "b\xE2\x80\x83" "c\xE3\x80\x80" "d", {"a", "b", "c", "d"}},
        {"\xC3\xA5ngstr\xC3\xB6m", {"\xC3\xA5ngstr\xC3\xB6m"}},
        {"", {}},
        {" \t\x0B\x0C", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto split = split_args(c.line);
        ASSERT_TRUE(split);
        EXPECT_EQ(*split, c.args);
    }
}

TEST(CliServerSplitArgs, MisplacedOrMissingQuoteFailsWithAWarning) {
    struct Case {
        std::string_view line;
        std::string warning;
    } cases[] = {
        {R"(dff C:\My" Forms\unit.dff")", "Got \" during parsing of argument"},
        {R"(dff "C:\unit.dff)", "Missing end quote in argument"},
        {R"(a")", "Got \" during parsing of argument"},
        {R"(")", "Missing end quote in argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        EXPECT_FALSE(split_args(c.line));
        EXPECT_TRUE(log.contains(spdlog::level::warn, c.warning));
    }
}

TEST(CliServerProtocol, ReplyLinesCarryLineFeedsAsSymbols) {
    EXPECT_EQ(response_line("a\nb\r\nc"), "a\xE2\x90\x8A" "b\r\xE2\x90\x8A" "c\n");
    EXPECT_EQ(response_line(""), "\n");
}

TEST(CliServerProtocol, GreetingComesFromTheEnvironment) {
    struct Case {
        const char* value;
        std::optional<std::string> greeting;
    } cases[] = {
        {nullptr, "zelk-studio-cli/1"},
        {"other-greeting-17", "other-greeting-17"},
        {"sixteen-chars-16", std::nullopt},
        {"eighteen-chars--18", std::nullopt},
        {"", std::nullopt},
        {"gr\xC3\xBC\xC3\x9F" "e-13-chars", std::nullopt},  // 17 bytes, not ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        auto greeting = greeting_from(c.value);
        if (c.greeting) {
            ASSERT_TRUE(greeting) << greeting.error();
            EXPECT_EQ(*greeting, *c.greeting);
        } else {
            ASSERT_FALSE(greeting);
            EXPECT_NE(greeting.error().find("ZELK_CLI_GREETING"), std::string::npos) << greeting.error();
        }
    }
}

TEST(CliServer, GreetingAndLineEndThenWindowListGivesOneLine) {
    Harness harness;
    LineClient client(harness.address());
    ASSERT_TRUE(client.connected());
    client.send(greeting + "\n");
    client.send("window list\n");
    EXPECT_EQ(client.read_line(), "[]");
    EXPECT_TRUE(client.silent_for(150ms));
    EXPECT_EQ(harness.runs(), (std::vector<std::vector<std::string>>{{"zelk-studio", "window", "list"}}));
    EXPECT_FALSE(harness.cwd_given);
}

TEST(CliServer, EachKindOfLineGetsItsReplyInOrder) {
    // After every line, "window list" proves that a line without reply sent
    // nothing and that replies keep their order.
    struct Case {
        std::string line;
        std::optional<std::string> reply;
    } cases[] = {
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"dff \"broken", std::nullopt},
        {"dff C:\\a\"b\"", std::nullopt},
        {"--help", response_line(help_text).substr(0, response_line(help_text).size() - 1)},
        {"cfg missing.cfg --central --net 127.0.0.5", "No such file or directory (os error 2)"},
        {"window close 3", std::nullopt},
        {"modbus-helper\r", "label"},
        {"slow", "slow answer"},
    };
    Harness harness;
    LineClient client(harness.address());
    client.send(greeting);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        client.send(c.line + "\nwindow list\n");
        if (c.reply) {
            EXPECT_EQ(client.read_line(), *c.reply);
        }
        EXPECT_EQ(client.read_line(), "[]");
    }
    EXPECT_TRUE(client.silent_for(100ms));
    // The exit rule runs after successful commands only: window close,
    // modbus-helper, slow and the nine window lists.
    EXPECT_EQ(harness.after_command, 12);
    EXPECT_TRUE(harness.log.contains(spdlog::level::warn,
                                     "Got error when handling command: No such file or directory (os error 2)"));
    EXPECT_TRUE(harness.log.contains(spdlog::level::trace, "CommandResult { output: Some(\"label\") }"));
    EXPECT_TRUE(harness.log.contains(spdlog::level::trace, "CommandResult { output: None }"));
}

TEST(CliServer, LinesArriveSplitAndLogged) {
    Harness harness;
    LineClient client(harness.address());
    client.send(greeting + R"(dff "C:\My Forms\unit 1.dff" --zelk-addr 01:02 --net "127.0.0.5:1024")" "\n");
    ASSERT_EQ(client.read_line(), "label");
    EXPECT_EQ(harness.runs().at(0),
              (std::vector<std::string>{"zelk-studio", "dff", R"(C:\My Forms\unit 1.dff)", "--zelk-addr", "01:02",
                                        "--net", "127.0.0.5:1024"}));
    bool got_args = false;
    bool split = false;
    for (const auto& record : harness.log.records()) {
        EXPECT_EQ(record.target, target_name);
        got_args |= record.message.ends_with(R"(: "dff \"C:\\My Forms\\unit 1.dff\" --zelk-addr 01:02 --net \"127.0.0.5:1024\"")");
        split |= record.message.ends_with(R"( into: ["dff", "C:\\My Forms\\unit 1.dff", "--zelk-addr", "01:02", "--net", "127.0.0.5:1024"])");
    }
    EXPECT_TRUE(got_args);
    EXPECT_TRUE(split);
}

TEST(CliServer, LastLineWithoutLineEndIsAnsweredAfterTheClientEndsSending) {
    Harness harness;
    LineClient client(harness.address());
    client.send(greeting + "window list");
    client.shutdown_sending();
    EXPECT_EQ(client.read_line(), "[]");
    EXPECT_TRUE(client.closed_by_server());
    EXPECT_TRUE(eventually([&] { return !harness.server.running(); }));
}

TEST(CliServer, BadConnectionsAreClosedWithoutReplyAndStillEndTheServer) {
    struct Case {
        const char* name;
        std::string bytes;
        spdlog::level::level_enum level;
        std::string message;
    } cases[] = {
        {"changed greeting byte", "zelk-studio-cli/2window list\n", spdlog::level::warn,
         "CLI server client {} failed to authenticate"},
        {"short greeting", greeting.substr(0, 16), spdlog::level::err, "CLI server failed to read greeting from {}"},
        {"invalid UTF-8", greeting + "window \xFF\n", spdlog::level::err,
         "CLI server failed to read from socket to {}. Error: stream did not contain valid UTF-8"},
        // The mended fault: a connection abandoned by an internal error still counts down.
        {"abandoned command", greeting + "abandon\nwindow list\n", spdlog::level::info,
         "CLI server shutting down (last connection closed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        LineClient client(harness.address());
        client.send(c.bytes);
        if (c.bytes.size() < greeting_length) {
            client.shutdown_sending();
        }
        EXPECT_TRUE(client.closed_by_server());
        EXPECT_EQ(client.unread, "");

        // "{}" stands for the peer's address.
        const auto hole = c.message.find("{}");
        const std::string head = hole == std::string::npos ? c.message : c.message.substr(0, hole) + "127.0.0.1:";
        const std::string tail = hole == std::string::npos ? "" : c.message.substr(hole + 2);
        EXPECT_TRUE(harness.log.wait_for_match(c.level, [&](const std::string& message) {
            return message.starts_with(head) && message.ends_with(tail);
        })) << c.message;
        EXPECT_TRUE(harness.log.wait_for(spdlog::level::info, "CLI server shutting down (last connection closed)"));
        EXPECT_TRUE(eventually([&] { return harness.after_loop == 1; }));
        EXPECT_FALSE(harness.server.running());
        EXPECT_FALSE(harness.server.address());
    }
}

TEST(CliServer, StopsWhenNobodyConnectsInTime) {
    Harness harness(150ms);
    harness.server.start();
    EXPECT_TRUE(harness.server.running());
    EXPECT_TRUE(harness.log.wait_for(spdlog::level::info, "CLI server shutting down (no connections within timeout)"));
    EXPECT_TRUE(eventually([&] { return harness.after_loop == 1 && !harness.server.running(); }));

    // A later start is a new server that waits for its own first connection.
    harness.server.start();
    EXPECT_TRUE(harness.server.running());
    LineClient client(*harness.server.address());
    client.send(greeting + "window list\n");
    EXPECT_EQ(client.read_line(), "[]");
}

TEST(CliServer, RunsUntilItsLastConnectionCloses) {
    Harness harness(150ms);
    const std::string address = harness.address();
    LineClient first(address);
    LineClient second(address);
    first.send(greeting + "window list\n");
    second.send(greeting + "window list\n");
    ASSERT_EQ(first.read_line(), "[]");
    ASSERT_EQ(second.read_line(), "[]");

    first.close();
    // Past the first-connection limit too: the timer no longer counts.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(harness.server.running());
    second.send("window list\n");
    EXPECT_EQ(second.read_line(), "[]");

    second.close();
    EXPECT_TRUE(eventually([&] { return harness.after_loop == 1 && !harness.server.running(); }));
}

TEST(CliServer, StopClosesTheListenerButServesOpenConnections) {
    Harness harness;
    const std::string address = harness.address();
    harness.server.start();
    EXPECT_EQ(harness.server.address(), address);

    LineClient client(address);
    client.send(greeting + "window list\n");
    ASSERT_EQ(client.read_line(), "[]");

    harness.server.stop();
    EXPECT_FALSE(harness.server.running());
    EXPECT_FALSE(harness.server.address());
    EXPECT_TRUE(eventually([&] { return !LineClient(address).connected(); }));

    client.send("server stop\nwindow list\n");
    EXPECT_EQ(client.read_line(), "[]");
    client.close();
    std::this_thread::sleep_for(100ms);
    // A stopped server makes no exit check of its own.
    EXPECT_EQ(harness.after_loop, 0);

    harness.server.start();
    ASSERT_TRUE(harness.server.address());
    EXPECT_NE(*harness.server.address(), address);
}

// Sends `bytes` again and again until the server stops taking them; answers
// how much it took.
std::size_t stream_until_refused(LineClient& client, std::string_view bytes, std::size_t limit) {
    std::size_t sent = 0;
    while (sent < limit) {
        const std::size_t before = client.sent();
        client.send(bytes);
        sent += client.sent() - before;
        if (client.sent() - before < bytes.size()) {
            break;
        }
    }
    return sent;
}

TEST(CliServerLimits, ALineBeyondTheLimitIsRefusedAndOnlyItsStartLogged) {
    const std::string long_reply = line_too_long_message();
    EXPECT_NE(long_reply.find("65536"), std::string::npos) << long_reply;
    struct Case {
        const char* name;
        std::string line;  // sent after the greeting
        bool refused;
    } cases[] = {
        {"the longest line", std::string(max_line_length, 'w') + "\r\n", false},
        {"one byte more", std::string(max_line_length + 1, 'w') + "\n", true},
        {"no line end at all", std::string(max_line_length + 10, 'w'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        LineClient client(harness.address());
        client.send(greeting + c.line);
        if (!c.refused) {
            EXPECT_EQ(client.read_line(), "label");
            continue;
        }
        EXPECT_EQ(client.read_line(), long_reply);
        EXPECT_TRUE(client.closed_by_server());
        EXPECT_TRUE(harness.runs().empty());
        // The record names the client and holds only the line's start.
        EXPECT_TRUE(harness.log.wait_for_match(spdlog::level::warn, [](const std::string& message) {
            return message.find("longer than 65536 bytes") != std::string::npos && message.size() < 400 &&
                   message.find("127.0.0.1:") != std::string::npos;
        }));
        for (const auto& record : harness.log.records()) {
            EXPECT_LT(record.message.size(), 1000u) << record.message.substr(0, 80);
        }
    }
}

TEST(CliServerLimits, AnEndlessLineEndsItsConnectionOnly) {
    Harness harness;
    const std::string address = harness.address();
    LineClient steady(address);
    steady.send(greeting + "window list\n");
    ASSERT_EQ(steady.read_line(), "[]");

    LineClient endless(address);
    endless.send(greeting);
    const std::string chunk(64 * 1024, 'x');
    const std::size_t taken = stream_until_refused(endless, chunk, 256 * 1024 * 1024);
    // Refused long before the quarter gigabyte it tried to send.
    EXPECT_LT(taken, 32u * 1024 * 1024);
    EXPECT_EQ(endless.read_line(), line_too_long_message());

    steady.send("window list\n");
    EXPECT_EQ(steady.read_line(), "[]");
    EXPECT_TRUE(harness.server.running());
}

TEST(CliServerLimits, SilentClientsAreClosedAfterTheGreetingDeadlineAndExtraOnesAtOnce) {
    Options options{greeting, 3s};
    options.limits.greeting_deadline = 300ms;
    options.limits.max_connections = 4;
    Harness harness(options);
    const std::string address = harness.address();
    LineClient steady(address);
    steady.send(greeting + "window list\n");
    ASSERT_EQ(steady.read_line(), "[]");

    std::vector<std::unique_ptr<LineClient>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<LineClient>(address));
    }
    // The fifth connection is one too many: closed at once, and said so.
    LineClient extra(address);
    EXPECT_TRUE(extra.closed_by_server(1s));
    EXPECT_TRUE(harness.log.wait_for_match(spdlog::level::warn, [](const std::string& message) {
        return message.find("connections are open already") != std::string::npos;
    }));
    steady.send("window list\n");
    EXPECT_EQ(steady.read_line(), "[]");

    // The silent ones go once their greeting is overdue; the server stays for
    // the one that greeted, and takes new clients again.
    for (auto& client : silent) {
        EXPECT_TRUE(client->closed_by_server(5s));
    }
    EXPECT_TRUE(harness.log.wait_for_match(spdlog::level::warn, [](const std::string& message) {
        return message.ends_with("sent no greeting within 300 ms");
    }));
    EXPECT_TRUE(harness.server.running());
    LineClient later(address);
    later.send(greeting + "window list\n");
    EXPECT_EQ(later.read_line(), "[]");
    steady.send("window list\n");
    EXPECT_EQ(steady.read_line(), "[]");
}

// The number the next descriptor of this process gets.
int lowest_free_descriptor() {
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(probe);
    return probe;
}

TEST(CliServerLimits, AFailedAcceptPausesAndTheServerGoesOn) {
    Harness harness;
    const std::string address = harness.address();
    LineClient steady(address);
    // Without descriptors the sanitizer cannot check a type that it meets for
    // the first time: the paths of an exchange are walked first, the second
    // answer coming only after the first one's write has been completed.
    steady.send(greeting + "window list\n");
    ASSERT_EQ(steady.read_line(), "[]");
    steady.send("window list\n");
    ASSERT_EQ(steady.read_line(), "[]");

    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // Room for the client's socket, none for the server's side of it.
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor()) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    LineClient starved(address);
    const bool failed = harness.log.wait_for(spdlog::level::err, "Failed to accept new listener");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_TRUE(failed);
    ASSERT_TRUE(starved.connected());

    // Accepted on a later try once descriptors are there again.
    starved.send(greeting + "window list\n");
    EXPECT_EQ(starved.read_line(), "[]");
    EXPECT_TRUE(harness.server.running());
    EXPECT_EQ(harness.after_loop, 0);
    steady.send("window list\n");
    EXPECT_EQ(steady.read_line(), "[]");
}

// ---- The program, driven as another program drives it ----

TEST(CliServerProgram, AnotherProgramDrivesItUntilItsLastConnectionCloses) {
    StudioEnvironment environment;
    std::ofstream(environment.folder() / "bad.cfg", std::ios::binary) << "P0000 \xff";
    StudioProcess studio(environment, {"server", "start"});
    const std::string address = read_start_reply(studio).cli_server;
    ASSERT_TRUE(address.starts_with("127.0.0.1:")) << address;

    LineClient client(address);
    ASSERT_TRUE(client.connected());
    client.send(greeting + "\nwindow list\n--help\n");
    EXPECT_EQ(client.read_line(), "[]");
    const auto help = client.read_line();
    ASSERT_TRUE(help);
    EXPECT_NE(help->find("Usage: zelk-studio"), std::string::npos) << *help;
    EXPECT_NE(help->find("\xE2\x90\x8A"), std::string::npos);
    // A relative name counts from zelk-studio's folder, not from the client's.
    client.send("cfg bad.cfg --central --net 127.0.0.5\n");
    EXPECT_EQ(client.read_line(), "stream did not contain valid UTF-8");

    LineClient stranger(address);
    stranger.send("zelk-studio-cli/2window list\n");
    EXPECT_TRUE(stranger.closed_by_server());
    EXPECT_EQ(stranger.unread, "");

    client.close();
    const auto finished = studio.finish();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    const std::string full = environment.log_text("full.log");
    EXPECT_NE(full.find("[zelk_studio_lib::cli_server][INFO] Starting CLI server on: " + address + "\n"),
              std::string::npos)
        << full;
    EXPECT_NE(full.find("[zelk_studio_lib::cli_server][WARN] CLI server client 127.0.0.1:"), std::string::npos);
    EXPECT_NE(full.find("[INFO] CLI server shutting down (last connection closed)\n"), std::string::npos);
}

// The path check of a line is the file reader's: a FIFO or a device is
// refused for what it is, at once, and the server goes on.
TEST(CliServerProgram, FifosAndDevicesOnALineAreNotRegularFiles) {
    StudioEnvironment environment;
    const auto folder = environment.folder();
    ASSERT_EQ(::mkfifo((folder / "fifo.scp").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/null", folder / "null.dff");
    std::filesystem::create_symlink("/dev/zero", folder / "zero.cfg");
    StudioProcess studio(environment, {"server", "start"});
    const std::string address = read_start_reply(studio).cli_server;
    LineClient client(address);
    ASSERT_TRUE(client.connected());
    client.send(greeting);
    struct Case {
        std::string line;
        std::string file;
    } cases[] = {
        {"fifo.scp", "fifo.scp"},
        {"smoke-configurator fifo.scp", "fifo.scp"},
        {"dff null.dff --zelk-addr 0:1 --net 127.0.0.5", "null.dff"},
        {"cfg " + (folder / "zero.cfg").string() + " --central --net 127.0.0.5", "zero.cfg"},
    };
    // An open of a FIFO without a writer never returns: any reply within the
    // limit shows the path was judged without opening it.
    constexpr auto reply_limit = LineClient::reply_limit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        client.send(c.line + "\nwindow list\n");
        const auto reply = client.read_line(reply_limit);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->starts_with("error: Not a regular file: \"" + (folder / c.file).string() + "\""))
            << *reply;
        EXPECT_EQ(client.read_line(reply_limit), "[]");
    }
    client.close();
    const auto finished = studio.finish();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
}

TEST(CliServerProgram, EndsWhenNobodyConnectsWithinFiveSeconds) {
    StudioEnvironment environment;
    StudioProcess studio(environment, {"server", "start"});
    read_start_reply(studio);
    const auto started = std::chrono::steady_clock::now();
    const auto finished = studio.finish(20s);
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    EXPECT_GT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_NE(environment.log_text("full.log")
                  .find("[INFO] CLI server shutting down (no connections within timeout)\n"),
              std::string::npos);
}

TEST(CliServerProgram, GreetingSettingIsSharedWithTheClient) {
    const std::string shared_key = "smoke-manager-key";
    ASSERT_EQ(shared_key.size(), greeting_length);
    StudioEnvironment environment;
    StudioProcess studio(environment, {"server", "start"}, shared_key);
    const std::string address = read_start_reply(studio).cli_server;

    // The right client connects first: a refused one that is the only
    // connection would end the server.
    LineClient with_key(address);
    with_key.send(shared_key + "window list\n");
    EXPECT_EQ(with_key.read_line(), "[]");

    LineClient with_default(address);
    with_default.send(greeting + "window list\n");
    EXPECT_TRUE(with_default.closed_by_server());
    EXPECT_EQ(with_default.unread, "");

    with_key.send("server stop\n");
    // server stop has no answer and ends a process without windows.
    const auto finished = studio.finish();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    EXPECT_TRUE(with_key.closed_by_server());
    EXPECT_EQ(with_key.unread, "");

    StudioProcess refused(StudioEnvironment{}, {"server", "start"}, "too-short");
    const auto refusal = refused.finish();
    EXPECT_EQ(refusal.exit_code, 1);
    EXPECT_EQ(refusal.out, "");
    EXPECT_NE(refusal.err.find("ZELK_CLI_GREETING"), std::string::npos) << refusal.err;
}

// A client that greets and asks, retried while the server is full, for up
// to a minute: the answer, or what came last.
std::optional<std::string> answered_within_a_minute(const std::string& address, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string refusal = response_line(connection_policy::too_many_connections_message(connection_policy::max_connections));
    refusal.pop_back();
    std::optional<std::string> reply;
    while (std::chrono::steady_clock::now() < deadline) {
        LineClient client(address);
        client.send(greeting + line);
        reply = client.read_line(10s);
        // Refused at the cap (or closed while the server was busy refusing others).
        if (reply && *reply != refusal) {
            return reply;
        }
    }
    return reply;
}

// A client that floods the server with lines (empty ones, and ones that
// each fail) writes a bounded number of records, and says how many it left
// out: the log folder stays within its bound, holds no ".bak" and still has
// the start-up records.
TEST(CliServerProgram, AFloodingClientNeitherPushesTheStartUpOutOfTheLogsNorOutgrowsTheFolder) {
    StudioEnvironment environment;
    StudioProcess studio(environment, {"server", "start"});
    const std::string address = read_start_reply(studio).cli_server;
    const std::string started = "[zelk_studio_lib::cli_server][INFO] Starting CLI server on: " + address + "\n";
    ASSERT_TRUE(environment.log_holds("full.log", started));

    LineClient flood(address);
    flood.send(greeting);
    // Some 30 MB of records unchecked: more than the five files of 1 MB that
    // each name keeps, many times over.
    const std::string empty_lines(64 * 1024, '\n');
    const std::string quote_lines = [] {
        std::string lines;
        while (lines.size() < 64 * 1024) lines += "a\"b\n";
        return lines;
    }();
    for (int round = 0; round < 4; ++round) {
        flood.send(empty_lines);
        flood.send(quote_lines);
    }
    // Answered once every line before it was read.
    flood.send("window list\n");
    EXPECT_EQ(flood.read_line(120s), "[]");
    // Its last connection gone, the server ends, and so does the process.
    flood.close();
    const auto finished = studio.finish();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;

    const auto in_folder = [&] {
        std::uintmax_t bytes = 0;
        std::size_t files = 0;
        std::vector<std::string> set_aside;
        for (const auto& entry : std::filesystem::directory_iterator(environment.log_folder())) {
            bytes += entry.file_size();
            ++files;
            if (entry.path().string().ends_with(".bak")) set_aside.push_back(entry.path().filename().string());
        }
        return std::tuple{bytes, files, set_aside};
    };
    const auto [bytes, files, set_aside] = in_folder();
    // Five names, each its current file and at most five rotated ones.
    EXPECT_LE(files, 5u * 6u);
    EXPECT_LE(bytes, 5u * 6u * log::max_file_size);
    EXPECT_TRUE(set_aside.empty()) << set_aside.front();
    const std::string full = environment.log_text("full.log");
    EXPECT_NE(full.find(started), std::string::npos);
    EXPECT_NE(full.find("[INFO] Left out "), std::string::npos);
    EXPECT_NE(full.find(" records of CLI server client 127.0.0.1:"), std::string::npos);
    std::istringstream lines(full);
    std::size_t got_args = 0;
    for (std::string line; std::getline(lines, line);) {
        got_args += line.find("Got CLI args from 127.0.0.1:") != std::string::npos;
    }
    EXPECT_LE(got_args, 200u);
    EXPECT_LT(full.size(), log::max_file_size);
}

TEST(CliServerProgram, HostileClientsNeitherExhaustItNorStopItsAnswers) {
    StudioEnvironment environment;
    environment.keep_sanitizer_quarantine_small();
    StudioProcess studio(environment, {"server", "start"});
    const std::string address = read_start_reply(studio).cli_server;
    // The companion app's connection: greeted, answered, then idle for the whole test.
    LineClient steady(address);
    steady.send(greeting + "window list\n");
    ASSERT_EQ(steady.read_line(), "[]");
    // The page prepared for the next window is no memory a client made it hold.
    ASSERT_TRUE(environment.log_holds("full.log", "A page is prepared for the next window"));
    const long resident_before = zelk_studio_test::resident_kib(studio.pid());
    ASSERT_GT(resident_before, 0);

    // A line without end: refused with the limit, memory stays where it was.
    LineClient endless(address);
    endless.send(greeting);
    const std::size_t taken = stream_until_refused(endless, std::string(64 * 1024, 'x'), 128 * 1024 * 1024);
    EXPECT_LT(taken, 32u * 1024 * 1024);
    EXPECT_EQ(endless.read_line(), line_too_long_message());
    EXPECT_LT(zelk_studio_test::resident_kib(studio.pid()) - resident_before, 32 * 1024);

    // Half a line, then silence.
    std::vector<std::unique_ptr<LineClient>> half_lines;
    for (int i = 0; i < 3; ++i) {
        half_lines.push_back(std::make_unique<LineClient>(address));
        half_lines.back()->send(greeting + "window li");
    }
    // Asks and asks and never reads: each reply (a refusal that names the
    // long word) is some 32 KiB, until the buffers between the two are full.
    LineClient deaf(address, 4096);
    deaf.send(greeting);
    const std::string long_word_line = "window list " + std::string(32 * 1024, 'w') + "\n";
    int deaf_lines = 0;
    for (; deaf_lines < 256 && deaf.send_some(long_word_line); ++deaf_lines) {
    }
    EXPECT_GT(deaf_lines, 0);

    // Two hundred connections that never greet: those beyond the cap are
    // told why at once, the others go when their greeting is overdue.
    std::vector<std::unique_ptr<LineClient>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<LineClient>(address));
    }
    steady.send("window list\n");
    EXPECT_EQ(steady.read_line(), "[]");
    EXPECT_EQ(answered_within_a_minute(address, "window list\n"), "[]");
    for (auto& client : idle) {
        EXPECT_TRUE(client->closed_by_server(20s));
    }
    for (auto& client : half_lines) {
        EXPECT_TRUE(client->closed_by_server(20s));
    }
    EXPECT_TRUE(environment.log_holds("full.log", "did not take its reply within 10000 ms; closing the connection\n"));
    EXPECT_TRUE(deaf.closed_by_server(20s));
    EXPECT_LT(zelk_studio_test::resident_kib(studio.pid()) - resident_before, 64 * 1024);

    // The idle companion is still served, and so is a newcomer.
    steady.send("window list\n");
    EXPECT_EQ(steady.read_line(), "[]");
    EXPECT_EQ(answered_within_a_minute(address, "window list\n"), "[]");

    steady.send("server stop\n");
    const auto finished = studio.finish();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    const std::string full = environment.log_text("full.log");
    EXPECT_NE(full.find("sent no greeting within 5000 ms\n"), std::string::npos);
    EXPECT_NE(full.find("left a line unfinished for 10000 ms; closing the connection\n"), std::string::npos);
    EXPECT_NE(full.find("connections are open already\n"), std::string::npos);
    EXPECT_NE(full.find("sent a line longer than 65536 bytes; closing the connection. It began: \"xxx"), std::string::npos);
    std::istringstream lines(full);
    std::size_t refusals = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
        refusals += line.find("connections are open already") != std::string::npos;
    }
    // One record each time the server was full, not one per refused
    // connection (some 140 of the 200). How often it was full depends on
    // the machine: on a busy one greetings fall overdue while the others
    // still connect, and slots come free in between.
    EXPECT_GE(refusals, 1u);
    EXPECT_LE(refusals, 10u);
}

// Writes a DFF file: a form whose property "Items" is a list of `nils` Nil
// values and whose "Picture.Data" is `binary` bytes that JSON must escape.
void write_dff(const std::filesystem::path& file, std::size_t nils, std::size_t binary) {
    dff_convert::testing::DffWriter w;
    w.header().begin_object("TZELKForm", "Hostile");
    w.property("ClientHeight").int16(200).property("ClientWidth").int16(300);
    w.property("Items").begin_list();
    for (std::size_t i = 0; i < nils; ++i) {
        w.nil();
    }
    w.end();
    w.property("Picture.Data").byte(10).u32(static_cast<std::uint32_t>(binary));
    for (std::size_t i = 0; i < binary; ++i) {
        w.byte(1);
    }
    w.end().end();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(w.data().data()), static_cast<std::streamsize>(w.data().size()));
}

using Ms = std::chrono::milliseconds;

// Opens windows of forms through one client of the command server while
// another client asks for the window list all the time, as a program that
// drives several windows does.
class FormOpening {
public:
    FormOpening(const StudioEnvironment& environment, const std::string& address)
        : environment_(environment), steady_(address), opener_(address) {
        steady_.send(greeting + "window list\n");
        EXPECT_EQ(steady_.read_line(), "[]");
        opener_.send(greeting);
    }

    struct Outcome {
        std::optional<std::string> reply;
        // The longest wait for a window list, until the reply came and, when
        // a window opened, until its page had its configuration.
        Ms longest_wait{0};
        Ms until_page{0};  // from the command, when a window opened
    };

    Outcome open(const std::filesystem::path& form, Ms page_limit = StudioProcess::start_limit) {
        Outcome outcome;
        const auto asked = std::chrono::steady_clock::now();
        const auto ask = [&] {
            const auto sent = std::chrono::steady_clock::now();
            steady_.send("window list\n");
            EXPECT_TRUE(steady_.read_line().has_value());
            outcome.longest_wait =
                std::max(outcome.longest_wait, std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - sent));
        };
        opener_.send(form.string() + "\n");
        while (opener_.silent_for(0ms)) {
            ask();
        }
        outcome.reply = opener_.read_line();
        if (outcome.reply != std::to_string(opened_ + 1)) {
            return outcome;
        }
        ++opened_;
        // The page asks for its configuration, megabytes of it, meanwhile.
        const auto asked_until = std::chrono::steady_clock::now() + page_limit;
        while (!page_started() && std::chrono::steady_clock::now() < asked_until) {
            ask();
        }
        EXPECT_TRUE(page_started()) << environment_.log_text("frontend.log");
        outcome.until_page = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - asked);
        return outcome;
    }

    LineClient& steady() { return steady_; }

private:
    bool page_started() const {
        int found = 0;
        const std::string log = environment_.log_text("frontend.log");
        for (std::size_t at = 0; (at = log.find("Starting App, config:", at)) != std::string::npos; ++at) {
            ++found;
        }
        return found >= opened_;
    }

    const StudioEnvironment& environment_;
    LineClient steady_;
    LineClient opener_;
    int opened_ = 0;
};

// What building a window may cost the other clients, against what a small
// window cost them in the same run.
Ms allowed_wait(Ms building) { return zelk_studio_test::allowed_beside(building, 2s); }

std::string too_large_message(const std::filesystem::path& form, const std::string& bound) {
    return "\"" + form.string() + "\" is larger than a device form can be: " + bound;
}

// A DFF far beyond any device form is refused; one just within the bounds
// opens its window while another client's `window list` is answered within
// a second throughout, and neither grows the log.
TEST(CliServerProgram, LargeFormsHoldUpNoOtherCommandAndStayOutOfTheLog) {
    StudioEnvironment environment;
    const auto small = environment.folder() / "small.dff";
    const auto large = environment.folder() / "large.dff";
    const auto hostile = environment.folder() / "hostile.dff";
    write_dff(small, 1, 1);
    write_dff(large, 5'000'000, 0);
    write_dff(hostile, 190'000, 3 * 1024 * 1024);
    StudioProcess studio(environment, {"server", "start"});
    const std::string address = read_start_reply(studio).cli_server;
    FormOpening opening(environment, address);
    LineClient& steady = opening.steady();
    // The page prepared at the start is made on the GUI thread: once it is
    // there, what holds that thread up is the windows opened below.
    ASSERT_TRUE(environment.log_holds("full.log", "A page is prepared for the next window"));

    EXPECT_EQ(opening.open(large).reply, too_large_message(large, "more than 200000 values"));
    Ms building = opening.open(small).longest_wait;
    Ms megabytes = opening.open(hostile).longest_wait;
    int windows = 2;
    // A spike of the machine's load holds the list once; a hold of the
    // form's own comes back when measured again.
    if (megabytes >= allowed_wait(building)) {
        std::cout << "measured again: " << megabytes.count() << " ms against " << building.count() << " ms\n";
        building = opening.open(small).longest_wait;
        megabytes = opening.open(hostile).longest_wait;
        windows = 4;
    }
    EXPECT_LT(megabytes, allowed_wait(building)) << megabytes.count() << " ms against " << building.count() << " ms";
    for (int window = 1; window <= windows; ++window) steady.send("window close " + std::to_string(window) + "\n");
    steady.send("server stop\n");
    const auto finished = studio.finish();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;

    const std::string full = environment.log_text("full.log");
    std::istringstream lines(full);
    bool recorded = false;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LT(line.size(), 2000u) << line.substr(0, 200);
        recorded = recorded || line.find("Building window: ConfigurableDff { dff_json: DffJson { Type: \"TZELKForm\", "
                                         "Name: \"Hostile\", components: 1 } }") != std::string::npos;
    }
    EXPECT_TRUE(recorded) << full;
    std::uintmax_t folder_size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(environment.log_folder())) {
        folder_size += entry.file_size();
    }
    EXPECT_LT(folder_size, 1'000'000u);
}

// The forms of one run of the program below.
struct FormGroup {
    const char* name;
    std::vector<dff_convert::testing::FormCase> (*forms)();
};

std::vector<dff_convert::testing::FormCase> other_real_forms_and_the_form_at_every_bound() {
    auto forms = dff_convert::testing::other_real_forms();
    forms.push_back(dff_convert::testing::form_at_every_bound());
    return forms;
}

void PrintTo(const FormGroup& group, std::ostream* os) { *os << group.name; }

class FormBounds : public ::testing::TestWithParam<FormGroup> {};

// Every bound on a DFF file, met as a user meets it: the largest real forms
// open, and a form past any one bound, by one or by far, is refused for its
// size with the bound it passed. Meanwhile another client's `window list` is
// answered about as promptly as while a small window opens.
TEST_P(FormBounds, TheLargestRealFormsOpenAndFormsPastABoundAreRefusedForTheirSize) {
    StudioEnvironment environment;
    const auto small = environment.folder() / "small.dff";
    write_dff(small, 1, 1);
    StudioProcess studio(environment, {"server", "start"});
    FormOpening opening(environment, read_start_reply(studio).cli_server);
    ASSERT_TRUE(environment.log_holds("full.log", "A page is prepared for the next window"));
    const FormOpening::Outcome baseline = opening.open(small);
    ASSERT_EQ(baseline.reply, "1");
    const Ms building = baseline.longest_wait;
    std::cout << "a small form: window list waited at most " << building.count() << " ms, the page had its form after "
              << baseline.until_page.count() << " ms\n";

    int windows = 1;
    int number = 0;
    for (const auto& c : GetParam().forms()) {
        SCOPED_TRACE(c.what);
        const auto file = environment.folder() / ("form" + std::to_string(++number) + ".dff");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        if (c.file_size > c.bytes.size()) {
            std::filesystem::resize_file(file, c.file_size);
        }
        // A spike of the machine's load may hold every thread once; a hold of
        // the form's own comes back: a form over its bound is opened once more,
        // beside what a small window costs then.
        Ms beside = building;
        FormOpening::Outcome outcome;
        for (int measured = 0; measured < 2 && (measured == 0 || outcome.longest_wait >= allowed_wait(beside));
             ++measured) {
            if (measured > 0) {
                const auto small_again = opening.open(small);
                EXPECT_EQ(small_again.reply, std::to_string(++windows));
                opening.steady().send("window close " + std::to_string(windows) + "\n");
                beside = small_again.longest_wait;
            }
            // A window of tens of megabytes of JSON takes the sanitized program
            // a while to show; nothing else waits for it meanwhile.
            outcome = opening.open(file, 3 * StudioProcess::start_limit);
            if (c.bound_passed) {
                EXPECT_EQ(outcome.reply, too_large_message(file, *c.bound_passed));
            } else {
                EXPECT_EQ(outcome.reply, std::to_string(++windows));
            }
            std::cout << c.what << " (" << c.bytes.size() << " bytes): " << outcome.reply.value_or("no reply")
                      << "; window list waited at most " << outcome.longest_wait.count() << " ms against "
                      << beside.count() << " ms";
            if (!c.bound_passed) {
                std::cout << ", the page had its form after " << outcome.until_page.count() << " ms";
                opening.steady().send("window close " + std::to_string(windows) + "\n");
            }
            std::cout << "\n";
        }
        EXPECT_LT(outcome.longest_wait, allowed_wait(beside))
            << outcome.longest_wait.count() << " ms against " << beside.count() << " ms";
    }
    opening.steady().send("window close 1\n");
    opening.steady().send("server stop\n");
    const auto finished = studio.finish();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
}

INSTANTIATE_TEST_SUITE_P(CliServerProgram, FormBounds,
                         ::testing::Values(FormGroup{"RealFormsWithPictures",
                                                     dff_convert::testing::real_forms_with_pictures},
                                           FormGroup{"OtherRealFormsAndTheFormAtEveryBound",
                                                     other_real_forms_and_the_form_at_every_bound},
                                           FormGroup{"FormsJustPastTheBounds",
                                                     dff_convert::testing::forms_just_past_the_bounds},
                                           FormGroup{"FormsFarPastTheBounds",
                                                     dff_convert::testing::forms_far_past_the_bounds}),
                         [](const ::testing::TestParamInfo<FormGroup>& info) { return std::string(info.param.name); });

}  // namespace
