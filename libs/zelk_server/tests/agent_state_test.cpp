/*
 * Checks how readings from bus modules are folded into one record per address, and how those
 * records and their times are written out as JSON. Small builders make the readings, update_module
 * applies them to a map in sequence, and the assertions look at the record left behind. Much
 * depends on order: an enquiry must create the record before a PLC string can add to it, and later
 * readings either renew, keep or reset what earlier ones stored. A stepping clock makes the
 * expected times reveal which fields a call wrote.
 */
#include "zelk_server/zelk_agent/state.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "zelk_server/api_error.hpp"

namespace {

using namespace zelk_server::zelk_agent;
using namespace std::chrono_literals;
using zelk::devices::ModuleTypeInfo;
using json = nlohmann::ordered_json;

constexpr auto noon = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 12h;

// A clock that moves one second on every reading, so each set value shows
// when it was set.
struct SteppingClock {
    Time next = Time{noon};
    // The returned function advances the member next through this, so the SteppingClock must
    // outlive it. Clocks taken from one object share the count: calling clock() again for the next
    // update goes on from the last second rather than starting over at noon.
    Clock clock() {
        return [this] {
            const Time now = next;
            next += 1s;
            return now;
        };
    }
};

// Builds the shorter kind of enquiry reply, which has no variant, option, PLC version or serial
// number; the Extended reply further down can carry them.
ModuleReading identity(ZelkAddr addr, DeviceType type, FirmwareVersion version) {
    return {addr, ModuleReading::Enquiry{ModuleTypeInfo{ModuleTypeInfo::Identity{std::move(type), version, 0x0AF}}}};
}
ModuleReading plc_string(ZelkAddr addr, std::string text) { return {addr, ModuleReading::PlcString{std::move(text)}}; }
ModuleReading enquiry_error(ZelkAddr addr, ZelkError error) {
    return {addr, ModuleReading::Enquiry{std::unexpected(error)}};
}

const ZelkAddr addr3 = ZelkAddr::module(0, 3);

// The fraction grows in groups of three digits: none, milliseconds, microseconds or nanoseconds.
// So 120us gives .000120 with its trailing zero kept, while 1ms + 1ns needs all nine digits. The
// negative case borrows through second, day and month to end on 30 April.
TEST(AgentTime, FractionHasAsManyDigitsAsItNeeds) {
    struct Case {
        std::chrono::nanoseconds past_noon;
        const char* text;
    } cases[] = {
        {0ns, "2024-05-01T12:00:00Z"},
        {120ms, "2024-05-01T12:00:00.120Z"},
        {120us, "2024-05-01T12:00:00.000120Z"},
        {120ns, "2024-05-01T12:00:00.000000120Z"},
        {1s + 1ms + 1ns, "2024-05-01T12:00:01.001000001Z"},
        {-12h - 1ns, "2024-04-30T23:59:59.999999999Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_time(Time{noon} + c.past_noon), c.text);
    }
}

TEST(AgentState, SerialisesCompactlyWithMembersInOrder) {
    AgentState state;
    EXPECT_EQ(state.serialize(), R"({"active":false,"modules":{}})");

    state.active = true;
    ModuleInfo silent;
    silent.device_type = ReadError{ZelkError::Silent, Time{noon}};
    // Stored first but expected last in the text, since modules are written in address order,
    // 00:03 before 61:10. The fields left unset on this record come out as notApplicable.
    state.modules[ZelkAddr::module(61, 10)] = silent;
    ModuleInfo full;
    full.device_type = Reading<DeviceType>{DeviceType::GZ5, Time{noon + 120ms}};
    full.fw_ver = Reading<FirmwareVersion>{{1, 2, 0}, Time{noon}};
    full.variant = Reading<std::uint8_t>{1, Time{noon}};
    full.option = NotRead{};
    full.plc_ver = NotApplicable{};
    full.serial_nr = Reading<std::uint64_t>{1234567890123ULL, Time{noon}};
    full.identity_type = DeviceType::GZ4;  // never sent
    state.modules[addr3] = full;

    // The error body comes from the shared serialiser, so this test does not fix its wording, only
    // that it is embedded unchanged beside the time. The last check makes sure it really holds a
    // type member.
    const auto problem = zelk_server::api_error::serialize_problem(ZelkError::Silent).dump();
    const std::string expected =
        R"({"active":true,"modules":{"00:03":{"deviceType":{"value":"GZ5","time":"2024-05-01T12:00:00.120Z"},)"
        R"("fwVer":{"value":"1.2.0","time":"2024-05-01T12:00:00Z"},"variant":{"value":1,"time":"2024-05-01T12:00:00Z"},)"
        R"("option":"none","plcVer":"notApplicable","serialNr":{"value":1234567890123,"time":"2024-05-01T12:00:00Z"}},)"
        R"("61:10":{"deviceType":{"error":)" +
        problem +
        R"(,"time":"2024-05-01T12:00:00Z"},"fwVer":"notApplicable","variant":"notApplicable",)"
        R"("option":"notApplicable","plcVer":"notApplicable","serialNr":"notApplicable"}}})";
    EXPECT_EQ(state.serialize(), expected);
    EXPECT_NE(problem.find(R"("type":)"), std::string::npos);
}

TEST(AgentState, UnknownTypeTextWithStrayBytesStillSerialises) {
    AgentState state;
    ModuleInfo record;
    // The byte 0xff can never occur in UTF-8, and the JSON library's default dump throws on it. It
    // has to become the replacement character EF BF BD, while 0x01 is a valid control character
    // and survives the round trip.
    record.device_type = Reading<DeviceType>{DeviceType::unknown("X\xff\x01"), Time{noon}};
    state.modules[addr3] = record;
    const auto text = state.serialize();
    EXPECT_EQ(json::parse(text)["modules"]["00:03"]["deviceType"]["value"], "X\xEF\xBF\xBD\x01");
}

TEST(UpdateModule, EnquiryOutcomesBuildTheRecord) {
    SteppingClock clock;
    ModuleMap modules;
    const Time t0{noon};

    // A silent address: an error and nothing else.
    update_module(enquiry_error(addr3, ZelkError::Silent), modules, clock.clock());
    ModuleInfo silent;
    silent.device_type = ReadError{ZelkError::Silent, t0};
    EXPECT_EQ(modules.at(addr3), silent);

    // Extended: all six at once; absent fields are not applicable.
    ModuleTypeInfo::Extended extended{DeviceType::GZ6, 2, std::nullopt, {3, 90, 1}, std::nullopt, 987654};
    update_module({addr3, ModuleReading::Enquiry{ModuleTypeInfo{extended}}}, modules, clock.clock());
    const auto& record = modules.at(addr3);
    EXPECT_EQ(record.device_type, (Reading<DeviceType>{DeviceType::GZ6, t0 + 1s}));
    EXPECT_EQ(record.fw_ver, (Reading<FirmwareVersion>{{3, 90, 1}, t0 + 2s}));
    EXPECT_EQ(record.variant, (Reading<std::uint8_t>{2, t0 + 3s}));
    EXPECT_TRUE(record.option.is_not_applicable());
    EXPECT_TRUE(record.plc_ver.is_not_applicable());
    // The serial number gets the second right after the variant's, because the absent option and
    // PLC version take no clock reading.
    EXPECT_EQ(record.serial_nr, (Reading<std::uint64_t>{987654, t0 + 4s}));

    // An error after a full record replaces all of it.
    update_module(enquiry_error(addr3, ZelkError::InvalidReply), modules, clock.clock());
    // One reading went to the first error and four to the extended reply, so this error is stamped
    // five seconds after noon.
    silent.device_type = ReadError{ZelkError::InvalidReply, t0 + 5s};
    EXPECT_EQ(modules.at(addr3), silent);

    // A type without a designation never waits for one.
    update_module(identity(addr3, DeviceType::P49, {2, 1}), modules, clock.clock());
    EXPECT_TRUE(modules.at(addr3).variant.is_not_applicable());
    EXPECT_TRUE(modules.at(addr3).option.is_not_applicable());
    EXPECT_TRUE(modules.at(addr3).plc_ver.is_not_applicable());
    EXPECT_TRUE(modules.at(addr3).serial_nr.is_not_applicable());
}

TEST(UpdateModule, DesignationFillsTheIdentityRecordAndSurvivesTheSameEnquiry) {
    SteppingClock clock;
    ModuleMap modules;
    const Time t0{noon};

    update_module(identity(addr3, DeviceType::GZ5, {3, 86}), modules, clock.clock());
    EXPECT_EQ(modules.at(addr3).to_json().dump(),
              R"({"deviceType":{"value":"GZ5","time":"2024-05-01T12:00:00Z"},)"
              R"("fwVer":{"value":"3.86.0","time":"2024-05-01T12:00:01Z"},"variant":"none","option":"none",)"
              R"("plcVer":"none","serialNr":"notApplicable"})");

    // The text splits into type GZ5, variant 1 and option 015, read as the number 15. It has no V
    // part, so the PLC version moves from not read to not applicable.
    update_module(plc_string(addr3, "GZ5-1_015"), modules, clock.clock());
    EXPECT_EQ(modules.at(addr3).variant, (Reading<std::uint8_t>{1, t0 + 3s}));
    EXPECT_EQ(modules.at(addr3).option, (Reading<std::uint16_t>{15, t0 + 4s}));
    EXPECT_TRUE(modules.at(addr3).plc_ver.is_not_applicable());

    // Same type and version: only the two enquired values are renewed.
    update_module(identity(addr3, DeviceType::GZ5, {3, 86}), modules, clock.clock());
    EXPECT_EQ(modules.at(addr3).device_type, (Reading<DeviceType>{DeviceType::GZ5, t0 + 5s}));
    EXPECT_EQ(modules.at(addr3).fw_ver, (Reading<FirmwareVersion>{{3, 86}, t0 + 6s}));
    // Still the time from the PLC string, which proves the repeated enquiry left the designation
    // alone.
    EXPECT_EQ(modules.at(addr3).variant, (Reading<std::uint8_t>{1, t0 + 3s}));

    // A new firmware version is a changed module: the designation is read again.
    update_module(identity(addr3, DeviceType::GZ5, {3, 87}), modules, clock.clock());
    EXPECT_TRUE(modules.at(addr3).variant.is_not_read());
    EXPECT_TRUE(modules.at(addr3).option.is_not_read());
    EXPECT_TRUE(modules.at(addr3).plc_ver.is_not_read());
}

TEST(UpdateModule, DesignationOfAnotherTypeIsNotUndoneByTheNextEnquiry) {
    SteppingClock clock;
    ModuleMap modules;
    update_module(identity(addr3, DeviceType::GZ5, {3, 86}), modules, clock.clock());
    update_module(plc_string(addr3, "GZ4-2_020 V3.10"), modules, clock.clock());
    // A copy, not a reference, because the next update changes the record in the map and the old
    // values are compared with it.
    const ModuleInfo designated = modules.at(addr3);
    EXPECT_EQ(designated.device_type.reading()->value, DeviceType::GZ4);
    EXPECT_EQ(designated.plc_ver.reading()->value, (FirmwareVersion{3, 10}));

    // The module still calls itself GZ5: nothing about it changed.
    update_module(identity(addr3, DeviceType::GZ5, {3, 86}), modules, clock.clock());
    const ModuleInfo& again = modules.at(addr3);
    // The repeated answer must be compared with what the module last said of itself, GZ5, and not
    // with the GZ4 on display. Otherwise each enquiry would look like a changed module and wipe
    // the designation. The displayed type keeps its value and only its time is renewed.
    EXPECT_EQ(again.device_type.reading()->value, DeviceType::GZ4);
    EXPECT_GT(again.device_type.reading()->time, designated.device_type.reading()->time);
    EXPECT_EQ(again.variant, designated.variant);
    EXPECT_EQ(again.option, designated.option);
    EXPECT_EQ(again.plc_ver, designated.plc_ver);

    // A module that now answers GZ4 itself is another module.
    update_module(identity(addr3, DeviceType::GZ4, {3, 86}), modules, clock.clock());
    // GZ4 equals the displayed type but differs from the module's previous own answer, so the
    // designation is reset.
    EXPECT_TRUE(modules.at(addr3).variant.is_not_read());
}

TEST(UpdateModule, PlcStringOutcomes) {
    struct Case {
        const char* name;
        std::expected<std::string, ZelkError> text;
        // The JSON columns mainly stand for a kind: a string is a state without a value, an object
        // is a reading or an error with its time. A bus error therefore expects an object for the
        // variant.
        json variant;
        json plc_ver;
    } cases[] = {
        {"empty", std::string{}, "notApplicable", "none"},
        {"not a designation", std::string{"hello"}, "notApplicable", "none"},
        {"bus error", std::unexpected(ZelkError::Silent), json::object(), "none"},
        {"with version", std::string{"GZ5-2_020 V3.86"}, json::object(), json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleMap modules;
        SteppingClock clock;
        update_module(identity(addr3, DeviceType::GZ5, {3, 86}), modules, clock.clock());
        update_module({addr3, ModuleReading::PlcString{c.text}}, modules, clock.clock());
        const auto record = modules.at(addr3).to_json();
        EXPECT_EQ(record["variant"].type(), c.variant.type());
        if (c.variant.is_string()) {
            EXPECT_EQ(record["variant"], c.variant);
        }
        // The option has no column of its own because it shares the variant's kind in every case.
        EXPECT_EQ(record["option"].type(), c.variant.type());
        EXPECT_EQ(record["plcVer"].type(), c.plc_ver.type());
        // Neither a failed nor an unusable PLC string disturbs the type learnt from the enquiry.
        EXPECT_EQ(record["deviceType"]["value"], "GZ5");
    }

    // A designation for an address never enquired is dropped.
    ModuleMap modules;
    // No clock is passed, as nothing is stored whose time could be checked.
    update_module(plc_string(addr3, "GZ5-1_015"), modules);
    EXPECT_TRUE(modules.empty());
}

}  // namespace
