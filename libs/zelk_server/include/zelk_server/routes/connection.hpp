#pragma once

// Disconnection, raw bus messages, the serial-port list and the API description.

#include "zelk_server/http/exchange.hpp"

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> disconnect(http::Exchange& exchange);
boost::asio::awaitable<http::Response> post_general_message(http::Exchange& exchange);
boost::asio::awaitable<http::Response> get_available_serial_ports(http::Exchange& exchange);
boost::asio::awaitable<http::Response> get_api(http::Exchange& exchange);

}  // namespace zelk_server::routes
