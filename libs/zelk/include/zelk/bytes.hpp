#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zelk {

// Frames, replies and message bodies: growable byte vectors owned by the caller.
using Bytes = std::vector<std::uint8_t>;

// The bytes of a text literal or string, for the parsers that take bytes.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace zelk
