#pragma once

#include <memory>

#include "zelk_server/auth.hpp"

namespace zelk_server {

// What every worker's application holds: the values shared by all requests.
struct App {
    std::shared_ptr<const AuthToken> token;  // never null: the bearer check is always on
};

// The application of the server: its shared data; the routes are fixed.
std::shared_ptr<const App> build_app(std::shared_ptr<const AuthToken> token);

}  // namespace zelk_server
