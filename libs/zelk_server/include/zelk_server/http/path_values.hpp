#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zelk_server/http/route_table.hpp"

namespace zelk_server::http {

// The values of a matched route's path segments.
struct PathValues {
    Captures texts;  // decoded segment texts by name

    std::optional<std::string_view> text(std::string_view name) const {
        for (const auto& [key, value] : texts) {
            if (key == name) return value;
        }
        return std::nullopt;
    }
};

// Reads the captured segments from left to right; the first failure's
// message becomes the plain-text 404 answer.
std::expected<PathValues, std::string> read_path_values(const Captures& captures);

}  // namespace zelk_server::http
