#include "zelk_server/routes/connection.hpp"

#include "unserved.hpp"

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> disconnect(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> post_general_message(http::Exchange& exchange) {
    return unserved_bus_route(exchange);
}

boost::asio::awaitable<http::Response> get_available_serial_ports(http::Exchange&) {
    co_return http::Response::text(500, "Serial port listing is not available");
}

boost::asio::awaitable<http::Response> get_api(http::Exchange&) {
    co_return http::Response::text(500, "API description is not available");
}

}  // namespace zelk_server::routes
