/*
 * Runs the address change and the module enquiry behind it against a modelled bus, then checks the
 * answer, the writes on the wire and where the module ended up. The fixture opens the connection
 * before each test, and the tests put model modules on the bus, ask for a change and decode the
 * recorded frames. Changes without a pause run to their end in one call. Tests with a pause start
 * the task, wait until it asks the fake timers for that pause, and advance them by hand.
 */
#include "zelk/address_change.hpp"
#include "zelk/module_probe.hpp"

#include <gtest/gtest.h>

#include "support/client_fixture.hpp"

namespace smoke_manager {
namespace {

using zelk_client::KnownDeviceType;
using zelk_client::testing::ModelModule;
using zelk_client::testing::runTask;
using zelk_client::testing::Started;
using zelk_loop_messages::ModifyAddressRequest;
using zelk_loop_messages::ModifyAddressResponse;

class AddressChange : public zelk_client::testing::ClientFixture {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may dereference zelk
  // without checking it again.
  void SetUp() override {
    zelk = open();
    ASSERT_TRUE(zelk);
  }

  // A module at g:s whose address fields say so.
  ModelModule at(int group, int station, const char* type_text = "GV9 V1.0") {
    ModelModule module{.group = group, .station = station, .typeText = type_text, .takesAddressWrites = true};
    // The group sits in the low byte of word 0 and the station in the high byte of word 1: at(61,
    // 5) gives 0x003D and 0x0500. addressWrites() decodes the same layout.
    module.eeprom[0] = static_cast<std::uint16_t>(group);
    module.eeprom[1] = static_cast<std::uint16_t>(station << 8);
    // GroupBitIsSetFirst clears this bit and expects it back after a change; other modules start
    // with it set.
    module.eeprom[2] = 0x0800;
    return module;
  }
  // Takes the station before the group, the reverse of at(): typed(5, 0, ...) names the module
  // made by at(0, 5).
  static ModuleIdentifier typed(int station, int group, KnownDeviceType type) {
    return ModuleIdentifier(station, group, std::nullopt, zelk_client::PresumedDevice{type, Version{1, 0, 0}});
  }
  ModifyAddressResponse modify(ModuleIdentifier module, std::optional<int> group, std::optional<int> station) {
    ModifyAddressRequest request{module, SearchResultId(7), station, group};
    return *runTask(_handleModifyAddress(request, *zelk, timers));
  }
  // The address-field writes the bus received, as "G61" or "S9".
  std::vector<QString> addressWrites() {
    std::vector<QString> writes;
    for (const auto& frame : api.bus().frames()) {
      // Payload after C0, group byte (when present) and station.
      std::size_t at = frame[1] >= 0x40 ? 3 : 2;
      // The last two bytes of a frame are not payload and are cut off.
      QByteArray payload(reinterpret_cast<const char*>(frame.data()) + at, static_cast<qsizetype>(frame.size() - at - 2));
      // "80003D" gives 0x003D, whose low byte is 61, so "G61"; on the next line "810900" gives
      // 0x0900, whose high byte is 9, so "S9". Payloads of another length or start are skipped.
      if (payload.size() == 6 && payload.startsWith("80")) writes.push_back("G" + QString::number(payload.mid(2).toInt(nullptr, 16) & 0xFF));
      if (payload.size() == 6 && payload.startsWith("81")) writes.push_back("S" + QString::number(payload.mid(2).toInt(nullptr, 16) >> 8));
    }
    return writes;
  }
};

TEST_F(AddressChange, ModuleExistsByEnquiry) {
  api.bus().addModule(at(0, 5));
  EXPECT_EQ(runTask(_moduleExists(ModuleIdentifier(5, 0), *zelk)).value(), true);
  EXPECT_EQ(runTask(_moduleExists(ModuleIdentifier(6, 0), *zelk)).value(), false);
  // Nothing was added at 0:6, but with this fault the enquiry counts the address as taken.
  api.bus().setFaults({.doubleAddressing = true});
  EXPECT_EQ(runTask(_moduleExists(ModuleIdentifier(6, 0), *zelk)).value(), true);
  // A reply that came back garbled is still a module there.
  api.bus().setFaults({.badChecksum = true});
  EXPECT_EQ(runTask(_moduleExists(ModuleIdentifier(5, 0), *zelk)).value(), true);
  // A shorted bus is the bus's own answer, given at once.
  api.bus().setFaults({.busShort = true});
  std::size_t framesBefore = api.bus().frames().size();
  EXPECT_EQ(runTask(_moduleExists(ModuleIdentifier(6, 0), *zelk)).value(),
            std::unexpected(ZelkCommunicationError::busShorted));
  EXPECT_EQ(api.bus().frames().size() - framesBefore, 1u);
  // Not an answer of the bus: asked again after each pause, and the last
  // failure is the answer.
  api.bus().setFaults({});
  // Scripted once for each attempt, so no attempt gets through to the module at 0:5.
  api.script(zelk_client::testing::FakeRoute::message,
             {.status = 502, .body = zelk_client::testing::problemBody("/errors/network-error")}, moduleAskAttempts);
  const std::size_t requestsBefore = api.requests(zelk_client::testing::FakeRoute::message).size();
  Started<zelk_client::ZelkResult<bool>> unreached(_moduleExists(ModuleIdentifier(5, 0), *zelk));
  // The second pause is twice the first. Time moves only once the task is waiting for that very
  // pause.
  for (auto pause : {moduleAskAgainPause, 2 * moduleAskAgainPause}) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return timers.waitsFor(pause); }, 5000));
    timers.advance(pause);
  }
  ASSERT_TRUE(unreached.waitDone());
  EXPECT_EQ(unreached.value(), std::unexpected(ZelkCommunicationError::networkError));
  EXPECT_EQ(api.requests(zelk_client::testing::FakeRoute::message).size() - requestsBefore,
            static_cast<std::size_t>(moduleAskAttempts));
}

// Group and station are written separately, so changing both leaves the module for a moment at a
// mixed address, which must be free. From 0:5 to 61:9 that is 61:5 when the group goes first, or
// 0:9 when the station does.
TEST_F(AddressChange, WritesOnlyWhatChangesInAFreeOrder) {
  struct Case {
    const char* what;
    std::optional<int> group;
    std::optional<int> station;
    // With 61:5 and 0:9 both taken, a third group must be free at both stations. 60:5 rules out
    // group 60 and 59:9 rules out 59, so the way is 58:5, 58:9, 61:9.
    std::vector<ModelModule> others;
    std::vector<QString> writes;
    GroupStation result;
  } cases[] = {
      {"station only", std::nullopt, 9, {}, {"S9"}, {0, 9}},
      {"group only", 61, std::nullopt, {}, {"G61"}, {61, 5}},
      {"both, group first", 61, 9, {}, {"G61", "S9"}, {61, 9}},
      {"both, station first", 61, 9, {at(61, 5)}, {"S9", "G61"}, {61, 9}},
      {"both, through a detour group", 61, 9, {at(61, 5), at(0, 9), at(60, 5), at(59, 9)}, {"G58", "S9", "G61"}, {61, 9}},
      {"nothing", 0, 5, {}, {}, {0, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // addressWrites() reads every recorded frame, so each case needs a fresh bus.
    api.bus().reset();
    api.bus().addModule(at(0, 5));
    for (const auto& other : c.others) api.bus().addModule(other);
    auto response = modify(typed(5, 0, KnownDeviceType::gv9), c.group, c.station);
    EXPECT_EQ(response.error, std::nullopt);
    // The result pair holds the group first, the identifier takes the station first: {61, 9}
    // becomes ModuleIdentifier(9, 61).
    EXPECT_EQ(response.newModule, ModuleIdentifier(c.result.second, c.result.first));
    EXPECT_EQ(response.searchResultId, SearchResultId(7));
    EXPECT_EQ(addressWrites(), c.writes);
    EXPECT_TRUE(api.bus().module(c.result.first, c.result.second));
  }
}

TEST_F(AddressChange, NoFreeDetourWritesNothing) {
  api.bus().addModule(at(0, 5));
  // Each enquiry now finds its address taken, so neither direct order nor a detour group is free.
  // The change must give up before its first write and report the old address.
  api.bus().setFaults({.doubleAddressing = true});
  auto response = modify(typed(5, 0, KnownDeviceType::gv9), 61, 9);
  EXPECT_EQ(response.error, ZelkCommunicationError::invalidValue);
  EXPECT_EQ(response.newModule, ModuleIdentifier(5, 0));
  EXPECT_TRUE(addressWrites().empty());
}

TEST_F(AddressChange, GroupBitIsSetFirst) {
  auto module = at(0, 5, "GZ4 V1.0");
  module.eeprom[2] = 0;
  api.bus().addModule(module);
  auto response = modify(typed(5, 0, KnownDeviceType::gz4), std::nullopt, 9);
  EXPECT_EQ(response.error, std::nullopt);
  EXPECT_EQ(api.bus().module(0, 9)->eeprom.at(2) & 0x0800, 0x0800);
}

TEST_F(AddressChange, RestartTypesAreAskedAgainAfterTheRestart) {
  for (bool answers_after : {true, false}) {
    SCOPED_TRACE(answers_after);
    api.bus().reset();
    auto module = at(0, 5, "GV8 V1.0");
    module.silentAfterRestart = !answers_after;
    api.bus().addModule(module);
    Started<ModifyAddressResponse> change(
        _handleModifyAddress(ModifyAddressRequest{typed(5, 0, KnownDeviceType::gv8), SearchResultId(7), 9, std::nullopt},
                             *zelk, timers));
    // Every call has its 5 s limit; the pause is the one of 500 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return timers.requested().back() == std::chrono::milliseconds{500}; }, 5000));
    // The new address is already stored and the module restarted, yet the change stays open until
    // the module has been asked again after the pause.
    EXPECT_TRUE(api.bus().module(0, 9)->restarted);
    EXPECT_FALSE(change.done());
    timers.advance(std::chrono::milliseconds{500});
    ASSERT_TRUE(change.waitDone());
    if (answers_after) {
      EXPECT_EQ(change.value().error, std::nullopt);
      EXPECT_EQ(change.value().newModule, ModuleIdentifier(9, 0));
    } else {
      EXPECT_EQ(change.value().error, ZelkCommunicationError::silent);
      // The model has moved to 0:9, but no answer confirmed it, so the response keeps the old
      // address.
      EXPECT_EQ(change.value().newModule, ModuleIdentifier(5, 0));
    }
  }
}

}  // namespace
}  // namespace smoke_manager
