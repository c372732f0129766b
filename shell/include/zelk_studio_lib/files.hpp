#pragma once

// The one reader (and writer) of the files that a page or a command names:
// DFF, CFG and SCP files, projects, icons. A page may name any path, so only
// regular files are taken, up to a size no such file comes near; a FIFO, a
// device or a folder is refused at once instead of holding the thread that
// reads it or filling the memory.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelk_studio_lib::files {

inline constexpr std::size_t max_file_size = 32 * 1024 * 1024;

// The whole file, or the reason why not: the system's message and number for
// a file that cannot be opened ("No such file or directory (os error 2)"),
// "Not a regular file: <path>" or "File too large: <path> holds more than ...".
std::expected<std::string, std::string> read_file(const std::filesystem::path& file);
// The same, as UTF-8 text; else "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& file);
// Makes `bytes` the whole content of a regular file, made when missing.
std::expected<void, std::string> write_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace zelk_studio_lib::files
