#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "zelk_server/http/route_table.hpp"
#include "zelk_server/types.hpp"

namespace zelk_server::http {

// The values of a matched route's path segments; a route's handler finds
// set exactly the ones its pattern names.
struct PathValues {
    std::optional<types::ConnectionType> connection_type;
    std::optional<std::string> handle_str;  // decoded only; the handler parses it
    std::optional<types::NetAddr> socket_addr;
    std::optional<zelk::selectors::ZelkAddr> zelk_addr;
    std::optional<zelk::codec::MemType> mem_type;
    std::optional<std::uint16_t> param;
    std::optional<std::uint8_t> bit;
    std::optional<types::ParamRange> param_range;
};

// Reads the captured segments from left to right with the segment readers;
// the first failure's message becomes the plain-text 404 answer.
std::expected<PathValues, std::string> read_path_values(const Captures& captures);

}  // namespace zelk_server::http
