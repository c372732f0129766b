/*
 * Tests the commands sent to modules over the bus: identifying, function tests, detector resets
 * and watchdog times, and the walk over the addresses that the last two use. A test places
 * modelled modules on a simulated bus, runs a task to its end with runTask, and checks the
 * modules' memory, the frames sent or the responses that the sink collected. Frames, faults and
 * responses pile up within a test, so a test counts frames from a starting point and clears sent
 * and the faults between runs.
 */
#include "zelk/module_commands.hpp"

#include <gtest/gtest.h>

#include "support/client_fixture.hpp"

namespace smoke_manager {
namespace {

// A walk of the whole bus: some 260 exchanges with the API, each slow on a
// loaded machine.
constexpr auto bus_walk_limit = std::chrono::seconds{60};

using zelk_client::KnownDeviceType;
using zelk_client::testing::ModelModule;
using zelk_client::testing::runTask;
namespace messages = zelk_loop_messages;

// The 252 addresses are 4 groups of 63 stations, so index 63 is the first station of the second
// group, 61. For the watchdog, station 62 of group 0 is left out, which makes 251.
TEST(BusWideWalk, AddressesAndTheWatchdogGap) {
  auto walk = busWideWalk();
  ASSERT_EQ(walk.size(), 252u);
  EXPECT_EQ(walk.front(), (GroupStation{0, 1}));
  EXPECT_EQ(walk[63], (GroupStation{61, 1}));
  EXPECT_EQ(walk.back(), (GroupStation{63, 63}));
  auto watchdog = busWideWalk(true);
  EXPECT_EQ(watchdog.size(), 251u);
  EXPECT_EQ(std::count(watchdog.begin(), watchdog.end(), GroupStation{0, 62}), 0);
}

class ModuleCommands : public zelk_client::testing::ClientFixture {
 protected:
  void SetUp() override {
    zelk = open(zelk_client::NetworkConnectionConfig{QStringLiteral("127.0.0.5"), 1024});
    ASSERT_TRUE(zelk);
  }
  // Takes the station before the group, the reverse of GroupStation: typed(4, 0, type) is
  // GroupStation{0, 4}. The type is only presumed, so nothing is read from the bus to build it.
  static ModuleIdentifier typed(int station, int group, KnownDeviceType type) {
    return ModuleIdentifier(station, group, std::nullopt, zelk_client::PresumedDevice{type, Version{1, 0, 0}});
  }
  // The frames' payloads after the recipient, parity and checksum left off.
  std::vector<QByteArray> payloadsSince(std::size_t from, std::size_t recipient_bytes = 1) {
    std::vector<QByteArray> found;
    auto frames = api.bus().frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      const auto& f = frames[i];
      found.emplace_back(reinterpret_cast<const char*>(f.data()) + 1 + recipient_bytes,
                         static_cast<qsizetype>(f.size() - 3 - recipient_bytes));
    }
    return found;
  }
  std::vector<messages::ZelkLoopResponse> sent;
  // Keeps the responses in the order in which the handler reports them, which the tests rely on
  // when they index from either end.
  ResponseSink sink = [this](messages::ZelkLoopResponse response) { sent.push_back(std::move(response)); };
};

TEST_F(ModuleCommands, IdentifyByType) {
  api.bus().addModule(ModelModule{.group = 0, .station = 4, .typeText = "GZ4 V1.0"});
  api.bus().addModule(ModelModule{.group = 0, .station = 6, .typeText = "GZ6 V1.0", .ram = {{31, 0x1000}}});
  EXPECT_TRUE(runTask(identifyOnce(*zelk, typed(4, 0, KnownDeviceType::gz4))).value());
  EXPECT_EQ(api.bus().module(0, 4)->ram.at(8), 256);
  // True means that identifying goes on: bit 12 of RAM 31, 0x1000, is still set in this module.
  EXPECT_TRUE(runTask(identifyOnce(*zelk, typed(6, 0, KnownDeviceType::gz6))).value());
  // The first frame went to the GZ4 and is skipped.
  EXPECT_EQ(payloadsSince(1), (std::vector<QByteArray>{"S8C8", "5F"}));
  // The GZ6's own bit says when it is done.
  auto gz6 = *api.bus().module(0, 6);
  gz6.ram[31] = 0;
  // gz6 is a copy, so it has to be put back at its address before the cleared bit counts.
  api.bus().addModule(gz6);
  EXPECT_FALSE(runTask(identifyOnce(*zelk, typed(6, 0, KnownDeviceType::gz6))).value());
  // A failed read keeps it going.
  EXPECT_TRUE(runTask(identifyOnce(*zelk, typed(9, 0, KnownDeviceType::gz6))).value());

  const auto before = api.bus().frames().size();
  runTask(stopReversedIdentifying(*zelk, typed(6, 0, KnownDeviceType::gz6)));
  EXPECT_EQ(payloadsSince(before), (std::vector<QByteArray>{"RFC8"}));
}

// One frame asks for the module's state and a second starts the test, so a count of 1 shows that
// nothing was started. Station 5 reports a fire through 0x0002 in RAM 32, and station 9 has no
// module to answer. Only station 6 gets both frames, and its RAM 44 then holds the start bit.
TEST_F(ModuleCommands, FunctionTestStart) {
  api.bus().addModule(ModelModule{.group = 0, .station = 5, .ram = {{32, 0x0002}}});
  api.bus().addModule(ModelModule{.group = 0, .station = 6});
  struct Case {
    int station;
    std::optional<FunctionTestError> error;
    std::size_t frames;
  } cases[] = {
      {5, FunctionTestError::onFire, 1},
      {6, std::nullopt, 2},
      {9, FunctionTestError::failedToStart, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.station);
    const auto before = api.bus().frames().size();
    EXPECT_EQ(runTask(startFunctionTest(*zelk, typed(c.station, 0, KnownDeviceType::gz5))).value(), c.error);
    EXPECT_EQ(api.bus().frames().size() - before, c.frames);
  }
  EXPECT_EQ(api.bus().module(0, 6)->ram.at(44), 0x0010);
  auto status = runTask(readFunctionTestStatus(*zelk, typed(6, 0, KnownDeviceType::w26)));
  EXPECT_EQ(status.value().size(), 15u);
}

TEST_F(ModuleCommands, GlobalFunctionTestSendsFiveFilteredBroadcasts) {
  runTask(startGlobalFunctionTest(*zelk));
  auto frames = api.bus().frames();
  ASSERT_EQ(frames.size(), 5u);
  const char* recipients[] = {"\x00TGZ4", "\x40\x00TGZ4", "\x00TGZ5", "\x40\x00TGZ5", "\x40\x00TGZ6"};
  // The recipients contain NUL bytes, so strlen cannot measure them: 00 and TGZ4 make 5 bytes, 40
  // 00 and TGZ4 make 6. GZ4 and GZ5 are addressed in both forms, GZ6 only in the longer one.
  const int lengths[] = {5, 6, 5, 6, 6};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frames[i].data()) + 1, lengths[i]),
              QByteArray(recipients[i], lengths[i]));
    // The same command follows each recipient, so its offset moves with the recipient's length.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frames[i].data()) + 1 + lengths[i], 4), "S4EC");
  }
}

// A reset is due where RAM 32 has 0x2000 set and the type is a detector that the handler resets.
// Station 3 meets both conditions, station 4 lacks the bit, and the W26 in group 61 has the bit
// but not the type, so its RAM 44 is never written.
TEST_F(ModuleCommands, DetectorResets) {
  api.bus().addModule(ModelModule{.group = 0, .station = 3, .typeText = "GZ5 V3.90", .ram = {{32, 0x2000}}});
  api.bus().addModule(ModelModule{.group = 0, .station = 4, .typeText = "GZ5 V3.90"});
  api.bus().addModule(ModelModule{.group = 61, .station = 2, .typeText = "W26 V1.0", .ram = {{32, 0x2000}}});
  // In alarm, it answers its reset with the bit clear and stays in alarm.
  api.bus().addModule(
      ModelModule{.group = 0, .station = 5, .typeText = "GZ5 V3.90", .ram = {{32, 0x3001}}, .refusesWrites = true});
  // Its reply names no type and version: a detector in alarm may be there.
  api.bus().addModule(ModelModule{.group = 0, .station = 7, .typeText = "GZ5", .ram = {{32, 0x2000}}});
  // One module: a read, and a write only where smoke was detected.
  const auto before = api.bus().frames().size();
  runTask(resetSmokeDetector(*zelk, typed(4, 0, KnownDeviceType::gz5)));
  EXPECT_EQ(api.bus().frames().size(), before + 1);

  runTask(_handleResetDetectors(*zelk, sink), bus_walk_limit);
  // One progress response for each of the 252 addresses, and the final one.
  ASSERT_EQ(sent.size(), 253u);
  EXPECT_EQ(std::get<messages::ResetDetectorsProgressResponse>(sent.front()).progress, 0.0);
  // Progress is the share of addresses done before the current one. It starts at 0 and ends at
  // 251/252; the final response stands for the rest.
  EXPECT_DOUBLE_EQ(std::get<messages::ResetDetectorsProgressResponse>(sent[251]).progress, 251.0 / 252);
  const auto& finished = std::get<messages::FinishedResettingDetectorsResponse>(sent.back());
  EXPECT_EQ(api.bus().module(0, 3)->ram.at(44), 0x0004);
  EXPECT_FALSE(api.bus().module(61, 2)->ram.contains(44));
  // The entry exists but is 0: the reset was sent, and the module did not take the bit.
  EXPECT_EQ(api.bus().module(0, 5)->ram.at(44), 0x0000);
  EXPECT_EQ(finished.reset, (std::vector<GroupStation>{{0, 3}}));
  // Only modules that may still be in alarm are named here. Station 4 and the W26 are in neither
  // list, as they had nothing to reset.
  EXPECT_EQ(finished.notReset, (std::vector<messages::DetectorNotReset>{{{0, 5}, ZelkCommunicationError::invalidValue},
                                                                       {{0, 7}, ZelkCommunicationError::invalidReply}}));
  EXPECT_EQ(finished.endedAt, std::nullopt);
}

TEST_F(ModuleCommands, WatchdogExample) {
  api.bus().addModule(ModelModule{.group = 0, .station = 5, .typeText = "GZ5 V3.90", .eeprom = {{3, 0x0A07}}});
  api.bus().addModule(ModelModule{.group = 0, .station = 6, .typeText = "W26 V1.0", .eeprom = {{3, 0x0A07}}});
  api.bus().addModule(ModelModule{.group = 0, .station = 7, .typeText = "QQ1 V1.0", .eeprom = {{3, 0x0A07}}});
  api.bus().addModule(ModelModule{.group = 0, .station = 62, .typeText = "GZ5 V3.90"});
  api.bus().setCentralParam(true, 66, 0x1234);

  runTask(_handleSetWatchdog(messages::SetWatchdogRequest{30}, KnownDeviceType::nq8, *zelk, sink), bus_walk_limit);
  // A module keeps its watchdog in the high byte of EEPROM 3: 30 is 0x1E, so 0x0A07 becomes 0x1E07
  // and the low byte stays. The W26 and the QQ1 keep their old value.
  EXPECT_EQ(api.bus().module(0, 5)->eeprom.at(3), 0x1E07);
  EXPECT_EQ(api.bus().module(0, 6)->eeprom.at(3), 0x0A07);
  EXPECT_EQ(api.bus().module(0, 7)->eeprom.at(3), 0x0A07);
  // In the central unit the watchdog is the low byte instead: 0x1234 becomes 0x121E.
  EXPECT_EQ(api.bus().central().eeprom.at(66), 0x121E);
  for (const auto& frame : api.bus().frames()) EXPECT_FALSE(frame[1] == 62 && frame[2] == 0x05);

  ASSERT_GE(sent.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<messages::SetWatchdogFinishedResponse>(sent.back()));
  const auto& last_progress = std::get<messages::SetWatchdogProgressResponse>(sent[sent.size() - 2]);
  EXPECT_DOUBLE_EQ(last_progress.progress, 1.0);
  EXPECT_EQ(last_progress.watchdogsSet, 1);
  // Station 5 is met early in the walk, yet its result comes after the 251 responses of the walk.
  // Only the last progress and the finish follow it, hence 251 + 3 in all.
  const auto& set = std::get<messages::WatchdogSetResponse>(sent[sent.size() - 3]);
  EXPECT_EQ(set.module, (GroupStation{0, 5}));
  EXPECT_EQ(std::get<std::int64_t>(set.value), 30);
  EXPECT_EQ(sent.size(), 251u + 3);
}

TEST_F(ModuleCommands, WatchdogFailures) {
  api.bus().setFaults({.doubleAddressing = true});
  runTask(_handleSetWatchdog(messages::SetWatchdogRequest{30}, KnownDeviceType::nq8, *zelk, sink), bus_walk_limit);
  // The error at the first address ends the run at once, before any progress is reported.
  ASSERT_EQ(sent.size(), 1u);
  const auto& failed = std::get<messages::SetWatchdogFailedResponse>(sent[0]);
  EXPECT_EQ(failed.module, (GroupStation{0, 1}));
  EXPECT_EQ(failed.error, ZelkCommunicationError::doubleAddressing);

  // A write that is not echoed ends the request without an error.
  sent.clear();
  api.bus().setFaults({});
  // At the last address of the walk, so the run passes every other address before its only write
  // fails.
  api.bus().addModule(ModelModule{.group = 63, .station = 63, .typeText = "GZ4 V1.0"});
  api.bus().setFaults({.noWriteEcho = true});
  runTask(_handleSetWatchdog(messages::SetWatchdogRequest{30}, std::nullopt, *zelk, sink), bus_walk_limit);
  const auto& unechoed = std::get<messages::SetWatchdogFailedResponse>(sent.back());
  EXPECT_EQ(unechoed.module, (GroupStation{63, 63}));
  EXPECT_EQ(unechoed.error, std::nullopt);

  // The central unit's parameter cannot be read.
  sent.clear();
  api.bus().setFaults({});
  auto central = api.bus().central();
  central.unreadableEeprom = {66};
  api.bus().setCentral(central);
  // Takes the place of the GZ4 at this address. A W26 gets no watchdog, so no module is written
  // and the run gets as far as the central unit.
  api.bus().addModule(ModelModule{.group = 63, .station = 63, .typeText = "W26 V1.0"});
  runTask(_handleSetWatchdog(messages::SetWatchdogRequest{30}, KnownDeviceType::nq8, *zelk, sink), bus_walk_limit);
  const auto& central_failed = std::get<messages::SetWatchdogFailedResponse>(sent.back());
  // An empty module means that the central unit failed, not an address on the walk.
  EXPECT_EQ(central_failed.module, std::nullopt);
  EXPECT_EQ(central_failed.error, ZelkCommunicationError::silent);

  // The central unit answers the write but keeps its old watchdog: the run
  // fails, without an error kind, instead of finishing.
  sent.clear();
  // central is still the local copy from the step before, so the read fault must be lifted here
  // before the copy is put back.
  central.unreadableEeprom = {};
  central.ignoredEepromWrites = {66};
  central.eeprom[66] = 0x1234;
  api.bus().setCentral(central);
  runTask(_handleSetWatchdog(messages::SetWatchdogRequest{30}, KnownDeviceType::nq8, *zelk, sink), bus_walk_limit);
  EXPECT_EQ(api.bus().central().eeprom.at(66), 0x1234);
  ASSERT_FALSE(sent.empty());
  const auto* not_kept = std::get_if<messages::SetWatchdogFailedResponse>(&sent.back());
  ASSERT_NE(not_kept, nullptr);
  EXPECT_EQ(not_kept->module, std::nullopt);
  EXPECT_EQ(not_kept->error, std::nullopt);
  for (const auto& response : sent) EXPECT_FALSE(std::holds_alternative<messages::SetWatchdogFinishedResponse>(response));
}

}  // namespace
}  // namespace smoke_manager
