/*
 * Checks the byte format of messages without any connection. Encoding writes 0x02, the command
 * code and its fields, each ended by 0x01, and then a checksum; requests that need a bus handle
 * give an error instead of bytes when it is absent. Decoding takes a whole reply, which has a
 * counter in place of the code, and yields nullopt when framing, checksum, field count or a
 * field's content is wrong. Expected requests are written out literally, while replies come from
 * the simulator's own builder.
 */
#include "zelk/net_message.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "support/sim_central.hpp"

using namespace std::string_view_literals;
using zelk::Bytes;
using zelk::selectors::ZelkAddr;
namespace net = zelk::net;

namespace {

// Copies by length, so a zero byte inside the text is kept as long as the literal carries the sv
// suffix.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A reply with a correct checksum, built by the test's own helper.
Bytes reply(std::string_view counter, std::vector<std::string_view> fields) {
    std::vector<Bytes> raw;
    for (auto f : fields) raw.push_back(bytes(f));
    return zelk::sim::net_reply(counter, raw);
}

}  // namespace

TEST(NetChecksum, SumsAndAvoidsControlBytes) {
    struct Case {
        Bytes input;
        std::uint8_t expected;
    } cases[] = {
        {{}, 0x00},
        {{0x01}, 0x03},
        {{0x02}, 0x03},
        {{0x03}, 0x03},
        {{0xFF, 0x01}, 0x00},  // wraps to 0, sent as it is
        {{0xFF, 0x02}, 0x03},  // wraps to 1
        {{0xFF, 0x03}, 0x03},  // wraps to 2
        {{0x02, 0x32, 0x38, 0x01, 0x37, 0x01}, 0xA5},
    };
    // The checksum is the sum modulo 256, with 1 and 2 replaced by 3 so that it cannot be mistaken
    // for a field end or a message start. The last row sums to 165, which is 0xA5.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(net::checksum(c.input), c.expected);
    }
    // The last byte is compared with the checksum of those before it, and at least two bytes are
    // needed: a lone 0x00 fails although an empty input sums to 0. 01 01 fails because a sum of 1
    // is sent as 3.
    EXPECT_FALSE(net::verify_checksum(Bytes{}));
    EXPECT_FALSE(net::verify_checksum(Bytes{0x00}));
    EXPECT_TRUE(net::verify_checksum(Bytes{0x00, 0x00}));
    EXPECT_TRUE(net::verify_checksum(Bytes{0x01, 0x03}));
    EXPECT_FALSE(net::verify_checksum(Bytes{0x01, 0x01}));
}

TEST(NetEncode, RequestsByteForByte) {
    // The literals are split after hex escapes because an escape takes in all hex digits that
    // follow: "\x02" joined directly to "28" would be read as a single, too large escape.
    struct Case {
        const char* name;
        net::Encoded actual;
        std::string_view expected;
    } cases[] = {
        {"identification", net::encode_simple("28", 7), "\x02" "28\x01" "7\x01" "\xA5"sv},
        {"login, counter 255", net::encode_login(255), "\x02" "01\x01" "255\x01" "1\x01" "300\x01" "\xC7"sv},
        {"login, counter 0", net::encode_login(0), "\x02" "01\x01" "0\x01" "1\x01" "300\x01" "\x5B"sv},
        {"read EEPROM", net::encode_read_param("23", 0, 7, 0, 63, 272),
         "\x02" "23\x01" "0\x01" "7\x01" "0\x01" "63\x01" "272\x01" "\x08"sv},
        {"write RAM", net::encode_write_param("22", 12, 9, 1, 2, 5, 65535),
         "\x02" "22\x01" "12\x01" "9\x01" "1\x01" "2\x01" "5\x01" "65535\x01" "\xA9"sv},
        {"tunnel", net::encode_gen_msg(1, 7, 0, 0, 0, 0x40, Bytes{0xC0, 0x01, 0x05, 0xBC, 0x3D}),
         "\x02" "27\x01" "1\x01" "7\x01" "0\x01" "0\x01" "0\x01" "\x40\x01" "C00105BC3D\x01" "\xE0"sv},
        {"tunnel, no reply, empty frame", net::encode_gen_msg(2, 7, 0, 0, 0, 0x41, Bytes{}),
         "\x02" "27\x01" "2\x01" "7\x01" "0\x01" "0\x01" "0\x01" "\x41\x01" "\x01" "\xAD"sv},
        // The broadcasts as address pairs: All is 64, 0; AllUngrouped is 0, 0.
        {"enquiry All", net::encode(net::AddrEnquiryRequest{ZelkAddr::all()}, 3, 7),
         "\x02" "26\x01" "3\x01" "7\x01" "64\x01" "0\x01" "\x73"sv},
        {"enquiry AllUngrouped", net::encode(net::AddrEnquiryRequest{ZelkAddr::all_ungrouped()}, 3, 7),
         "\x02" "26\x01" "3\x01" "7\x01" "0\x01" "0\x01" "\x39"sv},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.actual.has_value());
        // For the login with counter 0 the bytes add up to 347, and 347 - 256 = 91 is the 0x5B at
        // its end. A tunnelled frame travels as upper-case hex digits, while the 0x40 before it is
        // one raw byte; an empty frame still leaves its field end.
        EXPECT_EQ(*c.actual, bytes(c.expected));
    }
}

TEST(NetEncode, MissingBusHandleProducesNoBytes) {
    const Bytes frame{0xC0, 0x01, 0x05, 0xBC, 0x3D};
    // One request of each kind that carries a handle. The error tells the caller to log in first,
    // and no partial message is produced.
    net::NetRequest needs_handle[] = {
        net::ReadParamRequest{"21", ZelkAddr::module(0, 63), 1},
        net::WriteParamRequest{"24", ZelkAddr::module(0, 63), 1, 2},
        net::AddrEnquiryRequest{ZelkAddr::module(0, 60)},
        net::GenMsgRequest{0, 0, 0, 0x40, frame},
    };
    for (const auto& request : needs_handle) {
        SCOPED_TRACE(net::command_code(request));
        auto encoded = net::encode(request, 1, std::nullopt);
        ASSERT_FALSE(encoded.has_value());
        EXPECT_EQ(encoded.error(), net::MissingBusHError{});
    }
    // Commands without the handle ignore it and never fail.
    EXPECT_TRUE(net::encode(net::SimpleRequest{"35"}, 1, std::nullopt).has_value());
    EXPECT_TRUE(net::encode(net::LoginRequest{}, 1, std::nullopt).has_value());
}

TEST(NetDecode, ValidRepliesOfEachShape) {
    EXPECT_EQ(net::decode_handle_reply(reply("3", {"7"})), 7);
    // The counter is not parsed: an empty one is accepted.
    EXPECT_EQ(net::decode_handle_reply(reply("", {"255"})), 255);
    EXPECT_EQ(net::decode_value_reply(reply("5", {"1234", "F"})), (net::ValueReply{1234, false}));
    // A leading plus sign is accepted, and 65535 is the largest value that fits.
    EXPECT_EQ(net::decode_value_reply(reply("5", {"+65535", "T"})), (net::ValueReply{65535, true}));
    EXPECT_EQ(net::decode_flag_reply(reply("5", {"F"})), false);
    EXPECT_EQ(net::decode_text_flag_reply(reply("9", {"NW7 V1.33", "F"})), (net::TextFlagReply{"NW7 V1.33", false}));
    // The sv suffix is needed for the zero byte; a plain literal would end there and give an empty
    // field. Hex digits are read in lower case too, though they are sent in upper case.
    EXPECT_EQ(net::decode_gen_msg_reply(reply("9", {"\x00"sv, "31323334b87d"})),
              (net::GenMsgReply{0x00, Bytes{0x31, 0x32, 0x33, 0x34, 0xB8, 0x7D}}));
    EXPECT_EQ(net::decode_gen_msg_reply(reply("9", {"\x41", ""})), (net::GenMsgReply{0x41, Bytes{}}));
    EXPECT_EQ(net::decode_ident_reply(reply("1", {"NQ8 V2.2", "ZELK Net"})), (net::IdentReply{"NQ8 V2.2", "ZELK Net"}));
    EXPECT_EQ(net::decode_text_reply(reply("1", {"0100"})), "0100");
    // Station first, then group.
    EXPECT_EQ(net::decode_addr_reply(reply("1", {"5", "2"})), (net::AddrReply{5, 2}));
}

TEST(NetDecode, TextsStopAtNulAndReadWindows1252) {
    // The zero byte ends the text but not the field, so the message stays valid and "CD" is
    // dropped.
    EXPECT_EQ(net::decode_text_reply(reply("1", {"AB\x00" "CD"sv})), "AB");
    // In Windows-1252 the byte 0x80 is the euro sign and 0xE4 is a small a with diaeresis; the
    // decoded text is UTF-8.
    EXPECT_EQ(net::decode_text_reply(reply("1", {"\x80\xE4"sv})), "\u20AC\u00E4");
}

TEST(NetDecode, RejectsBrokenReplies) {
    auto good = reply("5", {"F"});
    auto bad_checksum = good;
    bad_checksum.back() ^= 0x10;
    auto bad_start = good;
    bad_start[0] = 0x03;
    // The sum is computed again after the change, so the wrong first byte is the sole reason for
    // the rejection.
    bad_start.back() = net::checksum(Bytes(bad_start.begin(), bad_start.end() - 1));

    struct Case {
        const char* name;
        Bytes input;
    } flag_cases[] = {
        {"checksum mismatch", bad_checksum},
        {"first byte not 0x02", bad_start},
        {"shorter than 4 bytes", Bytes{0x02, 0x01, 0x03}},
        {"second-to-last byte not 0x01", Bytes{0x02, '5', 0x01, 'F', net::checksum(Bytes{0x02, '5', 0x01, 'F'})}},
        {"one field too many", reply("5", {"F", "F"})},
        {"one empty field too many", reply("5", {"F", ""})},
        {"no field", reply("5", {})},
        {"lower-case t", reply("5", {"t"})},
        {"two T bytes", reply("5", {"TT"})},
        {"empty flag", reply("5", {""})},
    };
    // Apart from the first row the checksums are right, so it is the framing or the flag rule that
    // rejects. Even the three-byte row passes the sum, as 2 + 1 = 3. An empty extra field counts
    // as a field.
    for (const auto& c : flag_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(net::decode_flag_reply(c.input), std::nullopt);
    }

    // A handle has to be a number from 0 to 255, so the empty text, 256 and -1 fail.
    EXPECT_EQ(net::decode_handle_reply(reply("1", {""})), std::nullopt);
    EXPECT_EQ(net::decode_handle_reply(reply("1", {"256"})), std::nullopt);
    EXPECT_EQ(net::decode_handle_reply(reply("1", {"-1"})), std::nullopt);
    // One above the 16-bit limit is rejected and not wrapped to 0.
    EXPECT_EQ(net::decode_value_reply(reply("1", {"65536", "F"})), std::nullopt);
    EXPECT_EQ(net::decode_value_reply(reply("1", {"12", "X"})), std::nullopt);
    // The first field must be exactly one raw byte, so an empty and a two-byte field both fail; G
    // in the frame is no hex digit.
    EXPECT_EQ(net::decode_gen_msg_reply(reply("1", {"", "C0"})), std::nullopt);
    EXPECT_EQ(net::decode_gen_msg_reply(reply("1", {"\x00\x00"sv, "C0"})), std::nullopt);
    EXPECT_EQ(net::decode_gen_msg_reply(reply("1", {"\x00"sv, "C0G1"})), std::nullopt);
    EXPECT_EQ(net::decode_addr_reply(reply("1", {"5", ""})), std::nullopt);
    // An identification reply has two texts, so a single one is refused even though it is
    // readable.
    EXPECT_EQ(net::decode_ident_reply(reply("1", {"NW7 V1.0"})), std::nullopt);
}
