#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zelk/bytes.hpp"
#include "zelk/selectors.hpp"

namespace zelk::bus_protocol {

inline constexpr std::uint8_t frame_start = 0xC0;

// The end byte of a request: Clear gives 0xBC (every request of ours), Set 0xB8.
enum class EndFlag : bool { Clear = false, Set = true };

// C0, selector bytes, data, end byte, checksum.
Bytes build_frame(const selectors::Selector& selector, std::span<const std::uint8_t> data,
                  EndFlag end_flag = EndFlag::Clear);
Bytes build_frame(const selectors::Selector& selector, std::uint8_t first, std::uint8_t second,
                  EndFlag end_flag = EndFlag::Clear);
Bytes build_frame(const selectors::Selector& selector, std::uint8_t data, EndFlag end_flag = EndFlag::Clear);

// A checked reply payload as big-endian words; an odd count is an internal error.
std::vector<std::uint16_t> reply_words(std::span<const std::uint8_t> payload);

}  // namespace zelk::bus_protocol
