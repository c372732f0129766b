#pragma once

// Character-level helpers for the readers of path segments and CFG texts,
// which take UTF-8 text but must reason about Unicode characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk_server::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

struct DecodedChar {
    char32_t code_point;  // replacement_character when the bytes are not UTF-8
    std::size_t length;   // bytes taken from the text, at least 1
    bool valid;
};

// Decodes the character that starts at text[pos] (pos < text.size()). An
// ill-formed sequence yields one replacement per maximal subpart, as the
// Unicode standard recommends, so no byte is swallowed twice.
DecodedChar decode_char(std::string_view text, std::size_t pos);

void append_utf8(std::string& out, char32_t code_point);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// General category Nd: decimal digits of every script, not only 0-9.
bool is_decimal_digit(char32_t c);

// General category Cc: C0 controls, DEL and C1 controls.
bool is_control(char32_t c);

// The White_Space property (tab to carriage return, space, NEL, no-break
// spaces, the U+2000 block, line and paragraph separators, ...).
bool is_white_space(char32_t c);

}  // namespace zelk_server::text
