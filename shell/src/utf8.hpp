#pragma once

// Small UTF-8 helpers for the texts that arrive on the shell's sockets.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk_studio_lib::detail {

inline constexpr char32_t replacement_character = 0xFFFD;

bool valid_utf8(std::string_view text);

// Decodes the code point at `at` and moves `at` past it; a byte that starts
// no valid sequence gives U+FFFD and moves on by one.
char32_t next_code_point(std::string_view text, std::size_t& at);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace zelk_studio_lib::detail
