#include "zelk_server/ws_session.hpp"

#include <optional>
#include <string>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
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

// Time for the client to answer our close frame before the connection is dropped.
constexpr auto close_handshake_limit = std::chrono::seconds{5};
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

struct Shared {
    Shared(WsStream stream) : ws(std::move(stream)), events(ws.get_executor(), event_capacity), timer(ws.get_executor()) {}

    WsStream ws;
    EventQueue events;
    asio::steady_timer timer;
    Clock::time_point last_heartbeat = Clock::now();
};

asio::awaitable<void> read_frames(std::shared_ptr<Shared> shared) {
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

asio::awaitable<void> tick(std::shared_ptr<Shared> shared, std::chrono::milliseconds interval) {
    for (;;) {
        auto [closed] = co_await shared->events.async_send(error_code{}, Tick{}, asio::as_tuple(asio::use_awaitable));
        if (closed) {
            co_return;
        }
        shared->timer.expires_after(interval);
        auto [cancelled] = co_await shared->timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (cancelled) {
            co_return;
        }
    }
}

// "10s", or "400ms" for a limit that is no whole number of seconds.
std::string duration_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        return fmt::format("{}s", limit.count() / 1000);
    }
    return fmt::format("{}ms", limit.count());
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
    Session(std::shared_ptr<Shared> shared, AgentSource source, TokenCheck token_check, SessionLimits limits)
        : shared_(std::move(shared)),
          source_(std::move(source)),
          token_check_(std::move(token_check)),
          limits_(limits),
          authenticated_(!token_check_) {}

    asio::awaitable<void> run() {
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
        }
        co_await end();
    }

private:
    // Returns false when the session ends.
    asio::awaitable<bool> handle(Event event) {
        if (std::holds_alternative<Tick>(event)) {
            co_return co_await heartbeat();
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
        if (Clock::now() - shared_->last_heartbeat > limits_.client_timeout) {
            ws_log()->info("Client has not sent heartbeat in over {}; disconnecting", duration_text(limits_.client_timeout));
            co_return false;
        }
        co_await shared_->ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
        co_return true;
    }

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
            auto [error, size] = co_await shared_->ws.async_write(asio::buffer((*state)->serialize()),
                                                                  asio::as_tuple(asio::use_awaitable));
            if (error) {
                co_return false;
            }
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
            authenticated_ = !token_check_ || token_check_(authenticate->token);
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
        receiver_.reset();
        agent_.reset();
        shared_->events.close();
        shared_->timer.cancel();
        if (shared_->ws.is_open()) {
            co_await shared_->ws.async_close(websocket::close_reason{}, asio::as_tuple(asio::use_awaitable));
        }
    }

    std::shared_ptr<Shared> shared_;
    AgentSource source_;
    TokenCheck token_check_;
    SessionLimits limits_;
    bool authenticated_;
    std::shared_ptr<zelk_agent::AgentHandle> agent_;
    std::shared_ptr<zelk_agent::StateReceiver> receiver_;
};

}  // namespace

asio::awaitable<void> run_session(WsStream ws, AgentSource agent_source, TokenCheck token_check, SessionLimits limits) {
    auto shared = std::make_shared<Shared>(std::move(ws));
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = close_handshake_limit;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    shared->ws.set_option(timeouts);
    shared->ws.read_message_max(client_message_limit);
    // Beast answers pings itself; both kinds count as heartbeat, text frames do not.
    shared->ws.control_callback([raw = shared.get()](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::ping || kind == websocket::frame_type::pong) {
            raw->last_heartbeat = Clock::now();
        }
    });
    asio::co_spawn(shared->ws.get_executor(), read_frames(shared), asio::detached);
    asio::co_spawn(shared->ws.get_executor(), tick(shared, limits.heartbeat_interval), asio::detached);
    Session session(shared, std::move(agent_source), std::move(token_check), limits);
    co_await session.run();
}

}  // namespace zelk_server::ws
