#include "zelk_studio_lib/connection_policy.hpp"

#include <fmt/format.h>

namespace zelk_studio_lib::connection_policy {

std::string too_many_connections_message(std::size_t max_connections) {
    return fmt::format("Too many connections: at most {} may be open at once; try again later", max_connections);
}

}  // namespace zelk_studio_lib::connection_policy
