#pragma once

#include <memory>
#include <span>

#include "zelk_server/auth.hpp"
#include "zelk_server/http/route_table.hpp"

namespace zelk_server::types {
class State;
}

namespace zelk_server {

// What every worker's application holds: the values shared by all requests
// and the routes, fixed once built.
struct App {
    std::shared_ptr<const AuthToken> token;  // never null: the bearer check is always on
    const http::Route* agent_route = nullptr;  // tried first, outside the check
    std::span<const http::Route> scope_routes;  // behind the check, in matching order
    // The buses' handlers; owned by the running server, which sets it.
    types::State* state = nullptr;
};

// The server's application with the API's own routes.
std::shared_ptr<const App> build_app(std::shared_ptr<const AuthToken> token);

}  // namespace zelk_server
