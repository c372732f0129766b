// What the web engine and the libraries under it write goes to the log
// files; standard error keeps what the program itself says.
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/log_capture.hpp"
#include "support/studio_process.hpp"
#include "zelk_studio_lib/engine_output.hpp"

namespace {

using zelk_studio_lib::engine_output::capture;
using zelk_studio_lib::engine_output::program_stderr;
using zelk_studio_lib::engine_output::stream_target;

// Descriptor 2 goes to a file of the test while it lives, so that what
// reaches "standard error" can be read back.
class StandardErrorInFile {
public:
    explicit StandardErrorInFile(std::filesystem::path file) : file_(std::move(file)) {
        kept_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StandardErrorInFile() {
        ::dup2(kept_, STDERR_FILENO);
        ::close(kept_);
    }
    std::string text() const {
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    std::filesystem::path file_;
    int kept_ = -1;
};

std::filesystem::path test_folder() {
    const auto folder = std::filesystem::temp_directory_path() / "engine-output";
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(EngineOutput, WhatOthersWriteOnStandardErrorBecomesRecordsAndTheProgramsOwnWordsStay) {
    StandardErrorInFile err(test_folder() / "stderr.txt");
    zelk_studio_test::LogCapture records;
    const std::string long_line(40'000, 'x');
    {
        const auto taken = capture();
        ASSERT_NE(taken, nullptr);
        // A process of the engine inherits the descriptor, as a renderer or a zygote does.
        const std::string script =
            "printf '%s\\n' "
            "'[301:301:1218/053655.100608:ERROR:bus.cc(399)] Failed to connect to the bus' "
            "'[301:305:1218/053655.100700:WARNING:gpu_init.cc(12)] No GPU' "
            "'[301:301:1218/053655.100800:INFO:CONSOLE(72)] \"Starting App\"' "
            "'[302:302:1218/053655.100900:VERBOSE1:sandbox.cc(8)] seccomp' "
            "'[2/7] not the engine'\"'\"'s frame' "
            "'Fontconfig warning: ignoring C.UTF-8' "
            "'' '   ' >&2; "
            "printf 'carriage return\\r\\n' >&2; "
            "printf '%s\\nlast line without its end' '" + long_line + "' >&2";
        ASSERT_EQ(std::system(script.c_str()), 0);
        // Qt's messages, the engine's set-up report among them.
        QLoggingCategory context_category("qt.webenginecontext");
        qCInfo(context_category) << "\n\nGL Type: disabled\nInit Parameters:\n  *  no-sandbox \n";
        qWarning("This plugin does not support raise()");
        std::fprintf(program_stderr(), "the program's own words\n");
        std::fflush(program_stderr());
    }
    std::fprintf(stderr, "after the capture\n");
    std::fflush(stderr);

    struct Expected {
        std::string target;
        spdlog::level::level_enum level;
        std::string message;
    } const expected[] = {
        {std::string{stream_target}, spdlog::level::err,
         "[301:301:1218/053655.100608:ERROR:bus.cc(399)] Failed to connect to the bus"},
        {std::string{stream_target}, spdlog::level::warn, "[301:305:1218/053655.100700:WARNING:gpu_init.cc(12)] No GPU"},
        {std::string{stream_target}, spdlog::level::info,
         "[301:301:1218/053655.100800:INFO:CONSOLE(72)] \"Starting App\""},
        {std::string{stream_target}, spdlog::level::debug, "[302:302:1218/053655.100900:VERBOSE1:sandbox.cc(8)] seccomp"},
        {std::string{stream_target}, spdlog::level::warn, "[2/7] not the engine's frame"},
        {std::string{stream_target}, spdlog::level::warn, "Fontconfig warning: ignoring C.UTF-8"},
        {std::string{stream_target}, spdlog::level::warn, "carriage return"},
        {std::string{stream_target}, spdlog::level::warn, std::string(16 * 1024, 'x')},
        {std::string{stream_target}, spdlog::level::warn, std::string(40'000 - 2 * 16 * 1024, 'x')},
        {std::string{stream_target}, spdlog::level::warn, "last line without its end"},
        {"qt.webenginecontext", spdlog::level::info, "GL Type: disabled\nInit Parameters:\n  *  no-sandbox"},
        {"qt", spdlog::level::warn, "This plugin does not support raise()"},
    };
    for (const auto& want : expected) {
        SCOPED_TRACE(want.message.substr(0, 80));
        std::size_t found = 0;
        for (const auto& record : records.records()) {
            if (record.target == want.target && record.message == want.message) {
                ++found;
                EXPECT_EQ(record.level, want.level);
            }
        }
        EXPECT_EQ(found, want.message == std::string(16 * 1024, 'x') ? 2u : 1u);
    }
    std::size_t from_stream = 0;
    for (const auto& record : records.records()) {
        if (record.target == stream_target) ++from_stream;
    }
    EXPECT_EQ(from_stream, 11u) << "blank lines are no records";
    EXPECT_EQ(err.text(), "the program's own words\nafter the capture\n");
}

// The C library's heap check writes its finding and aborts: those last words
// are the program's own, and must not stay in the pipe.
TEST(EngineOutputDeathTest, TheLastWordsBeforeAnAbortReachStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const auto taken = capture();
            constexpr std::string_view words = "free(): double free detected in tcache 2\n";
            [[maybe_unused]] auto written = ::write(STDERR_FILENO, words.data(), words.size());
            std::abort();
        },
        "free\\(\\): double free detected in tcache 2");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_OUTPUT_TEST_ASAN 1
#endif
#endif

#ifdef ENGINE_OUTPUT_TEST_ASAN
// The tests look for sanitizer reports on standard error.
TEST(EngineOutputDeathTest, SanitizerReportsKeepStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const auto taken = capture();
            auto* freed = new volatile int{1};
            delete freed;
            *freed = 2;
        },
        "AddressSanitizer: heap-use-after-free");
}
#endif

// ---- The program ------------------------------------------------------------

TEST(EngineOutputInTheProgram, ServerStartAndAWindowLeaveStandardErrorToTheProgramsOwnWords) {
    zelk_studio_test::StudioEnvironment environment;
    {
        zelk_studio_test::StudioProcess server(environment, {"server", "start"});
        zelk_studio_test::read_start_reply(server);
        const auto finished = server.finish();
        EXPECT_EQ(finished.exit_code, 0) << finished.err;
        EXPECT_EQ(finished.err, "");
        // The engine set up a page for the next window meanwhile, and said so.
        const std::string log = environment.log_text("full.log");
        EXPECT_NE(log.find("[qt.webenginecontext][INFO] "), std::string::npos) << log;
        EXPECT_NE(log.find("Init Parameters:"), std::string::npos) << log;
    }

    // A window, with the engine's own logging on and a renderer started
    // through a script that writes to its standard error first.
    const auto prefix = environment.folder() / "renderer-prefix.sh";
    std::ofstream(prefix) << "#!/bin/sh\necho 'a renderer is starting' >&2\nexec \"$@\"\n";
    std::filesystem::permissions(prefix, std::filesystem::perms::owner_all);
    environment.set_variable("QTWEBENGINE_CHROMIUM_FLAGS",
                             QString::fromStdString("--enable-logging --log-level=0 --renderer-cmd-prefix=" +
                                                    prefix.string()));
    zelk_studio_test::StudioProcess window(environment, {"modbus-helper"});
    EXPECT_EQ(window.read_line(), "1");
    EXPECT_TRUE(environment.log_holds("full.log", "[webengine][WARN] a renderer is starting"));
    EXPECT_TRUE(environment.log_holds("full.log", ":INFO:CONSOLE("));

    // What the program says on standard error still gets there: a second
    // start whose command the first refuses.
    std::ofstream(environment.folder() / "bad.dff", std::ios::binary) << "not a form";
    const auto refused = zelk_studio_test::StudioProcess(environment, {"dff", "bad.dff", "--zelk-addr", "0:1",
                                                                       "--net", "127.0.0.1:1"})
                             .finish();
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Dff parse error\n");

    ::kill(static_cast<pid_t>(window.pid()), SIGINT);
    const auto finished = window.finish();
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    EXPECT_EQ(finished.err, "");
}

}  // namespace
