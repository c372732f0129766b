#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "zelk/bytes.hpp"
#include "zelk/devices.hpp"
#include "zelk/errors.hpp"
#include "zelk/serial_ports.hpp"

// The serial transport: a bus reached directly through a serial port.
// Log target "zelk::serial" (frames and replies at trace level).
namespace zelk::serial {

// One read of a message ends once more than this many bytes were read
// before it (so 161 is the longest message).
constexpr std::size_t message_limit = 160;

// The per-byte read and write timeout of the line: 11000 / baud + 19 ms.
std::chrono::milliseconds port_timeout(std::uint32_t baud_rate);

// An open serial port with the bus's line settings: raw, 8 data bits, even
// parity, 1 stop bit, no flow control, DTR asserted, opened for exclusive use.
class OpenPort {
public:
    // Opens and configures the terminal `port_name` (a device path). Anything
    // that is not a terminal character device is refused before any setting
    // or write. Every failure is CentralUnreachable.
    static std::expected<OpenPort, errors::ZelkError> open(std::string_view port_name, std::uint32_t baud_rate);

    OpenPort(OpenPort&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), timeout_(other.timeout_), echoes_(other.echoes_) {}
    OpenPort& operator=(OpenPort&& other) noexcept;
    OpenPort(const OpenPort&) = delete;
    OpenPort& operator=(const OpenPort&) = delete;
    ~OpenPort();

    // -1 once closed.
    int native_handle() const { return fd_; }
    // Closes the descriptor at once (its device went away); every later
    // use of the port fails.
    void close();
    std::chrono::milliseconds timeout() const { return timeout_; }
    // Replaces the wait for each byte that the baud rate gave, for a line
    // whose bytes may come later than its rate says (a simulated one).
    void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    // Whether the line behind this port has echoed a frame since it was
    // opened. On such a line every frame's echo comes before its reply.
    bool echoes() const { return echoes_; }
    void note_echo() { echoes_ = true; }

private:
    OpenPort(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}

    int fd_;
    std::chrono::milliseconds timeout_;
    bool echoes_ = false;
};

// The open port behind its lock. The lock is held for a whole exchange, so
// exchanges on one port never interleave.
struct LockedPort {
    explicit LockedPort(OpenPort open_port) : port(std::move(open_port)) {}
    std::mutex lock;
    OpenPort port;
};

// The transport keeps one reference and each running exchange holds another;
// the port closes when the last one goes.
using SharedPort = std::shared_ptr<LockedPort>;

using Reply = std::expected<Bytes, errors::ZelkError>;

// One exchange on a port the caller has locked: clear the buffers, write the
// frame, read the echo and then the reply. With `no_reply` a silent line
// gives an empty reply instead of Silent. On a line that has echoed before,
// what arrives ahead of the frame's echo (a late reply to an earlier frame,
// noise) is passed over and the reply after the echo is taken.
Reply exchange(OpenPort& port, std::span<const std::uint8_t> frame, bool no_reply);

// Reads one message: up to the byte after an end byte, up to the length
// limit, or up to a timeout after at least one byte; Silent when nothing came.
Reply read_reply(OpenPort& port);

// The central unit's answer for a serial bus: the type the adapter stands
// for, never with a firmware version.
using CentralUnit = std::pair<devices::DeviceType, std::optional<devices::FirmwareVersion>>;

// One serial bus connection, owned by the bus's handler task and used only by
// it. The port is opened by the first exchange and kept until `drop_port`,
// or until its device goes away (an adapter pulled out): a watch closes such
// a port at once, so the system can give a replugged adapter its old name,
// and the next exchange opens the port afresh.
class SerialTransport {
public:
    // For tests on a simulated line (a pty), whose bytes a loaded machine may
    // pass on later than any baud rate allows: every port a transport opens
    // from now on waits `wait` for each byte instead of its rate's timeout,
    // or its rate's timeout again after std::nullopt. The programs never set it.
    static void set_simulated_line_wait(std::optional<std::chrono::milliseconds> wait);

    SerialTransport(std::string port_name, std::uint32_t baud_rate, PortSource ports = system_ports);

    const std::string& port_name() const { return port_name_; }
    std::uint32_t baud_rate() const { return baud_rate_; }
    bool is_open() const { return port_ != nullptr; }

    // The open port, opening it first when there is none. A failed open
    // leaves the transport closed; the next call tries again.
    std::expected<SharedPort, errors::ZelkError> port();

    // Releases the transport's hold on the port (a serial disconnect). The
    // port closes once no exchange holds it; the next send opens it again.
    void drop_port() { port_.reset(); }

    // Sends one frame and returns the module's raw reply (not yet checked),
    // an empty reply when `no_reply` is set and the line stays silent, or the
    // error. The exchange runs on the blocking pool; the caller's coroutine
    // resumes on its own executor. An empty frame is refused unsent.
    boost::asio::awaitable<Reply> send(Bytes frame, bool no_reply);
    // The same call under the name the network transport uses for it, so bus
    // operations can be written once for both.
    boost::asio::awaitable<Reply> send_bus_frame(Bytes frame, bool no_reply) {
        return send(std::move(frame), no_reply);
    }

    // The blocking body of `send`: lock the port and exchange.
    static Reply send_blocking(const SharedPort& port, std::span<const std::uint8_t> frame, bool no_reply);

    // The type behind the port (port opened first; listing on the blocking pool).
    boost::asio::awaitable<std::expected<CentralUnit, errors::ZelkError>> central_unit();

private:
    std::string port_name_;
    std::uint32_t baud_rate_;
    PortSource ports_;
    SharedPort port_;
};

}  // namespace zelk::serial
