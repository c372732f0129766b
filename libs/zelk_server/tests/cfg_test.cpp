#include "zelk_server/cfg.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zelk_server::cfg {
// Readable failure output: "EEPROM 0x0010 := 0x1234".
void PrintTo(const CfgWrite& write, std::ostream* out) {
    char text[40];
    std::snprintf(text, sizeof text, "%s 0x%04X := 0x%04X", write.mem_type == zelk::codec::MemType::Ram ? "RAM" : "EEPROM",
                  write.param, write.value);
    *out << text;
}
void PrintTo(const CfgError& error, std::ostream* out) { *out << error.debug_string(); }
}  // namespace zelk_server::cfg

namespace {

using namespace zelk_server::cfg;
using zelk::codec::MemType;

CfgWrite E(std::uint16_t param, std::uint16_t value) { return {MemType::Eeprom, param, value}; }
CfgWrite R(std::uint16_t param, std::uint16_t value) { return {MemType::Ram, param, value}; }
const CfgWrite closing = R(0, 0xFFFF);

TEST(ParseCfg, WriteListsInSendingOrder) {
    struct Case {
        std::string_view name;
        std::string_view text;
        std::vector<CfgWrite> writes;
    } cases[] = {
        // 0x0011 is parameter 17, so it moves behind the others; here that is its place anyway.
        {"two values", "P0010 1234 ABCD", {E(0x10, 0x1234), E(0x11, 0xABCD), closing}},
        {"raw", "#@raw\nP0010 1234 ABCD", {E(0x10, 0x1234), E(0x11, 0xABCD)}},
        {"raw after blanks and marks", "\uFEFF\uFEFF \t\r\n#@raw\nP0010 1234", {E(0x10, 0x1234)}},
        {"raw marker with more on its line", "#@raw please\nR0100 0001", {R(0x100, 1)}},
        {"marker not first", "P0100 0001\n#@raw\n", {E(0x100, 1), closing}},
        {"last parameter", "r3fff 0001", {R(0x3FFF, 1), closing}},
        {"no separators", "P000000010002", {E(1, 2), E(0, 1), closing}},
        {"lower case", "p0100 abcd r0100 00ef", {E(0x100, 0xABCD), R(0x100, 0xEF), closing}},
        {"byte-order mark", "\uFEFFP0100 0001", {E(0x100, 1), closing}},
        {"comments", "# header\nP0100 0001 # first\n0002#second\n# end without line feed",
         {E(0x100, 1), E(0x101, 2), closing}},
        {"block start resets memory and position", "P0100 0001 R0200 0002 0003",
         {E(0x100, 1), R(0x200, 2), R(0x201, 3), closing}},
        {"rate parameter", "P0011 0005 R0012 0007 P0020 0001",
         {R(18, 0), E(0x20, 1), R(18, 7), E(17, 5), closing}},
        {"later write wins", "P0000 0001 P0000 0002", {E(0, 2), closing}},
        {"every late parameter", "P0000 0001 P0001 0002 P0011 0003 P0012 0004 P0080 0005 P0005 0006",
         {R(18, 0), E(5, 6), E(128, 5), E(18, 4), E(17, 3), E(1, 2), E(0, 1), closing}},
        {"a value that runs into a late parameter", "R007F 0001 0002 0003",
         {R(0x7F, 1), R(0x81, 3), R(128, 2), closing}},
        // One write per memory survives, in the order of the kept writes.
        {"both memories of one parameter", "P0001 1111 R0001 2222 P0001 3333",
         {R(1, 0x2222), E(1, 0x3333), closing}},
        {"both memories of the rate", "R0012 0001 P0012 0002 R0012 0003",
         {R(18, 0), E(18, 2), R(18, 3), closing}},
        {"raw keeps duplicates", "#@raw\nP0000 0001 P0000 0002", {E(0, 1), E(0, 2)}},
        {"user's own RAM 0 write stays", "R0000 1234", {R(0, 0x1234), closing}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto writes = parse_cfg(c.text);
        ASSERT_TRUE(writes.has_value()) << writes.error().fmt();
        EXPECT_EQ(*writes, c.writes);
    }
}

TEST(ParseCfg, ErrorMessages) {
    constexpr std::string_view bounds = "Cfg error: Parameter pointer out of bounds";
    constexpr std::string_view empty = "Cfg error: Empty cfg";
    struct Case {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {"", empty},
        {" \t\r\n\f", empty},
        {"# only a comment\n# and another", empty},
        {"\uFEFF", empty},
        {"#@raw\n", empty},
        {"P0010 R0020\np0030", empty},
        {"r3fff 0001 0002", bounds},
        {"P4000", bounds},
        {"PFFFF 0001", bounds},
        {"P 0010", "Cfg parsing error: Failed to parse parameter position: P 001"},
        {"P0\u00e9001", "Cfg parsing error: Failed to parse parameter position: P0\u00e900"},
        {"1234", "Cfg parsing error: Encountered parameter value before parameter position"},
        {"P0000 12", "Cfg parsing error: EOF encountered while reading parameter value"},
        {"12", "Cfg parsing error: EOF encountered while reading parameter value"},
        {"P0000 12G4", "Cfg parsing error: Failed to parse parameter value: 12G4"},
        {"P0000 1\u20ac34", "Cfg parsing error: Failed to parse parameter value: 1\u20ac34"},
        {"P0000 X", "Cfg parsing error: Unexpected character: 'X'"},
        {"P00", "Cfg parsing error: EOF encountered while reading parameter position"},
        {"R", "Cfg parsing error: EOF encountered while reading parameter position"},
        {"P0000 0001\v0002", "Cfg parsing error: Unexpected character: '\v'"},
        {"P0000\u00a00001", "Cfg parsing error: Unexpected character: '\u00a0'"},
        // Blanks before the marker other than separators still fail in the grammar.
        {"\u00a0#@raw\nP0000 0001", "Cfg parsing error: Unexpected character: '\u00a0'"},
        {"\xff", "Cfg parsing error: Unexpected character: '\ufffd'"},
        // The first error ends the reading, even before a later, different one.
        {"P0000 0001 X P4000", "Cfg parsing error: Unexpected character: 'X'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.text});
        const auto result = parse_cfg(c.text);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().fmt(), c.message);
    }
}

TEST(CfgError, JsonAndDebugForms) {
    EXPECT_EQ(CfgError::empty_cfg().to_json(), R"("Cfg error: Empty cfg")");
    EXPECT_EQ(CfgError::param_pointer_out_of_bounds().debug_string(), "ParamPointerOutOfBounds");
    const auto syntax = parse_cfg("P0000 \"").error();
    EXPECT_EQ(syntax, CfgError::syntax_error("Unexpected character: '\"'"));
    EXPECT_EQ(syntax.to_json(), R"("Cfg parsing error: Unexpected character: '\"'")");
    EXPECT_EQ(syntax.debug_string(), R"(SyntaxError("Unexpected character: '\"'"))");
}

}  // namespace
