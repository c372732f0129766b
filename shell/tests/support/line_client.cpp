/*
 * Connects a stream socket over TCP or a Unix path and reads from it under time limits. Received
 * bytes pass through fill() into `unread`, from which read_line() cuts lines; closed_by_server()
 * adds to the same buffer, so lines that came before the end can still be read after it. A failed
 * connect does not throw but leaves the descriptor at -1, which connected() reports.
 */
#include "support/line_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zelk_studio_test {

LineClient::LineClient(std::string_view address, std::optional<int> receive_buffer) {
    const auto colon = address.rfind(':');
    const std::string host{address.substr(0, colon)};
    const int port = std::stoi(std::string{address.substr(colon + 1)});
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &peer.sin_addr) != 1) {
        throw std::invalid_argument("not an IPv4 address: " + host);
    }
    // Opened only once the address has parsed: a constructor that throws runs no destructor, so
    // nothing would close it.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, because TCP settles its window scaling in the handshake.
    if (receive_buffer) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof *receive_buffer);
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        close();
    }
}

LineClient::LineClient(const UnixSocket& socket) {
    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    const std::string path = socket.path.string();
    // A path that exactly fills the array is refused too, as the copy needs room for the ending
    // zero.
    if (path.size() >= sizeof peer.sun_path) {
        throw std::invalid_argument("socket path too long: " + path);
    }
    std::memcpy(peer.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        close();
    }
}

LineClient::~LineClient() { close(); }

bool LineClient::send_some(std::string_view bytes) {
    // May take only part of the bytes and still return true; sent() tells how far it got.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // program.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) {
        return false;
    }
    sent_ += static_cast<std::size_t>(sent);
    return true;
}

void LineClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            // A signal only interrupts the call, so it is tried again; other errors end the
            // sending quietly, and sent() shows the shortfall.
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        sent_ += static_cast<std::size_t>(sent);
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void LineClient::shutdown_sending() { ::shutdown(fd_, SHUT_WR); }

void LineClient::close() {
    // Makes a second call harmless, as when the destructor follows an explicit close().
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int LineClient::fill(std::chrono::milliseconds limit) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) {
        return -1;
    }
    char chunk[4096];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    // A receive error, such as a reset connection, counts as the end as well.
    if (got <= 0) {
        return 0;
    }
    unread.append(chunk, static_cast<std::size_t>(got));
    return static_cast<int>(got);
}

std::optional<std::string> LineClient::read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer comes first because one read can bring several lines: "a\nb\n" returns "a"
        // now and leaves "b\n" for the next call without touching the socket.
        if (const auto end = unread.find('\n'); end != std::string::npos) {
            std::string line = unread.substr(0, end);
            unread.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // On failure an unfinished line stays in `unread`, and a later call can complete it.
        if (left.count() <= 0 || fill(left) <= 0) {
            return std::nullopt;
        }
    }
}

bool LineClient::closed_by_server(std::chrono::milliseconds limit) {
    // One deadline for all reads, so a server that keeps sending cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int got = fill(left);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            return false;
        }
    }
}

bool LineClient::silent_for(std::chrono::milliseconds limit) {
    pollfd waiting{fd_, POLLIN, 0};
    // The end of the stream also makes the socket readable, so a close by the server gives false.
    // Only the socket is checked, not bytes already in `unread`.
    return ::poll(&waiting, 1, static_cast<int>(limit.count())) == 0;
}

}  // namespace zelk_studio_test
