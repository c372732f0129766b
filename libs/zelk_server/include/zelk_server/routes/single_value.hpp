/*
 * Declares Asio coroutine handlers with one signature: an HTTP exchange goes in by reference, the
 * response comes out on completion.
 */
#pragma once

// Reads and writes of one value: central-unit information, type enquiries,
// one parameter, one bit, the bus status, the central-unit address scan.

#include "zelk_server/http/exchange.hpp"

namespace zelk_server::routes {

// The exchange is not copied, so it must outlive the awaitable, suspensions included.
boost::asio::awaitable<http::Response> get_central_unit(http::Exchange& exchange);
boost::asio::awaitable<http::Response> scan_central_unit_zelk_addr(http::Exchange& exchange);
boost::asio::awaitable<http::Response> get_bus_status(http::Exchange& exchange);
boost::asio::awaitable<http::Response> get_module_type_enquiry(http::Exchange& exchange);
boost::asio::awaitable<http::Response> get_central_type_enquiry(http::Exchange& exchange);
boost::asio::awaitable<http::Response> get_module_param(http::Exchange& exchange);
boost::asio::awaitable<http::Response> get_central_param(http::Exchange& exchange);
// types::parse_bit does not enforce max_bit: 16 reads as a valid 8-bit number, so the limit of 15
// needs its own check.
boost::asio::awaitable<http::Response> get_module_param_bit(http::Exchange& exchange);
boost::asio::awaitable<http::Response> get_central_param_bit(http::Exchange& exchange);
// An Asio coroutine starts only when awaited or spawned; a discarded call writes nothing.
boost::asio::awaitable<http::Response> put_module_param(http::Exchange& exchange);
boost::asio::awaitable<http::Response> put_central_param(http::Exchange& exchange);
boost::asio::awaitable<http::Response> put_module_param_bit(http::Exchange& exchange);
boost::asio::awaitable<http::Response> put_central_param_bit(http::Exchange& exchange);

}  // namespace zelk_server::routes
