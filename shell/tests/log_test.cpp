/*
 * Checks how log records are routed to files, how a line is laid out, how files rotate and are
 * cleaned up, and how internal errors are reported. Routing and layout are tested by plain calls,
 * while RotatingFile is driven directly with a clock set by hand and mostly small size limits.
 * Other tests install the whole set of files and log through the process's own loggers; they reset
 * the handle before reading the files back. Results are judged by file names, sizes and contents
 * in a TempDir. The full-disk case runs in a child process, so its size limit does not reach the
 * other tests.
 */
#include "zelk_studio_lib/log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "support/temp_dir.hpp"
#include "zelk/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelk_studio_lib::log;
using spdlog::level::level_enum;
using zelk_studio_test::TempDir;

// A file that cannot be opened gives an empty string, just as an empty file does, so a comparison
// with "" does not tell the two apart.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Replaces what the file held. The stream closes on return, so the whole content is there before a
// test opens the same path as a log.
void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::chrono::system_clock::time_point utc_time(int year, unsigned month, unsigned day, int hour, int minute,
                                               int second) {
    using namespace std::chrono;
    // sys_days counts days in UTC, so the expected names and lines do not depend on the machine's
    // time zone. The type is written as std::chrono::year because the parameter of the same name
    // hides it.
    return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} + seconds{second};
}

// A clock that the test moves on by hand.
struct ManualClock {
    // Held by pointer so that the struct and the clocks it has handed out share one time.
    std::shared_ptr<std::chrono::system_clock::time_point> now =
        std::make_shared<std::chrono::system_clock::time_point>(utc_time(2026, 1, 31, 14, 5, 9));
    // The function keeps its own copy of the pointer: a later advance() shows in a RotatingFile
    // that already holds the clock, and the time outlives the struct.
    Clock clock() const {
        return [now = now] { return *now; };
    }
    void advance(std::chrono::seconds by) const { *now += by; }
};

// Asks accepts() about each log file and gathers the names of those that say yes. As a set, the
// result does not depend on the order of all_log_files.
std::set<std::string> files_of(level_enum level, std::string_view target) {
    std::set<std::string> names;
    for (LogFile file : all_log_files) {
        if (accepts(file, level, target)) {
            names.emplace(file_name(file));
        }
    }
    return names;
}

// The table pins both rules at once. With the target zelk_studio_lib::cli_server, debug reaches no
// file, warn reaches full, and err reaches error as well. Targets with a file of their own add it:
// zelk_server at err gives zelk_server, error and full, but at debug only zelk_server.
TEST(LogRouting, RecordsGoToTheFilesOfTheirTargetAndLevel) {
    struct Case {
        level_enum level;
        std::string_view target;
        std::set<std::string> files;
    } cases[] = {
        {spdlog::level::warn, "zelk_studio_lib::cli_server", {"full"}},
        {spdlog::level::err, "zelk_studio_lib::cli_server", {"error", "full"}},
        {spdlog::level::debug, "zelk_studio_lib::cli_server", {}},
        {spdlog::level::trace, "zelk::serial", {"low_level_zelk"}},
        {spdlog::level::info, "zelk::net", {"low_level_zelk", "full"}},
        {spdlog::level::debug, "zelk::bus_protocol", {"low_level_zelk"}},
        {spdlog::level::debug, "zelk_server::ws", {"zelk_server"}},
        {spdlog::level::err, "zelk_server", {"zelk_server", "error", "full"}},
        {spdlog::level::trace, "zelk_server::zelk_handler::handler", {"zelk_server"}},
        {spdlog::level::info, request_logger_target, {"zelk_server", "full"}},
        {spdlog::level::debug, request_logger_target, {}},
        {spdlog::level::info, "webview", {"frontend", "full"}},
        {spdlog::level::debug, "webview:src/main.tsx:12", {"frontend"}},
        {spdlog::level::critical, "zelk_studio_lib", {"error", "full"}},
        // Only the listed prefixes are bus transports.
        {spdlog::level::info, "zelk::errors", {"full"}},
    };
    for (const auto& c : cases) {
        // A failed comparison prints only the two sets, so the trace adds which case they belong
        // to.
        SCOPED_TRACE(fmt::format("{} {}", c.target, spdlog::level::to_string_view(c.level)));
        EXPECT_EQ(files_of(c.level, c.target), c.files);
    }
}

TEST(LogRouting, LinesCarryUtcDateTimeTargetAndLevel) {
    const auto time = utc_time(2026, 1, 31, 14, 5, 9);
    EXPECT_EQ(format_line(time, "zelk_studio_lib::cli_server", spdlog::level::info,
                          "Starting CLI server on: 127.0.0.1:50731"),
              "[2026-01-31][14:05:09][zelk_studio_lib::cli_server][INFO] Starting CLI server on: 127.0.0.1:50731\n");
    // A line break inside the message is kept as it is; only one more is added at the end.
    EXPECT_EQ(format_line(utc_time(2027, 3, 4, 5, 6, 7), "t", spdlog::level::warn, "a\nb"),
              "[2027-03-04][05:06:07][t][WARN] a\nb\n");
    // The date part takes 12 characters and the time part 10, so 22 skips both. An empty message
    // still leaves the space after the level.
    EXPECT_EQ(format_line(time, "t", spdlog::level::trace, "").substr(22), "[t][TRACE] \n");
}

TEST(LogFiles, InstalledFilesReceiveTheRecordsOfTheProcess) {
    TempDir dir;
    // The test does not make this folder, so the install has to create it.
    const fs::path folder = dir.path() / "logs";
    auto installed = install_log_files(folder);
    ASSERT_TRUE(installed) << installed.error();

    zelk::log::target("zelk_studio_lib::cli_server")->warn("only in full");
    zelk::log::target("zelk::serial")->trace("frame");
    // The location becomes part of the target, webview:src/App.tsx:3:7; the empty one in the next
    // call leaves plain webview.
    frontend_record(spdlog::level::info, "src/App.tsx:3:7", "page says hi");
    frontend_record(spdlog::level::debug, "", "page detail");
    installed->reset();

    EXPECT_EQ(read_file(folder / "error.log"), "");
    const std::string full = read_file(folder / "full.log");
    EXPECT_NE(full.find("][zelk_studio_lib::cli_server][WARN] only in full\n"), std::string::npos) << full;
    EXPECT_NE(full.find("][webview:src/App.tsx:3:7][INFO] page says hi\n"), std::string::npos) << full;
    // A trace record of zelk::serial belongs to low_level_zelk alone, so its text must not turn up
    // here.
    EXPECT_EQ(full.find("frame"), std::string::npos);
    EXPECT_NE(read_file(folder / "low_level_zelk.log").find("][zelk::serial][TRACE] frame\n"), std::string::npos);
    const std::string frontend = read_file(folder / "frontend.log");
    EXPECT_NE(frontend.find("][webview][DEBUG] page detail\n"), std::string::npos) << frontend;
    EXPECT_EQ(read_file(folder / "zelk_server.log"), "");

    // Removed from the process's sinks with the handle.
    zelk::log::target("zelk_studio_lib::cli_server")->error("after the end");
    // An error record would have reached this file while it was installed, so the file staying
    // empty shows that the sink is gone.
    EXPECT_EQ(read_file(folder / "error.log"), "");
}

// No folder can be made below a plain file, so the install returns an error, whose text has to
// mention the path.
TEST(LogFiles, InstallFailsWhenTheFolderCannotBeMade) {
    TempDir dir;
    write_file(dir.path() / "plain", "a file, not a folder");
    auto installed = install_log_files(dir.path() / "plain" / "logs");
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("plain"), std::string::npos) << installed.error();
}

TEST(LogRotation, LineThatWouldNotFitGoesIntoAFreshFile) {
    TempDir dir;
    ManualClock clock;
    // Ten bytes short of the limit: the 20-byte line below would bring the file to 1'000'010, so
    // the old content is moved away first.
    write_file(dir.path() / "full.log", std::string(999'990, 'x'));
    RotatingFile file(dir.path(), "full", clock.clock());
    ASSERT_TRUE(file.open());

    const std::string line = std::string(19, 'y') + "\n";
    ASSERT_TRUE(file.write(line));

    EXPECT_EQ(read_file(dir.path() / "full.log"), line);
    const fs::path rotated = dir.path() / "full_2026-01-31_14-05-09.log";
    ASSERT_TRUE(fs::exists(rotated));
    EXPECT_EQ(fs::file_size(rotated), 999'990u);

    // A line that fits exactly does not rotate.
    ASSERT_TRUE(file.write(std::string(1'000'000 - 40, 'z')));
    // The file holds 20 + 999'960 = 999'980 bytes by now, and these 20 bring it to exactly
    // 1'000'000.
    ASSERT_TRUE(file.write(std::string(20, 'z')));
    EXPECT_EQ(fs::file_size(dir.path() / "full.log"), 1'000'000u);
    EXPECT_EQ(file.rotated_files().size(), 1u);
}

TEST(LogRotation, FullFileFoundAtStartIsRotatedBeforeWriting) {
    TempDir dir;
    ManualClock clock;
    write_file(dir.path() / "error.log", std::string(1'000'000, 'x'));
    RotatingFile file(dir.path(), "error", clock.clock());
    ASSERT_TRUE(file.open());
    // open() already moves a file of exactly the limit aside, although write() lets a file grow to
    // that size.
    EXPECT_EQ(fs::file_size(dir.path() / "error.log"), 0u);
    EXPECT_EQ(fs::file_size(dir.path() / "error_2026-01-31_14-05-09.log"), 1'000'000u);

    // One line above the limit is written whole into the empty file.
    ASSERT_TRUE(file.write(std::string(1'000'100, 'y')));
    EXPECT_EQ(fs::file_size(dir.path() / "error.log"), 1'000'100u);
    // Still one: the current file was empty, so the oversized line did not cause a rotation.
    EXPECT_EQ(file.rotated_files().size(), 1u);
}

TEST(LogRotation, KeepsTheFiveNewestRotatedFiles) {
    TempDir dir;
    ManualClock clock;
    // Leftovers of earlier runs, and files that only look alike.
    for (int day = 1; day <= 7; ++day) {
        write_file(dir.path() / fmt::format("frontend_2025-12-0{}_00-00-00.log", day), "old");
    }
    write_file(dir.path() / "frontend.log.bak", "not rotated");
    // Its date is older than those of the real leftovers, so a match on the bare prefix "frontend"
    // would put it first in line for removal.
    write_file(dir.path() / "frontendx_2025-01-01_00-00-00.log", "other name");

    RotatingFile file(dir.path(), "frontend", clock.clock(), 100);
    ASSERT_TRUE(file.open());
    // Opening alone trims the leftovers: of the seven days, 01 and 02 go and 03 to 07 stay.
    EXPECT_EQ(file.rotated_files().front().filename(), "frontend_2025-12-03_00-00-00.log");
    EXPECT_EQ(file.rotated_files().size(), 5u);

    for (int i = 0; i < 12; ++i) {
        // Two lines make 120 bytes, over the limit of 100, so each write after the first rotates.
        // The name takes the time of the rotation: 'b', written at 14:05:10, moves the 'a' file to
        // 14-05-10.
        ASSERT_TRUE(file.write(std::string(60, 'a' + i)));
        // Gives each rotation a second of its own, so the names need no counter.
        clock.advance(std::chrono::seconds{1});
    }
    auto rotated = file.rotated_files();
    ASSERT_EQ(rotated.size(), 5u);
    // Twelve lines of which each fills a file: eleven rotations, the last at 14:05:20.
    EXPECT_EQ(rotated.front().filename(), "frontend_2026-01-31_14-05-16.log");
    EXPECT_EQ(rotated.back().filename(), "frontend_2026-01-31_14-05-20.log");
    // The last write, 'l' with i = 11, pushed out the line before it, 'k'.
    EXPECT_EQ(read_file(rotated.back()), std::string(60, 'k'));
    EXPECT_EQ(read_file(dir.path() / "frontend.log"), std::string(60, 'l'));
    EXPECT_TRUE(fs::exists(dir.path() / "frontend.log.bak"));
    EXPECT_TRUE(fs::exists(dir.path() / "frontendx_2025-01-01_00-00-00.log"));
}

// Rotations within one second: each file gets a name of its own that
// clean-up counts, so the folder holds the current file and the five newest
// rotated ones whatever the pace; what earlier versions set aside as ".bak"
// counts as well, oldest first.
TEST(LogRotation, RotationsWithinOneSecondKeepTheirOrderAndTheBound) {
    TempDir dir;
    ManualClock clock;
    write_file(dir.path() / "full_2026-01-31_14-05-08.log.bak", "set aside by an earlier version");
    write_file(dir.path() / "full_2026-01-31_14-05-08.log", "older");
    // Each line written below has exactly 10 bytes, so it fills a file and the next write must
    // rotate.
    RotatingFile file(dir.path(), "full", clock.clock(), 10);
    ASSERT_TRUE(file.open());
    ASSERT_EQ(file.rotated_files().size(), 2u);
    EXPECT_EQ(file.rotated_files().front().filename(), "full_2026-01-31_14-05-08.log.bak");

    // The first line goes into the empty current file, so four writes make three rotations. With
    // the two older files that is five, just at the bound, and nothing is removed yet.
    ASSERT_TRUE(file.write("first-----"));
    ASSERT_TRUE(file.write("second----"));
    ASSERT_TRUE(file.write("third-----"));
    ASSERT_TRUE(file.write("fourth----"));
    std::vector<std::string> names;
    for (const auto& path : file.rotated_files()) {
        names.push_back(path.filename().string());
    }
    // This is not the order of a plain text sort, which would put "-001.log" before ".log" and
    // ".log" before ".log.bak".
    EXPECT_EQ(names, (std::vector<std::string>{"full_2026-01-31_14-05-08.log.bak", "full_2026-01-31_14-05-08.log",
                                               "full_2026-01-31_14-05-09.log", "full_2026-01-31_14-05-09-001.log",
                                               "full_2026-01-31_14-05-09-002.log"}));
    EXPECT_EQ(read_file(dir.path() / "full_2026-01-31_14-05-09.log"), "first-----");
    EXPECT_EQ(read_file(dir.path() / "full_2026-01-31_14-05-09-002.log"), "third-----");
    EXPECT_EQ(read_file(dir.path() / "full.log"), "fourth----");

    // Many more in the same second and the next: never more than five, no ".bak".
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(file.write(fmt::format("line {:05}", i)));
        if (i == 20) {
            clock.advance(std::chrono::seconds{1});
        }
    }
    std::size_t in_folder = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        ++in_folder;
        EXPECT_FALSE(entry.path().string().ends_with(".bak")) << entry.path();
    }
    EXPECT_EQ(in_folder, 6u);
    ASSERT_EQ(file.rotated_files().size(), 5u);
    EXPECT_EQ(read_file(file.rotated_files().back()), "line 00038");
    EXPECT_EQ(read_file(dir.path() / "full.log"), "line 00039");
}

// A record far beyond any line (a form's whole JSON, say) is cut at a
// character's end and says how much was left out; six of them leave the
// folder near its size at start.
TEST(LogFiles, ALongRecordIsCutAndSaysHowMuchWasLeftOut) {
    TempDir dir;
    auto installed = install_log_files(dir.path());
    ASSERT_TRUE(installed) << installed.error();
    // "ä" is two bytes: the limit falls inside one.
    const std::string message = "x" + [] {
        std::string text;
        for (int i = 0; i < 1'500'000; ++i) {
            text += "\xc3\xa4";
        }
        return text;
    }();
    for (int i = 0; i < 6; ++i) {
        zelk::log::target("zelk_studio_lib::window")->info("{}", message);
    }
    installed->reset();

    const std::string full = read_file(dir.path() / "full.log");
    std::istringstream lines(full);
    int records = 0;
    // The leading "x" makes each whole-character cut an odd length, 1 + 2k, so an even limit is
    // missed by one byte: a limit of 10 would keep 9.
    const std::size_t kept = max_message_length - 1;  // "x" and whole characters
    const std::string ending = fmt::format("[INFO] {} [{} bytes left out]", message.substr(0, kept), message.size() - kept);
    for (std::string line; std::getline(lines, line); ++records) {
        // Shows only the end of the line on failure, since the whole record is very long.
        EXPECT_TRUE(line.ends_with(ending)) << line.substr(line.size() - 60);
    }
    // All six are read from full.log itself, so none was rotated away.
    EXPECT_EQ(records, 6);
    std::uintmax_t folder_size = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        folder_size += entry.file_size();
    }
    // Allows each record 200 bytes beyond the message limit for its date, target, level and
    // closing note.
    EXPECT_LT(folder_size, 6 * (max_message_length + 200));
}

// Runs `call` in a child process whose files may grow to `limit` bytes (the
// soft limit, which the child may raise again), as on a disk that is full.
std::string in_child_with_size_limit(rlim_t limit, const std::function<std::string()>& call) {
    int answer[2];
    if (::pipe(answer) != 0) {
        return "pipe failed";
    }
    // The size limit and the signal setting belong to a process, so changing them in a child
    // leaves the test program as it was.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        // By default this signal ends a process that writes past its limit. Ignored, it lets the
        // write fail with an error, which the code under test can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limits{};
        ::getrlimit(RLIMIT_FSIZE, &limits);
        limits.rlim_cur = limit;
        const std::string text = ::setrlimit(RLIMIT_FSIZE, &limits) == 0 ? call() : "limit not set";
        // A pipe is not bound by the file size limit, so the answer gets through. The _exit after
        // it keeps the child from going on with the tests or running the parent's exit handlers.
        [[maybe_unused]] const auto sent = ::write(answer[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string text;
    char buffer[512];
    // Reads until the end of the pipe, which comes only when no write end is open; that is why the
    // parent closes its own copy first.
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(answer[0]);
    // The status is collected but not examined: a child that dies before answering leaves the text
    // empty, which the caller can tell from an expected "ok".
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// Meant for the child: a process may raise its soft limit up to the hard one without special
// rights.
void lift_size_limit() {
    rlimit limits{};
    ::getrlimit(RLIMIT_FSIZE, &limits);
    limits.rlim_cur = limits.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limits);
}

// A record that does not fit on the disk leaves no part of itself, in the
// current file or in one it rotated into; the records after it are written
// once there is room again, and clean-up keeps the bound throughout.
TEST(LogRotation, ARecordThatDoesNotFitLeavesNothingAndLoggingGoesOn) {
    TempDir dir;
    const std::string findings = in_child_with_size_limit(300, [&] {
        std::string found;
        // Findings are gathered as text because a failed expectation in the child would not count
        // in the parent's test result.
        const auto note = [&](std::string_view what) { found += std::string{what} + "\n"; };
        ManualClock clock;
        // Files rotate at 250 bytes; the disk takes 300 bytes a file.
        RotatingFile file(dir.path(), "full", clock.clock(), 250);
        if (!file.open()) {
            return std::string{"not opened"};
        }
        if (!file.write("first\n")) note("a line within the limit failed");
        // 6 + 1'000 bytes exceed 250, so "first" is rotated away and the line starts an empty
        // file, where only 300 bytes fit.
        if (file.write(std::string(999, 'a') + "\n")) note("a line beyond the limit was written");
        if (!read_file(dir.path() / "full.log").empty()) note("part of the failed line is in the file");
        // Lines beyond the limit into an empty and into a filled file, and
        // lines within it that fill files and rotate them.
        for (int i = 0; i < 10; ++i) {
            clock.advance(std::chrono::seconds{1});
            // In the first round, 'b' (350 bytes) fails on an empty file, two 'c' lines fill it to
            // 200, the next 'b' rotates that file and fails, and the last 'c' starts the new one.
            // Later rounds begin with 100 bytes in the file, so both 'b' lines rotate.
            for (const char c : {'b', 'c', 'c', 'b', 'c'}) {
                const bool written = file.write(std::string(c == 'b' ? 349 : 99, c) + "\n").has_value();
                if (written != (c == 'c')) note(c == 'b' ? "a line beyond the limit was written" : "a line failed");
            }
        }
        lift_size_limit();
        if (!file.write(std::string(999, 'd') + "\n")) note("no line was written once there was room");
        if (file.rotated_files().size() > rotated_files_kept) note("more rotated files than the bound");
        std::size_t in_folder = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            ++in_folder;
            const std::string content = read_file(entry.path());
            if (!content.empty() && !content.ends_with('\n')) note("a file ends without a line end");
            // The letter occurs only in lines that had to fail; "first" and the 'c' and 'd' lines
            // do not contain it.
            if (content.find("b") != std::string::npos) note("part of a failed line was kept");
        }
        // One more than the bound, for the current file.
        if (in_folder > rotated_files_kept + 1) note("more files in the folder than the bound");
        if (read_file(dir.path() / "full.log") != std::string(999, 'd') + "\n") note("the last line is not whole");
        return found.empty() ? std::string{"ok"} : found;
    });
    EXPECT_EQ(findings, "ok");
}

TEST(InternalError, RecordGoesToErrorAndFullThenStandardError) {
    TempDir dir;
    auto installed = install_log_files(dir.path());
    ASSERT_TRUE(installed) << installed.error();

    testing::internal::CaptureStderr();
    // Taken once and passed on, so the expected text can be built from the same file, line and
    // column.
    const auto where = std::source_location::current();
    report_internal_error("Could not get working directory", where);
    const std::string printed = testing::internal::GetCapturedStderr();
    installed->reset();

    const std::string description = fmt::format("panicked at {}:{}:{}:\nCould not get working directory",
                                                where.file_name(), where.line(), where.column());
    // Standard error gets the bare description, without the date, target and level that the log
    // files add.
    EXPECT_EQ(printed, description + "\n");
    for (const char* name : {"error.log", "full.log"}) {
        SCOPED_TRACE(name);
        const std::string content = read_file(dir.path() / name);
        EXPECT_NE(content.find("][zelk_studio_lib::log][ERROR] " + description + "\n"), std::string::npos) << content;
    }
}

// The counterpart of the test above: the record reaches error.log in the same form, but nothing is
// printed.
TEST(InternalError, RecordAloneLeavesStandardErrorToTheCaller) {
    TempDir dir;
    auto installed = install_log_files(dir.path());
    ASSERT_TRUE(installed) << installed.error();
    testing::internal::CaptureStderr();
    const auto where = std::source_location::current();
    record_internal_error("Failed to serialize response", where);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    installed->reset();
    EXPECT_NE(read_file(dir.path() / "error.log")
                  .find(fmt::format("[ERROR] panicked at {}:{}:{}:\nFailed to serialize response\n",
                                    where.file_name(), where.line(), where.column())),
              std::string::npos);
}

}  // namespace
