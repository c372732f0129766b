#include "zelk_server/ws_session.hpp"

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/format.h>

#include "zelk/log.hpp"

namespace zelk_server::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Events waiting for the session loop; the reader and the ticker wait when it is full.
constexpr std::size_t event_capacity = 16;

const auto& ws_log() {
    static const auto logger = zelk::log::target("zelk_server::ws");
    return logger;
}

struct Frame {
    bool text = false;
    std::string data;
};
struct Tick {};
struct StatesReady {};
struct ReadEnded {
    error_code error;
};

// The reader, the ticker and the agent's broadcast all feed the session
// loop through one queue, so only the loop writes to the socket.
using Event = std::variant<Frame, Tick, StatesReady, ReadEnded>;
using EventQueue = asio::experimental::concurrent_channel<void(error_code, Event)>;

// "10s", or "400ms" for a limit that is no whole number of seconds.
std::string duration_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        return fmt::format("{}s", limit.count() / 1000);
    }
    return fmt::format("{}ms", limit.count());
}

// Touched only on the stream's executor.
struct Shared {
    Shared(WsStream stream)
        : ws(std::move(stream)),
          events(ws.get_executor(), event_capacity),
          timer(ws.get_executor()),
          send_timer(ws.get_executor()) {}

    // Ends the session whatever it is doing, a write that the client does
    // not take included: the socket goes, so every wait on it ends.
    void drop() {
        if (dropped) {
            return;
        }
        dropped = true;
        forget_socket();
        events.close();
        timer.cancel();
        send_timer.cancel();
        // A reset: what the client did not take is dropped with the socket
        // instead of being held by the system for it.
        error_code ignored;
        beast::get_lowest_layer(ws).socket().set_option(asio::socket_base::linger(true, 0), ignored);
        beast::get_lowest_layer(ws).close();
    }

    // Ends the session loop, which then closes as usual; a write that is
    // under way ends now, since a client that sends no heartbeat may not
    // read either.
    void stop() {
        events.close();
        if (writing) {
            drop();
        }
    }

    // The same for a client that has left a ping unanswered: it may not read
    // the close frame either, and the end of a connection whose window it
    // keeps shut would not reach it, so the connection is reset after it.
    void stop_unanswered() {
        reset_at_end = true;
        stop();
    }

    // The registry looks at the socket's waiting bytes no more: it may close.
    void forget_socket() {
        if (slot) slot->forget_socket(this);
    }

    WsStream ws;
    std::shared_ptr<connection_policy::Slot> slot;
    EventQueue events;
    asio::steady_timer timer;       // the heartbeat's
    asio::steady_timer send_timer;  // the limit of the write in progress
    std::uint64_t sends = 0;        // writes begun, so that a late timer knows its write has ended
    bool writing = false;
    // Set by the ticker, cleared when the loop sends the ping: a tick that
    // finds the queue full is not lost.
    bool ping_due = false;
    // When the oldest ping that the client has not answered went out; absent
    // while every ping sent has been answered. A ping or a pong from the
    // client answers every ping before it, since a client may answer only
    // the last of several it reads at once.
    std::optional<Clock::time_point> unanswered_since;
    // Since when the session has been without the token; absent while it has it.
    std::optional<Clock::time_point> unauthenticated_since;
    bool reset_at_end = false;
    bool dropped = false;
};

// `slot`, while the session is without the token: the connection counts
// as at work from its first byte on, so that a token that has come, on the
// socket or in the reader's buffer, is judged before its place can be taken.
asio::awaitable<void> read_frames(std::shared_ptr<Shared> shared, std::shared_ptr<connection_policy::Slot> slot) {
    if (slot) {
        auto& socket = beast::get_lowest_layer(shared->ws).socket();
        co_await socket.async_wait(asio::socket_base::wait_read, asio::as_tuple(asio::use_awaitable));
        slot->set_at_work(true);
        slot.reset();
    }
    for (;;) {
        beast::flat_buffer buffer;
        auto [error, size] = co_await shared->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        Event event = ReadEnded{error};
        if (!error) {
            event = Frame{shared->ws.got_text(), beast::buffers_to_string(buffer.data())};
        }
        auto [closed] = co_await shared->events.async_send(error_code{}, std::move(event),
                                                           asio::as_tuple(asio::use_awaitable));
        if (closed || error) {
            co_return;
        }
    }
}

// How often a ping past its time-out is looked at again while bytes wait.
constexpr auto read_turn = std::chrono::milliseconds{5};

// The heartbeat. Its checks run here, apart from the session loop, so that
// they hold while the loop waits on a write; the ping itself goes out from
// the loop, the socket's one writer, after the event it is handling. The
// client is judged by the ping it has left unanswered, at the moment that
// ping has waited the client time-out: a client that pauses its reading
// answers once it reads on, whenever in the interval the pause began.
asio::awaitable<void> tick(std::shared_ptr<Shared> shared, SessionLimits limits) {
    auto next_ping = Clock::now();
    // Since when a ping past its time-out has waited for the bytes on the socket.
    std::optional<Clock::time_point> reading_since;
    const auto bytes_wait = [&shared] {
        return connection_policy::bytes_waiting(beast::get_lowest_layer(shared->ws).socket().native_handle());
    };
    for (;;) {
        if (!shared->events.is_open()) {
            co_return;
        }
        const auto now = Clock::now();
        if (shared->unanswered_since && now - *shared->unanswered_since > limits.client_timeout) {
            // A gateway held up past the time-out (a busy machine, a held-up
            // worker) may not yet have read the answer that came in time, or
            // may have read it without handling it yet: the reader has a
            // turn first, and what still waits on the socket is read before
            // the ping is judged, for at most one more interval, so a client
            // that sends without ever answering is still dropped.
            if (!reading_since || (bytes_wait() && now - *reading_since < limits.heartbeat_interval)) {
                if (!reading_since) {
                    reading_since = now;
                }
                shared->timer.expires_at(now + read_turn);
                co_await shared->timer.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            ws_log()->info("Client has not sent heartbeat in over {}; disconnecting",
                           duration_text(limits.client_timeout));
            shared->stop_unanswered();
            co_return;
        }
        reading_since.reset();
        if (now >= next_ping) {
            if (shared->unauthenticated_since && now - *shared->unauthenticated_since > limits.authenticate) {
                ws_log()->info("Client has not authenticated in over {}; disconnecting",
                               duration_text(limits.authenticate));
                shared->stop();
                co_return;
            }
            shared->ping_due = true;
            shared->events.try_send(error_code{}, Tick{});  // wakes an idle loop
            next_ping += limits.heartbeat_interval;
            if (next_ping <= now) {
                next_ping = now + limits.heartbeat_interval;
            }
        }
        auto wake = next_ping;
        if (shared->unanswered_since) {
            // Just past the time-out, which it must exceed.
            wake = std::min(wake, *shared->unanswered_since + limits.client_timeout + Clock::duration{1});
        }
        shared->timer.expires_at(wake);
        // Woken early when a ping goes out, and at the session's end.
        co_await shared->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

// The end of the client's stream or of our socket, as opposed to a
// protocol error that is worth a log line.
bool is_connection_end(const error_code& error) {
    return error == asio::error::eof || error == asio::error::connection_reset ||
           error == asio::error::operation_aborted || error == asio::error::broken_pipe ||
           error == beast::error::timeout;
}

class Session {
public:
    Session(std::shared_ptr<Shared> shared, AgentSource source, TokenCheck token_check, SessionLimits limits,
            std::shared_ptr<connection_policy::Slot> slot)
        : shared_(std::move(shared)),
          source_(std::move(source)),
          token_check_(std::move(token_check)),
          limits_(limits),
          slot_(std::move(slot)) {}

    // The session's one end: whatever ends the loop, an exception out of a
    // message's handling included, closes the socket and gives up the
    // connection's place together, so no socket outlives its place.
    asio::awaitable<void> run() {
        std::exception_ptr failure;
        try {
            co_await serve();
        } catch (...) {
            failure = std::current_exception();
        }
        co_await end();
        if (failure) {
            std::rethrow_exception(failure);  // logged by whoever started the session
        }
    }

private:
    asio::awaitable<void> serve() {
        set_authenticated(!token_check_);
        if (authenticated_) {
            attach();
        }
        for (;;) {
            auto [error, event] = co_await shared_->events.async_receive(asio::as_tuple(asio::use_awaitable));
            if (error) {
                break;
            }
            if (!co_await handle(std::move(event))) {
                break;
            }
            if (shared_->ping_due && !co_await heartbeat()) {
                break;
            }
        }
    }

    // Returns false when the session ends.
    asio::awaitable<bool> handle(Event event) {
        if (std::holds_alternative<Tick>(event)) {
            co_return true;  // the ping follows every event that finds it due
        }
        if (std::holds_alternative<StatesReady>(event)) {
            co_return co_await send_states();
        }
        if (auto* frame = std::get_if<Frame>(&event)) {
            if (!frame->text) {
                ws_log()->warn("No support for binary messages");
                co_return true;
            }
            co_await handle_text(frame->data);
            co_return true;
        }
        const error_code error = std::get<ReadEnded>(event).error;
        if (error != websocket::error::closed && !is_connection_end(error)) {
            ws_log()->error("Ws recieved error: {}", error.message());
        }
        co_return false;
    }

    asio::awaitable<bool> heartbeat() {
        shared_->ping_due = false;
        // Its time runs from its handing to the socket, as a write's does: an
        // answer can come before the write's completion reaches us.
        if (!shared_->unanswered_since) {
            shared_->unanswered_since = Clock::now();
            shared_->timer.cancel();  // the ticker plans its check
        }
        // A failed ping is no reason to end; a client that does not take it
        // within the limit is dropped all the same.
        co_await within_send_limit(shared_->ws.async_ping({}, asio::as_tuple(asio::use_awaitable)));
        co_return !shared_->dropped;
    }

    // A write that must end within the send limit; its error.
    template <typename Write>
    asio::awaitable<error_code> within_send_limit(Write write) {
        const auto send = ++shared_->sends;
        shared_->send_timer.expires_after(limits_.send);
        shared_->send_timer.async_wait(
            [weak = std::weak_ptr<Shared>(shared_), send, limit = limits_.send](error_code cancelled) {
                const auto shared = weak.lock();
                if (cancelled || !shared || shared->sends != send || shared->dropped) {
                    return;
                }
                ws_log()->info("Client has not taken a message in {}; disconnecting", duration_text(limit));
                shared->drop();
            });
        shared_->writing = true;
        auto result = co_await std::move(write);
        shared_->writing = false;
        ++shared_->sends;
        shared_->send_timer.cancel();
        co_return std::get<0>(result);
    }

    // One state per event, so that a bus that answers as fast as the client
    // reads never keeps the loop from its other events (the ping among them).
    asio::awaitable<bool> send_states() {
        if (!receiver_) {
            co_return true;
        }
        while (auto received = receiver_->try_receive()) {
            if (std::holds_alternative<zelk_agent::broadcast::Closed>(*received)) {
                receiver_.reset();  // the agent is gone; nothing more will come
                co_return true;
            }
            const auto* state = std::get_if<std::shared_ptr<const zelk_agent::AgentState>>(&*received);
            if (!state || !authenticated_) {
                continue;  // a lag report, or a state for an unauthenticated client
            }
            shared_->ws.text(true);
            const auto error = co_await within_send_limit(
                shared_->ws.async_write(asio::buffer((*state)->serialize()), asio::as_tuple(asio::use_awaitable)));
            if (error) {
                co_return false;
            }
            break;
        }
        arm();
        co_return true;
    }

    asio::awaitable<void> handle_text(const std::string& text) {
        auto message = parse_client_message(text);
        if (!message) {
            ws_log()->warn("Invalid request: {}", message.error());
            co_return;
        }
        if (auto* authenticate = std::get_if<Authenticate>(&*message)) {
            // A wrong token also ends an earlier authentication.
            set_authenticated(!token_check_ || token_check_(authenticate->token));
            if (authenticated_) {
                attach();
            }
            co_return;
        }
        if (!authenticated_) {
            ws_log()->warn("Unauthenticated request: {}", debug_string(*message));
            co_return;
        }
        co_await agent_->command_tx.send(std::get<zelk_agent::AgentCommand>(*message));
    }

    void set_authenticated(bool authenticated) {
        authenticated_ = authenticated;
        if (authenticated) {
            shared_->unauthenticated_since.reset();
        } else if (!shared_->unauthenticated_since) {
            shared_->unauthenticated_since = Clock::now();
        }
        if (slot_) {
            slot_->set_trusted(authenticated);
            // Trusted, it is never closed to make room: its bytes matter no more.
            if (authenticated) shared_->forget_socket();
        }
    }

    void attach() {
        if (agent_) {
            return;
        }
        agent_ = source_();
        receiver_ = agent_->subscribe();
        arm();
    }

    void arm() {
        if (!receiver_) {
            return;
        }
        receiver_->on_ready([shared = shared_] {
            shared->events.async_send(error_code{}, StatesReady{}, [shared](error_code) {});
        });
    }

    asio::awaitable<void> end() {
        shared_->forget_socket();
        receiver_.reset();
        agent_.reset();
        shared_->events.close();
        shared_->timer.cancel();
        if (shared_->ws.is_open() && !shared_->dropped) {
            if (shared_->reset_at_end) {
                error_code ignored;
                beast::get_lowest_layer(shared_->ws)
                    .socket()
                    .set_option(asio::socket_base::linger(true, 0), ignored);
            }
            // A client that does not take the close frame is dropped like one
            // that does not take a state.
            co_await within_send_limit(
                shared_->ws.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable)));
        }
        beast::get_lowest_layer(shared_->ws).close();
        slot_.reset();
    }

    std::shared_ptr<Shared> shared_;
    AgentSource source_;
    TokenCheck token_check_;
    SessionLimits limits_;
    std::shared_ptr<connection_policy::Slot> slot_;
    bool authenticated_ = false;
    std::shared_ptr<zelk_agent::AgentHandle> agent_;
    std::shared_ptr<zelk_agent::StateReceiver> receiver_;
};

}  // namespace

websocket::stream_base::timeout stream_timeouts(const SessionLimits& limits) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits.handshake;
    // The session's heartbeat keeps the idle time.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    return timeouts;
}

asio::awaitable<void> run_session(WsStream ws, AgentSource agent_source, TokenCheck token_check, SessionLimits limits,
                                  std::shared_ptr<connection_policy::Slot> slot) {
    auto shared = std::make_shared<Shared>(std::move(ws));
    shared->ws.set_option(stream_timeouts(limits));
    shared->ws.read_message_max(client_message_limit);
    shared->slot = slot;
    // Without the token a session's bytes count as sent while they wait on
    // its socket, and from its first byte on it is at work on them.
    const bool watched = slot && token_check;
    if (watched) {
        slot->watch_socket(beast::get_lowest_layer(shared->ws).socket().native_handle(), shared.get());
        slot->set_answered();
        slot->set_at_work(false);
    }
    if (slot) {
        const auto close = [executor = shared->ws.get_executor(), weak = std::weak_ptr<Shared>(shared)] {
            asio::post(executor, [weak] {
                if (const auto live = weak.lock()) {
                    live->drop();
                }
            });
        };
        slot->set_closers({close, close});
    }
    // Beast answers pings itself; both kinds answer our pings, text frames do not.
    shared->ws.control_callback([raw = shared.get()](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::ping || kind == websocket::frame_type::pong) {
            raw->unanswered_since.reset();
        }
    });
    // Should the reader or the ticker fail, the session loop ends, so that
    // the session still ends through its one end.
    const auto stop_on_failure = [shared](std::exception_ptr failure) {
        if (failure) {
            shared->stop();
        }
    };
    asio::co_spawn(shared->ws.get_executor(), read_frames(shared, watched ? slot : nullptr), stop_on_failure);
    asio::co_spawn(shared->ws.get_executor(), tick(shared, limits), stop_on_failure);
    Session session(shared, std::move(agent_source), std::move(token_check), limits, std::move(slot));
    co_await session.run();
}

}  // namespace zelk_server::ws
