#pragma once

// Starting a server around an application built by the caller: tests run
// the HTTP layer with route tables of their own. Programs use start_server.

#include "zelk_server/app.hpp"
#include "zelk_server/server.hpp"

namespace zelk_server {

// As start_server; refuses an application without a token.
std::expected<StartedServer, std::string> start_server_with_app(std::string_view host, std::uint16_t port,
                                                                std::shared_ptr<const App> app,
                                                                const ServerOptions& options = {});

}  // namespace zelk_server
