#pragma once

// The connection policy on a socket: reading greetings and lines, writing
// replies and accepting connections under the limits of connection_policy.
// The command server (TCP) and the single-instance socket (a Unix socket)
// both go through here, on the shell's socket runtime (one thread).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/logger.h>

#include "zelk_studio_lib/connection_policy.hpp"

namespace zelk_studio_lib::local_socket {

namespace asio = boost::asio;
using Protocol = asio::generic::stream_protocol;
using Socket = Protocol::socket;
using Acceptor = asio::basic_socket_acceptor<Protocol>;
using connection_policy::Limits;

// Reads one connection's greeting and lines. Bytes that arrive beyond what a
// read asks for stay for the next read.
class LineReader {
public:
    enum class Outcome {
        line,        // `text` holds it, without "\n" and a "\r" before it
        end,         // the stream ended with nothing left over
        too_long,    // the line outgrew the limit; `text` holds what came of it
        unfinished,  // a line that had begun did not end in time
        silent,      // nothing came within the deadline the read was given
        failed,      // a read error, in `error`
    };
    struct Read {
        Outcome outcome = Outcome::failed;
        std::string text;
        boost::system::error_code error;
    };

    LineReader(Socket& socket, const Limits& limits) : socket_(socket), limits_(limits) {}

    // Exactly `length` bytes within the greeting deadline; `end` when the
    // stream ends before them, `silent` when they do not come in time.
    asio::awaitable<Read> greeting(std::size_t length);
    // The next line. While nothing of it has come the wait has no end, or
    // ends after `idle_deadline` (outcome silent) when one is given; once it
    // has begun it must end within the unfinished-line deadline. A last line
    // without its line end counts when the stream ends.
    asio::awaitable<Read> line(std::optional<std::chrono::milliseconds> idle_deadline = std::nullopt);

private:
    using Clock = std::chrono::steady_clock;
    // Appends what arrives before the deadline (none: no limit); false when
    // the deadline came first.
    asio::awaitable<bool> fill(std::optional<Clock::time_point> deadline);

    Socket& socket_;
    Limits limits_;
    std::string pending_;
    bool ended_ = false;
    boost::system::error_code error_;
};

enum class Written { whole, failed, overdue };

// Writes all of `bytes` within the write deadline. A write that is overdue
// leaves the stream in an unknown state: the connection has to go.
asio::awaitable<Written> write_all(Socket& socket, std::string_view bytes, const Limits& limits);

// Sends `line` (within a short deadline), ends the sending side and drops what
// the client still sends for a moment, so that the line is not lost to a reset
// when the socket closes.
asio::awaitable<void> close_with(Socket& socket, std::string_view line, const Limits& limits);

// Accepts connections and serves each on its own task, holding the cap, the
// pause after a failed accept and the log records of both to their bounds.
// All of it runs on the socket runtime's thread.
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
public:
    struct Hooks {
        // Names the listener in log records ("CLI server").
        std::string name;
        std::shared_ptr<spdlog::logger> logger;
        // The peer's name for log records, or nothing to close the connection
        // at once (it belongs to another user).
        std::function<std::optional<std::string>(Socket& socket)> admit;
        // Serves one admitted connection; its slot is free once this ends.
        // The socket stays the loop's, which ends it when the runtime ends.
        std::function<asio::awaitable<void>(Socket& socket, std::string peer)> serve;
        // The line, in the protocol's own form, that a connection refused at
        // the cap gets before it is closed.
        std::function<std::string(std::string_view message)> refusal_line;
        // Logs a failed accept; called for the first of a run of failures.
        std::function<void(const boost::system::error_code& error)> accept_failed;
        // An admitted connection is about to be served.
        std::function<void()> accepted;
        // The last open connection has ended.
        std::function<void()> all_closed;
    };

    AcceptLoop(Acceptor acceptor, Limits limits, Hooks hooks);

    // Both on the runtime's thread. After close() nothing is accepted any
    // more and no hook is called; open connections are served to their end,
    // or until the runtime ends, which closes the loop and ends them.
    void start();
    void close();
    bool closed() const { return closed_; }
    std::size_t open_connections() const { return open_; }

private:
    void accept();
    void on_accept(const boost::system::error_code& error, Socket socket);
    void refuse(Socket socket, const std::string& peer);
    void connection_ended();
    // Runs `body` on a socket that this loop holds until `body` ends.
    static asio::awaitable<void> hold(std::shared_ptr<AcceptLoop> self, Socket socket,
                                      std::function<asio::awaitable<void>(Socket&)> body);
    void end_connections();

    Acceptor acceptor_;
    asio::steady_timer retry_timer_;
    Limits limits_;
    Hooks hooks_;
    bool closed_ = false;
    std::size_t open_ = 0;
    std::size_t refusing_ = 0;
    // Every connection served or being refused, so that none outlives the runtime.
    std::set<Socket*> held_;
    // Refusals and failed accepts since the last record of each.
    std::size_t unlogged_refusals_ = 0;
    std::size_t failed_accepts_ = 0;
};

}  // namespace zelk_studio_lib::local_socket
