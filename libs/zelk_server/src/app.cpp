#include "zelk_server/app.hpp"

namespace zelk_server {

std::shared_ptr<const App> build_app(std::shared_ptr<const AuthToken> token) {
    auto app = std::make_shared<App>();
    app->token = std::move(token);
    return app;
}

}  // namespace zelk_server
