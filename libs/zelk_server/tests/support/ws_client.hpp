#pragma once

// A WebSocket test client on 127.0.0.1. It keeps one read outstanding while
// it waits, so it answers the server's pings, and it hands out whole
// messages however the server fragmented them. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelk_server::testing {

class WsClient {
public:
    // Connects and performs the opening handshake for `target`; throws when
    // the server does not accept the upgrade. A receive buffer (bytes) other
    // than 0 makes the connection fill quickly while the client is not reading.
    WsClient(std::uint16_t port, std::string_view target, int receive_buffer = 0);
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    void send(const std::string& text);
    void send_binary(const std::string& data);
    // The next text message within the limit; by default as long as a
    // loaded machine may take for one that comes at once.
    std::optional<std::string> next(std::chrono::milliseconds limit = std::chrono::seconds{30});
    // Reads what has come (a bounded amount), without waiting; the messages
    // it completes are kept for `next`. Many clients can so be read in turn.
    void poll();
    // Reads on until the server has closed the connection or `limit` has passed
    // without a message; true when it was closed.
    bool closed_within(std::chrono::milliseconds limit);
    // Sends a close frame with the code and waits for the server's answer; the code it answered with.
    std::optional<std::uint16_t> close(std::uint16_t code, std::chrono::milliseconds limit = std::chrono::seconds{3});

    // Reads on, answering pings and counting what comes, for the whole time
    // unless the server ends the connection first; true when it stayed open.
    // What it read is not kept.
    bool open_for(std::chrono::milliseconds duration);

    bool ended() const;
    // Bytes the server has sent that wait in the socket, not yet read.
    std::size_t unread() const;
    int pings() const;
    // Text messages read by open_for.
    std::size_t discarded() const;
    // The longest time without a ping from the server: between two, from the
    // handshake to the first, or since the last.
    std::chrono::milliseconds longest_ping_gap() const;
    // Since the last ping was read (or the handshake, before the first).
    std::chrono::milliseconds since_last_ping() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The status with which the server answers an opening handshake for `target`.
unsigned upgrade_status(std::uint16_t port, std::string_view target);

}  // namespace zelk_server::testing
