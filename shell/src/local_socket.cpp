#include "local_socket.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <exception>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "io_runtime.hpp"
#include "zelk_studio_lib/log.hpp"

namespace zelk_studio_lib::local_socket {
namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t read_chunk = 8192;
// The refusal line of a full listener is short: a client that does not take
// it at once does not get it.
constexpr auto refusal_write_deadline = std::chrono::seconds{1};
// After a refusal, what the client still sends is read and dropped for up to
// this long: closing with unread bytes would reset the connection and could
// destroy the line before the client reads it. A local client's bytes are
// there long before.
constexpr auto drain_after_refusal = std::chrono::milliseconds{250};
constexpr std::size_t max_drained_bytes = 1024 * 1024;
// Refusals of a full listener that are still sending their line. Beyond this
// many a refused connection is closed without one, so that a flood of
// connections cannot hold descriptors through its refusals.
constexpr std::size_t max_refusals_in_progress = 32;

asio::awaitable<void> refusal(Socket& socket, std::string line, Limits limits) {
    co_await close_with(socket, line, limits);
}

// Serves one connection and frees its slot as the service ends, before any
// other handler runs and before the connection closes: a client that saw its
// connection end and comes again at once must find the slot free.
asio::awaitable<void> serve_in_slot(std::function<asio::awaitable<void>(Socket&, std::string)> serve, Socket& socket,
                                    std::string peer, std::function<void(const std::exception_ptr&)> ended) {
    std::exception_ptr failure;
    try {
        co_await serve(socket, std::move(peer));
    } catch (...) {
        failure = std::current_exception();
    }
    ended(failure);
}

}  // namespace

asio::awaitable<bool> LineReader::fill(std::optional<Clock::time_point> deadline) {
    std::array<char, read_chunk> chunk{};
    boost::system::error_code error;
    std::size_t got = 0;
    if (deadline) {
        asio::steady_timer timer(socket_.get_executor());
        timer.expires_at(*deadline);
        auto first = co_await (socket_.async_read_some(asio::buffer(chunk), use_tuple) || timer.async_wait(use_tuple));
        // Every caller closes the connection when its deadline has come, so a
        // read that the timer cancelled loses nothing that matters.
        if (first.index() == 1) {
            // Bytes that came in time count, also when this thread was too
            // busy to take them before the timer: a late server is no silent
            // client.
            boost::system::error_code ignored;
            if (socket_.available(ignored) == 0) {
                co_return false;
            }
            got = socket_.read_some(asio::buffer(chunk), error);
        } else {
            std::tie(error, got) = std::get<0>(first);
        }
    } else {
        std::tie(error, got) = co_await socket_.async_read_some(asio::buffer(chunk), use_tuple);
    }
    pending_.append(chunk.data(), got);
    if (error == asio::error::eof) {
        ended_ = true;
    } else if (error) {
        error_ = error;
    }
    co_return true;
}

asio::awaitable<LineReader::Read> LineReader::greeting(std::size_t length) {
    const auto deadline = Clock::now() + limits_.greeting_deadline;
    while (pending_.size() < length) {
        if (ended_) {
            co_return Read{Outcome::end, {}, {}};
        }
        if (error_) {
            co_return Read{Outcome::failed, {}, error_};
        }
        if (!co_await fill(deadline)) {
            co_return Read{Outcome::silent, {}, {}};
        }
    }
    Read read{Outcome::line, pending_.substr(0, length), {}};
    pending_.erase(0, length);
    co_return read;
}

asio::awaitable<LineReader::Read> LineReader::line(std::optional<std::chrono::milliseconds> idle_deadline) {
    const auto now = Clock::now();
    const std::optional<Clock::time_point> idle_until =
        idle_deadline ? std::optional{now + *idle_deadline} : std::nullopt;
    // Bytes left over from the last read begin this line now: it was not
    // read while the last one was handled.
    std::optional<Clock::time_point> begun_at = pending_.empty() ? std::nullopt : std::optional{now};
    const auto finished = [this](std::string text) {
        if (text.ends_with('\r')) {
            text.pop_back();
        }
        const Outcome outcome = text.size() > limits_.max_line_length ? Outcome::too_long : Outcome::line;
        return Read{outcome, std::move(text), {}};
    };
    std::size_t searched = 0;
    for (;;) {
        if (const auto end = pending_.find('\n', searched); end != std::string::npos) {
            std::string text = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            co_return finished(std::move(text));
        }
        searched = pending_.size();
        // A line end "\r\n" may follow the longest line, hence the one byte more.
        if (pending_.size() > limits_.max_line_length + 1) {
            co_return Read{Outcome::too_long, std::exchange(pending_, {}), {}};
        }
        if (ended_) {
            if (pending_.empty()) {
                co_return Read{Outcome::end, {}, {}};
            }
            co_return finished(std::exchange(pending_, {}));
        }
        if (error_) {
            co_return Read{Outcome::failed, {}, error_};
        }
        const bool begun = begun_at.has_value();
        const auto deadline = begun ? std::optional{*begun_at + limits_.unfinished_line_deadline} : idle_until;
        if (!co_await fill(deadline)) {
            co_return Read{begun ? Outcome::unfinished : Outcome::silent, std::exchange(pending_, {}), {}};
        }
        if (!begun && !pending_.empty()) {
            begun_at = Clock::now();
        }
    }
}

asio::awaitable<Written> write_all(Socket& socket, std::string_view bytes, const Limits& limits) {
    asio::steady_timer timer(socket.get_executor());
    timer.expires_after(limits.write_deadline);
    auto first = co_await (asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), use_tuple) ||
                           timer.async_wait(use_tuple));
    if (first.index() == 1) {
        co_return Written::overdue;
    }
    const auto [error, written] = std::get<0>(first);
    co_return !error && written == bytes.size() ? Written::whole : Written::failed;
}

asio::awaitable<void> close_with(Socket& socket, std::string_view line, const Limits& limits) {
    Limits brief = limits;
    brief.write_deadline = std::min<std::chrono::milliseconds>(limits.write_deadline, refusal_write_deadline);
    if (co_await write_all(socket, line, brief) != Written::whole) {
        co_return;
    }
    boost::system::error_code ignored;
    socket.shutdown(Socket::shutdown_send, ignored);
    asio::steady_timer deadline(socket.get_executor());
    deadline.expires_after(drain_after_refusal);
    std::array<char, read_chunk> chunk{};
    std::size_t drained = 0;
    while (drained < max_drained_bytes) {
        auto first = co_await (socket.async_read_some(asio::buffer(chunk), use_tuple) || deadline.async_wait(use_tuple));
        if (first.index() == 1) {
            co_return;
        }
        const auto [error, count] = std::get<0>(first);
        if (error) {
            co_return;
        }
        drained += count;
    }
}

AcceptLoop::AcceptLoop(Acceptor acceptor, Limits limits, Hooks hooks)
    : acceptor_(std::move(acceptor)),
      retry_timer_(acceptor_.get_executor()),
      limits_(limits),
      hooks_(std::move(hooks)) {}

void AcceptLoop::start() {
    detail::at_io_shutdown([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->end_connections();
        }
    });
    accept();
}

asio::awaitable<void> AcceptLoop::hold(std::shared_ptr<AcceptLoop> self, Socket socket,
                                       std::function<asio::awaitable<void>(Socket&)> body) {
    self->held_.insert(&socket);
    std::exception_ptr failure;
    try {
        co_await body(socket);
    } catch (...) {
        failure = std::current_exception();
    }
    self->held_.erase(&socket);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void AcceptLoop::end_connections() {
    close();
    // Their reads and writes end at once; each connection's own code then
    // closes it as it does when the client leaves.
    for (Socket* socket : held_) {
        boost::system::error_code ignored;
        socket->shutdown(Socket::shutdown_both, ignored);
    }
}

void AcceptLoop::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retry_timer_.cancel();
    // The hooks may hold whoever owns this loop: they go now, which breaks
    // that circle. Each hook is called through a copy, so one that closes
    // the loop is not destroyed while it runs.
    Hooks spent;
    spent.name = hooks_.name;
    spent.logger = hooks_.logger;
    hooks_ = std::move(spent);
}

void AcceptLoop::accept() {
    acceptor_.async_accept([self = shared_from_this()](const boost::system::error_code& error, Socket socket) {
        self->on_accept(error, std::move(socket));
    });
}

void AcceptLoop::on_accept(const boost::system::error_code& error, Socket socket) {
    if (closed_) {
        return;
    }
    if (error) {
        // One record for a run of failures, and a pause before each retry:
        // a lack of descriptors must not turn into a busy loop of records.
        if (failed_accepts_++ == 0) {
            if (auto hook = hooks_.accept_failed) {
                hook(error);
            }
        }
        retry_timer_.expires_after(limits_.accept_retry_pause);
        retry_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& waited) {
            if (!waited && !self->closed_) {
                self->accept();
            }
        });
        return;
    }
    if (failed_accepts_ > 1) {
        hooks_.logger->info("{} accepts connections again after {} failed accepts", hooks_.name, failed_accepts_);
    }
    failed_accepts_ = 0;
    std::optional<std::string> peer = std::string{"a client"};
    if (auto admit = hooks_.admit) {
        peer = admit(socket);
    }
    if (!peer) {
        boost::system::error_code ignored;
        socket.close(ignored);
    } else if (open_ >= limits_.max_connections) {
        refuse(std::move(socket), *peer);
    } else {
        ++open_;
        if (auto accepted = hooks_.accepted) {
            accepted();
        }
        auto ended = [self = shared_from_this()](const std::exception_ptr& failure) {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& internal) {
                    log::report_internal_error(internal.what());
                } catch (...) {
                    log::report_internal_error("unknown exception in a " + self->hooks_.name + " connection");
                }
            }
            self->connection_ended();
        };
        auto body = [serve = hooks_.serve, peer = std::move(*peer), ended = std::move(ended)](Socket& held) {
            return serve_in_slot(serve, held, peer, ended);
        };
        asio::co_spawn(acceptor_.get_executor(), hold(shared_from_this(), std::move(socket), std::move(body)),
                       asio::detached);
    }
    if (!closed_) {
        accept();
    }
}

void AcceptLoop::refuse(Socket socket, const std::string& peer) {
    // One record while the listener is full; how many more it refused
    // follows once a slot is free again.
    if (unlogged_refusals_++ == 0) {
        hooks_.logger->warn("{} refused {}: {} connections are open already", hooks_.name, peer, open_);
    }
    if (refusing_ >= max_refusals_in_progress || !hooks_.refusal_line) {
        // No wait for these: the line goes only if it fits at once, which a
        // short line into a fresh connection does. On a local socket it
        // stays readable after the close.
        if (hooks_.refusal_line) {
            const std::string line =
                hooks_.refusal_line(connection_policy::too_many_connections_message(limits_.max_connections));
            [[maybe_unused]] const auto sent =
                ::send(socket.native_handle(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        boost::system::error_code ignored;
        socket.close(ignored);
        return;
    }
    ++refusing_;
    auto body = [line = hooks_.refusal_line(connection_policy::too_many_connections_message(limits_.max_connections)),
                 limits = limits_](Socket& held) { return refusal(held, line, limits); };
    asio::co_spawn(acceptor_.get_executor(), hold(shared_from_this(), std::move(socket), std::move(body)),
                   [self = shared_from_this()](const std::exception_ptr&) { --self->refusing_; });
}

void AcceptLoop::connection_ended() {
    --open_;
    if (unlogged_refusals_ > 0 && open_ < limits_.max_connections) {
        if (unlogged_refusals_ > 1) {
            hooks_.logger->info("{} refused {} more connections while {} were open", hooks_.name,
                                unlogged_refusals_ - 1, limits_.max_connections);
        }
        unlogged_refusals_ = 0;
    }
    if (open_ == 0 && !closed_) {
        if (auto all_closed = hooks_.all_closed) {
            all_closed();
        }
    }
}

}  // namespace zelk_studio_lib::local_socket
