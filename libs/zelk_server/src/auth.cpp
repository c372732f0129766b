/*
 * Creates the server's access token and checks an Authorization value against it. A token is a
 * fixed number of bytes, drawn at random by generate or copied from the caller by make, and shared
 * as const. Since the token travels as base64, validate_bearer_token first checks the form of the
 * header, then decodes the credential strictly, and only then compares the bytes.
 */
#include "zelk_server/auth.hpp"

#include <sodium.h>

#include <stdexcept>

namespace zelk_server {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Shortest Authorization value that can hold a scheme word and a credential.
constexpr std::size_t min_authorization_length = 8;
constexpr std::string_view bearer_scheme = "Bearer";

// The inverse of the alphabet above. The padding sign also gives -1, so base64_decode has to deal
// with it before calling this.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

void ensure_sodium() {
    // The static runs the initialisation once, even with several threads. sodium_init returns 1
    // when the library was already set up, which counts as ready; a failure is remembered, and
    // every later call throws.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

}  // namespace

AuthToken::AuthToken(std::span<const std::uint8_t, size> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

std::shared_ptr<const AuthToken> AuthToken::make(std::span<const std::uint8_t, size> bytes) {
    return std::shared_ptr<const AuthToken>(new AuthToken(bytes));
}

std::shared_ptr<const AuthToken> AuthToken::generate() {
    ensure_sodium();
    Bytes bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    auto token = make(bytes);
    // Wipes the local copy once the token has its own; a plain memset here could be optimised
    // away.
    sodium_memzero(bytes.data(), bytes.size());
    return token;
}

std::string AuthToken::to_base64() const { return base64_encode(bytes_); }

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes become four 6-bit indexes, so "Man" (0x4D616E) gives "TWFu".
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Strict decoding: the length must be a multiple of four, and blanks or line breaks are refused.
// Empty text decodes to an empty string, not to nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the last group; anywhere else the sign
            // falls through and is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) {
                return std::nullopt;  // data after padding
            }
            v[k] = sextet(c);
            if (v[k] < 0) {
                return std::nullopt;
            }
        }
        // "TQ==" gives the group 0x4D0000 and decodes to "M"; "TR==" gives 0x4D1000, whose low 16
        // bits are not zero, and is refused.
        const std::uint32_t group = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                    (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        // Bits that carry no data must be zero, or two texts would decode alike.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        out += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

bool validate_bearer_token(std::optional<std::string_view> authorization, const AuthToken& token) {
    if (!authorization || authorization->size() < min_authorization_length) {
        return false;
    }
    for (const char c : *authorization) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126)) {
            return false;
        }
    }
    // The scheme is matched with its exact case and ends at the first blank. A second blank would
    // become part of the credential and fail the decoding.
    const auto blank = authorization->find(' ');
    if (blank == std::string_view::npos || authorization->substr(0, blank) != bearer_scheme) {
        return false;
    }
    const auto decoded = base64_decode(authorization->substr(blank + 1));
    // The length must be settled first, because the comparison below reads AuthToken::size bytes
    // from both sides.
    if (!decoded || decoded->size() != AuthToken::size) {
        return false;
    }
    ensure_sodium();
    // Takes the same time wherever the bytes differ, so the duration does not tell how much of a
    // guess was right.
    return sodium_memcmp(decoded->data(), token.bytes().data(), AuthToken::size) == 0;
}

}  // namespace zelk_server
