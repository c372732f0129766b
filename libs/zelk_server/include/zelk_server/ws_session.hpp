#pragma once

// One agent WebSocket session. Includes Beast: only the route and tests use it.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "zelk_server/ws.hpp"
#include "zelk_server/zelk_agent.hpp"

namespace zelk_server::ws {

using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Gets the bus's agent; called once the session is authenticated, so that a
// client without the token never makes a handler, an agent or a connection.
using AgentSource = std::function<std::shared_ptr<zelk_agent::AgentHandle>()>;
// Whether an authenticate message's token is the server's; empty when the
// server has no token (every session is authenticated from the start).
using TokenCheck = std::function<bool(std::string_view token)>;

// The WebSocket layer's own limits: the handshakes; the session keeps the rest.
boost::beast::websocket::stream_base::timeout stream_timeouts(const SessionLimits& limits);

// Runs the session on an accepted WebSocket until the client closes, the
// connection breaks, the heartbeat or the authentication times out, or a
// state cannot be sent in time. `slot`, when given, is the connection's place
// among the server's connections: the session holds it, is closed through it
// and marks it trusted while it is authenticated.
boost::asio::awaitable<void> run_session(WsStream ws, AgentSource agent_source, TokenCheck token_check,
                                         SessionLimits limits = {},
                                         std::shared_ptr<connection_policy::Slot> slot = nullptr);

}  // namespace zelk_server::ws
