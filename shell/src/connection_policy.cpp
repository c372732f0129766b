/*
 * Words the refusal for too many open connections and recognises such a message again by its fixed
 * start, which both functions take from one constant.
 */
#include "zelk_studio_lib/connection_policy.hpp"

#include <fmt/format.h>

namespace zelk_studio_lib::connection_policy {

namespace {
constexpr std::string_view refusal_start = "Too many connections: ";
}

std::string too_many_connections_message(std::size_t max_connections) {
    return fmt::format("{}at most {} may be open at once; try again later", refusal_start, max_connections);
}

bool is_refusal(std::string_view message) { return message.starts_with(refusal_start); }

}  // namespace zelk_studio_lib::connection_policy
