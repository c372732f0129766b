#pragma once

// Routes whose handlers are not written yet. They never pretend success:
// a bus route fails as a bus whose handler task cannot take tasks does.

#include "zelk_server/http/exchange.hpp"

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> unserved_bus_route(http::Exchange& exchange);

}  // namespace zelk_server::routes
