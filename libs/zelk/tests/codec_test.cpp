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

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(BusFrame, WorkedExamples) {
    const auto addr_0102 = ZelkAddr::module(1, 2);
    const auto addr_0001 = ZelkAddr::module(0, 1);
    struct Case {
        const char* what;
        Bytes frame;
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
    EXPECT_EQ(zelk::codec::frame_checksum({}), 0x7F);
    const Bytes all_high(300, 0xFF);
    EXPECT_EQ(zelk::codec::frame_checksum(all_high) & 0x80, 0);
}

TEST(CheckReply, Payloads) {
    struct Case {
        const char* what;
        Bytes payload_and_end;  // checksum is appended below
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
        reply.push_back(zelk::codec::frame_checksum(reply));
        const auto result = zelk::codec::check_reply(reply);
        if (c.expected) {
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
        EXPECT_EQ(zelk::codec::param_write_header(c.mem, c.param, std::nullopt), text(c.write));
    }
    EXPECT_EQ(zelk::codec::param_write_header(MemType::Eeprom, 64, 0x00AF), text("C04000AF"));
    EXPECT_THROW(zelk::codec::param_header(MemType::Ram, 16384), zelk::InternalError);
}

}  // namespace
