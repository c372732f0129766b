// The loop worker's identification and function-test readings with the
// app's handlers.
#include <algorithm>

#include "support/loop_worker_fixture.hpp"
#include "zelk/zelk_loop_command_handlers.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using zelk_client::KnownDeviceType;
using zelk_client::testing::FakeRoute;
using zelk_client::testing::ModelModule;

const zelk_client::SerialConnectionConfig serialBus{QStringLiteral("COM5"), 4800};

// Names a module together with an assumed type and version. Identification goes by this type: the
// fake modules of the blink test differ only in RAM 31, yet they are expected to be handled by the
// type given here.
ModuleIdentifier presumed(int station, KnownDeviceType type) {
  return ModuleIdentifier(station, 0, std::nullopt, zelk_client::PresumedDevice{type, Version{3, 90, 0}});
}

class LoopModuleCommands : public LoopWorkerFixture {
 protected:
  void SetUp() override { handlers_ = ZelkLoopHandlers::standard(); }

  // Returns the result instead of asserting it, because a fatal assertion in a helper would leave
  // only the helper. Callers wrap it in ASSERT_TRUE to end the test.
  bool startSerial() {
    start(serialBus);
    return waitForHandshake();
  }

  // Counts the bus messages since the last clearing, which the tests use to tell how many blink
  // cycles have run.
  std::size_t frames() const { return api_.requests(FakeRoute::message).size(); }
};

// Each cycle sends the blink command and then pauses for a period. Only GZ6 is also asked whether
// it still blinks, which costs a second frame and lets the identification end by itself.
TEST_F(LoopModuleCommands, IdentificationBlinksEverySecondByTypeUntilItIsStopped) {
  struct Case {
    const char* name;
    KnownDeviceType type;
    std::uint16_t identifying;  // RAM 31: bit 12 while the module blinks
    std::uint16_t ram8;
    std::size_t framesPerCycle;
    // The cycles after which it ends by itself; 0: until it is stopped.
    std::size_t cycles;
    // The failed reading in the first cycle does not count as stopped. The second cycle reads bit
    // 12 as clear and ends it, hence two cycles.
    bool firstReadFails = false;
  } cases[] = {
      {"GZ4: 256 into RAM 8", KnownDeviceType::gz4, 0x0000, 256, 1, 0},
      {"P49: bit 8 of RAM 8", KnownDeviceType::p49, 0x0000, 0x0100, 1, 0},
      {"GZ6 still blinking", KnownDeviceType::gz6, 0x1000, 0x0100, 2, 0},
      {"GZ6 that has stopped", KnownDeviceType::gz6, 0x0000, 0x0100, 2, 1},
      {"GZ6 whose reading fails goes on", KnownDeviceType::gz6, 0x0000, 0x0100, 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    api_.bus().reset();
    // RAM 8 starts with bit 0 set, so that overwriting the cell and setting a bit in it give
    // different results.
    api_.bus().addModule(ModelModule{.group = 0, .station = 3, .ram = {{8, 0x0001}, {31, c.identifying}}});
    ASSERT_TRUE(startSerial());
    api_.clearRequests();
    if (c.firstReadFails) {
      // Scripted replies are used in order: the first frame, the blink command, is answered by the
      // model as usual, and the second, the reading of RAM 31, fails.
      api_.script(FakeRoute::message, {.fromModel = true});
      api_.script(FakeRoute::message, {404, zelk_client::testing::problemBody("/errors/silent")});
    }
    const SearchResultId id = SearchResultId::create();
    send(ZelkLoopRequest(IdentifyRequest{presumed(3, c.type), id}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames() == c.framesPerCycle; }, 2000));
    // GZ4 has the whole cell replaced and ends with 256. The others keep what was there: 0x0001
    // with bit 8 added is 0x0101.
    EXPECT_EQ(api_.bus().module(0, 3)->ram.at(8), c.type == KnownDeviceType::gz4 ? c.ram8 : (0x0001 | c.ram8));
    // One cycle more than the first for those that run until stopped.
    const std::size_t lastCycle = c.cycles == 0 ? 2 : c.cycles;
    // The worker must be in its pause before fake time moves: a loaded
    // machine may still be handling the cycle's last reply.
    const auto pausesTaken = [&] {
      return static_cast<std::size_t>(std::ranges::count(timers_->requested(), std::chrono::milliseconds{identifyPeriod}));
    };
    for (std::size_t cycle = 2; cycle <= lastCycle; ++cycle) {
      // Before cycle 2 one pause must have been requested, before cycle 3 two. Time moved any
      // earlier would not count towards the pause.
      ASSERT_TRUE(QTest::qWaitFor([&] { return pausesTaken() >= cycle - 1; }, 2000));
      // One millisecond short of the period nothing may be sent, and the last millisecond starts
      // the next cycle. Together the two steps pin down the length of the pause.
      advance(identifyPeriod - 1ms);
      EXPECT_EQ(frames(), (cycle - 1) * c.framesPerCycle);
      advance(1ms);
      ASSERT_TRUE(QTest::qWaitFor([&] { return frames() == cycle * c.framesPerCycle; }, 2000));
    }
    if (c.cycles == 0) {
      EXPECT_TRUE(responsesOf<StoppedIdentifyingResponse>().empty());
      send(ZelkLoopRequest(StopIdentifyingRequest{}));
      // The stop request takes effect when the running pause is over, so that pause has to be
      // passed before the response can come.
      ASSERT_TRUE(passPause(identifyPeriod));
    }
    ASSERT_TRUE(waitFor<StoppedIdentifyingResponse>());
    QTest::qWait(30);
    const auto stopped = responsesOf<StoppedIdentifyingResponse>();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].searchResultId, id);
    const auto sent = frames();
    // Two more periods without a new frame show that the blinking has ended and not merely been
    // reported as ended.
    advance(identifyPeriod * 2);
    EXPECT_EQ(frames(), sent);
    send(DisconnectionRequest{});
    ASSERT_TRUE(waitForEnd());
  }
}

// Only one identification runs at a time. The newer request ends the older at its next cycle, and
// each reports its stop under its own search result id.
TEST_F(LoopModuleCommands, ANewerIdentificationEndsTheRunningOne) {
  api_.bus().addModule(ModelModule{.group = 0, .station = 3});
  api_.bus().addModule(ModelModule{.group = 0, .station = 4});
  ASSERT_TRUE(startSerial());
  const SearchResultId first = SearchResultId::create();
  const SearchResultId second = SearchResultId::create();
  send(ZelkLoopRequest(IdentifyRequest{presumed(3, KnownDeviceType::gz5), first}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames() >= 1; }, 2000));
  send(ZelkLoopRequest(IdentifyRequest{presumed(4, KnownDeviceType::gz5), second}));
  ASSERT_TRUE(passPause(identifyPeriod));
  ASSERT_TRUE(waitFor<StoppedIdentifyingResponse>());
  // Station 4 had nothing in RAM 8, so 256 there shows that the second identification has really
  // begun.
  ASSERT_TRUE(QTest::qWaitFor([&] { return api_.bus().module(0, 4)->ram[8] == 256; }, 2000));
  const auto stopped = responsesOf<StoppedIdentifyingResponse>();
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].searchResultId, first);
  // The disconnection ends the second one at its next cycle.
  ASSERT_TRUE(disconnectAndEnd());
  ASSERT_EQ(responsesOf<StoppedIdentifyingResponse>().size(), 2u);
  EXPECT_EQ(responsesOf<StoppedIdentifyingResponse>()[1].searchResultId, second);
}

// The modules are read in the order of the request, with one update each, and the finished
// response comes after the last of them.
TEST_F(LoopModuleCommands, FunctionTestStatusReadsAllPrimaryBitsOfEveryModuleThenFinishes) {
  // The bit set in RAM 32, 0x0010, is the one expected to come back as the function-test bit.
  api_.bus().addModule(ModelModule{.group = 0, .station = 3, .ram = {{32, 0x0010}}});
  api_.bus().addModule(ModelModule{.group = 0, .station = 4, .typeText = "W26 V1.0:000"});
  ASSERT_TRUE(startSerial());
  const SearchResultId gz5 = SearchResultId::create();
  const SearchResultId w26 = SearchResultId::create();
  send(ZelkLoopRequest(FunctionTestStatusRequest{
      {{presumed(3, KnownDeviceType::gz5), gz5}, {presumed(4, KnownDeviceType::w26), w26}}}));
  ASSERT_TRUE(runUntil([&] { return !responsesOf<FunctionTestStatusFinishedResponse>().empty(); }));
  const auto updates = responsesOf<StatusBitUpdateResponse>();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].searchResultId, gz5);
  EXPECT_EQ(updates[0].bits.size(), 15u);
  EXPECT_EQ(std::get<bool>(updates[0].bits.at(PrimaryStatusBit::functionTest)), true);
  // No capability check: a module without a status word is read all the same.
  EXPECT_EQ(updates[1].searchResultId, w26);
  EXPECT_EQ(updates[1].bits.size(), 15u);
  EXPECT_TRUE(std::holds_alternative<FunctionTestStatusFinishedResponse>(responses().back()));
  ASSERT_TRUE(disconnectAndEnd());
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
