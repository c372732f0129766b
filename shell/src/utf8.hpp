#pragma once

// Code points of UTF-8 text, for splitting command lines at white space
// (validity and lossy conversion are in utils).

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk_studio_lib::detail {

inline constexpr char32_t replacement_character = 0xFFFD;

// Decodes the code point at `at` and moves `at` past it; a byte that starts
// no valid sequence gives U+FFFD and moves on by one.
char32_t next_code_point(std::string_view text, std::size_t& at);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace zelk_studio_lib::detail
