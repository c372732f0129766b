/*
 * Plays a serial bus on a pty pair: a thread on the master side gathers bytes into frames, records
 * each one and writes back the echo and reply that the current responder chooses. Tests change the
 * responder and read the recorded frames from their own threads, so both sit behind one mutex. A
 * pipe wakes the thread when the bus is destroyed. The rest gives tests a replaceable device name
 * and counts the descriptors open on a device.
 */
#include "support/pty_bus.hpp"

#include "support/answer_promptly.hpp"
#include "zelk/serial.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sys/resource.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace zelk::testing {
namespace {

constexpr std::size_t longest_frame = 161;

// The mask drops the low three bits, so B8 to BF match and C0 does not.
bool is_end_byte(std::uint8_t byte) { return (byte & 0xF8) == 0xB8; }

// Reads errno, so call it straight after the call that failed.
[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string{what} + ": " + std::strerror(errno));
}

}  // namespace

PtyBus::PtyBus() {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        fail("openpty");
    }
    port_name_ = name;
    // Raw from the start, so nothing the bus writes is cooked before the
    // transport sets its own line settings.
    termios settings{};
    ::tcgetattr(slave_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slave_, TCSANOW, &settings);
    if (::pipe(wake_) != 0) {
        fail("pipe");
    }
    // Set before the thread starts, so answer never calls an empty responder.
    respond(BusResponse{});
    thread_ = std::thread([this] { run(); });
}

// The thread must be joined before the descriptors close, since it polls and reads them. A
// response delay in progress holds up the join.
PtyBus::~PtyBus() {
    const char stop = 1;
    [[maybe_unused]] auto written = ::write(wake_[1], &stop, 1);
    thread_.join();
    for (int fd : {master_, slave_, wake_[0], wake_[1]}) {
        ::close(fd);
    }
}

void PtyBus::respond_with(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void PtyBus::reply_with(std::vector<std::uint8_t> reply) {
    respond(BusResponse::reply_with(std::move(reply)));
}

void PtyBus::respond(BusResponse response) {
    respond_with([response](const std::vector<std::uint8_t>&) { return response; });
}

void PtyBus::inject(const std::vector<std::uint8_t>& bytes) { write_all(bytes); }

std::vector<std::vector<std::uint8_t>> PtyBus::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

// A frame is recorded before its response is written, so a true result does not mean the reply is
// already on the line.
bool PtyBus::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return frames_changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

std::vector<std::uint8_t> PtyBus::echo_of(const std::vector<std::uint8_t>& frame, BusResponse::Echo mode) {
    switch (mode) {
    case BusResponse::Echo::Exact:
        return frame;
    case BusResponse::Echo::Changed: {
        auto echo = frame;
        // A single-byte frame comes back unchanged. Otherwise the second byte flips its lowest
        // bit, such as 41 to 40.
        if (echo.size() > 1) {
            echo[1] ^= 0x01;  // the start byte stays, so the echo is still taken as one
        }
        return echo;
    }
    case BusResponse::Echo::Missing:
        return {};
    case BusResponse::Echo::Truncated:
        return {frame.begin(), frame.end() - (frame.empty() ? 0 : 1)};
    }
    return {};
}

void PtyBus::write_all(const std::vector<std::uint8_t>& bytes) {
    // Static, so all buses share it; it keeps injected bytes from landing in the middle of a
    // response.
    static std::mutex write_mutex;
    std::lock_guard lock(write_mutex);
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the reader went away; a test will notice the missing bytes
        }
        done += static_cast<std::size_t>(n);
    }
}

// The responder is copied under the lock but called outside it, so it may itself call frames or
// respond_with without deadlocking. A responder set during the call takes effect from the next
// frame.
void PtyBus::answer(const std::vector<std::uint8_t>& frame) {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        responder = responder_;
    }
    frames_changed_.notify_all();
    BusResponse response = responder(frame);
    if (response.delay.count() > 0) {
        std::this_thread::sleep_for(response.delay);
    }
    auto out = echo_of(frame, response.echo);
    if (response.echo != BusResponse::Echo::Truncated) {
        out.insert(out.end(), response.reply.begin(), response.reply.end());
    }
    if (!out.empty()) {
        write_all(out);
    }
}

void PtyBus::run() {
    answer_promptly();
    std::vector<std::uint8_t> pending;
    bool end_seen = false;
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // With nothing pending the poll waits without limit; with bytes pending, frame_gap of
        // silence ends the message.
        int timeout = pending.empty() ? -1 : static_cast<int>(frame_gap.count());
        int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (ready == 0) {  // idle with bytes pending: a raw message
            answer(pending);
            pending.clear();
            end_seen = false;
            continue;
        }
        std::uint8_t buffer[256];
        auto n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            // No slave side open: wait a little instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            pending.push_back(buffer[i]);
            // Tests the flag left by the previous byte before updating it, because the byte after
            // the end byte still belongs to the frame. In C0 01 05 BC 3D, BC sets the flag and 3D
            // completes the frame. The length limit closes a run of bytes that has no end byte.
            bool complete = end_seen || pending.size() >= longest_frame;
            end_seen = is_end_byte(buffer[i]);
            if (complete) {
                answer(pending);
                pending.clear();
                end_seen = false;
            }
        }
    }
}

SimulatedLineWait::SimulatedLineWait(std::chrono::milliseconds wait) {
    zelk::serial::SerialTransport::set_simulated_line_wait(wait);
}

SimulatedLineWait::~SimulatedLineWait() { zelk::serial::SerialTransport::set_simulated_line_wait(std::nullopt); }

PortLink::PortLink() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-port-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real directory name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    dir_ = pattern;
    path_ = dir_ + "/ttyUSB0";
}

PortLink::~PortLink() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// The new link is made under a second name and renamed over the old one, so path_ never goes
// missing in between. A leftover second name is removed first, since create_symlink fails on an
// existing one.
void PortLink::point_to(const std::string& device) {
    const std::string next = dir_ + "/next";
    std::filesystem::remove(next);
    std::filesystem::create_symlink(device, next);
    std::filesystem::rename(next, path_);
}

// Removes the link itself, not the device it points to; a link already gone is no error.
void PortLink::remove() { std::filesystem::remove(path_); }

bool is_open_here(const std::string& device) { return open_count_here(device) > 0; }

// The entries in /proc/self/fd show the resolved device, so pass the pty's own name; a PortLink
// path would match nothing. The kernel appends " (deleted)" once the node is gone. An entry that
// can't be read, such as one closed during the scan, is skipped.
std::size_t open_count_here(const std::string& device) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && (target == device || target == device + " (deleted)")) {
            ++count;
        }
    }
    return count;
}

}  // namespace zelk::testing
