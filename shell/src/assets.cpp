#include "zelk_studio_lib/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace zelk_studio_lib::assets {

std::span<const Asset> table() { return {generated::table, generated::table_size}; }

const Asset* find(std::string_view key) {
  const auto entries = table();
  const auto it = std::ranges::find(entries, key, &Asset::key);
  return it == entries.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> unpack(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return std::unexpected("corrupt asset " + std::string(asset.key));
  }
  return out;
}

std::string_view content_type(std::string_view key) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"},     {".woff2", "font/woff2"},   {".ttf", "font/ttf"},
      {".png", "image/png"},         {".json", "application/json"}, {".ico", "image/x-icon"},
  };
  for (const auto& t : types) {
    if (key.ends_with(t.extension)) return t.type;
  }
  return "application/octet-stream";
}

}  // namespace zelk_studio_lib::assets
