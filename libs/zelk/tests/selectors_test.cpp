#include "zelk/selectors.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using zelk::Bytes;
using zelk::selectors::CompareOp;
using zelk::selectors::ParamCondition;
using zelk::selectors::Selector;
using zelk::selectors::ZelkAddr;
using zelk::selectors::ZelkAddrParseError;

TEST(ZelkAddr, ParsesAndWritesBack) {
    struct Case {
        std::string_view text;
        ZelkAddr expected;
        std::string_view written;
    } cases[] = {
        {"01:02", ZelkAddr::module(1, 2), "01:02"},
        {"1:2", ZelkAddr::module(1, 2), "01:02"},
        {"0001:0002", ZelkAddr::module(1, 2), "01:02"},
        {"0:0", ZelkAddr::all(), "64:00"},
        {"00:00", ZelkAddr::all(), "64:00"},
        {"64:0", ZelkAddr::all(), "64:00"},
        {"64:000", ZelkAddr::all(), "64:00"},
        {"63:63", ZelkAddr::module(63, 63), "63:63"},
        {"0:5", ZelkAddr::module(0, 5), "00:05"},
        {"5:0", ZelkAddr::module(5, 0), "05:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ZelkAddr::from_str(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
        EXPECT_EQ(parsed->fmt(), c.written);
    }
    EXPECT_EQ(ZelkAddr::all_ungrouped().fmt(), "00:00");
}

TEST(ZelkAddr, RejectsWithTheRightKind) {
    struct Case {
        std::string_view text;
        ZelkAddrParseError expected;
    } cases[] = {
        {"64:1", ZelkAddrParseError::OutOfRange},  {"1:64", ZelkAddrParseError::OutOfRange},
        {"100:1", ZelkAddrParseError::OutOfRange}, {"255:255", ZelkAddrParseError::OutOfRange},
        {"256:1", ZelkAddrParseError::Unparsable}, {"1:256", ZelkAddrParseError::Unparsable},
        {"", ZelkAddrParseError::Unparsable},      {"1:", ZelkAddrParseError::Unparsable},
        {":1", ZelkAddrParseError::Unparsable},    {"1:2:3", ZelkAddrParseError::Unparsable},
        {"+1:2", ZelkAddrParseError::Unparsable},  {"-1:2", ZelkAddrParseError::Unparsable},
        {" 1:2", ZelkAddrParseError::Unparsable},  {"1 :2", ZelkAddrParseError::Unparsable},
        {"1: 2", ZelkAddrParseError::Unparsable},  {"1:2 ", ZelkAddrParseError::Unparsable},
        {"1:2\n", ZelkAddrParseError::Unparsable}, {"1:\xD9\xA2", ZelkAddrParseError::Unparsable},
        {"a:b", ZelkAddrParseError::Unparsable},   {"12", ZelkAddrParseError::Unparsable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ZelkAddr::from_str(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.expected);
    }
    EXPECT_EQ(ZelkAddrParseError(ZelkAddrParseError::Unparsable).fmt(), "Unable to parse the ZELK address");
    EXPECT_EQ(ZelkAddrParseError(ZelkAddrParseError::OutOfRange).fmt(), "Address segment out of range");
}

TEST(ZelkAddr, EqualityAndHashingTellVariantsApart) {
    // Module(0, 0), AllUngrouped and All share bytes or texts but are three keys.
    const std::unordered_set<ZelkAddr> keys{ZelkAddr::module(0, 0), ZelkAddr::all_ungrouped(), ZelkAddr::all(),
                                            ZelkAddr::module(0, 0)};
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_NE(ZelkAddr::module(1, 2), ZelkAddr::module(2, 1));
}

TEST(ZelkAddr, Successor) {
    struct Case {
        ZelkAddr addr;
        std::optional<ZelkAddr> next;
    } cases[] = {
        {ZelkAddr::module(0, 1), ZelkAddr::module(0, 2)},   {ZelkAddr::module(0, 62), ZelkAddr::module(0, 63)},
        {ZelkAddr::module(0, 63), ZelkAddr::module(61, 1)}, {ZelkAddr::module(61, 63), ZelkAddr::module(62, 1)},
        {ZelkAddr::module(62, 63), ZelkAddr::module(63, 1)}, {ZelkAddr::module(63, 63), std::nullopt},
        {ZelkAddr::module(5, 1), std::nullopt},             {ZelkAddr::module(0, 0), std::nullopt},
        {ZelkAddr::module(61, 0), std::nullopt},            {ZelkAddr::module(0, 64), std::nullopt},
        {ZelkAddr::all(), std::nullopt},                    {ZelkAddr::all_ungrouped(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.addr));
        EXPECT_EQ(c.addr.successor(), c.next);
    }
}

TEST(ZelkAddr, ScanVisitsEachScannedAddressOnce) {
    std::vector<ZelkAddr> visited;
    for (std::optional<ZelkAddr> addr = ZelkAddr::module(0, 1); addr; addr = addr->successor()) {
        visited.push_back(*addr);
        ASSERT_LE(visited.size(), 300u);
    }
    ASSERT_EQ(visited.size(), 252u);
    EXPECT_EQ(visited.front(), ZelkAddr::module(0, 1));
    EXPECT_EQ(visited[63], ZelkAddr::module(61, 1));
    EXPECT_EQ(visited.back(), ZelkAddr::module(63, 63));
}

TEST(Selector, Bytes) {
    struct Case {
        const char* what;
        Selector selector;
        Bytes expected;
    } cases[] = {
        {"ungrouped module", ZelkAddr::module(0, 5), {0x05}},
        {"grouped module", ZelkAddr::module(1, 2), {0x41, 0x02}},
        {"station 0 of group 5", ZelkAddr::module(5, 0), {0x45, 0x00}},
        {"all ungrouped", ZelkAddr::all_ungrouped(), {0x00}},
        {"all", ZelkAddr::all(), {0x40, 0x00}},
        {"type filter and condition",
         Selector{ZelkAddr::module(0, 3), std::array<std::uint8_t, 3>{'G', 'Z', '5'},
                  {ParamCondition{CompareOp::Equal, 272}}},
         {0x03, 0x54, 'G', 'Z', '5', 0x50, 0x32, 0x37, 0x32, 0x3D}},
        {"conditions in order",
         Selector{ZelkAddr::all(), std::nullopt,
                  {{CompareOp::Caret, 0}, {CompareOp::Less, 7}, {CompareOp::Greater, 18446744073709551615u}}},
         {0x40, 0x00, 'P', '0', '^', 'P', '7', '<', 'P', '1', '8', '4', '4', '6', '7', '4', '4', '0', '7', '3',
          '7', '0', '9', '5', '5', '1', '6', '1', '5', '>'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.selector.to_bytes(), c.expected);
    }
}

}  // namespace
