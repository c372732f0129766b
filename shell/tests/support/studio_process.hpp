#pragma once

// Runs the zelk-studio program as other programs do, each run with folders of
// its own (runtime folder for the single-instance socket, data folder for the
// log files) unless runs share an Environment on purpose.

#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zelk_studio_test {

class StudioEnvironment {
public:
    StudioEnvironment();
    ~StudioEnvironment();
    StudioEnvironment(const StudioEnvironment&) = delete;
    StudioEnvironment& operator=(const StudioEnvironment&) = delete;

    std::filesystem::path folder() const { return home_.path().toStdString(); }
    std::filesystem::path log_folder() const { return folder() / "com.zelk.studio" / "logs"; }
    // What the runs have written to one of the log files so far ("full.log").
    std::string log_text(const std::string& file) const;
    // Waits until one of the log files holds `part`; false when it did not within `limit`.
    bool log_holds(const std::string& file, const std::string& part,
                   std::chrono::milliseconds limit = std::chrono::seconds{30}) const;
    std::filesystem::path socket_path() const { return folder() / "zelk_studio.sock"; }
    QProcessEnvironment environment(const std::optional<std::string>& greeting = std::nullopt) const;
    // Sets a variable of every later run's environment (after the folders
    // above); of this and unset_variable, the later call holds.
    void set_variable(const QString& name, const QString& value) {
        unset_.removeAll(name);
        variables_.insert(name, value);
    }
    // Memory that a sanitizer keeps back after it was freed is no memory the
    // program holds: a small quarantine lets the resident size show the latter.
    void keep_sanitizer_quarantine_small();
    // Takes a variable out of every later run's environment.
    void unset_variable(const QString& name) {
        variables_.remove(name);
        unset_.append(name);
    }

private:
    QTemporaryDir home_;
    QProcessEnvironment variables_;
    QStringList unset_;
};

struct Finished {
    int exit_code = -1;  // -1: crashed or did not end
    std::string out;
    std::string err;
};

class StudioProcess {
public:
    // With a descriptor limit, the program starts with that limit, soft and hard.
    StudioProcess(const StudioEnvironment& environment, const QStringList& args,
                  const std::optional<std::string>& greeting = std::nullopt,
                  const std::filesystem::path& working_directory = {},
                  std::optional<rlim_t> descriptor_limit = std::nullopt);
    ~StudioProcess();

    // The sanitized program's start, with its first page prepared on the GUI
    // thread, takes tens of seconds on a busy two-core machine.
    static constexpr std::chrono::milliseconds start_limit = std::chrono::seconds{60};

    // The next line of standard output without its "\n".
    std::optional<std::string> read_line(std::chrono::milliseconds limit = start_limit);
    Finished finish(std::chrono::milliseconds limit = start_limit);
    // What it has written to its standard error so far (finish gives all of it).
    std::string errors_so_far();
    void kill_hard();
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
    std::string out_;
    std::string err_;
};

// The first line of `server start` and the command server's address in it.
// A line that is no start reply fails the test; its address is then
// "127.0.0.1:1", where nothing listens.
struct StartReply {
    std::string line;
    std::string cli_server;
};
StartReply read_start_reply(StudioProcess& studio);

// The resident memory of a process in KiB, -1 when it cannot be read.
long resident_kib(qint64 pid);

}  // namespace zelk_studio_test
