// The simulated central unit's virtual modules, which later suites rely on,
// answer the frames of the bus as a module would.

#include "support/sim_central.hpp"

#include <gtest/gtest.h>

#include <cstdio>

using zelk::sim::Bytes;
using zelk::sim::bytes_of;
using zelk::sim::module_reply;
namespace sim = zelk::sim;

// One central unit holds two modules, one at the default address and one at group 1, station 2.
// Each case hands a raw frame to answer_frame and checks status 0x40 and the payload as
// module_reply wraps it. The cases share the modules' memory, so the RAM cases build on each
// other.
TEST(SimCentral, VirtualModulesAnswerBusFrames) {
    sim::SimCentral central;
    sim::VirtualModule plain;  // 00:01
    plain.extended_fields = std::vector<std::string>{"GZ5", "1", "", "3.90", "", "123456"};
    for (std::uint16_t p = 272; p < 288; ++p) plain.eeprom[p] = static_cast<std::uint16_t>(0x4100 + p - 272);
    central.add_module(plain);
    sim::VirtualModule grouped;
    grouped.group = 1;
    grouped.station = 2;
    central.add_module(grouped);

    // Each word travels as four hex digits, so 16 words give 64 characters, from 4100 to 410F.
    std::string chunk;
    for (int i = 0; i < 16; ++i) {
        char word[5];
        std::snprintf(word, sizeof word, "%04X", 0x4100 + i);
        chunk += word;
    }

    // The order matters: the write leaves 1234 in RAM 5 for the later cases. Bit 3 of 1234 is
    // already clear, so the reset changes nothing, and setting it adds 8 to give 123C. The
    // extended payload needs its explicit length of 19 because it contains NUL bytes.
    struct Case {
        const char* name;
        Bytes frame;
        Bytes payload;
    } cases[] = {
        {"type enquiry", {0xC0, 0x01, 0x05, 0xBC, 0x3D}, bytes_of("GZ5 V3.90:0AF")},
        {"extended enquiry", {0xC0, 0x01, 0x05, 0x05, 0xBC, 0x38},
         bytes_of(std::string_view("GZ5\0" "1\0\0" "3.90\0\0" "123456", 19))},
        {"EEPROM 272", {0xC0, 0x01, 0x34, 0x31, 0x31, 0x30, 0xBC, 0x7C}, bytes_of("4100")},
        {"EEPROM 272 to 287", {0xC0, 0x01, 0x34, 0x31, 0x31, 0x30, 0x4C, 0x46, 0xBC, 0x6A}, bytes_of(chunk)},
        {"write RAM 5", {0xC0, 0x41, 0x02, 0x38, 0x35, 0x31, 0x32, 0x33, 0x34, 0xBC, 0x49}, bytes_of("1234")},
        {"read RAM 5", {0xC0, 0x41, 0x02, 0x30, 0x35, 0xBC, 0x1B}, bytes_of("1234")},
        {"reset bit 3", {0xC0, 0x41, 0x02, 0x38, 0x35, 0x52, 0x33, 0xBC, 0x0E}, bytes_of("1234")},
        {"set bit 3", {0xC0, 0x41, 0x02, 0x38, 0x35, 0x53, 0x33, 0xBC, 0x0D}, bytes_of("123C")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = central.answer_frame(c.frame, false);
        EXPECT_EQ(answer.status, 0x40);
        EXPECT_EQ(answer.frame, module_reply(c.payload));
    }
    // 31 32 33 34 B8 7D: the reply carrying the text 1234.
    EXPECT_EQ(module_reply(bytes_of("1234")), (Bytes{0x31, 0x32, 0x33, 0x34, 0xB8, 0x7D}));

    // Nobody there, or a damaged frame: the module stays silent.
    EXPECT_EQ(central.answer_frame({0xC0, 0x09, 0x05, 0xBC, 0x35}, false).status, 0x41);
    // This is the first case's frame with only the last byte changed, 3E for 3D.
    EXPECT_EQ(central.answer_frame({0xC0, 0x01, 0x05, 0xBC, 0x3E}, false).status, 0x41);
}
