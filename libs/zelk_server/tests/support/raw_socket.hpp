#pragma once

// Clients that misbehave on purpose, over plain sockets on 127.0.0.1: they
// read only when told, may keep a small receive buffer, and can come in a
// crowd from a child process whose descriptors are not this process's. Every
// wait is bounded.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk_server::testing {

class RawSocket {
public:
    // Connects at once; a receive buffer of `receive_buffer` bytes when not 0.
    explicit RawSocket(std::uint16_t port, int receive_buffer = 0);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    // Writes all of it within the limit; false when the connection broke or stayed full.
    bool send_all(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds{5});
    // Writes what the connection takes now, without waiting; the bytes taken
    // (0 when full or broken).
    std::size_t send_some(std::string_view bytes);
    // Waits until the connection takes more, has ended, or the limit passes:
    // true when it takes more.
    bool wait_writable(std::chrono::milliseconds limit);
    // True when the server has ended the connection (a close or a reset);
    // reads nothing.
    bool ended();
    // Waits for the end of the connection without reading; true when it ended.
    bool ended_within(std::chrono::milliseconds limit);
    // Reads until the text has arrived (the bytes up to and with it), or absent.
    std::optional<std::string> read_until(std::string_view end, std::chrono::milliseconds limit);
    // Reads what has come, at most `most` bytes, waiting for some within the
    // limit; empty when nothing came or the connection ended.
    std::string read_some(std::size_t most, std::chrono::milliseconds limit);

private:
    int fd_ = -1;
};

// The opening handshake of a WebSocket on `target`, and the client's text
// frame, pong and ping (masked, as a client's must be).
std::string ws_upgrade_request(std::string_view target);
std::string ws_text_frame(std::string_view text);
std::string ws_pong_frame();
std::string ws_ping_frame();

// Connections opened by a child process and held idle until it is
// destroyed. With a request, the child opens one connection more once the
// others are open, sends the request on it and reads the answer's head.
class Crowd {
public:
    // The child waits for `go` before it connects.
    Crowd(std::uint16_t port, int count, std::string request = {});
    ~Crowd();
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    struct Report {
        int made = 0;           // idle connections made
        std::string answer;     // the first bytes of the answer to the request
        std::chrono::milliseconds waited{0};  // from sending the request to its answer
    };
    // Lets the child connect; its report once it is done, within the limit.
    std::optional<Report> go(std::chrono::milliseconds limit = std::chrono::seconds{20});

private:
    pid_t child_ = -1;
    int go_ = -1;     // the child connects when a byte comes, and holds its connections until it closes
    int ready_ = -1;  // the child's report
};

// Idle connections from a child process that come back whenever the server
// closes one, as a crowd of clients that retry at once: each sends nothing.
class ReconnectingCrowd {
public:
    // Returns once the child has made its connections (or the limit passed).
    // Each sends `sent_first` on connecting, then nothing more.
    ReconnectingCrowd(std::uint16_t port, int count, std::chrono::milliseconds limit = std::chrono::seconds{20},
                      std::string sent_first = {});
    ~ReconnectingCrowd();
    ReconnectingCrowd(const ReconnectingCrowd&) = delete;
    ReconnectingCrowd& operator=(const ReconnectingCrowd&) = delete;

    struct Report {
        int connected = 0;        // connections made at the start
        long long returned = 0;   // times it came back after a close
        long long refused = 0;    // reconnections that failed (and were tried again)
    };
    // Ends the crowd; what it did, within the limit.
    std::optional<Report> stop(std::chrono::milliseconds limit = std::chrono::seconds{10});
    bool connected() const { return connected_; }

private:
    pid_t child_ = -1;
    int stop_ = -1;   // the child ends when this closes
    int report_ = -1;
    bool connected_ = false;
};

// The process's descriptor limit set to the number it has open now plus
// `headroom`, and put back on destruction.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int headroom);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    std::uint64_t saved_ = 0;
};

int open_descriptors();
// The resident memory of this process.
std::size_t resident_bytes();

}  // namespace zelk_server::testing
