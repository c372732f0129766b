#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk_server::http {

enum class ContentCoding { Identity, Brotli, Gzip, Deflate, Zstd };

// The coding named by a Content-Encoding header; a missing header, or one
// naming any other coding, means the body is read as it is.
ContentCoding content_coding(std::optional<std::string_view> header);

struct DecodeFailure {
    enum class Kind { TooLarge, Corrupt } kind;
    std::string message;
};

// Decodes a whole body; more than `limit` decoded bytes is TooLarge, so a
// small compressed body cannot expand without bound.
std::expected<std::string, DecodeFailure> decode_body(ContentCoding coding, std::string_view body, std::size_t limit);

}  // namespace zelk_server::http
