/*
 * Checks the API token's base64 text, the strict base64 reader and the test of a request's bearer
 * header. counting_bytes() gives the text and header tests a fixed token, so the expected text can
 * be written out, while the generation test compares two fresh tokens. The header cases start from
 * a correct header and spoil it in different ways.
 */
#include "zelk_server/auth.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace zelk_server {
namespace {

AuthToken::Bytes counting_bytes() {
    AuthToken::Bytes bytes{};
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0xF0});  // wraps, so + and / appear
    return bytes;
}

TEST(AuthToken, TextIsPaddedStandardBase64Of44Characters) {
    const auto token = AuthToken::make(counting_bytes());
    const auto text = token->to_base64();
    EXPECT_EQ(text, "8PHy8/T19vf4+fr7/P3+/wABAgMEBQYHCAkKCwwNDg8=");
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(base64_decode(text), std::string(token->bytes().begin(), token->bytes().end()));
}

TEST(AuthToken, GeneratedTokensDiffer) {
    const auto first = AuthToken::generate();
    const auto second = AuthToken::generate();
    EXPECT_NE(first->bytes(), second->bytes());
    EXPECT_EQ(first->to_base64().size(), 44u);
}

// An empty optional means refused, which keeps it apart from the empty result of an empty text. In
// "TQ==" the Q is 010000 and its low four bits belong to no byte; R is 010001, so "TR==" would be
// a second spelling of "M" and is refused.
TEST(Base64, StrictReading) {
    struct Case {
        std::string_view text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string{}},
        {"TWFu", std::string{"Man"}},
        {"TWE=", std::string{"Ma"}},
        {"TQ==", std::string{"M"}},
        {"TQ", std::nullopt},        // padding missing
        {"TQ=", std::nullopt},       // padding short
        {"TR==", std::nullopt},      // unused bits not zero
        {"TWF=", std::nullopt},      // unused bits not zero
        {"T===", std::nullopt},      // too much padding
        {"TQ==TWFu", std::nullopt},  // data after padding
        {"TW=u", std::nullopt},
        {"TW u", std::nullopt},
        {"TWFu\n", std::nullopt},
        {"-_-_", std::nullopt},  // URL-safe alphabet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.text});
        EXPECT_EQ(base64_decode(c.text), c.bytes);
    }
}

TEST(BearerCheck, AcceptsOnlyTheTokenAfterBearerAndOneBlank) {
    const auto token = AuthToken::make(counting_bytes());
    const std::string text = token->to_base64();
    std::string url_safe = text;
    for (auto& c : url_safe) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    auto other_bytes = counting_bytes();
    // The last byte goes from 0x0F to 0x0E, so the two texts differ in one character near the end,
    // "Dg8=" against "Dg4=". A comparison that looked at a leading part only would let it pass.
    other_bytes[31] ^= 1;
    const auto wrong = AuthToken::make(other_bytes)->to_base64();
    const std::string bytes{token->bytes().begin(), token->bytes().end()};
    // Encodings of 31, 32 and 33 bytes all have 44 characters, with two, one and no padding signs.
    // The length cases below therefore hold well-formed text that only the decoded size or content
    // gives away.
    const auto b64 = [](const std::string& raw) {
        return base64_encode(std::span{reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
    };

    struct Case {
        std::string name;
        std::optional<std::string> header;
        bool passes;
    } cases[] = {
        {"the token", "Bearer " + text, true},
        {"missing header", std::nullopt, false},
        {"no padding", "Bearer " + text.substr(0, 43), false},
        {"url-safe alphabet", "Bearer " + url_safe, false},
        {"two blanks", "Bearer  " + text, false},
        {"scheme in lower case", "bearer " + text, false},
        {"scheme in upper case", "BEARER " + text, false},
        {"basic scheme", "Basic " + text, false},
        {"no credential", "Bearer", false},
        {"short value", "Bearer ", false},
        {"trailing blank", "Bearer " + text + " ", false},
        {"wrong token", "Bearer " + wrong, false},
        {"31 bytes", "Bearer " + b64(bytes.substr(0, 31)), false},
        {"33 bytes starting with the token", "Bearer " + b64(bytes + "x"), false},
        {"non-ASCII byte", "Bearer " + text + "\xC3\xA9", false},
        {"line break", "Bearer " + text + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view points into the string held by the case, which outlives the call.
        const auto header = c.header ? std::optional<std::string_view>{*c.header} : std::nullopt;
        EXPECT_EQ(validate_bearer_token(header, *token), c.passes);
    }
}

}  // namespace
}  // namespace zelk_server
