#include "zelk_studio_lib/log.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fmt/format.h>
#include <system_error>
#include <tuple>

#include "zelk/log.hpp"
#include "zelk_studio_lib/engine_output.hpp"
#include "zelk_studio_lib/utils.hpp"

namespace zelk_studio_lib::log {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_suffix = ".log";
constexpr std::string_view set_aside_suffix = ".bak";
// Rotations within one second that get names of their own; a fixed width
// keeps them in order. Beyond it the last name is replaced.
constexpr std::size_t max_rotations_per_second = 999;
// The application identifier, which names its per-user folders.
constexpr std::string_view app_folder = "com.zelk.studio";

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARN";
        default: return "ERROR";
    }
}

std::tm utc(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

std::string rotation_stamp(std::chrono::system_clock::time_point time) {
    const std::tm t = utc(time);
    return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec);
}

std::string io_error(std::string_view what, const fs::path& path, int error) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

std::string internal_error_record(std::string_view location, std::string_view message) {
    const std::string description = fmt::format("panicked at {}:\n{}", location, message);
    zelk::log::target(target_name)->error(description);
    return description;
}

void write_internal_error(std::string_view location, std::string_view message) {
    const std::string description = internal_error_record(location, message);
    std::FILE* err = engine_output::program_stderr();
    std::fprintf(err, "%s\n", description.c_str());
    std::fflush(err);
}

std::string location_text(const std::source_location& where) {
    return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

// Called by std::terminate; keeps the handler that was there before.
std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void terminate_with_record() {
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            write_internal_error("unknown location", error.what());
        } catch (...) {
            write_internal_error("unknown location", "unknown exception");
        }
    }
    if (previous_terminate != nullptr) {
        previous_terminate();
    }
    std::abort();
}

}  // namespace

std::string_view file_name(LogFile file) {
    switch (file) {
        case LogFile::low_level_zelk: return "low_level_zelk";
        case LogFile::zelk_server: return "zelk_server";
        case LogFile::error: return "error";
        case LogFile::full: return "full";
        case LogFile::frontend: return "frontend";
    }
    return "full";
}

bool accepts(LogFile file, spdlog::level::level_enum level, std::string_view target) {
    const bool info_or_above = level >= spdlog::level::info && level != spdlog::level::off;
    switch (file) {
        case LogFile::low_level_zelk:
            return target.starts_with("zelk::net") || target.starts_with("zelk::serial") ||
                   target.starts_with("zelk::bus_protocol");
        case LogFile::zelk_server:
            return target.starts_with("zelk_server") || (target == request_logger_target && info_or_above);
        case LogFile::error: return level >= spdlog::level::err && level != spdlog::level::off;
        case LogFile::full: return info_or_above;
        case LogFile::frontend: return target.starts_with("webview");
    }
    return false;
}

std::string format_line(std::chrono::system_clock::time_point time, std::string_view target,
                        spdlog::level::level_enum level, std::string_view message) {
    const std::tm t = utc(time);
    // One record must not fill a file, let alone the folder's bound.
    std::string left_out;
    if (message.size() > max_message_length) {
        const std::string_view kept = utils::utf8_prefix(message, max_message_length);
        left_out = fmt::format(" [{} bytes left out]", message.size() - kept.size());
        message = kept;
    }
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}{}\n", t.tm_year + 1900, t.tm_mon + 1,
                       t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, target, level_name(level), message, left_out);
}

RotatingFile::RotatingFile(fs::path folder, std::string name, Clock clock, std::uintmax_t max_size, std::size_t kept)
    : folder_(std::move(folder)), name_(std::move(name)), clock_(std::move(clock)), max_size_(max_size), kept_(kept) {}

RotatingFile::~RotatingFile() { close_current(); }

void RotatingFile::close_current() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

fs::path RotatingFile::current_path() const { return folder_ / (name_ + std::string{log_suffix}); }

std::vector<fs::path> RotatingFile::rotated_files() const {
    const std::string prefix = name_ + "_";
    // Also the ".bak" names that earlier versions left on a same-second
    // rotation: each is older than the file whose name it had.
    struct Found {
        std::string stamp;
        bool set_aside;
        fs::path path;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const std::string file = entry.path().filename().string();
        if (!file.starts_with(prefix)) {
            continue;
        }
        const bool set_aside = file.ends_with(set_aside_suffix);
        const std::string_view base =
            std::string_view{file}.substr(0, file.size() - (set_aside ? set_aside_suffix.size() : 0));
        if (base.size() >= prefix.size() + log_suffix.size() && base.ends_with(log_suffix)) {
            found.push_back({std::string{base.substr(prefix.size(), base.size() - prefix.size() - log_suffix.size())},
                             set_aside, entry.path()});
        }
    }
    std::ranges::sort(found, [](const Found& a, const Found& b) {
        return std::tie(a.stamp, b.set_aside) < std::tie(b.stamp, a.set_aside);
    });
    std::vector<fs::path> paths;
    for (auto& file : found) {
        paths.push_back(std::move(file.path));
    }
    return paths;
}

void RotatingFile::keep_at_most(std::size_t count) {
    auto rotated = rotated_files();
    for (std::size_t i = 0; i + count < rotated.size(); ++i) {
        std::error_code ignored;
        fs::remove(rotated[i], ignored);
    }
}

std::expected<void, std::string> RotatingFile::open_current() {
    const fs::path path = current_path();
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        return std::unexpected(io_error("Cannot open log file", path, errno));
    }
    struct stat info {};
    size_ = ::fstat(fd_, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
    return {};
}

std::expected<void, std::string> RotatingFile::open() {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
        return std::unexpected(fmt::format("Cannot create log folder {}: {}", folder_.string(), ec.message()));
    }
    if (auto opened = open_current(); !opened) {
        return opened;
    }
    if (size_ >= max_size_) {
        if (auto rotated = rotate(); !rotated) {
            return rotated;
        }
    }
    keep_at_most(kept_);
    return {};
}

std::expected<void, std::string> RotatingFile::rotate() {
    close_current();
    keep_at_most(kept_ == 0 ? 0 : kept_ - 1);
    // A second rotation within the same second gets a number after the
    // stamp, which orders it after the first; nothing is set aside under a
    // name that clean-up would not count.
    // The count goes on from this writer's last name of the second: a name
    // that clean-up removed in between is not taken again.
    const std::string stamp = rotation_stamp(clock_());
    same_second_ = stamp == last_stamp_ ? same_second_ + 1 : 0;
    last_stamp_ = stamp;
    const auto name_of = [&](std::size_t count) {
        return folder_ / (count == 0 ? fmt::format("{}_{}{}", name_, stamp, log_suffix)
                                     : fmt::format("{}_{}-{:03}{}", name_, stamp, count, log_suffix));
    };
    std::error_code ec;
    while (fs::exists(name_of(same_second_), ec) && same_second_ < max_rotations_per_second) {
        ++same_second_;
    }
    fs::rename(current_path(), name_of(same_second_), ec);
    // Even when the rename failed, writing goes on in a file of this name.
    auto opened = open_current();
    if (!opened) {
        return opened;
    }
    if (ec) {
        return std::unexpected(fmt::format("Cannot rotate log file {}: {}", current_path().string(), ec.message()));
    }
    return {};
}

std::expected<void, std::string> RotatingFile::write(std::string_view line) {
    if (fd_ < 0 || (size_ > 0 && size_ + line.size() > max_size_)) {
        if (auto rotated = rotate(); !rotated && fd_ < 0) {
            return rotated;
        }
    }
    for (std::string_view rest = line; !rest.empty();) {
        const ssize_t written = ::write(fd_, rest.data(), rest.size());
        if (written > 0) {
            rest.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A full disk or a file-size limit: what part of the line went in
        // is taken out again, so that the file holds whole lines only and
        // the room is there for the next record.
        const int error = written < 0 ? errno : ENOSPC;
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
            struct stat info {};
            if (::fstat(fd_, &info) == 0) {
                size_ = static_cast<std::uintmax_t>(info.st_size);
            }
        }
        return std::unexpected(io_error("Cannot write log file", current_path(), error));
    }
    size_ += line.size();
    return {};
}

RoutingSink::RoutingSink(LogFile file, std::unique_ptr<RotatingFile> writer)
    : file_(file), writer_(std::move(writer)) {}

void RoutingSink::sink_it_(const spdlog::details::log_msg& msg) {
    const std::string_view target{msg.logger_name.data(), msg.logger_name.size()};
    if (!accepts(file_, msg.level, target)) {
        return;
    }
    // A record that cannot be written is lost; logging must not stop the program.
    (void)writer_->write(format_line(msg.time, target, msg.level, {msg.payload.data(), msg.payload.size()}));
}

fs::path default_log_folder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        return fs::path{data} / app_folder / "logs";
    }
    // Never a shared folder such as /tmp, where another user could take the name first.
    const auto home = utils::home_folder();
    return home.value_or(fs::path{"/"}) / ".local" / "share" / app_folder / "logs";
}

LogFiles::~LogFiles() {
    for (auto& sink : sinks_) {
        zelk::log::sinks().remove_sink(sink);
    }
}

std::expected<std::unique_ptr<LogFiles>, std::string> install_log_files(fs::path folder, Clock clock) {
    std::unique_ptr<LogFiles> files{new LogFiles};
    files->folder_ = folder;
    for (LogFile file : all_log_files) {
        auto writer = std::make_unique<RotatingFile>(folder, std::string{file_name(file)}, clock);
        if (auto opened = writer->open(); !opened) {
            return std::unexpected(opened.error());
        }
        files->sinks_.push_back(std::make_shared<RoutingSink>(file, std::move(writer)));
    }
    for (auto& sink : files->sinks_) {
        sink->set_level(spdlog::level::trace);
        zelk::log::sinks().add_sink(sink);
    }
    zelk::log::sinks().set_level(spdlog::level::trace);
    zelk::log::set_level(spdlog::level::trace);
    return files;
}

void frontend_record(spdlog::level::level_enum level, std::string_view location, std::string_view message) {
    const std::string target = location.empty() ? std::string{"webview"} : fmt::format("webview:{}", location);
    // Straight to the sinks: one logger per page location would grow without end.
    spdlog::details::log_msg record{spdlog::source_loc{}, target, level, message};
    zelk::log::sinks().log(record);
}

void report_internal_error(std::string_view message, std::source_location where) {
    write_internal_error(location_text(where), message);
}

void record_internal_error(std::string_view message, std::source_location where) {
    internal_error_record(location_text(where), message);
}

void install_internal_error_hook() {
    auto previous = std::set_terminate(terminate_with_record);
    if (previous != terminate_with_record) {
        previous_terminate = previous;
    }
}

}  // namespace zelk_studio_lib::log
