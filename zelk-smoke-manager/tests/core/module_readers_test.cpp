/*
 * Runs the module readers against a simulated bus and checks both what they return and how much
 * traffic they cause. A test places modules with chosen memory contents on the bus, runs a reader
 * task to completion, then inspects the result, the frame count or the module's memory. The
 * presumed device type decides which reads are made, so unsupported fields must cost no frame.
 * Searching builds on these parts: an address list is made, then each address is probed, repaired
 * where needed and read.
 */
#include "zelk/module_readers.hpp"

#include <gtest/gtest.h>

#include "support/client_fixture.hpp"
#include "zelk/constants.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {
namespace {

using zelk_client::KnownDeviceType;
using zelk_client::testing::ModelModule;
using zelk_client::testing::runTask;
using zelk_loop_messages::SearchRequest;
using zelk_loop_messages::SearchResultFoundResponse;
using zelk_loop_messages::SearchResultNotFoundResponse;

// Both ends are inclusive, and the group comes before the station.
SearchRequest range(int start_group, int start_station, int end_group, int end_station, bool all_groups = false) {
  SearchRequest request;
  request.startGroup = start_group;
  request.startStation = start_station;
  request.endGroup = end_group;
  request.endStation = end_station;
  request.allGroups = all_groups;
  return request;
}

// Without allGroups, the whole bus means groups 0, 61, 62 and 63 with 63 stations each: 4 * 63 =
// 252. With it, 64 * 63 = 4032. From 61:10 to 62:5 there are 54 stations left in group 61 and 5 in
// group 62, giving 59.
TEST(SearchAddresses, WalkOrder) {
  struct Case {
    const char* what;
    SearchRequest request;
    std::size_t count;
    GroupStation first;
    GroupStation last;
  } cases[] = {
      {"whole bus", range(0, 1, 63, 63), 252, {0, 1}, {63, 63}},
      {"all groups", range(0, 1, 63, 63, true), 4032,
       {0, 1}, {63, 63}},
      {"61:10 to 62:5", range(61, 10, 62, 5), 59, {61, 10}, {62, 5}},
      {"0:5 to 0:10", range(0, 5, 0, 10), 6, {0, 5}, {0, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto addresses = searchAddresses(c.request);
    // Stops here on a wrong count, because front() and back() must not be called on an empty list.
    ASSERT_EQ(addresses.size(), c.count);
    EXPECT_EQ(addresses.front(), c.first);
    EXPECT_EQ(addresses.back(), c.last);
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
  }
  // Relies on the whole-bus row staying first in the table. Index 62 is the last station of group
  // 0, and index 63 jumps straight to group 61.
  auto whole = searchAddresses(cases[0].request);
  EXPECT_EQ(whole[62], (GroupStation{0, 63}));
  EXPECT_EQ(whole[63], (GroupStation{61, 1}));
  // Groups 5 and 6 are walked although allGroups is off, so the jump over the middle groups does
  // not apply to a range that starts and ends among them.
  auto from_five = searchAddresses(range(5, 60, 6, 1));
  EXPECT_EQ(from_five, (std::vector<GroupStation>{{5, 60}, {5, 61}, {5, 62}, {5, 63}, {6, 1}}));
}

class ModuleReaders : public zelk_client::testing::ClientFixture {
 protected:
  void SetUp() override {
    zelk = open();
    ASSERT_TRUE(zelk);
  }
  // Stores up to 32 bytes in 16 consecutive parameters, two characters each with the first in the
  // high byte, and fills the rest with zeros. "Room 12" starts with 0x526F for "Ro" and its fourth
  // word is 0x3200 for the final "2". Longer text is cut.
  static void setText(ModelModule& module, int first, const QByteArray& text) {
    for (int i = 0; i < 16; ++i) {
      // The cast to an unsigned byte keeps a negative char from spreading sign bits over the other
      // half of the word.
      const auto high = static_cast<std::uint8_t>(2 * i < text.size() ? text[2 * i] : 0);
      const auto low = static_cast<std::uint8_t>(2 * i + 1 < text.size() ? text[2 * i + 1] : 0);
      module.eeprom[first + i] = static_cast<std::uint16_t>(high << 8 | low);
    }
  }
  // Takes the station before the group, like ModuleIdentifier, and gives the type a fixed version
  // so that only the type varies between calls.
  static ModuleIdentifier presumed(int station, int group, KnownDeviceType type) {
    return ModuleIdentifier(station, group, std::nullopt, zelk_client::PresumedDevice{type, Version{3, 90, 0}});
  }
  // Tests compare this count before and after a call to show how many frames the call caused.
  std::size_t frames() { return api.bus().frames().size(); }
};

// Types with reversed identify get the 15 primary bits plus the identifying bit, as do unknown and
// absent types; GZ5 gets the 15 alone. The value 0x1000 in parameter 31 is bit 12, so
// isIdentifying must be true.
TEST_F(ModuleReaders, StatusBitsByType) {
  api.bus().addModule(ModelModule{.group = 1, .station = 5, .ram = {{32, 0x0003}, {31, 0x1000}}});
  struct Case {
    const char* what;
    OptionalDeviceType type;
    std::size_t bits;
  } cases[] = {
      {"GZ5", KnownDeviceType::gz5, 15},
      {"GZ6", KnownDeviceType::gz6, 16},
      {"unknown type", ZelkDeviceType::fromArticleID("QQ7"), 16},
      {"no type", std::nullopt, 16},
      {"W26", KnownDeviceType::w26, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleIdentifier module(5, 1);
    // An absent type leaves the identifier without a presumed device, which the reader must
    // accept.
    if (c.type) module.presumedDevice = zelk_client::PresumedDevice{*c.type, Version{3, 90, 0}};
    const auto before = frames();
    auto bits = runTask(_readStatusBits(*zelk, module));
    ASSERT_TRUE(bits);
    EXPECT_EQ(bits->size(), c.bits);
    // A type without status bits yields an empty but successful result, and the bus must not be
    // touched to find that out.
    if (c.bits == 0) {
      EXPECT_EQ(frames(), before);
    }
    if (c.bits > 0) {
      EXPECT_EQ(std::get<bool>(bits->at(PrimaryStatusBit::standBy)), (0x0003 & (1 << locationOf(PrimaryStatusBit::standBy).bit)) != 0);
    }
    if (c.bits == 16) {
      EXPECT_EQ(std::get<bool>(bits->at(ExtendedStatusBit::isIdentifying)), true);
    }
  }
}

// One module is read under several presumed types, which shows that the reader goes by the
// presumed type and not by the module's own type text.
TEST_F(ModuleReaders, ParameterFieldsByType) {
  ModelModule module{.group = 1, .station = 5, .typeText = "W26 V1.0"};
  setText(module, 272, "Room 12");
  setText(module, 288, "Central");
  module.eeprom[3] = 0x1E00;
  api.bus().addModule(module);

  // The result has three layers: the task may fail, the field may be unsupported and so empty, and
  // the value may be a text or a communication error. Hence both checks before the double
  // dereference.
  auto module_id = runTask(_readParameterField(presumed(5, 1, KnownDeviceType::w26), ParameterField::moduleId, *zelk));
  ASSERT_TRUE(module_id && *module_id);
  EXPECT_EQ(std::get<QString>(**module_id), "Room 12");
  const auto before = frames();
  auto plc = runTask(_readParameterField(presumed(5, 1, KnownDeviceType::w26), ParameterField::plc, *zelk));
  ASSERT_TRUE(plc);
  EXPECT_FALSE(*plc);
  EXPECT_EQ(frames(), before);

  // The same stored text is withheld for a GZ4, which lacks this field, and returned for a GZ5.
  auto central = runTask(_readParameterField(presumed(5, 1, KnownDeviceType::gz4), ParameterField::centralId, *zelk));
  EXPECT_FALSE(central.value());
  auto gz5_central = runTask(_readParameterField(presumed(5, 1, KnownDeviceType::gz5), ParameterField::centralId, *zelk));
  EXPECT_EQ(std::get<QString>(gz5_central.value().value()), "Central");

  auto watchdog = runTask(_readParameterField(presumed(5, 1, KnownDeviceType::gz5), ParameterField::watchdog, *zelk));
  ASSERT_TRUE(watchdog && *watchdog);
  // Bits 15 to 8 of 0x1E00: 30, in the type's unit.
  EXPECT_EQ(**watchdog, watchdogValueToSeconds(std::int64_t{30}, KnownDeviceType::gz5));

  // No module answers at station 9. The silence arrives as the field's value, so the task itself
  // still succeeds.
  auto silent = runTask(_readParameterField(presumed(9, 1, KnownDeviceType::gz5), ParameterField::moduleId, *zelk));
  EXPECT_EQ(std::get<ZelkCommunicationError>(silent.value().value()), ZelkCommunicationError::silent);
}

// The repair clears the low byte of parameter 0 and sets bit 11 of parameter 2. Neighbouring bits
// must survive: 0x1203 becomes 0x1200 and 0x0001 becomes 0x0801.
TEST_F(ModuleReaders, GroupBitRepair) {
  api.bus().addModule(ModelModule{.group = 0, .station = 5, .eeprom = {{0, 0x1203}, {2, 0x0001}}});
  auto repaired = runTask(_ensureGroupBitSet(presumed(5, 0, KnownDeviceType::gz4), *zelk));
  ASSERT_TRUE(repaired && *repaired);
  EXPECT_TRUE(**repaired);
  auto module = api.bus().module(0, 5);
  EXPECT_EQ(module->eeprom.at(0), 0x1200);
  EXPECT_EQ(module->eeprom.at(2), 0x0801);

  // Already set: one read, nothing written.
  const auto before = frames();
  EXPECT_TRUE(runTask(_ensureGroupBitSet(presumed(5, 0, KnownDeviceType::gz4), *zelk)).value().value());
  EXPECT_EQ(frames(), before + 1);

  // A write whose echo does not come back must be reported as a failure, not as a finished repair.
  api.bus().setFaults({.noWriteEcho = true});
  api.bus().addModule(ModelModule{.group = 0, .station = 6, .eeprom = {{0, 0x0003}}});
  auto unechoed = runTask(_ensureGroupBitSet(presumed(6, 0, KnownDeviceType::gz4), *zelk));
  EXPECT_EQ(zelk_client::testing::failure(unechoed), ZelkCommunicationError::invalidValue);
}

// Covers the outcomes of probing one address: found, found after a repair, not found and double
// addressed. Each of them is a successful task result, so callers tell them apart by the response
// type.
TEST_F(ModuleReaders, SearchProbeOutcomes) {
  ModelModule gz5{.group = 0, .station = 5};
  // The fields are read by position: "1" and "015" become the last and middle members of the
  // device {gz5, 15, 1}, "3.90" becomes version 3.90.0, "1.2" becomes PLC version 1.2.0, and
  // "123456" is the serial number.
  gz5.extendedFields = QList<QByteArray>{"GZ5", "1", "015", "3.90", "1.2", "123456"};
  setText(gz5, 256, "GZ5-1_015_V12");
  setText(gz5, 272, "Stair A");
  api.bus().addModule(gz5);
  ModelModule gz4{.group = 0, .station = 6, .typeText = "GZ4 V1.2.3:000", .eeprom = {{0, 0x0004}}};
  setText(gz4, 256, "GZ4_004_V123");
  api.bus().addModule(gz4);
  api.bus().addModule(ModelModule{.group = 0, .station = 7, .typeText = "GV9 V1.0:000"});

  SearchRequest request;
  request.fields = {ParameterField::moduleId, ParameterField::serialNumber, ParameterField::fwVersion};
  request.readStatusBits = true;
  auto found = runTask(probeSearchAddress(*zelk, {0, 5}, request));
  ASSERT_TRUE(found);
  const auto& result = std::get<FoundSearchResult>(std::get<SearchResultFoundResponse>(*found).result);
  // The probe takes group then station, {0, 5}, while the identifier is built as station then
  // group.
  EXPECT_EQ(result.identifier, ModuleIdentifier(5, 0));
  EXPECT_EQ(result.identifier.presumedDevice->version, (Version{3, 90, 0}));
  EXPECT_EQ(std::get<QString>(result.paramFieldValues.at(ParameterField::fwVersion)), "3.90.0");
  EXPECT_EQ(std::get<QString>(result.paramFieldValues.at(ParameterField::serialNumber)), "123456");
  EXPECT_EQ(std::get<QString>(result.paramFieldValues.at(ParameterField::moduleId)), "Stair A");
  // A GZ5 yields the 15 primary bits without the identifying bit.
  EXPECT_EQ(result.statusBitValues.size(), 15u);
  EXPECT_EQ(result.device, (ModuleDevice{KnownDeviceType::gz5, 15, 1}));
  EXPECT_EQ(result.plcVersion, (Version{1, 2, 0}));

  // A GZ4 reporting its group bit clear is repaired before its fields.
  auto repaired = runTask(probeSearchAddress(*zelk, {0, 6}, SearchRequest{}));
  ASSERT_TRUE(repaired);
  EXPECT_TRUE(std::holds_alternative<SearchResultFoundResponse>(*repaired));
  EXPECT_EQ(api.bus().module(0, 6)->eeprom.at(2) & 0x0800, 0x0800);
  EXPECT_EQ(api.bus().module(0, 6)->eeprom.at(0), 0x0000);
  // A GV9 has no group bit: left alone.
  const auto before = frames();
  runTask(probeSearchAddress(*zelk, {0, 7}, SearchRequest{}));
  // Parameter 2 was never given to this module, so its continued absence shows that nothing was
  // written there.
  EXPECT_FALSE(api.bus().module(0, 7)->eeprom.contains(2));
  EXPECT_LE(frames() - before, 2u);

  auto missing = runTask(probeSearchAddress(*zelk, {0, 8}, request));
  ASSERT_TRUE(missing);
  // The response names the probed address, so a silent station can still be matched to its place
  // in the search.
  EXPECT_EQ(std::get<SearchResultNotFoundResponse>(*missing).module, ModuleIdentifier(8, 0));

  api.bus().setFaults({.doubleAddressing = true});
  const auto before_double = frames();
  auto doubled = runTask(probeSearchAddress(*zelk, {0, 5}, request));
  ASSERT_TRUE(doubled);
  const auto& double_result = std::get<SearchResultFoundResponse>(*doubled).result;
  EXPECT_TRUE(std::holds_alternative<DoubleAddressedSearchResult>(double_result));
  // One frame is enough to detect the clash, and no fields or status bits are read afterwards even
  // though the request asks for them, since several modules would answer at once.
  EXPECT_EQ(frames(), before_double + 1);
}

}  // namespace
}  // namespace smoke_manager
