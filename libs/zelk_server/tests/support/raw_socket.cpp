#include "support/raw_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zelk_server::testing {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// The events of the socket within the limit; 0 when none came.
short wait_for(int fd, short events, Clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    while (true) {
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) return entry.revents;
        if (ready == 0) return 0;
        if (errno != EINTR) return POLLERR;
    }
}

constexpr short end_events = POLLRDHUP | POLLHUP | POLLERR;

}  // namespace

RawSocket::RawSocket(std::uint16_t port, int receive_buffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("no socket");
    if (receive_buffer > 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    const auto address = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

RawSocket::~RawSocket() { ::close(fd_); }

std::size_t RawSocket::send_some(std::string_view bytes) {
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return sent < 0 ? 0 : static_cast<std::size_t>(sent);
}

bool RawSocket::wait_writable(std::chrono::milliseconds limit) {
    const auto events = wait_for(fd_, POLLOUT | POLLRDHUP, Clock::now() + limit);
    return (events & POLLOUT) != 0 && (events & end_events) == 0;
}

bool RawSocket::send_all(std::string_view bytes, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
        const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return false;
        const auto events = wait_for(fd_, POLLOUT, deadline);
        if ((events & POLLOUT) == 0) return false;
    }
    return true;
}

bool RawSocket::ended() { return (wait_for(fd_, POLLRDHUP, Clock::now()) & end_events) != 0; }

bool RawSocket::ended_within(std::chrono::milliseconds limit) {
    return (wait_for(fd_, POLLRDHUP, Clock::now() + limit) & end_events) != 0;
}

std::optional<std::string> RawSocket::read_until(std::string_view end, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string got;
    // One byte at a time, so that nothing after the text is taken.
    while (got.find(end) == std::string::npos) {
        char c = 0;
        const auto n = ::recv(fd_, &c, 1, 0);
        if (n == 1) {
            got += c;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return std::nullopt;
        if ((wait_for(fd_, POLLIN, deadline) & POLLIN) == 0) return std::nullopt;
    }
    return got;
}

std::string RawSocket::read_some(std::size_t most, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string got(most, '\0');
    while (true) {
        const auto n = ::recv(fd_, got.data(), most, 0);
        if (n > 0) {
            got.resize(static_cast<std::size_t>(n));
            return got;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return {};
        if ((wait_for(fd_, POLLIN, deadline) & POLLIN) == 0) return {};
    }
}

std::string ws_upgrade_request(std::string_view target) {
    return "GET " + std::string{target} +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

namespace {

std::string ws_client_frame(char opcode, std::string_view text) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);  // FIN
    if (text.size() < 126) {
        frame += static_cast<char>(0x80 | text.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(text.size() >> 8);
        frame += static_cast<char>(text.size() & 0xFF);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    return frame;
}

}  // namespace

std::string ws_text_frame(std::string_view text) { return ws_client_frame(0x1, text); }
std::string ws_pong_frame() { return ws_client_frame(0xA, {}); }
std::string ws_ping_frame() { return ws_client_frame(0x9, {}); }

namespace {

struct ChildReport {
    int made = 0;
    long long waited_ms = 0;
    char answer[64] = {};
};

// In the child of a fork of a threaded process: only calls that are safe there.
ChildReport crowd_child(const sockaddr_in& address, int count, std::string_view request) {
    ChildReport report;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return report;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return report;
        }
        ++report.made;
    }
    if (request.empty()) return report;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return report;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return report;
    }
    std::size_t got = 0;
    pollfd entry{fd, POLLIN, 0};
    while (got < sizeof report.answer - 1 && ::poll(&entry, 1, 20000) > 0) {
        const auto n = ::recv(fd, report.answer + got, sizeof report.answer - 1 - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got >= 12) break;  // the status line's start is enough
    }
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    report.waited_ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1000000;
    return report;
}

}  // namespace

Crowd::Crowd(std::uint16_t port, int count, std::string request) {
    int ready[2];
    int go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const auto address = loopback(port);
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("no fork");
    if (child_ == 0) {
        // The parent's descriptors go, so that none of its sockets stays open here.
        for (int fd = 3; fd < 65536; ++fd) {
            if (fd != ready[1] && fd != go[0]) ::close(fd);
        }
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        char byte;
        if (::read(go[0], &byte, 1) == 1) {
            const auto report = crowd_child(address, count, request);
            (void)!::write(ready[1], &report, sizeof report);
            while (::read(go[0], &byte, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    go_ = go[1];
    ready_ = ready[0];
}

std::optional<Crowd::Report> Crowd::go(std::chrono::milliseconds limit) {
    const char byte = 1;
    if (::write(go_, &byte, 1) != 1) return std::nullopt;
    ChildReport report;
    if ((wait_for(ready_, POLLIN, Clock::now() + limit) & POLLIN) == 0 ||
        ::read(ready_, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) {
        return std::nullopt;
    }
    return Report{report.made, report.answer, std::chrono::milliseconds{report.waited_ms}};
}

Crowd::~Crowd() {
    ::close(go_);
    ::close(ready_);
    int status = 0;
    ::waitpid(child_, &status, 0);
}

namespace {

struct CrowdReport {
    int connected = 0;
    long long returned = 0;
    long long refused = 0;
};

int connect_idle(const sockaddr_in& address, std::string_view first = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    if (!first.empty()) (void)!::send(fd, first.data(), first.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return fd;
}

// In the child of a fork of a threaded process: only calls that are safe
// there. `entries[0]` is the stop pipe; the rest are the connections.
void reconnecting_child(const sockaddr_in& address, int count, std::string_view first, int stop, int report_fd) {
    CrowdReport report;
    static pollfd entries[4096];
    const int n = count < 4095 ? count : 4095;
    entries[0] = pollfd{stop, POLLIN, 0};
    for (int i = 1; i <= n; ++i) {
        entries[i] = pollfd{connect_idle(address, first), POLLIN | POLLRDHUP, 0};
        report.connected += entries[i].fd >= 0;
    }
    (void)!::write(report_fd, &report.connected, sizeof report.connected);
    char sink[512];
    while (true) {
        if (::poll(entries, static_cast<nfds_t>(n + 1), 100) < 0 && errno != EINTR) break;
        if (entries[0].revents != 0) break;  // the parent ends the crowd
        for (int i = 1; i <= n; ++i) {
            auto& entry = entries[i];
            if (entry.fd >= 0 && entry.revents == 0) continue;
            if (entry.fd >= 0) {
                const auto got = ::recv(entry.fd, sink, sizeof sink, MSG_DONTWAIT);
                if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) continue;
                ::close(entry.fd);
                ++report.returned;
            }
            entry.fd = connect_idle(address, first);
            report.refused += entry.fd < 0;
            entry.revents = 0;
        }
    }
    for (int i = 1; i <= n; ++i) {
        if (entries[i].fd >= 0) ::close(entries[i].fd);
    }
    (void)!::write(report_fd, &report, sizeof report);
}

}  // namespace

ReconnectingCrowd::ReconnectingCrowd(std::uint16_t port, int count, std::chrono::milliseconds limit,
                                     std::string sent_first) {
    int report[2];
    int stop[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const auto address = loopback(port);
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("no fork");
    if (child_ == 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            if (fd != report[1] && fd != stop[0]) ::close(fd);
        }
        rlimit own{};
        ::getrlimit(RLIMIT_NOFILE, &own);
        own.rlim_cur = own.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &own);
        reconnecting_child(address, count, sent_first, stop[0], report[1]);
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    report_ = report[0];
    int connected = 0;
    connected_ = (wait_for(report_, POLLIN, Clock::now() + limit) & POLLIN) != 0 &&
                 ::read(report_, &connected, sizeof connected) == static_cast<ssize_t>(sizeof connected) &&
                 connected == count;
}

std::optional<ReconnectingCrowd::Report> ReconnectingCrowd::stop(std::chrono::milliseconds limit) {
    if (stop_ < 0) return std::nullopt;
    ::close(stop_);
    stop_ = -1;
    CrowdReport report;
    const bool read = (wait_for(report_, POLLIN, Clock::now() + limit) & POLLIN) != 0 &&
                      ::read(report_, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    if (!read) return std::nullopt;
    return Report{report.connected, report.returned, report.refused};
}

ReconnectingCrowd::~ReconnectingCrowd() {
    if (stop_ >= 0) ::close(stop_);
    ::close(report_);
    int status = 0;
    ::waitpid(child_, &status, 0);
}

DescriptorLimit::DescriptorLimit(int headroom) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    saved_ = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(open_descriptors() + headroom);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

DescriptorLimit::~DescriptorLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

int open_descriptors() {
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        ++count;
    }
    return count - 1;  // the listing's own
}

std::size_t resident_bytes() {
    std::ifstream statm{"/proc/self/statm"};
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace zelk_server::testing
