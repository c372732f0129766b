#include "zelk_server/routes/agent.hpp"

#include <exception>
#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "zelk/internal_error.hpp"
#include "zelk/log.hpp"
#include "zelk_server/api_error.hpp"
#include "zelk_server/state.hpp"
#include "zelk_server/http/exchange_beast.hpp"
#include "zelk_server/ws_session.hpp"

namespace zelk_server::routes {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

namespace {

// The bus's agent, got once the session has authenticated. A copy of the
// state shares its maps, so the session does not depend on the exchange.
ws::AgentSource agent_source(const types::State& state, types::ConnectionType type, std::string handle) {
    return [state, type, handle = std::move(handle)] {
        auto agent = state.agent(type, handle);
        if (!agent) {
            // The handle read at the upgrade, so it cannot fail now.
            throw zelk::InternalError("agent handle no longer reads: " + handle);
        }
        return std::move(*agent);
    };
}

ws::TokenCheck token_check(const std::shared_ptr<const AuthToken>& token) {
    if (!token) {
        return {};
    }
    // The bearer check's token rules: canonical padded base64 of exactly
    // the token's bytes, compared in constant time.
    return [token](std::string_view text) {
        return validate_bearer_token("Bearer " + std::string{text}, *token);
    };
}

}  // namespace

asio::awaitable<http::Response> get_ws(http::Exchange& exchange) {
    auto& impl = exchange.impl();
    const auto& path = exchange.path();
    // A request that is no upgrade at all gets the handshake's own answer
    // below; a bad handle on an upgrade is a 404 before anything is made.
    if (websocket::is_upgrade(impl.request) && path.connection_type && path.handle_str) {
        if (const auto connection = types::parse_connection(*path.connection_type, *path.handle_str); !connection) {
            co_return http::Response::error(connection.error());
        }
    }

    if (exchange.app().state == nullptr) {
        throw zelk::InternalError("the application has no gateway state");
    }

    // From here the WebSocket layer keeps the time, the opening handshake's first.
    impl.stream.expires_never();
    ws::WsStream stream{std::move(impl.stream)};
    // The HTTP loop's closer now finds an empty stream: until the session
    // sets its own, a close to make room reaches this one.
    const auto here = std::make_shared<ws::WsStream*>(&stream);
    if (impl.slot) {
        const auto close = [executor = stream.get_executor(), weak = std::weak_ptr<ws::WsStream*>(here)] {
            asio::post(executor, [weak] {
                if (const auto target = weak.lock(); target && *target) {
                    boost::beast::get_lowest_layer(**target).close();
                }
            });
        };
        impl.slot->set_closers({close, close});
    }
    if (impl.slot) {
        // At work on the opening: the client's first frame may come before
        // the session looks at its socket.
        impl.slot->set_at_work(true);
    }
    const auto& limits = impl.limits.session;
    stream.set_option(ws::stream_timeouts(limits));
    auto status = std::make_shared<unsigned>(101);
    stream.set_option(websocket::stream_base::decorator(
        [status](websocket::response_type& response) { *status = response.result_int(); }));
    auto [error] = co_await stream.async_accept(impl.request, asio::as_tuple(asio::use_awaitable));

    http::Response response = http::Response::empty(*status);
    response.connection_taken = true;
    if (error) {
        co_return response;  // the handshake's error answer has been written
    }
    *here = nullptr;  // the session takes the stream and sets its closers
    auto source = agent_source(*exchange.app().state, *path.connection_type, *path.handle_str);
    auto executor = stream.get_executor();
    asio::co_spawn(executor,
                   ws::run_session(std::move(stream), std::move(source), token_check(exchange.app().token), limits,
                                   impl.slot),
                   [](std::exception_ptr failure) {
                       if (!failure) {
                           return;
                       }
                       try {
                           std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                           zelk::log::target("zelk_server::ws")->error("Session ended: {}", e.what());
                       }
                   });
    co_return response;
}

}  // namespace zelk_server::routes
