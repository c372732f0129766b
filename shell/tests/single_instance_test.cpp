#include "zelk_studio_lib/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dff_convert/reader.hpp"
#include "support/device_forms.hpp"
#include "support/dff_writer.hpp"
#include "support/gave_up.hpp"
#include "support/line_client.hpp"
#include "support/log_capture.hpp"
#include "support/studio_process.hpp"
#include "support/temp_dir.hpp"
#include "io_runtime.hpp"
#include "zelk_studio_lib/utils.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zelk_studio_lib;
using namespace zelk_studio_lib::single_instance;
using zelk_studio_test::StudioEnvironment;
using zelk_studio_test::StudioProcess;
using zelk_studio_test::TempDir;
using Kind = RemoteOutcome::Kind;
namespace fs = std::filesystem;

// Captures what a second start prints.
struct Printed {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ~Printed() {
        std::fclose(out);
        std::fclose(err);
    }
    static std::string text(std::FILE* file) {
        std::fflush(file);
        std::rewind(file);
        std::string content;
        char chunk[256];
        while (const auto got = std::fread(chunk, 1, sizeof chunk, file)) {
            content.append(chunk, got);
        }
        return content;
    }
};

// A first instance whose command handler answers by the words.
struct FirstInstance {
    explicit FirstInstance(const fs::path& path) {
        auto result = setup(path, Request{{"zelk-studio"}, "/"}, hooks());
        EXPECT_TRUE(result) << result.error();
        if (result) {
            EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Listener>>(*result));
            listener = std::move(std::get<std::unique_ptr<Listener>>(*result));
        }
    }

    Hooks hooks() {
        return Hooks{[this](std::vector<std::string> args, std::optional<fs::path> cwd,
                            std::function<void(RemoteOutcome)> done, std::function<bool()>) {
                         {
                             std::lock_guard lock(mutex);
                             seen_args = args;
                             seen_cwd = cwd;
                             all_args.push_back(args);
                         }
                         args.erase(args.begin());
                         if (args.empty()) {
                             done({Kind::rejected, "Either a file or a command must be given"});
                         } else if (args == std::vector<std::string>{"window", "list"}) {
                             done({Kind::succeeded, "[\"1\",\"2\"]"});
                         } else if (args == std::vector<std::string>{"--help"}) {
                             done({Kind::rejected, "Usage: zelk-studio\n\nOptions:"});
                         } else if (args.front() == "dff") {
                             done({Kind::failed, "Dff parse error"});
                         } else if (args.front() == "abandon") {
                             // dropped: an internal error in the handler
                         } else {
                             done({Kind::succeeded, std::nullopt});
                         }
                     },
                     [this] { ++after_request; }};
    }

    std::mutex mutex;
    std::vector<std::string> seen_args;
    std::vector<std::vector<std::string>> all_args;  // of every request run
    std::optional<fs::path> seen_cwd;
    std::atomic<int> after_request{0};
    std::unique_ptr<Listener> listener;
};

struct SecondStart {
    std::expected<SetupResult, std::string> result;
    std::string out;
    std::string err;
    int exit_code() const {
        return result && std::holds_alternative<HandedOver>(*result) ? std::get<HandedOver>(*result).exit_code : -1;
    }
};

SecondStart second_start(const fs::path& path, std::vector<std::string> args, std::string cwd = "/home/me/forms",
                         std::chrono::milliseconds deadline = hand_over_deadline) {
    Printed printed;
    SecondStart start{
        setup(path, Request{std::move(args), std::move(cwd)}, Hooks{}, printed.out, printed.err, {}, deadline), "", ""};
    start.out = Printed::text(printed.out);
    start.err = Printed::text(printed.err);
    return start;
}

sockaddr_un unix_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

TEST(SingleInstanceMessages, RequestsAndResponsesAreCompactJsonLines) {
    EXPECT_EQ(request_line({{"zelk-studio", "dff", "a b.dff"}, "/home/me"}),
              R"({"args":["zelk-studio","dff","a b.dff"],"cwd":"/home/me"})" "\n");
    EXPECT_EQ(request_line({{"zelk-studio", "bad\xFF"}, "/x\xFE"}),
              "{\"args\":[\"zelk-studio\",\"bad\xEF\xBF\xBD\"],\"cwd\":\"/x\xEF\xBF\xBD\","
              "\"args_bytes\":[\"zelk-studio\",\"bad%FF\"],\"cwd_bytes\":\"/x%FE\"}\n");
    EXPECT_EQ(response_line({true, "2"}), R"({"type":"ok","output":"2"})" "\n");
    EXPECT_EQ(response_line({true, std::nullopt}), R"({"type":"ok","output":null})" "\n");
    EXPECT_EQ(response_line({false, "line 1\nline 2"}), R"({"type":"err","message":"line 1\nline 2"})" "\n");
}

// Names are bytes: a request carries its folder and arguments exactly, and an
// answer its text (which may name a file), also where they are not UTF-8; a
// reader that knows only the members of old still reads them as before
// (with U+FFFD).
TEST(SingleInstanceMessages, RequestsAndAnswersCarryTheirTextsExactly) {
    const Request cases[] = {
        {{"zelk-studio", "f.dff"}, "/home/me/\xFF\xFE" "dir"},
        // A folder really named with U+FFFD is another folder.
        {{"zelk-studio", "f.dff"}, "/home/me/\xEF\xBF\xBD\xEF\xBF\xBD" "dir"},
        {{"zelk-studio", "form\xFF.dff"}, "/home/me"},
        {{"zelk-studio", "dff", "100%FF.dff", "--net", "\xC0\xAF"}, "/home/100%25/%FF"},
        {{"zelk-studio", "a%\xFF%%.dff"}, "/x\xE2\x82/\xED\xA0\x80/\x80"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cwd + " " + (c.args.empty() ? std::string{} : c.args.back()));
        const std::string line = request_line(c);
        ASSERT_TRUE(line.ends_with("\n"));
        const auto read = parse_request(line);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->args, c.args);
        EXPECT_EQ(read->cwd, c.cwd);
        // What a reader of the two members alone gets: the texts as they are
        // where they are UTF-8, with U+FFFD elsewhere.
        const auto json = nlohmann::json::parse(line);
        const auto plain = [](const std::string& sent, const std::string& text) {
            EXPECT_TRUE(utils::is_valid_utf8(sent)) << sent;
            if (utils::is_valid_utf8(text)) {
                EXPECT_EQ(sent, text);
            } else {
                EXPECT_NE(sent.find("\xEF\xBF\xBD"), std::string::npos) << sent;
            }
        };
        plain(json.at("cwd").get<std::string>(), c.cwd);
        ASSERT_EQ(json.at("args").size(), c.args.size());
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            plain(json.at("args")[i].get<std::string>(), c.args[i]);
        }
    }
    const Response responses[] = {
        {false, "error: File does not exist: \"/home/me/\xFF\xFE" "dir/missing.dff\""},
        {true, "100%FF \xC0%"},
        {true, "1"},
        {true, std::nullopt},
    };
    for (const auto& r : responses) {
        SCOPED_TRACE(r.text.value_or("none"));
        const std::string line = response_line(r);
        const auto read = parse_response(line);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->ok, r.ok);
        EXPECT_EQ(read->text, r.text);
        EXPECT_EQ(line.find("_bytes") != std::string::npos, r.text && !utils::is_valid_utf8(*r.text)) << line;
    }
    EXPECT_FALSE(parse_response(R"({"type":"err","message":"x","message_bytes":"%Z0"})"));
    EXPECT_FALSE(parse_response(R"({"type":"ok","output":"x","output_bytes":null})"));

    // Exact bytes that cannot be read make no request.
    for (std::string_view line : {
             R"({"args":["zelk-studio"],"cwd":"/x","cwd_bytes":"/x%F"})",
             R"({"args":["zelk-studio"],"cwd":"/x","cwd_bytes":"/x%GG"})",
             R"({"args":["zelk-studio"],"cwd":"/x","cwd_bytes":5})",
             R"({"args":["zelk-studio","a"],"cwd":"/x","args_bytes":["zelk-studio"]})",
             R"({"args":["zelk-studio"],"cwd":"/x","args_bytes":[1]})",
             R"({"args":["zelk-studio"],"cwd":"/x","args_bytes":"zelk-studio"})",
         }) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parse_request(line));
    }
}

TEST(SingleInstanceMessages, ReadersTakeBothFormsAndRefuseTheRest) {
    struct RequestCase {
        std::string_view line;
        std::optional<std::vector<std::string>> args;
    } requests[] = {
        {R"({"args":["zelk-studio","window","list"],"cwd":"/tmp"})", std::vector<std::string>{"zelk-studio", "window", "list"}},
        {R"({"cwd":"/tmp","extra":1,"args":[]}  )" "\r\n", std::vector<std::string>{}},
        {R"([["zelk-studio"],"/tmp"])", std::vector<std::string>{"zelk-studio"}},
        {R"({"args":["zelk-studio"]})", std::nullopt},
        {R"({"args":"zelk-studio","cwd":"/tmp"})", std::nullopt},
        {R"({"args":[1],"cwd":"/tmp"})", std::nullopt},
        {"window list", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : requests) {
        SCOPED_TRACE(c.line);
        auto request = parse_request(c.line);
        ASSERT_EQ(request.has_value(), c.args.has_value());
        if (request) {
            EXPECT_EQ(request->args, *c.args);
            EXPECT_EQ(request->cwd, "/tmp");
        }
    }

    struct ResponseCase {
        std::string_view line;
        std::optional<Response> response;
    } responses[] = {
        {R"({"type":"ok","output":"2"})", Response{true, "2"}},
        {R"({"type":"ok","output":null})", Response{true, std::nullopt}},
        {R"({"type":"ok"})", Response{true, std::nullopt}},
        {R"({"type":"err","message":"no"})", Response{false, "no"}},
        {R"({"type":"err"})", std::nullopt},
        {R"({"type":"maybe"})", std::nullopt},
        {R"({"output":"2"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : responses) {
        SCOPED_TRACE(c.line);
        auto response = parse_response(c.line);
        ASSERT_EQ(response.has_value(), c.response.has_value());
        if (response) {
            EXPECT_EQ(response->ok, c.response->ok);
            EXPECT_EQ(response->text, c.response->text);
        }
    }
}

TEST(SingleInstance, SecondStartPrintsTheFirstInstancesAnswer) {
    TempDir dir;
    const fs::path path = dir.path() / "zelk_studio.sock";
    FirstInstance first(path);
    ASSERT_TRUE(first.listener);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int exit_code;
    } cases[] = {
        {{"/usr/bin/zelk-studio", "window", "list"}, "[\"1\",\"2\"]\n", "", 0},
        {{"/usr/bin/zelk-studio"}, "", "Either a file or a command must be given\n", 1},
        {{"/usr/bin/zelk-studio", "--help"}, "", "Usage: zelk-studio\n\nOptions:\n", 1},
        {{"/usr/bin/zelk-studio", "dff", "form.dff", "--central", "--net", "127.0.0.5"}, "", "Dff parse error\n", 1},
        {{"/usr/bin/zelk-studio", "server", "stop"}, "", "", 0},
    };
    int answered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no arguments");
        auto start = second_start(path, c.args);
        ASSERT_TRUE(start.result) << start.result.error();
        EXPECT_EQ(start.exit_code(), c.exit_code);
        EXPECT_EQ(start.out, c.out);
        EXPECT_EQ(start.err, c.err);
        std::lock_guard lock(first.mutex);
        EXPECT_EQ(first.seen_args, c.args);
        EXPECT_EQ(first.seen_cwd, fs::path{"/home/me/forms"});
        ++answered;
    }
    // The exit rule runs after the answer is written, so it may come a moment later.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (first.after_request != answered && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(first.after_request, answered);

    first.listener.reset();
    EXPECT_FALSE(fs::exists(path));
}

TEST(SingleInstance, UnreadableRequestsAreDroppedAndServingGoesOn) {
    TempDir dir;
    const fs::path path = dir.path() / "zelk_studio.sock";
    FirstInstance first(path);
    ASSERT_TRUE(first.listener);

    for (std::string_view junk : {"this is not json\n", "{\"args\":[]}\n", ""}) {
        SCOPED_TRACE(junk);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto address = unix_address(path);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
        ::shutdown(fd, SHUT_WR);
        char byte = 0;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed without an answer
        ::close(fd);
    }
    EXPECT_EQ(first.after_request, 0);

    // An abandoned command gets no answer either; the second start then
    // finds the instance alive and refuses to run beside it.
    auto abandoned = second_start(path, {"zelk-studio", "abandon"});
    ASSERT_FALSE(abandoned.result);
    EXPECT_EQ(abandoned.result.error(), no_answer_message(path, ::getpid(), Unanswered::closed, {}));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(first.after_request, 0);

    auto start = second_start(path, {"zelk-studio", "window", "list"});
    EXPECT_EQ(start.exit_code(), 0);
    EXPECT_EQ(start.out, "[\"1\",\"2\"]\n");
}

TEST(SingleInstance, StaleSocketOfADeadInstanceIsTakenOver) {
    TempDir dir;
    const fs::path path = dir.path() / "zelk_studio.sock";
    {
        // What a killed instance leaves behind: the file without a listener.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto address = unix_address(path);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        ASSERT_TRUE(fs::exists(path));
    }
    FirstInstance first(path);
    ASSERT_TRUE(first.listener);
    auto start = second_start(path, {"zelk-studio", "window", "list"});
    EXPECT_EQ(start.exit_code(), 0);
    EXPECT_EQ(start.out, "[\"1\",\"2\"]\n");
}

TEST(SingleInstance, LiveButSilentOwnerKeepsTheName) {
    TempDir dir;
    const fs::path path = dir.path() / "zelk_studio.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = unix_address(path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    std::atomic<bool> done{false};
    std::thread owner([&] {
        // Reads each request and closes without answering.
        while (!done) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            char buffer[512];
            (void)::recv(connection, buffer, sizeof buffer, 0);
            ::close(connection);
        }
    });

    auto start = second_start(path, {"zelk-studio", "window", "list"});
    ASSERT_FALSE(start.result);
    EXPECT_NE(start.result.error().find(path.string()), std::string::npos) << start.result.error();
    EXPECT_TRUE(fs::exists(path));

    done = true;
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    owner.join();
}

// Something on the name that takes connections, or only queues them, and
// never answers: a second start ends by its deadline with the message that
// names the socket and the holder.
TEST(SingleInstance, AHolderThatNeverAnswersEndsTheSecondStartByItsDeadline) {
    constexpr auto deadline = 1500ms;
    for (const bool accepts : {true, false}) {
        SCOPED_TRACE(accepts ? "accepts and reads nothing" : "never accepts");
        TempDir dir;
        const fs::path path = dir.path() / "zelk_studio.sock";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto address = unix_address(path);
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 8), 0);
        std::atomic<int> taken{-1};
        std::thread holder([&] {
            if (accepts) {
                taken = ::accept(listener, nullptr, nullptr);
            }
        });

        const auto started = std::chrono::steady_clock::now();
        auto start = second_start(path, {"zelk-studio", "window", "list"}, "/", deadline);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(start.result);
        // The figure is the time it waited for the answer: the whole deadline.
        const auto said = zelk_studio_test::gave_up(start.result.error());
        EXPECT_EQ(said.text, fmt::format("Another zelk-studio (process {}) holds the socket {} but did not answer this "
                                         "start's command line within N s; not starting a second one",
                                         ::getpid(), path.string()));
        EXPECT_GE(said.seconds, 1.5);
        EXPECT_LE(said.seconds, std::chrono::duration<double>(took).count() + 0.05);
        EXPECT_GE(took, deadline);
        EXPECT_LT(took, deadline + 5s);
        EXPECT_EQ(start.out, "");
        EXPECT_EQ(start.err, "");
        EXPECT_TRUE(fs::exists(path));

        holder.join();
        if (taken >= 0) {
            ::close(taken);
        }
        ::close(listener);
    }
}

// A first instance that cannot serve for a while (its socket thread busy, as
// a stopped process): the second start gives up by its deadline, and its
// request is not carried out once the first instance serves again; a later
// start is.
TEST(SingleInstance, ARequestGivenUpIsNotCarriedOutLater) {
    TempDir dir;
    const fs::path path = dir.path() / "zelk_studio.sock";
    zelk_studio_test::LogCapture log;
    FirstInstance first(path);
    ASSERT_TRUE(first.listener);

    std::promise<void> resume;
    std::promise<void> held;
    boost::asio::post(detail::io_runtime(), [&held, go = resume.get_future().share()] {
        held.set_value();
        go.wait();
    });
    held.get_future().wait();
    auto given_up = second_start(path, {"zelk-studio", "server", "stop"}, "/", 1000ms);
    ASSERT_FALSE(given_up.result);
    const auto said = zelk_studio_test::gave_up(given_up.result.error());
    EXPECT_EQ(said.text, zelk_studio_test::gave_up(no_answer_message(path, ::getpid(), Unanswered::command_line, {})).text);
    EXPECT_GE(said.seconds, 1.0);
    resume.set_value();

    auto later = second_start(path, {"zelk-studio", "window", "list"});
    EXPECT_EQ(later.exit_code(), 0);
    EXPECT_EQ(later.out, "[\"1\",\"2\"]\n");
    EXPECT_TRUE(log.wait_for_match(spdlog::level::warn, [](const std::string& message) {
        return message.find("gave up before its request was read; not carried out") != std::string::npos;
    }));
    std::lock_guard lock(first.mutex);
    EXPECT_EQ(first.all_args, (std::vector<std::vector<std::string>>{{"zelk-studio", "window", "list"}}));
}

// A first instance that holds each request until the test lets it go on:
// whether the request is carried out (`wanted`), and its answer (`done`).
struct HoldingFirstInstance {
    struct Held {
        std::function<bool()> wanted;
        std::function<void(RemoteOutcome)> done;
    };

    HoldingFirstInstance(const fs::path& path, connection_policy::Limits limits = {}) {
        auto result = setup(path, Request{{"zelk-studio"}, "/"},
                            Hooks{[this](std::vector<std::string>, std::optional<fs::path>,
                                         std::function<void(RemoteOutcome)> done, std::function<bool()> wanted) {
                                      std::lock_guard lock(mutex);
                                      held.push_back({std::move(wanted), std::move(done)});
                                      arrived.notify_all();
                                  },
                                  {}},
                            stdout, stderr, limits);
        EXPECT_TRUE(result && std::holds_alternative<std::unique_ptr<Listener>>(*result));
        if (result && std::holds_alternative<std::unique_ptr<Listener>>(*result)) {
            listener = std::move(std::get<std::unique_ptr<Listener>>(*result));
        }
    }

    std::optional<Held> take(std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex);
        if (!arrived.wait_for(lock, limit, [&] { return !held.empty(); })) {
            return std::nullopt;
        }
        Held first = std::move(held.front());
        held.erase(held.begin());
        return first;
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Held> held;
    std::unique_ptr<Listener> listener;
};

// A second start that waited past its time says so only when nothing of its
// request was carried out: a request not begun by then is dropped, one begun
// is answered, however late within the deadline.
TEST(SingleInstance, AStartThatReportsNoAnswerHadNothingCarriedOut) {
    constexpr auto deadline = 1500ms;
    TempDir dir;
    const fs::path path = dir.path() / "zelk_studio.sock";
    zelk_studio_test::LogCapture log;
    HoldingFirstInstance first(path);
    ASSERT_TRUE(first.listener);

    {
        SCOPED_TRACE("not begun when the start gave up");
        const auto started = std::chrono::steady_clock::now();
        auto start = std::async(std::launch::async, [&] {
            return second_start(path, {"zelk-studio", "window", "list"}, "/", deadline);
        });
        auto held = first.take();
        ASSERT_TRUE(held);
        const auto given_up = start.get();
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(given_up.result);
        // Let go at four fifths of its deadline, and told so, with the time it waited.
        const auto said = zelk_studio_test::gave_up(given_up.result.error());
        EXPECT_EQ(said.text, zelk_studio_test::gave_up(no_answer_message(path, ::getpid(), Unanswered::dropped, {})).text);
        EXPECT_GE(said.seconds, 1.2);
        EXPECT_LE(said.seconds, std::chrono::duration<double>(took).count() + 0.05);
        EXPECT_LT(took, deadline);
        // The main thread comes to it only now.
        EXPECT_FALSE(held->wanted());
        EXPECT_TRUE(log.contains_match(spdlog::level::warn, [](const std::string& message) {
            return message.find("gave up while its request waited; not carried out") != std::string::npos;
        }));
    }
    {
        SCOPED_TRACE("begun before the start gave up, answered after");
        auto start = std::async(std::launch::async, [&] {
            return second_start(path, {"zelk-studio", "window", "list"}, "/", deadline);
        });
        auto held = first.take();
        ASSERT_TRUE(held);
        ASSERT_TRUE(held->wanted());
        ASSERT_TRUE(log.wait_for_match(spdlog::level::info, [](const std::string& message) {
            return message.find("gave up waiting while its request was carried out; it gets the answer") !=
                   std::string::npos;
        }));
        held->done({Kind::succeeded, "7"});
        const auto answered = start.get();
        EXPECT_EQ(answered.exit_code(), 0) << (answered.result ? "" : answered.result.error());
        EXPECT_EQ(answered.out, "7\n");
    }
}

// A full first instance refuses before it reads a request: the start asks
// again until its deadline, gets through once idle clients are dropped, and
// one still refused at its deadline says so.
TEST(SingleInstance, AFullFirstInstanceIsAskedAgainAndItsRefusalReported) {
    using zelk_studio_test::LineClient;
    using zelk_studio_test::UnixSocket;
    for (const bool idle_clients_dropped : {true, false}) {
        SCOPED_TRACE(idle_clients_dropped ? "idle clients dropped" : "idle clients kept");
        TempDir dir;
        const fs::path path = dir.path() / "zelk_studio.sock";
        connection_policy::Limits limits;
        limits.max_connections = 4;
        limits.greeting_deadline = idle_clients_dropped ? 500ms : 60s;
        HoldingFirstInstance first(path, limits);
        ASSERT_TRUE(first.listener);
        std::vector<std::unique_ptr<LineClient>> idle;
        for (int i = 0; i < 40; ++i) {
            idle.push_back(std::make_unique<LineClient>(UnixSocket{path}));
        }
        auto start = std::async(std::launch::async, [&] {
            return second_start(path, {"zelk-studio", "window", "list"}, "/", 3s);
        });
        if (idle_clients_dropped) {
            auto held = first.take();
            ASSERT_TRUE(held);
            ASSERT_TRUE(held->wanted());
            held->done({Kind::succeeded, "[]"});
        }
        const auto finished = start.get();
        if (idle_clients_dropped) {
            EXPECT_EQ(finished.exit_code(), 0) << finished.err;
            EXPECT_EQ(finished.out, "[]\n");
        } else {
            EXPECT_EQ(finished.exit_code(), 1);
            EXPECT_EQ(finished.err, connection_policy::too_many_connections_message(4) + "\n");
            std::lock_guard lock(first.mutex);
            EXPECT_TRUE(first.held.empty());
        }
    }
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old != nullptr ? std::optional<std::string>{old} : std::nullopt;
        }
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

fs::path folder_with_mode(const fs::path& path, fs::perms mode) {
    fs::create_directories(path);
    fs::permissions(path, mode);
    return path;
}

// Tests run as root in CI; "another user" is one that a folder is given to.
constexpr uid_t another_user = 65534;
bool can_give_away() { return ::geteuid() == 0; }

TEST(SingleInstance, SocketLivesInAFolderOnlyThisUserCanReach) {
    TempDir dir;
    ScopedEnvironment environment;
    const fs::path cache = dir.path() / "cache";
    environment.set("XDG_CACHE_HOME", cache.string());
    const fs::path fallback = cache / "com.zelk.studio" / "runtime";
    const fs::path runtime = folder_with_mode(dir.path() / "runtime", fs::perms::owner_all);
    const fs::path open_runtime = folder_with_mode(dir.path() / "open-runtime", fs::perms::owner_all | fs::perms::group_read |
                                                                                   fs::perms::group_exec | fs::perms::others_read |
                                                                                   fs::perms::others_exec);
    const fs::path foreign_runtime = folder_with_mode(dir.path() / "foreign-runtime", fs::perms::owner_all);
    const bool foreign = can_give_away() && ::chown(foreign_runtime.c_str(), another_user, another_user) == 0;
    std::ofstream(dir.path() / "a-file") << "x";

    // A runtime folder that is this user's own and closed to others is used;
    // any other gives way to the fallback, and the log says why.
    struct Case {
        std::optional<std::string> runtime;
        fs::path socket;
        std::string problem;  // in the record; empty: none
    } cases[] = {
        {runtime.string(), runtime / "zelk_studio.sock", ""},
        {std::nullopt, fallback / "zelk_studio.sock", ""},
        {"", fallback / "zelk_studio.sock", ""},
        {(dir.path() / "logged-out" / "1000").string(), fallback / "zelk_studio.sock", "No such file or directory"},
        {(dir.path() / "a-file").string(), fallback / "zelk_studio.sock", "not a folder"},
        {open_runtime.string(), fallback / "zelk_studio.sock", "others may enter it (mode 0755)"},
        {foreign ? foreign_runtime.string() : runtime.string(),
         foreign ? fallback / "zelk_studio.sock" : runtime / "zelk_studio.sock",
         foreign ? "it belongs to user 65534" : ""},
        {"run/user/0", fallback / "zelk_studio.sock", "not an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime.value_or("unset"));
        zelk_studio_test::LogCapture log;
        environment.set("XDG_RUNTIME_DIR", c.runtime);
        auto path = default_socket_path();
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, c.socket);
        EXPECT_EQ(log.contains_match(spdlog::level::warn,
                                     [&](const std::string& message) {
                                         return message == "XDG_RUNTIME_DIR names " + c.runtime.value_or("") +
                                                               ", which cannot be used (" + c.problem + "); using " +
                                                               fallback.string() + " instead";
                                     }),
                  !c.problem.empty());
    }
    struct stat info {};
    ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    // The cache folder is the home's when XDG_CACHE_HOME names none; a
    // relative name counts as none, and nothing is made in the working folder.
    environment.set("XDG_RUNTIME_DIR", std::nullopt);
    environment.set("HOME", (dir.path() / "home").string());
    for (const std::optional<std::string>& configured : {std::optional<std::string>{}, std::optional<std::string>{"cache"}}) {
        SCOPED_TRACE(configured.value_or("unset"));
        environment.set("XDG_CACHE_HOME", configured);
        EXPECT_EQ(default_socket_path(), dir.path() / "home" / ".cache" / "com.zelk.studio" / "runtime" / "zelk_studio.sock");
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "cache"));

    // A fallback folder that is not a private folder of this user is refused
    // with its name and why.
    environment.set("XDG_CACHE_HOME", cache.string());
    struct Refusal {
        const char* name;
        std::function<bool()> plant;
        std::string problem;
    } refusals[] = {
        {"open to others", [&] { return ::chmod(fallback.c_str(), 0755) == 0; }, "others may enter it (mode 0755)"},
        {"someone else's",
         [&] { return can_give_away() && ::chmod(fallback.c_str(), 0700) == 0 && ::chown(fallback.c_str(), another_user, another_user) == 0; },
         "it belongs to user 65534"},
        {"a link to a private folder",
         [&] {
             fs::remove_all(fallback);
             return ::symlink(runtime.c_str(), fallback.c_str()) == 0;
         },
         "a link"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        if (!refusal.plant()) {
            continue;
        }
        auto path = default_socket_path();
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error(), "The folder " + fallback.string() + " is not a private folder of this user (" +
                                    refusal.problem + "); remove it");
    }
}

TEST(SingleInstance, ARequestBeyondTheLimitIsAnsweredWithAnError) {
    TempDir dir;
    const fs::path path = dir.path() / "zelk_studio.sock";
    FirstInstance first(path);
    ASSERT_TRUE(first.listener);
    zelk_studio_test::LogCapture log;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = unix_address(path);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A request that never ends: more than the limit, and no line end.
    const std::string chunk(16 * 1024, 'a');
    std::size_t sent = 0;
    while (sent < 8 * 1024 * 1024) {
        const ssize_t got = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (got <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(got);
    }
    EXPECT_LT(sent, 8u * 1024 * 1024);
    std::string answer;
    char buffer[512];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    EXPECT_EQ(answer, response_line(Response{false, request_too_long_message()}));
    EXPECT_NE(request_too_long_message().find("65536"), std::string::npos);
    EXPECT_EQ(first.after_request, 0);
    EXPECT_TRUE(log.contains_match(spdlog::level::warn, [](const std::string& message) {
        return message.find("longer than 65536 bytes") != std::string::npos && message.size() < 400;
    }));

    auto start = second_start(path, {"zelk-studio", "window", "list"});
    EXPECT_EQ(start.exit_code(), 0);
    EXPECT_EQ(start.out, "[\"1\",\"2\"]\n");
}

// ---- The program: a second start hands over to the first ----

TEST(SingleInstanceProgram, SecondStartPrintsTheRunningInstancesAnswer) {
    StudioEnvironment environment;
    StudioProcess first(environment, {"server", "start"});
    const auto reply = zelk_studio_test::read_start_reply(first);
    // A connection keeps the command server (and so the first process) from
    // ending after five seconds, however slow the second starts are.
    zelk_studio_test::LineClient keep_alive(reply.cli_server);
    keep_alive.send("zelk-studio-cli/1");

    struct Case {
        QStringList args;
        int exit_code;
        std::string out;  // exact
        std::string err;  // contained
    } cases[] = {
        {{"window", "list"}, 0, "[]\n", ""},
        // The running server is kept and reported again.
        {{"server", "start"}, 0, reply.line + "\n", ""},
        {{}, 1, "", "FILE"},
        {{"missing.cfg"}, 1, "", "File does not exist"},
        {{"server", "stop"}, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        StudioProcess second(environment, c.args);
        const auto finished = second.finish();
        EXPECT_EQ(finished.exit_code, c.exit_code) << finished.err;
        EXPECT_EQ(finished.out, c.out);
        EXPECT_NE(finished.err.find(c.err), std::string::npos) << finished.err;
    }
    // server stop ended the first one, which had no window open.
    const auto ended = first.finish();
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
}

// A first instance stopped (Ctrl+Z, a debugger): a second start ends by its
// deadline with the message, and what it asked is not carried out when the
// first instance runs on.
TEST(SingleInstanceProgram, AStartGivenUpWhileTheFirstWasStoppedIsNotCarriedOutWhenItResumes) {
    StudioEnvironment environment;
    StudioProcess first(environment, {"server", "start"});
    const auto reply = zelk_studio_test::read_start_reply(first);
    zelk_studio_test::LineClient keep_alive(reply.cli_server);
    keep_alive.send("zelk-studio-cli/1");
    const auto pid = static_cast<pid_t>(first.pid());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    struct Resumed {
        pid_t pid;
        ~Resumed() { ::kill(pid, SIGCONT); }
    } resumed{pid};

    const auto started = std::chrono::steady_clock::now();
    const auto given_up = StudioProcess(environment, {"server", "stop"}).finish(hand_over_deadline + 60s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(given_up.exit_code, 1);
    EXPECT_EQ(given_up.out, "");
    // A stopped instance does not even let go: the start waited its whole deadline.
    const auto said = zelk_studio_test::gave_up(given_up.err);
    EXPECT_EQ(said.text,
              zelk_studio_test::gave_up(no_answer_message(environment.socket_path(), pid, Unanswered::command_line, {}))
                      .text +
                  "\n");
    EXPECT_GE(said.seconds, 15.0);
    EXPECT_LE(said.seconds, std::chrono::duration<double>(took).count());
    EXPECT_GE(took, hand_over_deadline);
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    // Still running: the given-up `server stop` was dropped, and is said so.
    ASSERT_TRUE(environment.log_holds("full.log", "gave up before its request was read; not carried out"));
    keep_alive.send("window list\n");
    EXPECT_EQ(keep_alive.read_line(), "[]");
    const auto later = StudioProcess(environment, {"window", "list"}).finish();
    EXPECT_EQ(later.exit_code, 0) << later.err;
    EXPECT_EQ(later.out, "[]\n");

    keep_alive.send("server stop\n");
    const auto ended = first.finish();
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
}

TEST(SingleInstanceProgram, SocketOfAKilledInstanceIsTakenOver) {
    StudioEnvironment environment;
    StudioProcess first(environment, {"server", "start"});
    ASSERT_TRUE(first.read_line());
    first.kill_hard();
    ASSERT_TRUE(std::filesystem::exists(environment.socket_path()));

    StudioProcess next(environment, {"window", "list"});
    const auto finished = next.finish();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    EXPECT_EQ(finished.out, "[]\n");
}

TEST(SingleInstanceProgram, HostileClientsOfTheSocketNeitherHoldNorExhaustIt) {
    using zelk_studio_test::LineClient;
    using zelk_studio_test::UnixSocket;
    StudioEnvironment environment;
    environment.keep_sanitizer_quarantine_small();
    StudioProcess first(environment, {"server", "start"});
    const auto reply = zelk_studio_test::read_start_reply(first);
    LineClient keep_alive(reply.cli_server);
    keep_alive.send("zelk-studio-cli/1");
    // The page prepared for the next window is no memory a client made it hold.
    ASSERT_TRUE(environment.log_holds("full.log", "A page is prepared for the next window"));
    const long resident_before = zelk_studio_test::resident_kib(first.pid());
    ASSERT_GT(resident_before, 0);

    const UnixSocket socket{environment.socket_path()};
    std::vector<std::unique_ptr<LineClient>> hostile;
    // Silent, half a request then silence, and a flood beyond the cap.
    for (int i = 0; i < 3; ++i) {
        hostile.push_back(std::make_unique<LineClient>(socket));
        hostile.push_back(std::make_unique<LineClient>(socket));
        hostile.back()->send(R"({"args":["zelk-studio")");
    }
    for (int i = 0; i < 100; ++i) {
        hostile.push_back(std::make_unique<LineClient>(socket));
    }
    // A second start is answered within a minute; one refused at the cap
    // says why and ends with 1.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    zelk_studio_test::Finished second;
    while (std::chrono::steady_clock::now() < deadline) {
        second = StudioProcess(environment, {"window", "list"}).finish();
        if (second.exit_code == 0) {
            break;
        }
        // Refused at the cap; closed without a word when the flood kept
        // the instance too busy refusing others.
        EXPECT_TRUE(second.err.find("Too many connections: at most 64 may be open at once") != std::string::npos ||
                    second.err.find("; not starting a second one") != std::string::npos)
            << second.err;
    }
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "[]\n");
    for (auto& client : hostile) {
        EXPECT_TRUE(client->closed_by_server(20s));
    }
    EXPECT_LT(zelk_studio_test::resident_kib(first.pid()) - resident_before, 64 * 1024);

    keep_alive.send("server stop\n");
    const auto ended = first.finish();
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    const std::string log = environment.log_text("full.log");
    EXPECT_NE(log.find("sent no request within 5000 ms; closed\n"), std::string::npos) << log;
    EXPECT_NE(log.find("left its request unfinished for 10000 ms; closed\n"), std::string::npos);
    std::istringstream lines(log);
    std::size_t refusals = 0;
    for (std::string line; std::getline(lines, line);) {
        refusals += line.find("connections are open already") != std::string::npos;
    }
    EXPECT_GE(refusals, 1u);
    EXPECT_LE(refusals, 3u);
}

// Runs the program with arguments and a working folder given as bytes
// (QProcess would take them as UTF-8 text) and waits for its end. A run that
// opens a window stays for it: once it has printed a line, it is ended as
// Ctrl+C ends it, and its exit code is that of the end.
zelk_studio_test::Finished run_with_bytes(const StudioEnvironment& environment, const std::vector<std::string>& args,
                                          const fs::path& folder = {}, bool stays_for_a_window = false) {
    std::vector<std::string> variables;
    for (const QString& variable : environment.environment().toStringList()) {
        variables.push_back(variable.toStdString());
    }
    std::vector<char*> argv{const_cast<char*>(ZELK_STUDIO_PROGRAM)};
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) {
        return {};
    }
    const std::string working = (folder.empty() ? environment.folder() : folder).string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (::chdir(working.c_str()) == 0) {
            ::execve(argv[0], argv.data(), envp.data());
        }
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // Reads until the end, or only up to the first line end.
    const auto read = [](int fd, bool one_line) {
        std::string text;
        char chunk[4096];
        for (ssize_t got; (one_line ? text.find('\n') == std::string::npos : true) &&
                          (got = ::read(fd, chunk, one_line ? 1 : sizeof chunk)) != 0;) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                break;
            }
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    };
    zelk_studio_test::Finished finished;
    finished.out = read(out[0], stays_for_a_window);
    if (stays_for_a_window) {
        ::kill(child, SIGTERM);
        finished.out += read(out[0], false);
    }
    ::close(out[0]);
    finished.err = read(err[0], false);
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

// A start is answered the same way whether or not an instance runs, where the
// answer does not depend on it; help comes from the running instance as its
// answer to any start that is no command: an error.
TEST(SingleInstanceProgram, HelpAndNamesThatAreNoUtf8WithAndWithoutARunningInstance) {
    StudioEnvironment environment;
    // A file of that name exists: only its name's bytes are refused.
    const std::string bad_name = "form\xff.dff";
    std::ofstream(environment.folder() / bad_name) << "";
    const auto invalid_utf8 = "invalid UTF-8 was detected in one or more arguments";
    struct Case {
        std::vector<std::string> args;
        bool running;
        int exit_code;
        std::string out;  // contained
        std::string err;  // contained
    } cases[] = {
        {{bad_name}, false, 2, "", invalid_utf8},
        {{"--help"}, false, 0, "Usage:", ""},
        // Refused by the running instance's parser, as every command line it refuses.
        {{bad_name}, true, 1, "", invalid_utf8},
        {{"dff", bad_name, "--net", "127.0.0.1:1", "--central"}, true, 1, "", invalid_utf8},
        {{"--help"}, true, 1, "", "Usage:"},
    };
    std::optional<StudioProcess> first;
    std::optional<zelk_studio_test::LineClient> keep_alive;
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.args.front(), c.running ? "with a running instance" : "alone"));
        if (c.running && !first) {
            first.emplace(environment, QStringList{"server", "start"});
            keep_alive.emplace(zelk_studio_test::read_start_reply(*first).cli_server);
            keep_alive->send("zelk-studio-cli/1");
        }
        const auto finished = run_with_bytes(environment, c.args);
        EXPECT_EQ(finished.exit_code, c.exit_code) << finished.err;
        EXPECT_NE(finished.out.find(c.out), std::string::npos) << finished.out;
        EXPECT_NE(finished.err.find(c.err), std::string::npos) << finished.err;
        if (c.out.empty()) {
            EXPECT_EQ(finished.out, "");
        }
        if (c.err.empty()) {
            EXPECT_EQ(finished.err, "");
        }
    }
    keep_alive->send("window list\n");
    EXPECT_EQ(keep_alive->read_line(), "[]");
    keep_alive->send("server stop\n");
    EXPECT_EQ(first->finish().exit_code, 0);
}

// A first start and a second start of the same command in the same folder
// have the same outcome, whatever bytes the folder's name holds: the same
// form opens, or the same refusal is printed (with the exit codes of a first
// start's and of a second start's refusal).
TEST(SingleInstanceProgram, AFirstAndASecondStartFromFoldersNamedInAnyBytesGiveTheSameOutcome) {
    StudioEnvironment environment;
    const auto form_named = [](const std::string& name) {
        dff_convert::testing::DffWriter w;
        w.header().begin_object("TZELKForm", name).property("ClientHeight").int16(100).end().end();
        return w.data();
    };
    const auto folder_with_form = [&](const std::string& folder, const std::string& name) {
        const fs::path path = environment.folder() / folder;
        fs::create_directory(path);
        const auto bytes = form_named(name);
        std::ofstream(path / "f.dff", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    const fs::path bytes_folder = folder_with_form("\xFF\xFE" "dir", "Bytes");
    // Its name as U+FFFD would give it: a start from the other must not open this one's form.
    folder_with_form("\xEF\xBF\xBD\xEF\xBF\xBD" "dir", "Replacement");
    const fs::path percent_folder = folder_with_form("100%FF%25dir", "Percent");

    const auto opened = [&](const std::string& before) {
        const std::string log = environment.log_text("full.log");
        static const std::regex built(R"re(Building window: (?:Configurable)?Dff \{ dff_json: DffJson \{ Type: "TZELKForm", Name: "([^"]*)")re");
        std::vector<std::string> names;
        const std::string added = log.size() >= before.size() ? log.substr(before.size()) : log;
        for (auto it = std::sregex_iterator(added.begin(), added.end(), built); it != std::sregex_iterator(); ++it) {
            names.push_back((*it)[1].str());
        }
        return names;
    };
    struct Case {
        const char* what;
        fs::path folder;
        std::vector<std::string> args;
        std::vector<std::string> forms;  // opened
        std::string err;                 // the whole of standard error
        int first_exit_code;
        int second_exit_code;
    } cases[] = {
        {"a form in a folder whose name is not UTF-8", bytes_folder, {"f.dff"}, {"Bytes"}, "", 0, 0},
        {"a form in a folder named with a percent sign", percent_folder, {"dff", "./f.dff", "--net", "127.0.0.1:1", "--central"},
         {"Percent"}, "", 0, 0},
        {"a file missing from a folder whose name is not UTF-8", bytes_folder, {"missing.dff"}, {},
         "error: File does not exist: \"" + (bytes_folder / "missing.dff").string() + "\"", 2, 1},
    };
    // The first starts, each the only instance.
    std::vector<zelk_studio_test::Finished> alone;
    std::vector<std::vector<std::string>> alone_opened;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", first start");
        const std::string before = environment.log_text("full.log");
        alone.push_back(run_with_bytes(environment, c.args, c.folder, !c.forms.empty()));
        alone_opened.push_back(opened(before));
    }
    StudioProcess first(environment, {"server", "start"});
    zelk_studio_test::LineClient keep_alive(zelk_studio_test::read_start_reply(first).cli_server);
    keep_alive.send("zelk-studio-cli/1");
    int windows = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string before = environment.log_text("full.log");
        const auto second = run_with_bytes(environment, c.args, c.folder);
        windows += !c.forms.empty();
        EXPECT_EQ(alone[i].exit_code, c.first_exit_code) << alone[i].err;
        EXPECT_EQ(second.exit_code, c.second_exit_code) << second.err;
        EXPECT_EQ(alone_opened[i], c.forms);
        EXPECT_EQ(opened(before), c.forms);
        EXPECT_EQ(second.out, c.forms.empty() ? "" : std::to_string(windows) + "\n");
        EXPECT_EQ(alone[i].out, c.forms.empty() ? "" : "1\n");
        if (c.err.empty()) {
            EXPECT_EQ(second.err, "");
        } else {
            EXPECT_TRUE(second.err.starts_with(c.err)) << second.err;
            EXPECT_TRUE(alone[i].err.starts_with(c.err)) << alone[i].err;
            EXPECT_EQ(second.err, alone[i].err);
        }
    }
    for (int label = 1; label <= windows; ++label) {
        keep_alive.send("window close " + std::to_string(label) + "\n");
    }
    keep_alive.send("server stop\n");
    EXPECT_EQ(first.finish().exit_code, 0);
}

// Pages that have asked for and got their configuration, in all runs so far.
int pages_started(const StudioEnvironment& environment) {
    const std::string log = environment.log_text("frontend.log");
    int started = 0;
    for (std::size_t at = 0; (at = log.find("Starting App, config:", at)) != std::string::npos; ++at) {
        ++started;
    }
    return started;
}

// `zelk-studio form.dff` with a form past a bound is told so, with the bound,
// as a first start and as a second start alike, and fails as a command does;
// the largest real form beside it opens either way, its page with its form.
TEST(SingleInstanceProgram, AFormPastABoundIsRefusedForItsSizeByAFirstAndASecondStart) {
    using dff_convert::DffReadError;
    using dff_convert::testing::FormCase;
    StudioEnvironment environment;
    // Forms whose counts pass a bound at once, in files of 5 GiB: a running
    // instance reads a form before it begins a start's command line, and the
    // sanitized reader may take longer than a start waits to read all of a
    // form just past a bound.
    auto far = dff_convert::testing::forms_far_past_the_bounds();
    std::vector<FormCase> forms;
    for (const auto bound : {DffReadError::Bound::PictureBytes, DffReadError::Bound::FormBytes}) {
        const auto words = dff_convert::bound_passed(DffReadError::too_large(bound));
        const auto found = std::ranges::find_if(far, [&](const FormCase& c) { return c.bound_passed == words; });
        ASSERT_NE(found, far.end());
        forms.push_back(std::move(*found));
    }
    auto real = dff_convert::testing::largest_real_forms();
    forms.push_back(std::move(*std::ranges::max_element(
        real, {}, [](const FormCase& c) { return c.bytes.size(); })));
    std::vector<std::string> names;
    for (const auto& c : forms) {
        names.push_back("form" + std::to_string(names.size() + 1) + ".dff");
        std::ofstream(environment.folder() / names.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        if (c.file_size > c.bytes.size()) {
            fs::resize_file(environment.folder() / names.back(), c.file_size);
        }
    }
    const auto told = [&](std::size_t i) {
        return "\"" + (environment.folder() / names[i]).string() +
               "\" is larger than a device form can be: " + *forms[i].bound_passed + "\n";
    };
    // Waits until the page of the window opened last has its form.
    const auto page_had_its_form = [&](int pages_before) {
        const auto deadline = std::chrono::steady_clock::now() + 3 * StudioProcess::start_limit;
        while (pages_started(environment) <= pages_before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        return pages_started(environment) > pages_before;
    };

    // First starts, each the only instance. One that opens its window runs
    // until it is ended, as Ctrl+C ends it.
    std::vector<zelk_studio_test::Finished> alone;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i].what + ", first start");
        const int pages_before = pages_started(environment);
        StudioProcess start(environment, {QString::fromStdString(names[i])});
        if (!forms[i].bound_passed) {
            EXPECT_EQ(start.read_line(3 * StudioProcess::start_limit), "1");
            EXPECT_TRUE(page_had_its_form(pages_before)) << environment.log_text("frontend.log");
            ::kill(static_cast<pid_t>(start.pid()), SIGTERM);
        }
        alone.push_back(start.finish(3 * StudioProcess::start_limit));
    }

    StudioProcess first(environment, {"server", "start"});
    zelk_studio_test::LineClient keep_alive(zelk_studio_test::read_start_reply(first).cli_server);
    keep_alive.send("zelk-studio-cli/1");
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i].what);
        const int pages_before = pages_started(environment);
        const auto second = StudioProcess(environment, {QString::fromStdString(names[i])})
                                .finish(hand_over_deadline + 3 * StudioProcess::start_limit);
        if (forms[i].bound_passed) {
            EXPECT_EQ(alone[i].exit_code, 1) << alone[i].err;
            EXPECT_EQ(second.exit_code, 1) << second.err;
            EXPECT_EQ(alone[i].err, told(i));
            EXPECT_EQ(second.err, told(i));
            EXPECT_EQ(alone[i].out, "");
            EXPECT_EQ(second.out, "");
        } else {
            EXPECT_EQ(alone[i].exit_code, 0) << alone[i].err;
            EXPECT_EQ(second.exit_code, 0) << second.err;
            EXPECT_EQ(second.out, "1\n");
            EXPECT_EQ(second.err, "");
            EXPECT_TRUE(page_had_its_form(pages_before)) << environment.log_text("frontend.log");
            keep_alive.send("window close 1\n");
        }
    }
    keep_alive.send("server stop\n");
    EXPECT_EQ(first.finish().exit_code, 0);
}

// Another local program holding 300 idle connections on the socket: a start
// gets through within its deadline, as idle clients are dropped.
TEST(SingleInstanceProgram, AStartGetsThroughWhileIdleClientsHoldTheSocket) {
    using zelk_studio_test::LineClient;
    using zelk_studio_test::UnixSocket;
    StudioEnvironment environment;
    StudioProcess first(environment, {"server", "start"});
    LineClient keep_alive(zelk_studio_test::read_start_reply(first).cli_server);
    keep_alive.send("zelk-studio-cli/1");
    std::vector<std::unique_ptr<LineClient>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<LineClient>(UnixSocket{environment.socket_path()}));
    }
    const auto started = std::chrono::steady_clock::now();
    const auto second = StudioProcess(environment, {"window", "list"}).finish(hand_over_deadline + 60s);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out, "[]\n");
    EXPECT_LT(took, hand_over_deadline);
    for (auto& client : idle) {
        EXPECT_TRUE(client->closed_by_server(20s));
    }

    keep_alive.send("server stop\n");
    const auto ended = first.finish();
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
}

// Three starts at once with the same form of some megabytes, which keeps the
// first instance busy: each either opened its window and says so, or says it
// got no answer and opened none.
TEST(SingleInstanceProgram, ConcurrentStartsWithALargeFormReportWhatWasCarriedOut) {
    StudioEnvironment environment;
    const auto file = environment.folder() / "large.dff";
    {
        dff_convert::testing::DffWriter w;
        w.header().begin_object("TZELKForm", "Large");
        w.property("ClientHeight").int16(200).property("ClientWidth").int16(300).property("Items").begin_list();
        for (int i = 0; i < 190'000; ++i) {
            w.string("item");
        }
        w.end().end().end();
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(w.data().data()), static_cast<std::streamsize>(w.data().size()));
    }
    StudioProcess first(environment, {"server", "start"});
    zelk_studio_test::LineClient keep_alive(zelk_studio_test::read_start_reply(first).cli_server);
    keep_alive.send("zelk-studio-cli/1");

    std::vector<std::unique_ptr<StudioProcess>> starts;
    for (int i = 0; i < 3; ++i) {
        starts.push_back(std::make_unique<StudioProcess>(environment, QStringList{"large.dff"}));
    }
    std::set<std::string> labels;
    for (auto& start : starts) {
        const auto finished = start->finish(hand_over_deadline + 60s);
        if (finished.exit_code == 0) {
            labels.insert(finished.out);
        } else {
            EXPECT_EQ(finished.exit_code, 1);
            EXPECT_NE(finished.err.find("this start's command line"), std::string::npos) << finished.err;
        }
    }
    keep_alive.send("window list\n");
    const auto listed = nlohmann::json::parse(keep_alive.read_line().value_or("null"), nullptr, false);
    std::set<std::string> open;
    for (const auto& label : listed) {
        open.insert(label.get<std::string>() + "\n");
    }
    EXPECT_EQ(open, labels);
    const std::string full = environment.log_text("full.log");
    std::size_t built = 0;
    for (std::size_t at = 0; (at = full.find("Building window: ConfigurableDff", at)) != std::string::npos; ++at) {
        ++built;
    }
    EXPECT_EQ(built, labels.size());

    for (const auto& label : open) {
        keep_alive.send("window close " + label);
    }
    keep_alive.send("server stop\n");
    EXPECT_EQ(first.finish().exit_code, 0);
}

}  // namespace

namespace {

// Whether standard error holds a sanitizer's report.
bool sanitizer_report(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

enum class StopMoment { connections_open, connections_timing_out };

// Idle local clients on one of the two sockets, and a `server stop` that comes
// while they are open or while the server closes them at their idle limit:
// the end is prompt and orderly.
void stop_with_idle_clients(bool on_command_server, StopMoment moment) {
    using zelk_studio_test::LineClient;
    using zelk_studio_test::UnixSocket;
    StudioEnvironment environment;
    StudioProcess first(environment, {"server", "start"});
    const std::string address = zelk_studio_test::read_start_reply(first).cli_server;
    LineClient keep_alive(address);
    keep_alive.send("zelk-studio-cli/1");
    std::vector<std::unique_ptr<LineClient>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(on_command_server ? std::make_unique<LineClient>(address)
                                         : std::make_unique<LineClient>(UnixSocket{environment.socket_path()}));
        // Some command-server clients are let in and then say nothing more.
        if (on_command_server && i % 10 == 0) {
            idle.back()->send("zelk-studio-cli/1");
        }
    }
    keep_alive.send("window list\n");
    ASSERT_EQ(keep_alive.read_line(), "[]");
    if (moment == StopMoment::connections_timing_out) {
        const std::string closing =
            on_command_server ? "sent no greeting within" : "sent no request within";
        ASSERT_TRUE(environment.log_holds("full.log", closing)) << closing;
    }

    const auto stopped = std::chrono::steady_clock::now();
    keep_alive.send("server stop\n");
    constexpr auto end_limit = 20s;
    const auto ended = first.finish(end_limit + 10s);
    const auto took = std::chrono::steady_clock::now() - stopped;
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    EXPECT_FALSE(sanitizer_report(ended.err)) << ended.err;
    EXPECT_LT(took, end_limit);
    EXPECT_NE(environment.log_text("full.log").find("ZELK Studio shutting down"), std::string::npos);
}

}  // namespace

TEST(SingleInstanceProgram, AServerStopWhileIdleClientsHoldTheSocketEndsInOrder) {
    for (const auto moment : {StopMoment::connections_open, StopMoment::connections_timing_out}) {
        SCOPED_TRACE(moment == StopMoment::connections_open ? "connections open" : "connections timing out");
        stop_with_idle_clients(false, moment);
    }
}

TEST(SingleInstanceProgram, AServerStopWhileIdleCommandClientsAreConnectedEndsInOrder) {
    for (const auto moment : {StopMoment::connections_open, StopMoment::connections_timing_out}) {
        SCOPED_TRACE(moment == StopMoment::connections_open ? "connections open" : "connections timing out");
        stop_with_idle_clients(true, moment);
    }
}
