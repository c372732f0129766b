#pragma once

// The asset table: the built front end's files, brotli-compressed into the
// program at build time.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zelk_studio_lib::assets {

struct Asset {
  std::string_view key;                     // "/index.html", "/assets/index-1a2b3c4d.js"
  std::span<const unsigned char> compressed;  // one brotli stream
  std::size_t size = 0;                     // unpacked bytes
};

std::span<const Asset> table();
// Lookup by exact key.
const Asset* find(std::string_view key);
// The unpacked bytes of an entry.
std::expected<std::string, std::string> unpack(const Asset& asset);
// The content type by the key's extension.
std::string_view content_type(std::string_view key);

namespace generated {
extern const Asset table[];
extern const std::size_t table_size;
}  // namespace generated

}  // namespace zelk_studio_lib::assets
