#pragma once

// CFG uploads to a module or to the central unit.

#include "zelk_server/http/exchange.hpp"

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> post_module_cfg(http::Exchange& exchange);
boost::asio::awaitable<http::Response> post_central_cfg(http::Exchange& exchange);

}  // namespace zelk_server::routes
