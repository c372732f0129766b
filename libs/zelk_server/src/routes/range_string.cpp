#include "zelk_server/routes/range_string.hpp"

#include "unserved.hpp"

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> get_module_param_range(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> get_central_param_range(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> get_module_str(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> get_central_str(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> put_module_param_range(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> put_central_param_range(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> put_module_str(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> put_central_str(http::Exchange& exchange) { return unserved_bus_route(exchange); }

}  // namespace zelk_server::routes
