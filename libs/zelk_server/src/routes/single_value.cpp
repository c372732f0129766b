#include "zelk_server/routes/single_value.hpp"

#include "unserved.hpp"

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> get_central_unit(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> scan_central_unit_zelk_addr(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> get_bus_status(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> get_module_type_enquiry(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> get_central_type_enquiry(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> get_module_param(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> get_central_param(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> get_module_param_bit(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> get_central_param_bit(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> put_module_param(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> put_central_param(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> put_module_param_bit(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> put_central_param_bit(http::Exchange& exchange) { return unserved_bus_route(exchange); }

}  // namespace zelk_server::routes
