/*
 * Declares Asio coroutine handlers, paired for modules and the central unit, that each take an
 * HTTP exchange by reference and yield its response.
 */
#pragma once

// Reads and writes of parameter ranges and of texts stored in them.

#include "zelk_server/http/exchange.hpp"

namespace zelk_server::routes {

// A types::ParamRange is half-open: start 10 and end 14 cover four parameters, 10 to 13.
boost::asio::awaitable<http::Response> get_module_param_range(http::Exchange& exchange);
boost::asio::awaitable<http::Response> get_central_param_range(http::Exchange& exchange);
boost::asio::awaitable<http::Response> get_module_str(http::Exchange& exchange);
boost::asio::awaitable<http::Response> get_central_str(http::Exchange& exchange);
boost::asio::awaitable<http::Response> put_module_param_range(http::Exchange& exchange);
boost::asio::awaitable<http::Response> put_central_param_range(http::Exchange& exchange);
boost::asio::awaitable<http::Response> put_module_str(http::Exchange& exchange);
boost::asio::awaitable<http::Response> put_central_str(http::Exchange& exchange);

}  // namespace zelk_server::routes
