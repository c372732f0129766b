#pragma once

// The agent WebSocket of a bus.

#include "zelk_server/http/exchange.hpp"

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> get_ws(http::Exchange& exchange);

}  // namespace zelk_server::routes
