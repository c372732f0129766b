#pragma once

// The greeting that opens every command-server connection. zelk-studio and
// the programs that drive it both include this header, so it depends on the
// standard library only.

#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zelk_studio_lib::cli_server {

inline constexpr std::size_t greeting_length = 17;
inline constexpr std::string_view default_greeting = "zelk-studio-cli/1";
// Environment setting that both zelk-studio and its clients read; a child
// started by a client inherits it.
inline constexpr const char* greeting_variable = "ZELK_CLI_GREETING";

static_assert(default_greeting.size() == greeting_length);

// The greeting for a value of ZELK_CLI_GREETING (nullptr: not set): the
// default, or the value when it is 17 ASCII characters; else a message.
inline std::expected<std::string, std::string> greeting_from(const char* value) {
    if (value == nullptr) {
        return std::string{default_greeting};
    }
    const std::string_view text{value};
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (text.size() != greeting_length || !ascii) {
        return std::unexpected(std::string{greeting_variable} + " must be exactly " + std::to_string(greeting_length) +
                               " ASCII characters, but it is " + std::to_string(text.size()) + " bytes long" +
                               (ascii ? "" : " and not ASCII"));
    }
    return std::string{text};
}

}  // namespace zelk_studio_lib::cli_server
