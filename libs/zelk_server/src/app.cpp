/*
 * Builds the shared App from the token and the route tables and hands it out read-only.
 */
#include "zelk_server/app.hpp"

#include "zelk_server/routes.hpp"

namespace zelk_server {

std::shared_ptr<const App> build_app(std::shared_ptr<const AuthToken> token) {
    auto app = std::make_shared<App>();
    app->token = std::move(token);
    app->agent_route = &routes::agent_route();
    app->scope_routes = routes::scope_routes();
    return app;
}

}  // namespace zelk_server
