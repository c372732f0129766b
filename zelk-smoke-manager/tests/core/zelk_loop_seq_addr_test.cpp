// Sequential addressing served by the loop worker: the cycle's end, giving
// way and picking up updates of the next address between cycles.
#include "support/loop_studio_fixture.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using zelk_client::testing::ModelModule;

class LoopSeqAddr : public LoopStudioFixture {
 protected:
  // A module waiting to take the next offered address.
  void addTaker() {
    api_.bus().addModule(ModelModule{.group = 50, .station = ++parking_, .typeText = "W26 V1.0",
                                     .takesSeqAddr = ModelModule::SeqAddr::firstFrame});
  }
  std::vector<GroupStation> addressed() const {
    std::vector<GroupStation> found;
    for (const auto& r : responsesOf<ModuleAddressedResponse>()) found.emplace_back(r.info.group, r.info.station);
    return found;
  }
  int parking_ = 0;
};

TEST_F(LoopSeqAddr, ARunEndsAfterTheLastAddressOrWhenARequestServedFirstArrives) {
  ASSERT_TRUE(startStandard(serialBus));

  // 63:59 is the last address a run gives.
  addTaker();
  addTaker();
  send(SeqAddrRequest{{63, 58}});
  ASSERT_TRUE(pumpUntil([&] { return !responsesOf<SeqAddrFinishedResponse>().empty(); }));
  EXPECT_EQ(addressed(), (std::vector<GroupStation>{{63, 58}, {63, 59}}));
  EXPECT_EQ(responsesOf<SeqAddrFinishedResponse>().size(), 1u);

  // Nobody takes the offers until the stop arrives: the run ends, and the
  // stop itself reports once more. The run is not queued again.
  send(SeqAddrRequest{{0, 1}});
  QTest::qWait(20);
  for (int cycle = 0; cycle < 5; ++cycle) pumpUntil([] { return false; }, 20);
  send(StopSeqAddrRequest{});
  ASSERT_TRUE(pumpUntil([&] { return responsesOf<SeqAddrFinishedResponse>().size() >= 3; }));
  addTaker();
  for (int cycle = 0; cycle < 5; ++cycle) pumpUntil([] { return false; }, 20);
  EXPECT_EQ(responsesOf<SeqAddrFinishedResponse>().size(), 3u);
  EXPECT_EQ(addressed().size(), 2u);
  EXPECT_FALSE(api_.bus().module(0, 1));
}

TEST_F(LoopSeqAddr, UpdatesQueuedTogetherCountAsTheNewest) {
  ASSERT_TRUE(startStandard(serialBus));
  send(SeqAddrRequest{{0, 1}});
  QTest::qWait(30);
  // The run waits at its first zero pause while both updates arrive.
  send(UpdateSeqAddrRequest{{0, 20}});
  send(UpdateSeqAddrRequest{{0, 30}});
  QTest::qWait(30);
  addTaker();
  ASSERT_TRUE(pumpUntil([&] { return !addressed().empty(); }));
  EXPECT_EQ(addressed().front(), (GroupStation{0, 30}));
  EXPECT_TRUE(api_.bus().module(0, 30));
  EXPECT_FALSE(api_.bus().module(0, 20));
  send(StopSeqAddrRequest{});
  ASSERT_TRUE(pumpUntil([&] { return responsesOf<SeqAddrFinishedResponse>().size() == 2; }));
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
