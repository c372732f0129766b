#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <fmt/core.h>

#include "zelk/bytes.hpp"
#include "zelk/errors.hpp"

namespace zelk::codec {

// The memory of a unit that a parameter access names.
enum class MemType : std::uint8_t { Ram = 0, Eeprom = 1 };

// "Ram" / "Eeprom".
std::string_view debug_name(MemType mem);
std::ostream& operator<<(std::ostream& out, MemType mem);

// Highest parameter number a header can carry.
inline constexpr std::uint16_t MAX_PARAMETER = 16383;

// The plain failure of the hexadecimal, decimal and version text parsers;
// their callers turn it into their own error.
struct ParseFailure {
    bool operator==(const ParseFailure&) const = default;
};

// Complement of the wrapping byte sum, masked to 7 bits (empty input: 0x7F).
std::uint8_t frame_checksum(std::span<const std::uint8_t> bytes);

// Checks a reply (payload, end byte, checksum; echo already removed) and
// returns its unescaped payload. Every failure is InvalidReply.
std::expected<Bytes, errors::ZelkError> check_reply(std::span<const std::uint8_t> reply);

// Consecutive byte pairs as big-endian words. An odd count is an internal error.
std::vector<std::uint16_t> bytes_to_be_words(std::span<const std::uint8_t> bytes);

// Header text of a parameter read (2 or 4 hex characters).
Bytes param_header(MemType mem, std::uint16_t param);
// Header text of a parameter write, followed by the value's 4 hex characters when given.
Bytes param_write_header(MemType mem, std::uint16_t param, std::optional<std::uint16_t> value);

// Two uppercase hex digits per byte.
Bytes to_hex_ascii(std::span<const std::uint8_t> bytes);
// The uppercase digit of 0 to 15; a larger value is an internal error.
std::uint8_t hex_digit(std::uint8_t value);
// Pairs of hex digits (either case) as bytes; an odd last digit is read alone.
std::expected<Bytes, ParseFailure> parse_hex_bytes(std::span<const std::uint8_t> text);
inline std::expected<Bytes, ParseFailure> parse_hex_bytes(std::string_view text) {
    return parse_hex_bytes(as_bytes(text));
}
// Exactly four hex digits, high byte first.
std::expected<std::uint16_t, ParseFailure> parse_hex_u16(std::span<const std::uint8_t> text);
inline std::expected<std::uint16_t, ParseFailure> parse_hex_u16(std::string_view text) {
    return parse_hex_u16(as_bytes(text));
}

// Decimal text with a leading "-" for negative values.
Bytes decimal_ascii(std::int32_t value);
// Unsigned decimal text, optional leading "+".
std::expected<std::uint8_t, ParseFailure> parse_decimal_u8(std::span<const std::uint8_t> text);
std::expected<std::uint16_t, ParseFailure> parse_decimal_u16(std::span<const std::uint8_t> text);
inline std::expected<std::uint8_t, ParseFailure> parse_decimal_u8(std::string_view text) {
    return parse_decimal_u8(as_bytes(text));
}
inline std::expected<std::uint16_t, ParseFailure> parse_decimal_u16(std::string_view text) {
    return parse_decimal_u16(as_bytes(text));
}

// Windows-1252 (WHATWG) bytes up to the first 0x00 as a UTF-8 string. Total.
std::string cp1252_to_string(std::span<const std::uint8_t> bytes);
// A string stored in parameters (two characters per word, high byte first),
// cut at the first 0x00 byte.
std::string words_to_string(std::span<const std::uint16_t> words);

struct EncodedText {
    Bytes bytes;
    // Decoding the bytes (up to their first 0x00) does not give back the input.
    bool char_was_replaced = false;
};
// UTF-8 to Windows-1252; each character it cannot represent (and each
// malformed UTF-8 byte) becomes "?".
EncodedText string_to_cp1252(std::string_view text);
// For texts the program made itself of ASCII; an unrepresentable character
// is an internal error.
Bytes string_to_cp1252_strict(std::string_view text);

struct EncodedWords {
    std::vector<std::uint16_t> words;
    bool char_was_replaced = false;
    bool was_truncated = false;
};
// The N words to store a text in a range of N parameters, always ending in
// at least one 0x00 byte. N = 0 is an internal error.
EncodedWords string_to_words(std::string_view text, std::size_t word_count);

}  // namespace zelk::codec

// Log lines show the debug name.
template <>
struct fmt::formatter<zelk::codec::MemType> : fmt::formatter<std::string_view> {
    auto format(const zelk::codec::MemType& value, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(zelk::codec::debug_name(value), ctx);
    }
};
