#pragma once

#include <span>

#include "zelk_server/http/route_table.hpp"

namespace zelk_server::routes {

// The routes behind the bearer-token check, in the order they are tried.
std::span<const http::Route> scope_routes();

// The agent WebSocket route, tried first and outside the check (its session
// authenticates itself).
const http::Route& agent_route();

}  // namespace zelk_server::routes
