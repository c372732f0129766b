#pragma once

// Decoders for the three text encodings of DFF files, all producing UTF-8.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace dff_convert::text {

// Every byte sequence decodes (the WHATWG table maps the five undefined bytes
// to the C1 controls of the same value).
std::string decode_windows_1252(std::span<const std::uint8_t> bytes);

// Little-endian code units; std::nullopt for an unpaired surrogate.
std::optional<std::string> decode_utf16le(std::span<const std::uint8_t> bytes);

// std::nullopt unless the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::optional<std::string> validate_utf8(std::span<const std::uint8_t> bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace dff_convert::text
