/*
 * Turns a request's path into the bus handler that serves it, and JSON into a response. module_bus
 * builds on module_connection, and both module_bus and central_bus go through state_of. A path
 * field that the route should have supplied throws an internal error, while a handle text that
 * cannot be parsed comes back as a ready response for the caller to return.
 */
#include "bus_route.hpp"

#include "zelk/internal_error.hpp"
#include "zelk_server/state.hpp"

namespace zelk_server::routes {

// Bytes that are not valid UTF-8 become the replacement character; with the default strict handler
// dump would throw on them.
std::string compact(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

http::Response json_answer(const Json& json) { return http::Response::json(compact(json)); }

types::State& state_of(const http::Exchange& exchange) {
    if (exchange.app().state == nullptr) {
        throw zelk::InternalError("the application has no gateway state");
    }
    return *exchange.app().state;
}

std::expected<types::BusConnection, http::Response> module_connection(const http::Exchange& exchange) {
    const auto& path = exchange.path();
    if (!path.connection_type || !path.handle_str) {
        throw zelk::InternalError("a bus route without its connection handle");
    }
    const auto connection = types::parse_connection(*path.connection_type, *path.handle_str);
    if (!connection) {
        return std::unexpected(http::Response::error(api_error::BusOperationError{connection.error()}));
    }
    return *connection;
}

std::expected<zelk_handler::handler::BusHandle, http::Response> module_bus(const http::Exchange& exchange) {
    auto connection = module_connection(exchange);
    if (!connection) {
        return std::unexpected(std::move(connection.error()));
    }
    return zelk_handler::handler::bus_handle(state_of(exchange), *connection);
}

std::shared_ptr<zelk_handler::handler::NetHandlerHandle> central_bus(const http::Exchange& exchange) {
    const auto& addr = exchange.path().socket_addr;
    if (!addr) {
        throw zelk::InternalError("a central-unit route without its socket address");
    }
    return state_of(exchange).net_handler(*addr);
}

}  // namespace zelk_server::routes
