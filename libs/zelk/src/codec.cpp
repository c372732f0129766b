/*
 * Converts numbers and text to and from the ASCII hex, decimal and Windows-1252 bytes used on the
 * bus, and computes and checks the frame checksum. Request headers are built from hex digits; a
 * reply passes check_reply before its payload goes to one of the parsers. Text takes two steps
 * each way, between UTF-8, code points and single bytes, and parameter words hold two such bytes
 * with the high one first. Malformed input gives an error value or a replacement character, while
 * a broken precondition throws InternalError. The functions share constants but no mutable state.
 */
#include "zelk/codec.hpp"

#include <array>
#include <charconv>
#include <ostream>

#include "zelk/internal_error.hpp"

namespace zelk::codec {
namespace {

constexpr std::uint8_t escape_byte = 0xB0;
constexpr std::uint8_t high_bit = 0x80;
// A one-byte header holds the parameter in bits 0 to 5, the memory in bit 6 and the write flag in
// bit 7; the two-byte form uses bits 0 to 13, 14 and 15. The limit is 64 because parameter 64
// would already occupy bit 6.
constexpr std::uint8_t write_flag = 0x80;
constexpr std::uint16_t write_flag_wide = 0x8000;
constexpr std::uint16_t eeprom_offset_wide = 0x4000;
constexpr std::uint16_t one_byte_header_limit = 64;
constexpr char replacement_char = '?';

// Code points of the bytes 0x80 to 0x9F (WHATWG index windows-1252); the
// five holes of the legacy code page map to the C1 controls of the same value.
constexpr std::array<char32_t, 32> cp1252_high{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t cp1252_code_point(std::uint8_t byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        return cp1252_high[byte - 0x80];
    }
    return byte;
}

// The inverse of cp1252_code_point. Outside 0x80 to 0x9F a byte equals its code point; for the
// rest the table is searched, so the euro sign 0x20AC, at index 0, becomes 0x80. The result is
// nullopt when the code page has no such character.
std::optional<std::uint8_t> cp1252_byte(char32_t code_point) {
    if (code_point < 0x80 || (code_point >= 0xA0 && code_point <= 0xFF)) {
        return static_cast<std::uint8_t>(code_point);
    }
    for (std::size_t i = 0; i < cp1252_high.size(); ++i) {
        if (cp1252_high[i] == code_point) {
            return static_cast<std::uint8_t>(0x80 + i);
        }
    }
    return std::nullopt;
}

// Splits the code point into groups of six bits from the low end: 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// One code point from UTF-8 at `pos`, advancing it; nullopt for a malformed
// sequence (then `pos` has moved past its first byte only).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) {
        return lead;
    }
    std::size_t extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // The lead byte gives the number of continuation bytes, its own payload bits and the smallest
    // code point that needs this length.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before the loop, which would otherwise read past the end of a text cut off inside a
    // character.
    if (pos + extra > text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < extra; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // Refuses overlong forms (C0 80 yields 0, below the minimum 0x80), values beyond Unicode and
    // surrogates.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    // Moved only on success, so that after a malformed sequence the caller goes on with the byte
    // right behind the lead.
    pos += extra;
    return cp;
}

std::optional<std::uint8_t> hex_value(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    return std::nullopt;
}

void append_hex(Bytes& out, std::uint8_t byte) {
    out.push_back(hex_digit(byte >> 4));
    out.push_back(hex_digit(byte & 0x0F));
}

void append_hex_word(Bytes& out, std::uint16_t word) {
    append_hex(out, static_cast<std::uint8_t>(word >> 8));
    append_hex(out, static_cast<std::uint8_t>(word & 0xFF));
}

// Unsigned decimal text with an optional "+", at most `limit`.
std::expected<unsigned, ParseFailure> parse_decimal(std::span<const std::uint8_t> text, unsigned limit) {
    if (!text.empty() && text.front() == '+') {
        text = text.subspan(1);
    }
    if (text.empty()) {
        return std::unexpected(ParseFailure{});
    }
    unsigned value = 0;
    for (auto c : text) {
        if (c < '0' || c > '9') {
            return std::unexpected(ParseFailure{});
        }
        value = value * 10 + (c - '0');
        // Compared after each digit, so value is at most limit before the next multiplication and
        // cannot overflow with the limits used here. Leading zeros are accepted.
        if (value > limit) {
            return std::unexpected(ParseFailure{});
        }
    }
    return value;
}

// Guards both header builders: a parameter of 0x4000 or more would spill into the memory and write
// bits and address something else.
void check_parameter(std::uint16_t param) {
    if (param > MAX_PARAMETER) {
        throw InternalError("parameter number above " + std::to_string(MAX_PARAMETER) + " reached a header");
    }
}

}  // namespace

std::string_view debug_name(MemType mem) { return mem == MemType::Ram ? "Ram" : "Eeprom"; }

std::ostream& operator<<(std::ostream& out, MemType mem) { return out << debug_name(mem); }

// The sum wraps at 256, and the result is its complement cut to seven bits, so a checksum is below
// 0x80. For 05 BC the sum is C1 and the checksum 3E.
std::uint8_t frame_checksum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (auto b : bytes) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    return static_cast<std::uint8_t>(~sum & 0x7F);
}

// The sum is compared over the bytes as received, before escapes are undone. The last two bytes,
// end byte and checksum, are then dropped, so a valid two-byte reply gives an empty payload.
std::expected<Bytes, errors::ZelkError> check_reply(std::span<const std::uint8_t> reply) {
    if (reply.size() < 2) {
        return std::unexpected(errors::ZelkError::InvalidReply);
    }
    if (reply.back() != frame_checksum(reply.first(reply.size() - 1))) {
        return std::unexpected(errors::ZelkError::InvalidReply);
    }
    const auto escaped = reply.first(reply.size() - 2);
    Bytes payload;
    payload.reserve(escaped.size());
    // One pass from the left: the byte an escape produces is payload, never a
    // new escape, so a real 0xB0 (sent as B0 30) survives.
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != escape_byte) {
            payload.push_back(escaped[i]);
            continue;
        }
        // An escape needs a following byte below 0x80, whose high bit was taken off for the line:
        // B0 45 stands for C5. An escape as the last byte, or one before a high byte, refuses the
        // reply.
        if (i + 1 == escaped.size() || escaped[i + 1] >= high_bit) {
            return std::unexpected(errors::ZelkError::InvalidReply);
        }
        payload.push_back(static_cast<std::uint8_t>(escaped[i + 1] | high_bit));
        ++i;
    }
    return payload;
}

std::vector<std::uint16_t> bytes_to_be_words(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0) {
        throw InternalError("odd byte count (" + std::to_string(bytes.size()) + ") handed to the word converter");
    }
    std::vector<std::uint16_t> words;
    words.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        words.push_back(static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]));
    }
    return words;
}

// Gives two hex digits below parameter 64 and four from there on. With a memory value of 1,
// parameter 5 becomes "45" and parameter 100 becomes "4064".
Bytes param_header(MemType mem, std::uint16_t param) {
    check_parameter(param);
    const auto mem_bit = static_cast<unsigned>(mem);
    Bytes out;
    if (param < one_byte_header_limit) {
        append_hex(out, static_cast<std::uint8_t>((mem_bit << 6) | param));
    } else {
        append_hex_word(out, static_cast<std::uint16_t>(param + mem_bit * eeprom_offset_wide));
    }
    return out;
}

// Same layout as param_header with the top bit set as well: a memory value of 1 turns parameter 5
// into "C5" and 100 into "C064". The value, if given, follows as four digits; without one the
// caller can append its own operation.
Bytes param_write_header(MemType mem, std::uint16_t param, std::optional<std::uint16_t> value) {
    check_parameter(param);
    const auto mem_bit = static_cast<unsigned>(mem);
    Bytes out;
    if (param < one_byte_header_limit) {
        append_hex(out, static_cast<std::uint8_t>(write_flag | (mem_bit << 6) | param));
    } else {
        append_hex_word(out, static_cast<std::uint16_t>(write_flag_wide + param + mem_bit * eeprom_offset_wide));
    }
    if (value) {
        append_hex_word(out, *value);
    }
    return out;
}

Bytes to_hex_ascii(std::span<const std::uint8_t> bytes) {
    Bytes out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        append_hex(out, b);
    }
    return out;
}

// Gives upper-case digits only, whereas the parsers accept both cases. The range check matters
// because 16 would come out as 'G'.
std::uint8_t hex_digit(std::uint8_t value) {
    if (value > 15) {
        throw InternalError("nibble above 15 (" + std::to_string(value) + ") handed to hex_digit");
    }
    return static_cast<std::uint8_t>(value < 10 ? '0' + value : 'A' + (value - 10));
}

std::expected<Bytes, ParseFailure> parse_hex_bytes(std::span<const std::uint8_t> text) {
    Bytes out;
    out.reserve((text.size() + 1) / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto high = hex_value(text[i]);
        if (!high) {
            return std::unexpected(ParseFailure{});
        }
        // An odd last digit counts as a byte of its own: "ABC" gives AB 0C. Callers that need
        // whole bytes must check the length themselves.
        if (i + 1 == text.size()) {
            out.push_back(*high);
            break;
        }
        const auto low = hex_value(text[i + 1]);
        if (!low) {
            return std::unexpected(ParseFailure{});
        }
        out.push_back(static_cast<std::uint8_t>((*high << 4) | *low));
    }
    return out;
}

std::expected<std::uint16_t, ParseFailure> parse_hex_u16(std::span<const std::uint8_t> text) {
    if (text.size() != 4) {
        return std::unexpected(ParseFailure{});
    }
    std::uint16_t value = 0;
    for (auto c : text) {
        const auto digit = hex_value(c);
        if (!digit) {
            return std::unexpected(ParseFailure{});
        }
        value = static_cast<std::uint16_t>((value << 4) | *digit);
    }
    return value;
}

// The longest value, -2147483648, takes 11 characters, so the buffer of 16 is enough and to_chars
// cannot run out of room.
Bytes decimal_ascii(std::int32_t value) {
    std::array<char, 16> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    return Bytes(digits.data(), end);
}

std::expected<std::uint8_t, ParseFailure> parse_decimal_u8(std::span<const std::uint8_t> text) {
    const auto value = parse_decimal(text, 255);
    if (!value) {
        return std::unexpected(value.error());
    }
    return static_cast<std::uint8_t>(*value);
}

std::expected<std::uint16_t, ParseFailure> parse_decimal_u16(std::span<const std::uint8_t> text) {
    const auto value = parse_decimal(text, 65535);
    if (!value) {
        return std::unexpected(value.error());
    }
    return static_cast<std::uint16_t>(*value);
}

// Ends at the first zero byte, which serves as terminator; what follows it is dropped. The result
// is UTF-8 and can be longer than the input, since bytes from 0x80 up take two or three bytes.
std::string cp1252_to_string(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (auto b : bytes) {
        if (b == 0x00) {
            break;
        }
        append_utf8(out, cp1252_code_point(b));
    }
    return out;
}

// The word 0x4142 reads as "AB". A zero in either half of a word ends the text.
std::string words_to_string(std::span<const std::uint16_t> words) {
    Bytes bytes;
    bytes.reserve(words.size() * 2);
    for (auto w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
        bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
    }
    return cp1252_to_string(bytes);
}

// Each character gives exactly one byte. A character outside the code page, or a malformed byte,
// becomes '?' and sets char_was_replaced.
EncodedText string_to_cp1252(std::string_view text) {
    EncodedText encoded;
    encoded.bytes.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = next_code_point(text, pos);
        const auto byte = cp ? cp1252_byte(*cp) : std::nullopt;
        // A U+0000 also counts: reading the bytes back stops there.
        encoded.char_was_replaced = encoded.char_was_replaced || !byte || *byte == 0x00;
        encoded.bytes.push_back(byte ? *byte : static_cast<std::uint8_t>(replacement_char));
    }
    return encoded;
}

// For text the program supplies itself, where a replaced character or a U+0000 is a programming
// error and not bad input.
Bytes string_to_cp1252_strict(std::string_view text) {
    auto encoded = string_to_cp1252(text);
    if (encoded.char_was_replaced) {
        throw InternalError("text of our own is not plain Windows-1252: " + std::string{text});
    }
    return std::move(encoded.bytes);
}

// Fills exactly word_count words. With 2 words there is room for 3 bytes, so "ABCD" is cut to
// "ABC" and gives 0x4142 and 0x4300, with was_truncated set.
EncodedWords string_to_words(std::string_view text, std::size_t word_count) {
    if (word_count == 0) {
        throw InternalError("string_to_words called for a range of zero parameters");
    }
    auto encoded = string_to_cp1252(text);
    EncodedWords result;
    result.char_was_replaced = encoded.char_was_replaced;
    auto& bytes = encoded.bytes;
    const auto room = word_count * 2 - 1;  // the last byte is kept for the terminator
    if (bytes.size() > room) {
        result.was_truncated = true;
        bytes.resize(room);
    }
    // Zero-fills the rest, which supplies the terminator and overwrites what an older, longer text
    // left in the remaining parameters once the words are written. The even size also meets the
    // precondition of bytes_to_be_words.
    bytes.resize(word_count * 2, 0x00);
    result.words = bytes_to_be_words(bytes);
    return result;
}

}  // namespace zelk::codec
