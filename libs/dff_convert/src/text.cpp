/*
 * Converts the text bytes of a form to UTF-8. The Windows-1252 and UTF-16 decoders work out one
 * code point at a time and leave its encoding to append_utf8, while validate_utf8 only checks its
 * input and returns it unchanged. The functions keep no state, and malformed input yields
 * std::nullopt, never a partial text.
 */
#include "text.hpp"

#include <array>

namespace dff_convert::text {

namespace {

// Code points of the bytes 0x80 to 0x9F; all other bytes stand for the code
// point of the same value.
constexpr std::array<char16_t, 32> windows_1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Continuation bytes have 10 as their two top bits.
bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Picks the shortest form and splits the code point into groups of six bits behind a lead byte.
// U+20AC needs three bytes: E2 82 AC.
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

// The reserve fits plain ASCII exactly. Other characters take two or three bytes, so the string
// may grow beyond it.
std::string decode_windows_1252(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) {
        // Byte 0x80 becomes U+20AC through the table, whereas 0xE9 is U+00E9 directly.
        const char32_t cp = (byte >= 0x80 && byte <= 0x9F) ? windows_1252_high[byte - 0x80] : byte;
        append_utf8(out, cp);
    }
    return out;
}

std::optional<std::string> decode_utf16le(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = bytes[2 * i] | (char32_t{bytes[2 * i + 1]} << 8);
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;  // a low surrogate without its high one
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate as the last unit has no partner, and reading one would run past the
            // end.
            if (i + 1 >= units) {
                return std::nullopt;
            }
            const char32_t low = bytes[2 * i + 2] | (char32_t{bytes[2 * i + 3]} << 8);
            if (low < 0xDC00 || low > 0xDFFF) {
                return std::nullopt;
            }
            // Each surrogate gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600. The extra ++i then skips the low half, which would otherwise be refused as
            // unpaired.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            ++i;
            continue;
        }
        append_utf8(out, unit);
    }
    return out;
}

std::optional<std::string> validate_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        char32_t cp = 0;
        // The smallest code point that needs this length. It exposes overlong forms: C0 80 decodes
        // to 0, below 0x80, and is refused.
        char32_t minimum = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
            minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        // Must come before the loop, which reads length - 1 bytes behind the lead without a check
        // of its own.
        if (bytes.size() - i < length) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (!is_continuation(bytes[i + k])) {
                return std::nullopt;
            }
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Needs the complete code point, since overlong forms, surrogates and values above
        // U+10FFFF can have correct lead and continuation bits.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        i += length;
    }
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace dff_convert::text
