#include "zelk_studio_lib/engine_output.hpp"

#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include <spdlog/details/log_msg.h>

#include <zelk/log.hpp>

// Present only in a sanitized build.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace zelk_studio_lib::engine_output {
namespace {

// Room for a burst of the engine's output while the reader is busy with
// the log files; a writer waits only when it is full.
constexpr int pipe_capacity = 1 << 20;
// What the reader takes from the pipe at once.
constexpr std::size_t read_chunk = 4096;
// At the end, what is still in the pipe is read up to this much; a child
// that goes on writing does not hold the end up.
constexpr std::size_t final_drain_limit = 1 << 20;
// How long an abort waits for the chunk the reader has in hand.
constexpr int abort_wait_steps = 50;
constexpr long abort_wait_step_ns = 10'000'000;

std::atomic<std::FILE*> own_stream{nullptr};
// Read by the abort handler, so plain descriptors set before it is installed.
int saved_fd = -1;
int capture_read_fd = -1;
std::atomic<bool> aborting{false};
std::atomic<bool> reader_in_flight{false};
struct sigaction previous_abort {};
QtMessageHandler previous_qt_handler = nullptr;
std::mutex retired_mutex;
std::vector<std::FILE*> retired_streams;

void record(std::string_view target, spdlog::level::level_enum level, std::string_view message) {
    // Straight to the sinks, as the front end's records: no logger per category.
    spdlog::details::log_msg msg{spdlog::source_loc{}, target, level, message};
    try {
        zelk::log::sinks().log(msg);
    } catch (...) {
        // A record that cannot be written is lost; the message must not end the program.
    }
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::string message = text.toStdString();
    // Some are framed in line feeds of their own; the log line has its own frame.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    message.erase(0, message.find_first_not_of('\n'));
    const std::string target = qt_target(context.category != nullptr ? context.category : "default");
    record(target, qt_level(type), message);
    if (type == QtFatalMsg) {
        // Qt aborts next: the reason belongs where the program's errors go.
        std::FILE* err = program_stderr();
        std::fprintf(err, "%s\n", message.c_str());
        std::fflush(err);
    }
}

// The last lines before an abort (a heap check of the C library, a fatal
// engine message) are the program's last words: they go to the real
// standard error too, besides the log.
void on_abort(int signal) {
    aborting.store(true);
    const int from = capture_read_fd;
    if (from >= 0 && saved_fd >= 0) {
        const int flags = ::fcntl(from, F_GETFL);
        ::fcntl(from, F_SETFL, flags | O_NONBLOCK);
        std::array<char, read_chunk> chunk{};
        ssize_t got = 0;
        while ((got = ::read(from, chunk.data(), chunk.size())) > 0) {
            write_all(saved_fd, chunk.data(), static_cast<std::size_t>(got));
        }
        // A chunk the reader took just before is copied by the reader.
        for (int step = 0; step < abort_wait_steps && reader_in_flight.load(); ++step) {
            const timespec pause{0, abort_wait_step_ns};
            ::nanosleep(&pause, nullptr);
        }
    }
    ::sigaction(SIGABRT, &previous_abort, nullptr);
    ::raise(signal);
}

class LineSplitter {
public:
    void take(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                end_line();
                continue;
            }
            pending_.push_back(data[i]);
            if (pending_.size() >= max_line_length) end_line();
        }
    }
    void finish() { end_line(); }

private:
    void end_line() {
        std::string_view line{pending_};
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find_first_not_of(" \t") != std::string_view::npos) {
            record(stream_target, stream_line_level(line), line);
        }
        pending_.clear();
    }

    std::string pending_;
};

}  // namespace

std::FILE* program_stderr() {
    std::FILE* stream = own_stream.load();
    return stream != nullptr ? stream : stderr;
}

spdlog::level::level_enum stream_line_level(std::string_view line) {
    // "[pid:tid:MMDD/HHMMSS.micro:SEVERITY:file.cc(12)] message"
    const auto close = line.find(']');
    if (!line.starts_with('[') || close == std::string_view::npos) return spdlog::level::warn;
    std::string_view fields = line.substr(1, close - 1);
    while (!fields.empty()) {
        const auto colon = fields.find(':');
        const std::string_view field = fields.substr(0, colon);
        if (field == "INFO") return spdlog::level::info;
        if (field == "WARNING") return spdlog::level::warn;
        if (field == "ERROR" || field == "FATAL") return spdlog::level::err;
        if (field.starts_with("VERBOSE")) return spdlog::level::debug;
        if (colon == std::string_view::npos) break;
        fields.remove_prefix(colon + 1);
    }
    return spdlog::level::warn;
}

std::string qt_target(std::string_view category) {
    return category == "default" ? std::string{qt_default_target} : std::string{category};
}

spdlog::level::level_enum qt_level(QtMsgType type) {
    switch (type) {
        case QtDebugMsg: return spdlog::level::debug;
        case QtInfoMsg: return spdlog::level::info;
        case QtWarningMsg: return spdlog::level::warn;
        case QtCriticalMsg:
        case QtFatalMsg: return spdlog::level::err;
    }
    return spdlog::level::warn;
}

std::unique_ptr<Capture> capture() {
    if (const QtMessageHandler before = qInstallMessageHandler(qt_message); before != qt_message) {
        previous_qt_handler = before;
    }
    if (own_stream.load() != nullptr) return nullptr;
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return nullptr;
    std::FILE* stream = ::fdopen(saved, "w");
    int ends[2] = {-1, -1};
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stream == nullptr || stop < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        if (stream != nullptr) std::fclose(stream);
        else ::close(saved);
        if (stop >= 0) ::close(stop);
        return nullptr;
    }
    // Best effort: the default capacity only makes a writer wait sooner.
    ::fcntl(ends[0], F_SETPIPE_SZ, pipe_capacity);
    std::fflush(stderr);
    // Descriptor 2 without close-on-exec: the engine's processes inherit it.
    if (::dup2(ends[1], STDERR_FILENO) < 0) {
        std::fclose(stream);
        ::close(ends[0]);
        ::close(ends[1]);
        ::close(stop);
        return nullptr;
    }
    ::close(ends[1]);
    saved_fd = saved;
    capture_read_fd = ends[0];
    own_stream.store(stream);
    if (__sanitizer_set_report_fd != nullptr) {
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(saved)));
    }
    struct sigaction action {};
    action.sa_handler = on_abort;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGABRT, &action, &previous_abort);

    std::unique_ptr<Capture> taken{new Capture};
    taken->read_end_ = ends[0];
    taken->stop_ = stop;
    taken->reader_ = std::thread([capture = taken.get()] { capture->read_lines(); });
    return taken;
}

void Capture::read_lines() {
    LineSplitter lines;
    std::array<char, read_chunk> chunk{};
    const auto take = [&](ssize_t got) {
        lines.take(chunk.data(), static_cast<std::size_t>(got));
        if (aborting.load()) write_all(saved_fd, chunk.data(), static_cast<std::size_t>(got));
    };
    for (;;) {
        std::array<pollfd, 2> watched{pollfd{read_end_, POLLIN, 0}, pollfd{stop_, POLLIN, 0}};
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[1].revents != 0) break;
        reader_in_flight.store(true);
        const ssize_t got = ::read(read_end_, chunk.data(), chunk.size());
        if (got > 0) take(got);
        reader_in_flight.store(false);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            lines.finish();
            return;
        }
    }
    // What the processes wrote before the end.
    ::fcntl(read_end_, F_SETFL, ::fcntl(read_end_, F_GETFL) | O_NONBLOCK);
    std::size_t drained = 0;
    for (ssize_t got = 0; drained < final_drain_limit && (got = ::read(read_end_, chunk.data(), chunk.size())) > 0;) {
        take(got);
        drained += static_cast<std::size_t>(got);
    }
    lines.finish();
}

Capture::~Capture() {
    std::fflush(stderr);
    // From here on the program's descriptor 2 is standard error again; the
    // engine's processes that still run keep writing into the pipe.
    ::dup2(saved_fd, STDERR_FILENO);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto signalled = ::write(stop_, &one, sizeof one);
    reader_.join();
    ::sigaction(SIGABRT, &previous_abort, nullptr);
    if (__sanitizer_set_report_fd != nullptr) {
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(STDERR_FILENO)));
    }
    capture_read_fd = -1;
    ::close(read_end_);
    ::close(stop_);
    qInstallMessageHandler(previous_qt_handler);
    // The program's stream is kept open, not closed: another thread may still
    // hold it, and it reaches the same place as descriptor 2 now.
    std::FILE* stream = own_stream.exchange(nullptr);
    std::fflush(stream);
    std::lock_guard lock(retired_mutex);
    retired_streams.push_back(stream);
}

}  // namespace zelk_studio_lib::engine_output
