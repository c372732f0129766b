/*
 * Checks how module types, firmware versions, identities and printed designations are read from
 * text, and how the results are compared and formatted. Identity and designation texts are built
 * from the smaller pieces, a device type and a firmware version, so the first two tests cover
 * rules the later ones rely on. Text that does not fit gives an absent value, except that an
 * unfamiliar type code is kept as an unknown type with its text. The last tests use types and
 * versions to decide whether parameters must be read one at a time, and check the forms that
 * appear in formatted output.
 */
#include "zelk/devices.hpp"

#include <gtest/gtest.h>

namespace {

using zelk::devices::DeviceType;
using zelk::devices::FirmwareVersion;
using zelk::devices::ModuleDesignation;
using zelk::devices::ModuleIdentity;

TEST(DeviceType, CodesAreMatchedByteForByte) {
    EXPECT_EQ(DeviceType::from_code("GZ5"), DeviceType::GZ5);
    // The positions in the code list are pinned as well, so inserting or reordering codes before
    // these two makes the test fail.
    EXPECT_EQ(DeviceType::from_code("GZ5").index(), 2u);
    EXPECT_EQ(DeviceType::from_code("U58").index(), 21u);
    for (auto code : DeviceType::codes) {
        SCOPED_TRACE(code);
        const auto type = DeviceType::from_code(code);
        EXPECT_FALSE(type.is_unknown());
        EXPECT_EQ(type.fmt(), code);
    }
    // Near misses must stay unknown: there is no case folding, trimming or prefix match, and the
    // text is kept as given, down to the line break.
    for (std::string_view other : {"gz5", "GZ55", "GZ", "", "GZ5\n"}) {
        SCOPED_TRACE(other);
        const auto type = DeviceType::from_code(other);
        EXPECT_TRUE(type.is_unknown());
        EXPECT_EQ(type.unknown_text(), other);
    }
    // An empty unknown code has nothing to show and prints a fixed word; any other prints its own
    // text.
    EXPECT_EQ(DeviceType::from_code("").fmt(), "Unknown");
    EXPECT_EQ(DeviceType::from_code("XYZ").fmt(), "XYZ");
    // Unknown types are equal only if their texts are, so two unfamiliar modules are not taken for
    // the same type.
    EXPECT_NE(DeviceType::from_code("XYZ"), DeviceType::from_code("XYW"));
}

TEST(FirmwareVersion, ParsesTwoOrThreeNumbers) {
    struct Case {
        // Each number must fit 16 bits, so 65535 passes and 70000 fails. A plus sign and leading
        // zeros are accepted, and a missing third number counts as 0.
        std::string_view text;
        std::optional<FirmwareVersion> expected;
    } cases[] = {
        {"3.86", FirmwareVersion{3, 86, 0}},
        {"3.86.2", FirmwareVersion{3, 86, 2}},
        {"3.086", FirmwareVersion{3, 86, 0}},
        {"+3.+4", FirmwareVersion{3, 4, 0}},
        {"65535.0", FirmwareVersion{65535, 0, 0}},
        {"3", std::nullopt},
        {"3.86.2.1", std::nullopt},
        {"3..86", std::nullopt},
        {"3.86.", std::nullopt},
        {"70000.1", std::nullopt},
        {"3.-1", std::nullopt},
        {"3. 86", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = FirmwareVersion::from_str(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(*parsed, *c.expected);
        }
    }
    EXPECT_EQ((FirmwareVersion{3, 86, 0}).fmt(), "3.86.0");
    // Numbers, not digit strings.
    EXPECT_LT((FirmwareVersion{3, 9, 0}), (FirmwareVersion{3, 86, 0}));
}

TEST(ParseIdentity, TypeEnquiryTexts) {
    struct Case {
        // The literals with \xC2\xB0 are split before C1 because a hex escape takes in all hex
        // digits that follow it.
        std::string_view text;
        // The option takes the first three hex digits after the colon, so ABCD gives 0xABC. With
        // fewer than three, as in 0A or 0G1, only the option is absent and the rest still counts.
        // A version number out of range rejects the whole text.
        std::optional<ModuleIdentity> expected;
    } cases[] = {
        {"GZ5 V3.86", ModuleIdentity{DeviceType::GZ5, {3, 86, 0}, std::nullopt}},
        {"GZ5 VER 3.86.1:0aF", ModuleIdentity{DeviceType::GZ5, {3, 86, 1}, 0x0AF}},
        {"GZ5 v3.86:0G1", ModuleIdentity{DeviceType::GZ5, {3, 86, 0}, std::nullopt}},
        {"GZ5 V3.86:0A", ModuleIdentity{DeviceType::GZ5, {3, 86, 0}, std::nullopt}},
        {"GZ5 V3.86:ABCD", ModuleIdentity{DeviceType::GZ5, {3, 86, 0}, 0xABC}},
        {"GZ5 V3.86 and more", ModuleIdentity{DeviceType::GZ5, {3, 86, 0}, std::nullopt}},
        {"GZ5 vr3.86.", ModuleIdentity{DeviceType::GZ5, {3, 86, 0}, std::nullopt}},
        {"GZ4 Ve 2.1", ModuleIdentity{DeviceType::GZ4, {2, 1, 0}, std::nullopt}},
        {"ab! V1.2", ModuleIdentity{DeviceType::unknown("ab!"), {1, 2, 0}, std::nullopt}},
        // "Any three characters" counts characters, not bytes.
        {"\xC2\xB0" "C1 V1.2", ModuleIdentity{DeviceType::unknown("\xC2\xB0" "C1"), {1, 2, 0}, std::nullopt}},
        {"GZ5V3.86", std::nullopt},
        {"GZ5 V70000.1", std::nullopt},
        {"GZ5 V3", std::nullopt},
        {"GZ5 X3.86", std::nullopt},
        {"GZ5  V3.86", std::nullopt},
        {"G\nZ V3.86", std::nullopt},
        {" GZ5 V3.86", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares type, version and option together, along with whether there is a result at all.
        EXPECT_EQ(zelk::devices::parse_identity(c.text), c.expected);
    }
}

// parse_identity accepts a text without an option, but identity_from_enquiry turns that absence
// into InvalidReply.
TEST(ParseIdentity, EnquiryNeedsTheOption) {
    const ModuleIdentity with_option{DeviceType::GZ6, {1, 2, 3}, 0x12};
    const auto info = zelk::devices::identity_from_enquiry(with_option);
    ASSERT_TRUE(info.has_value());
    // std::get throws if the variant holds another alternative, so this line also checks that an
    // enquiry yields an Identity. The reference stays valid because info lives until the end of
    // the test.
    const auto& identity = std::get<zelk::devices::ModuleTypeInfo::Identity>(info->info);
    EXPECT_EQ(identity.device_type, DeviceType::GZ6);
    EXPECT_EQ(identity.option, 0x12);
    EXPECT_EQ(info->firmware(), (FirmwareVersion{1, 2, 3}));

    const auto without = zelk::devices::identity_from_enquiry({DeviceType::GZ6, {1, 2, 3}, std::nullopt});
    ASSERT_FALSE(without.has_value());
    EXPECT_EQ(without.error(), zelk::errors::ZelkError::InvalidReply);
}

TEST(ParseDesignation, Texts) {
    // Fixes the type to GZ5, leaving the parts that vary between the cases.
    const auto gz5 = [](std::uint8_t variant, std::uint16_t number, std::optional<FirmwareVersion> version) {
        return ModuleDesignation{DeviceType::GZ5, variant, number, version};
    };
    struct Case {
        // The number has exactly three digits and the version's first number only one, so
        // GZ5004386 splits into 004 and 3.86, while 12.5 is rejected. One separator may trail, two
        // may not.
        std::string_view text;
        // For GZ5 the variant can follow from the number: 020, 021, 025 and 123 give 1, while 004
        // and 022 give 0. A written variant of 0 counts as none, so GZ5-0_020 still gives 1, but a
        // written 2 is kept. GZ6_020 stays at 0. Variants must fit eight bits, which rules out
        // 300.
        std::optional<ModuleDesignation> expected;
    } cases[] = {
        {"GZ5_004", gz5(0, 4, std::nullopt)},
        {"GZ5_020", gz5(1, 20, std::nullopt)},
        {"GZ5_021", gz5(1, 21, std::nullopt)},
        {"GZ5_025", gz5(1, 25, std::nullopt)},
        {"GZ5_022", gz5(0, 22, std::nullopt)},
        {"GZ5-0_020", gz5(1, 20, std::nullopt)},
        {"GZ5-2_020", gz5(2, 20, std::nullopt)},
        {"GZ6_020", ModuleDesignation{DeviceType::GZ6, 0, 20, std::nullopt}},
        {"GZ5 123 V3.86", gz5(1, 123, FirmwareVersion{3, 86, 0})},
        {"GZ5004386", gz5(0, 4, FirmwareVersion{3, 86, 0})},
        {"GZ5_004_3,86", gz5(0, 4, FirmwareVersion{3, 86, 0})},
        {"GZ5_004_ver3.86", gz5(0, 4, FirmwareVersion{3, 86, 0})},
        {"GZ5_004_1.2.3", gz5(0, 4, FirmwareVersion{1, 2, 3})},
        {"GZ5_004_", gz5(0, 4, std::nullopt)},
        // The variant takes what the number leaves over.
        {"GZ5-12004", gz5(12, 4, std::nullopt)},
        {"gz5_004", ModuleDesignation{DeviceType::unknown("gz5"), 0, 4, std::nullopt}},
        {"GZ5_004_12.5", std::nullopt},
        {"GZ5-300_004", std::nullopt},
        {"GZ5_004_3.70000", std::nullopt},
        {"GZ5_004_1.2.70000", std::nullopt},
        {"GZ5_04", std::nullopt},
        {"GZ5__004", std::nullopt},
        {"5GZ_004", std::nullopt},
        {"GZ5_004 ", gz5(0, 4, std::nullopt)},
        {"GZ5_004  ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zelk::devices::parse_designation(c.text), c.expected);
    }
}

// Only EEPROM reads are ever restricted here. GZ5 is freed from the restriction at 3.86, GZ4 is
// restricted even at 9.0 and GZ3 is not. A missing version, a missing type or an unknown type
// leads to the cautious answer, single reads.
TEST(SingleParamReads, Rule) {
    using V = std::optional<FirmwareVersion>;
    struct Case {
        std::optional<DeviceType> type;
        V version;
        bool eeprom;
        bool expected;
    } cases[] = {
        {DeviceType::GZ5, FirmwareVersion{3, 85, 9}, true, true},
        {DeviceType::GZ5, FirmwareVersion{3, 86, 0}, true, false},
        {DeviceType::GZ5, FirmwareVersion{4, 0, 0}, true, false},
        {DeviceType::GZ5, FirmwareVersion{2, 99, 0}, true, true},
        {DeviceType::GZ5, FirmwareVersion{3, 9, 0}, true, true},
        {DeviceType::GZ5, std::nullopt, true, true},
        {DeviceType::GZ4, FirmwareVersion{9, 0, 0}, true, true},
        {DeviceType::GZ3, std::nullopt, true, false},
        {DeviceType::unknown("XYZ"), FirmwareVersion{9, 0, 0}, true, true},
        {std::nullopt, std::nullopt, true, true},
        {DeviceType::GZ4, std::nullopt, false, false},
        {DeviceType::GZ5, FirmwareVersion{1, 0, 0}, false, false},
        {std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        // Type and version may be absent, so fmt is called only on a present value and "none"
        // stands in otherwise.
        SCOPED_TRACE(testing::Message() << (c.type ? c.type->fmt() : "none") << " "
                                        << (c.version ? c.version->fmt() : "none") << " eeprom " << c.eeprom);
        EXPECT_EQ(zelk::devices::needs_single_param_reads(c.type, c.version, c.eeprom), c.expected);
    }
}

}  // namespace

#include <fmt/format.h>

#include "zelk/selectors.hpp"

namespace {

// The unnamed namespace reopened here is the same one as above, so its using declarations still
// apply. The braces build whole error objects from their kinds, which makes the formatting of
// those types the thing tested.
TEST(LogFormatting, BusValuesShowTheirTextForms) {
    EXPECT_EQ(fmt::format("{} | {} | {} | {} | {} | {}", zelk::errors::ZelkError{zelk::errors::ZelkError::Silent},
                          zelk::selectors::ZelkAddr::module(1, 2), zelk::codec::MemType::Eeprom,
                          DeviceType::from_code("GZ5"), FirmwareVersion{3, 86, 0},
                          zelk::selectors::ZelkAddrParseError{zelk::selectors::ZelkAddrParseError::OutOfRange}),
              "Silent error, module did not respond | 01:02 | Eeprom | GZ5 | 3.86.0 | Address segment out of range");
}

}  // namespace
