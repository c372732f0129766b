#pragma once

// The five log files of zelk-studio. Every log target of the process writes to
// zelk::log::sinks(); install_log_files() adds one routing sink per file there.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/sinks/base_sink.h>

#include "zelk_server/http/request_log.hpp"

namespace zelk_studio_lib::log {

inline constexpr std::string_view target_name = "zelk_studio_lib::log";

inline constexpr std::uintmax_t max_file_size = 1'000'000;
inline constexpr std::size_t rotated_files_kept = 5;
// A longer message is cut there (at a character's end) and says how many
// bytes were left out.
inline constexpr std::size_t max_message_length = 16 * 1024;

// Target under which the API server writes its per-request lines.
inline constexpr std::string_view request_logger_target = zelk_server::http::request_log_target;

enum class LogFile { low_level_zelk, zelk_server, error, full, frontend };

inline constexpr std::array all_log_files{LogFile::low_level_zelk, LogFile::zelk_server, LogFile::error,
                                          LogFile::full, LogFile::frontend};

// "low_level_zelk", "zelk_server", ... (the file is this name plus ".log").
std::string_view file_name(LogFile file);

// Whether a record of this level and target belongs into the file.
bool accepts(LogFile file, spdlog::level::level_enum level, std::string_view target);

// "[2026-01-31][14:05:09][target][INFO] message\n", the time in UTC; a
// message beyond max_message_length ends in " [N bytes left out]".
std::string format_line(std::chrono::system_clock::time_point time, std::string_view target,
                        spdlog::level::level_enum level, std::string_view message);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// One "{name}.log" with size-based rotation into "{name}_{stamp}.log".
// Not thread-safe; RoutingSink serialises its use.
class RotatingFile {
public:
    RotatingFile(std::filesystem::path folder, std::string name, Clock clock,
                 std::uintmax_t max_size = max_file_size, std::size_t kept = rotated_files_kept);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Creates the folder, opens the file for appending, rotates a full file and
    // trims old rotated ones. Fails with a text naming the path.
    std::expected<void, std::string> open();
    // Appends one line, rotating first when the line would not fit. A line
    // that cannot be written whole (a full disk, a file-size limit) leaves
    // nothing of itself in the file.
    std::expected<void, std::string> write(std::string_view line);

    std::filesystem::path current_path() const;
    // Rotated files of this name, oldest first.
    std::vector<std::filesystem::path> rotated_files() const;

private:
    std::expected<void, std::string> rotate();
    std::expected<void, std::string> open_current();
    void close_current();
    void keep_at_most(std::size_t count);

    // The stamp of the last rotation and how many came before it in that second.
    std::string last_stamp_;
    std::size_t same_second_ = 0;
    std::filesystem::path folder_;
    std::string name_;
    Clock clock_;
    std::uintmax_t max_size_;
    std::size_t kept_;
    int fd_ = -1;
    std::uintmax_t size_ = 0;
};

// Writes the records that the file's rule accepts, formatted as format_line().
class RoutingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RoutingSink(LogFile file, std::unique_ptr<RotatingFile> writer);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    LogFile file_;
    std::unique_ptr<RotatingFile> writer_;
};

// The application's log folder: $XDG_DATA_HOME (else ~/.local/share) plus
// "com.zelk.studio/logs" (the application identifier names the folder).
std::filesystem::path default_log_folder();

class LogFiles {
public:
    ~LogFiles();
    LogFiles(const LogFiles&) = delete;
    LogFiles& operator=(const LogFiles&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

private:
    friend std::expected<std::unique_ptr<LogFiles>, std::string> install_log_files(std::filesystem::path, Clock);
    LogFiles() = default;
    std::filesystem::path folder_;
    std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks_;
};

// Opens the five files in the folder, adds their sinks to zelk::log::sinks()
// and lets every target log at every level. The sinks are removed again when
// the returned object is destroyed. Fails when a file cannot be opened.
std::expected<std::unique_ptr<LogFiles>, std::string> install_log_files(
    std::filesystem::path folder, Clock clock = [] { return std::chrono::system_clock::now(); });

// A record of the web front end: target "webview", or "webview:" and the
// location the page reports.
void frontend_record(spdlog::level::level_enum level, std::string_view location, std::string_view message);

// The internal-error record ("panicked at file:line:column:\nmessage" under
// this module's target), then the same description on standard error.
void report_internal_error(std::string_view message, std::source_location where = std::source_location::current());

// The internal-error record alone, for callers that report the error on
// their own.
void record_internal_error(std::string_view message, std::source_location where = std::source_location::current());

// Makes an exception that escapes to std::terminate go through
// report_internal_error() before the previous terminate handler runs.
void install_internal_error_hook();

}  // namespace zelk_studio_lib::log
