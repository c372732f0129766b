#include "support/studio_process.hpp"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

namespace zelk_studio_test {

StudioEnvironment::StudioEnvironment() {
    // A runtime folder is private to its user.
    QFile::setPermissions(home_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

StudioEnvironment::~StudioEnvironment() {
    // The program's own log tells why a test of it failed.
    if (::testing::Test::HasFailure()) {
        std::cerr << "--- full.log of the failed test's zelk-studio ---\n" << log_text("full.log");
    }
}

QProcessEnvironment StudioEnvironment::environment(const std::optional<std::string>& greeting) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                            "XDG_RUNTIME_DIR"}) {
        env.insert(var, home_.path());
    }
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("ZELK_CLI_GREETING");
    if (greeting) {
        env.insert("ZELK_CLI_GREETING", QString::fromStdString(*greeting));
    }
    for (const QString& name : variables_.keys()) {
        env.insert(name, variables_.value(name));
    }
    for (const QString& name : unset_) {
        env.remove(name);
    }
    return env;
}

void StudioEnvironment::keep_sanitizer_quarantine_small() {
    const char* options = std::getenv("ASAN_OPTIONS");
    set_variable("ASAN_OPTIONS",
                 QString::fromStdString(std::string{options != nullptr ? options : ""} + ":quarantine_size_mb=8"));
}

std::string StudioEnvironment::log_text(const std::string& file) const {
    std::ifstream in(log_folder() / file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool StudioEnvironment::log_holds(const std::string& file, const std::string& part,
                                  std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (log_text(file).find(part) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
    return true;
}

StudioProcess::StudioProcess(const StudioEnvironment& environment, const QStringList& args,
                             const std::optional<std::string>& greeting,
                             const std::filesystem::path& working_directory,
                             std::optional<rlim_t> descriptor_limit) {
    process_.setProcessEnvironment(environment.environment(greeting));
    if (descriptor_limit) {
        // In the child, before the program runs; both limits, as `ulimit -n`
        // sets them, so that nothing in the program raises its own.
        process_.setChildProcessModifier([most = *descriptor_limit] {
            const rlimit limit{most, most};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    }
    process_.setWorkingDirectory(QString::fromStdString(
        working_directory.empty() ? environment.folder().string() : working_directory.string()));
    // Another build of the program (a release build, say) when named.
    const char* other = std::getenv("ZELK_STUDIO_PROGRAM_UNDER_TEST");
    process_.start(other != nullptr && *other != '\0' ? QString::fromLocal8Bit(other) : QString(ZELK_STUDIO_PROGRAM), args);
    EXPECT_TRUE(process_.waitForStarted(10000));
}

StudioProcess::~StudioProcess() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

std::optional<std::string> StudioProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        out_ += process_.readAllStandardOutput().toStdString();
        if (const auto end = out_.find('\n'); end != std::string::npos) {
            std::string line = out_.substr(0, end);
            out_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || process_.state() == QProcess::NotRunning) {
            return std::nullopt;
        }
        process_.waitForReadyRead(static_cast<int>(std::min<long long>(left.count(), 200)));
    }
}

Finished StudioProcess::finish(std::chrono::milliseconds limit) {
    Finished run;
    if (!process_.waitForFinished(static_cast<int>(limit.count()))) {
        process_.kill();
        process_.waitForFinished(10000);
        run.err = err_ + process_.readAllStandardError().toStdString();
        err_.clear();
        return run;
    }
    run.exit_code = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    run.out = out_ + process_.readAllStandardOutput().toStdString();
    out_.clear();
    run.err = err_ + process_.readAllStandardError().toStdString();
    err_.clear();
    return run;
}

std::string StudioProcess::errors_so_far() {
    // Takes in what waits on both channels, without waiting.
    process_.waitForReadyRead(0);
    err_ += process_.readAllStandardError().toStdString();
    return err_;
}

void StudioProcess::kill_hard() {
    process_.kill();
    process_.waitForFinished(10000);
}

StartReply read_start_reply(StudioProcess& studio) {
    const auto line = studio.read_line();
    EXPECT_TRUE(line) << "no start reply";
    const auto reply = nlohmann::json::parse(line.value_or("{}"), nullptr, false);
    EXPECT_TRUE(reply.is_object() && reply.contains("cli_server") && reply.contains("zelk_server") &&
                reply.contains("auth_token"))
        << line.value_or("");
    return {line.value_or(""), reply.is_object() ? reply.value("cli_server", std::string{"127.0.0.1:1"}) : "127.0.0.1:1"};
}

long resident_kib(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

}  // namespace zelk_studio_test
