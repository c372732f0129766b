#include "unserved.hpp"

#include "zelk/internal_error.hpp"

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> unserved_bus_route(http::Exchange& exchange) {
    const auto& path = exchange.path();
    if (path.connection_type && path.handle_str) {
        const auto connection = types::parse_connection(*path.connection_type, *path.handle_str);
        if (!connection) {
            co_return http::Response::error(connection.error());
        }
    }
    throw zelk::InternalError("Error sending task to handler");
}

}  // namespace zelk_server::routes
