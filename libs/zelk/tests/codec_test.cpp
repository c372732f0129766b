/*
 * Checks the byte-level rules for talking to modules on the bus, mostly through tables of inputs
 * and the exact results they must give. Outgoing data runs from a parameter header through
 * build_frame, which adds the address, end byte and checksum. Incoming data runs through
 * check_reply, which verifies the checksum and undoes escapes, leaving bytes that suit the word
 * and text decoders. Malformed replies and number texts come back as an error or an absent value,
 * while arguments outside a function's range throw InternalError. The tests share no state, and
 * each loop tags its failures with the current case.
 */
#include "zelk/codec.hpp"

#include <gtest/gtest.h>

#include "zelk/bus_protocol.hpp"
#include "zelk/internal_error.hpp"

namespace {

using zelk::Bytes;
using zelk::bus_protocol::build_frame;
using zelk::codec::MemType;
using zelk::errors::ZelkError;
using zelk::selectors::ZelkAddr;

// Copies just the characters of the view, without a terminator, so "05" gives the two bytes 0x30,
// 0x35.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(BusFrame, WorkedExamples) {
    // Module 1, 2 goes out as two address bytes, 0x41 0x02, and module 0, 1 as the single byte
    // 0x01, so both address lengths are covered.
    const auto addr_0102 = ZelkAddr::module(1, 2);
    const auto addr_0001 = ZelkAddr::module(0, 1);
    struct Case {
        const char* what;
        Bytes frame;
        // Literal bytes, so a change in the header, address or checksum rules shows up here. The
        // checksum leaves out the leading 0xC0: in the first case 0x41 + 0x02 + 0x30 + 0x35 + 0xBC
        // = 0x164, the low seven bits are 0x64, and 0x7F - 0x64 = 0x1B.
        Bytes expected;
    } cases[] = {
        {"read RAM 5 of 01:02", build_frame(addr_0102, zelk::codec::param_header(MemType::Ram, 5)),
         {0xC0, 0x41, 0x02, 0x30, 0x35, 0xBC, 0x1B}},
        {"read EEPROM 272 of 00:01", build_frame(addr_0001, zelk::codec::param_header(MemType::Eeprom, 272)),
         {0xC0, 0x01, 0x34, 0x31, 0x31, 0x30, 0xBC, 0x7C}},
        {"write 0x1234 to RAM 5 of 01:02",
         build_frame(addr_0102, zelk::codec::param_write_header(MemType::Ram, 5, 0x1234)),
         {0xC0, 0x41, 0x02, 0x38, 0x35, 0x31, 0x32, 0x33, 0x34, 0xBC, 0x49}},
        {"type enquiry", build_frame(addr_0001, 0x05), {0xC0, 0x01, 0x05, 0xBC, 0x3D}},
        {"extended type enquiry", build_frame(addr_0001, 0x05, 0x05), {0xC0, 0x01, 0x05, 0x05, 0xBC, 0x38}},
        {"end flag set", build_frame(addr_0001, 0x05, zelk::bus_protocol::EndFlag::Set),
         {0xC0, 0x01, 0x05, 0xB8, 0x41}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.frame, c.expected);
    }
}

TEST(Checksum, EmptyAndSevenBits) {
    // With nothing to add the sum is 0, and its seven-bit complement is 0x7F.
    EXPECT_EQ(zelk::codec::frame_checksum({}), 0x7F);
    const Bytes all_high(300, 0xFF);
    // The top bit must stay clear even when the sum runs far past one byte, as 300 * 255 = 76500
    // does.
    EXPECT_EQ(zelk::codec::frame_checksum(all_high) & 0x80, 0);
}

// 0xB0 marks an escape: the byte after it travels without its top bit, so B0 45 stands for 0x45 +
// 0x80 = 0xC5.
TEST(CheckReply, Payloads) {
    struct Case {
        const char* what;
        // The end byte is included because the checksum covers it. Both 0xB8 and 0xBC are accepted
        // there, and neither becomes part of the payload.
        Bytes payload_and_end;  // checksum is appended below
        // Absent means check_reply must fail. That is different from an empty payload, which is
        // what a valid reply without data gives.
        std::optional<Bytes> expected;
    } cases[] = {
        {"text 1234", {0x31, 0x32, 0x33, 0x34, 0xB8}, Bytes{0x31, 0x32, 0x33, 0x34}},
        {"end byte alone", {0xBC}, Bytes{}},
        {"escape inside", {0x41, 0xB0, 0x45, 0x42, 0xBC}, Bytes{0x41, 0xC5, 0x42}},
        // A real 0xB0 travels as B0 30; the produced byte is no new escape.
        {"escaped B0 stays B0", {0xB0, 0x30, 0x42, 0xBC}, Bytes{0xB0, 0x42}},
        {"two escapes in a row", {0xB0, 0x30, 0xB0, 0x30, 0xBC}, Bytes{0xB0, 0xB0}},
        {"escape at the end", {0x41, 0xB0, 0xBC}, std::nullopt},
        {"escaped byte not below 0x80", {0xB0, 0xC1, 0xBC}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = c.payload_and_end;
        // A correct checksum on each case makes sure that the rejected ones fail because of their
        // escapes.
        reply.push_back(zelk::codec::frame_checksum(reply));
        const auto result = zelk::codec::check_reply(reply);
        if (c.expected) {
            // ASSERT leaves the test on failure, which keeps the next line from dereferencing an
            // absent result.
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), ZelkError::InvalidReply);
        }
    }
}

TEST(CheckReply, RejectsShortAndBadChecksum) {
    // Replies written out by hand: 31 32 33 34 B8 7D is the example reply.
    EXPECT_TRUE(zelk::codec::check_reply(Bytes{0x31, 0x32, 0x33, 0x34, 0xB8, 0x7D}).has_value());
    // The first two are too short to hold both an end byte and a checksum. The bytes of the other
    // two add up to 0x182, so only 0x7F - 0x02 = 0x7D can match.
    const Bytes rejected[] = {
        {},
        {0xBC},
        {0x31, 0x32, 0x33, 0x34, 0xB8, 0x7C},  // checksum off by one
        {0x31, 0x32, 0x33, 0x34, 0xB8, 0xFD},  // top bit set never matches
    };
    for (const auto& reply : rejected) {
        SCOPED_TRACE(testing::PrintToString(reply));
        const auto result = zelk::codec::check_reply(reply);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ZelkError::InvalidReply);
    }
}

// Parameters up to 63 fit in six bits and give two hex digits; from 64 on the header has 14 bits
// for the number and four digits. The top bit marks a write and the next one EEPROM, so EEPROM 64
// reads as 0x4000 + 0x40 = 4040 and writes as C040.
TEST(ParamHeader, OneAndTwoByteForms) {
    struct Case {
        MemType mem;
        std::uint16_t param;
        const char* read;
        const char* write;
    } cases[] = {
        {MemType::Ram, 0, "00", "80"},          {MemType::Ram, 63, "3F", "BF"},
        {MemType::Eeprom, 63, "7F", "FF"},      {MemType::Ram, 64, "0040", "8040"},
        {MemType::Eeprom, 64, "4040", "C040"},  {MemType::Ram, 16383, "3FFF", "BFFF"},
        {MemType::Eeprom, 16383, "7FFF", "FFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mem << " " << c.param);
        EXPECT_EQ(zelk::codec::param_header(c.mem, c.param), text(c.read));
        // Without a value the write header ends after the parameter number and differs from the
        // read header only in the write bit.
        EXPECT_EQ(zelk::codec::param_write_header(c.mem, c.param, std::nullopt), text(c.write));
    }
    // The value follows as four digits with its leading zeros kept: C040, then 00AF.
    EXPECT_EQ(zelk::codec::param_write_header(MemType::Eeprom, 64, 0x00AF), text("C04000AF"));
    // 16384 needs a fifteenth bit, which would run into the EEPROM flag.
    EXPECT_THROW(zelk::codec::param_header(MemType::Ram, 16384), zelk::InternalError);
    EXPECT_EQ(zelk::codec::debug_name(MemType::Ram), "Ram");
    EXPECT_EQ(zelk::codec::debug_name(MemType::Eeprom), "Eeprom");
}

TEST(HexText, WritesAndReads) {
    EXPECT_EQ(zelk::codec::to_hex_ascii(Bytes{0x00, 0x0A, 0xAB, 0xFF}), text("000AABFF"));
    EXPECT_EQ(zelk::codec::hex_digit(0), '0');
    EXPECT_EQ(zelk::codec::hex_digit(15), 'F');
    EXPECT_THROW(zelk::codec::hex_digit(16), zelk::InternalError);

    struct Case {
        // Digits pair up from the left, in either case. A leftover last digit becomes a byte of
        // its own, so ABC gives 0xAB, 0x0C and not 0x0A, 0xBC.
        std::string_view text;
        // One bad character rejects the whole text, even after a good pair as in ABG, while an
        // empty text is valid and gives no bytes.
        std::optional<Bytes> expected;
    } cases[] = {
        {"0a0B", Bytes{0x0A, 0x0B}},
        {"ABC", Bytes{0xAB, 0x0C}},
        {"", Bytes{}},
        {"f", Bytes{0x0F}},
        {"0G", std::nullopt},
        {"ABG", std::nullopt},
        {" 01", std::nullopt},
        {"0x01", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = zelk::codec::parse_hex_bytes(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
    EXPECT_EQ(zelk::codec::parse_hex_u16("12aF"), 0x12AF);
    // Exactly four digits are required; unlike in parse_hex_bytes, a short text is not accepted.
    EXPECT_FALSE(zelk::codec::parse_hex_u16("12A").has_value());
    EXPECT_FALSE(zelk::codec::parse_hex_u16("12A3F").has_value());
    EXPECT_FALSE(zelk::codec::parse_hex_u16("12-3").has_value());
}

TEST(DecimalText, WritesAndReads) {
    EXPECT_EQ(zelk::codec::decimal_ascii(-5), text("-5"));
    EXPECT_EQ(zelk::codec::decimal_ascii(0), text("0"));
    // Written as a subtraction because 2147483648 does not fit an int, so the negated literal
    // would have a wider type.
    EXPECT_EQ(zelk::codec::decimal_ascii(-2147483647 - 1), text("-2147483648"));
    EXPECT_EQ(zelk::codec::decimal_ascii(2147483647), text("2147483647"));

    struct Case {
        std::string_view text;
        // Both widths parse the same text, which puts their limits side by side: 256 is too large
        // for eight bits but fits sixteen, and 65536 fits neither. The long row of nines exceeds
        // even 64 bits and must fail instead of wrapping.
        std::optional<std::uint8_t> u8;
        std::optional<std::uint16_t> u16;
    } cases[] = {
        {"0", 0, 0},
        {"+7", 7, 7},
        {"007", 7, 7},
        {"255", 255, 255},
        {"256", std::nullopt, 256},
        {"65535", std::nullopt, 65535},
        {"65536", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"\xB9", std::nullopt, std::nullopt},  // superscript one is no digit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto u8 = zelk::codec::parse_decimal_u8(c.text);
        const auto u16 = zelk::codec::parse_decimal_u16(c.text);
        // Turning the parser's result into a std::optional lets a failure and a value be compared
        // with the table in one expression.
        EXPECT_EQ(u8.has_value() ? std::optional{*u8} : std::nullopt, c.u8);
        EXPECT_EQ(u16.has_value() ? std::optional{*u16} : std::nullopt, c.u16);
    }
}

// Bytes 0x80 to 0x9F are where this code page departs from Latin-1, for example 0x80 for the euro
// sign. Those without a character, such as 0x81, decode to the control character of the same
// number, which keeps decoding reversible.
TEST(Cp1252, DecodesEveryByte) {
    struct Case {
        std::uint8_t byte;
        std::string_view utf8;
    } cases[] = {
        {0x41, "A"},           {0x7F, "\x7F"},         {0x80, "\u20AC"}, {0x81, "\u0081"}, {0x8D, "\u008D"},
        {0x8F, "\u008F"},      {0x90, "\u0090"},       {0x9D, "\u009D"}, {0x9F, "\u0178"}, {0xA0, "\u00A0"},
        {0xB0, "\u00B0"},      {0xFF, "\u00FF"},       {0x99, "\u2122"}, {0x83, "\u0192"},
    };
    for (const auto& c : cases) {
        // Converted to int because a std::uint8_t would be printed as a character.
        SCOPED_TRACE(int{c.byte});
        EXPECT_EQ(zelk::codec::cp1252_to_string(Bytes{c.byte}), c.utf8);
    }
    // Every byte but 0x00 decodes to one character that encodes back to it.
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        const auto decoded = zelk::codec::cp1252_to_string(Bytes{static_cast<std::uint8_t>(b)});
        const auto encoded = zelk::codec::string_to_cp1252(decoded);
        EXPECT_EQ(encoded.bytes, Bytes{static_cast<std::uint8_t>(b)});
        EXPECT_FALSE(encoded.char_was_replaced);
    }
    // A zero byte ends the text and 0x42 is dropped, which is why the loop above starts at 1.
    EXPECT_EQ(zelk::codec::cp1252_to_string(Bytes{0x41, 0x00, 0x42}), "A");
    EXPECT_EQ(zelk::codec::cp1252_to_string(Bytes{}), "");
}

// A question mark that stands in for something sets the flag, one already in the text does not.
// U+0080 has to be replaced because byte 0x80 belongs to the euro sign.
TEST(Cp1252, EncodesWithReplacement) {
    struct Case {
        std::string_view text;
        Bytes bytes;
        bool replaced;
    } cases[] = {
        {"21.5 \u00B0C", {'2', '1', '.', '5', ' ', 0xB0, 'C'}, false},
        {"\u20AC\u0160\u017E", {0x80, 0x8A, 0x9E}, false},
        {"\u0100x", {'?', 'x'}, true},             // not in the code page
        {"\u0080", {'?'}, true},                    // C1 control with no byte of its own
        {"\U0001F600", {'?'}, true},                // one character, one "?"
        {"a\xFF" "b", {'a', '?', 'b'}, true},       // malformed UTF-8
        {"\xE2\x82", {'?', '?'}, true},             // cut-off sequence
        {std::string_view{"a\0b", 3}, {'a', 0x00, 'b'}, true},  // reads back as "a"
        {"?", {'?'}, false},
        {"", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto encoded = zelk::codec::string_to_cp1252(c.text);
        EXPECT_EQ(encoded.bytes, c.bytes);
        EXPECT_EQ(encoded.char_was_replaced, c.replaced);
    }
    EXPECT_EQ(zelk::codec::string_to_cp1252_strict("GZ5 1234"), text("GZ5 1234"));
    // The strict form throws where string_to_cp1252 would put a question mark.
    EXPECT_THROW(zelk::codec::string_to_cp1252_strict("\u0100"), zelk::InternalError);
}

// One byte is kept for a closing zero, so count words hold at most 2 * count - 1 characters, the
// first in the high byte. ABCD in two words leaves room for three: 0x4142, 0x4300, and the lost D
// is reported as truncation.
TEST(ParameterStrings, WordsAndBack) {
    struct Case {
        std::string_view text;
        std::size_t count;
        std::vector<std::uint16_t> words;
        bool replaced;
        bool truncated;
    } cases[] = {
        {"ABCD", 2, {0x4142, 0x4300}, false, true},
        {"ABC", 2, {0x4142, 0x4300}, false, false},
        {"AB", 2, {0x4142, 0x0000}, false, false},
        {"", 1, {0x0000}, false, false},
        {"A", 1, {0x4100}, false, false},
        {"AB", 1, {0x4100}, false, true},
        {"A\u0100", 2, {0x413F, 0x0000}, true, false},
        {"\u00B0C", 3, {0xB043, 0x0000, 0x0000}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto encoded = zelk::codec::string_to_words(c.text, c.count);
        EXPECT_EQ(encoded.words, c.words);
        EXPECT_EQ(encoded.char_was_replaced, c.replaced);
        EXPECT_EQ(encoded.was_truncated, c.truncated);
    }
    // Zero words have no room even for the closing zero.
    EXPECT_THROW(zelk::codec::string_to_words("A", 0), zelk::InternalError);

    // Reading stops at the first zero byte, even in a high half: 41 42 00 43 gives AB and never
    // reaches 43.
    EXPECT_EQ(zelk::codec::words_to_string(std::vector<std::uint16_t>{0x4142, 0x0043}), "AB");
    EXPECT_EQ(zelk::codec::words_to_string(std::vector<std::uint16_t>{0x4100, 0x4300}), "A");
    EXPECT_EQ(zelk::codec::words_to_string(std::vector<std::uint16_t>{0xB043, 0x8000}), "\u00B0C\u20AC");
    EXPECT_EQ(zelk::codec::words_to_string({}), "");
}

TEST(Words, BigEndianPairs) {
    // The parentheses around the expected vector keep the preprocessor from splitting the macro
    // argument at the comma inside the braces.
    EXPECT_EQ(zelk::codec::bytes_to_be_words(Bytes{0x12, 0x34, 0xAB, 0xCD}),
              (std::vector<std::uint16_t>{0x1234, 0xABCD}));
    EXPECT_EQ(zelk::bus_protocol::reply_words(Bytes{0x00, 0x01}), std::vector<std::uint16_t>{0x0001});
    EXPECT_TRUE(zelk::codec::bytes_to_be_words(Bytes{}).empty());
    // An odd byte count would leave half a word, so it throws instead of being padded.
    EXPECT_THROW(zelk::codec::bytes_to_be_words(Bytes{0x12}), zelk::InternalError);
    EXPECT_THROW(zelk::bus_protocol::reply_words(Bytes{0x12, 0x34, 0x56}), zelk::InternalError);
}

}  // namespace
