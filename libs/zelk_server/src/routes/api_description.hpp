#pragma once

#include <string_view>

namespace zelk_server::routes {

// The OpenAPI 3.0.0 description of the API (YAML), written by hand: nothing
// in the program reads it, and it is served the same on every call.
std::string_view api_description();

}  // namespace zelk_server::routes
