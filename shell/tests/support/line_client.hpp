#pragma once

// A blocking TCP client for the command server tests, with time limits on
// every read so that a missing reply fails the test instead of hanging it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk_studio_test {

// The path of a Unix socket to connect to.
struct UnixSocket {
    std::filesystem::path path;
};

class LineClient {
public:
    // A reply comes in milliseconds alone, but a busy two-core machine running
    // the sanitized program can hold it for many seconds.
    static constexpr std::chrono::milliseconds reply_limit = std::chrono::seconds{60};

    // Connects to "127.0.0.1:<port>"; a receive buffer of the given size, for
    // a client that is to fall behind soon.
    explicit LineClient(std::string_view address, std::optional<int> receive_buffer = std::nullopt);
    explicit LineClient(const UnixSocket& socket);
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(std::string_view bytes);
    // Sends what the socket takes without waiting; false once it takes no more.
    bool send_some(std::string_view bytes);
    // Bytes that send() got out so far.
    std::size_t sent() const { return sent_; }
    // Ends the sending side; replies can still be read.
    void shutdown_sending();
    void close();

    // One line without its "\n"; nullopt when none came within the limit or the
    // connection ended first.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = reply_limit);
    // True when the server closes the connection within the limit; bytes that
    // arrive before are kept in `unread`.
    bool closed_by_server(std::chrono::milliseconds limit = reply_limit);
    // True when nothing arrives within the limit (and the connection stays).
    bool silent_for(std::chrono::milliseconds limit);

    std::string unread;

private:
    // Reads what is there within the limit: >0 bytes, 0 at the end, -1 on timeout.
    int fill(std::chrono::milliseconds limit);
    int fd_ = -1;
    std::size_t sent_ = 0;
};

}  // namespace zelk_studio_test
