#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk_studio_lib::utils {

bool is_valid_utf8(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// A to Z become a to z; every other byte stays.
std::string ascii_lower(std::string_view text);
// A text in double quotes with backslash escapes, as log records show texts.
std::string debug_quoted(std::string_view text);
// At most the first `length` bytes of `text`, not cut inside a UTF-8
// sequence: the start of an overlong line that a log record shows.
std::string_view utf8_prefix(std::string_view text, std::size_t length);
// This user's home folder: $HOME when it is an absolute path, else the one
// the user database names; nothing when neither does.
std::optional<std::filesystem::path> home_folder();

}  // namespace zelk_studio_lib::utils
