/*
 * Steps a SeqAddrRun against simulated modules that wait for an address. One step does one piece
 * of work: it offers the next address or checks a module addressed earlier, and reports through
 * the sink into a list that the tests read. Blinking leaves no response, so it is counted from the
 * frames seen on the bus. Time stands still until a test advances the fake clock, so pauses
 * between steps are exact.
 */
#include "zelk/seq_addr_run.hpp"

#include <gtest/gtest.h>

#include "support/client_fixture.hpp"
#include "support/fake_clock.hpp"

namespace smoke_manager {
namespace {

using zelk_client::testing::ModelModule;
using zelk_client::testing::runTask;
namespace messages = zelk_loop_messages;
using namespace std::chrono_literals;

class SeqAddrRunTest : public zelk_client::testing::ClientFixture {
 protected:
  void SetUp() override {
    zelk = open();
    ASSERT_TRUE(zelk);
  }
  // A module waiting to take the next offered address.
  void addTaker(const char* type_text, std::optional<QList<QByteArray>> extended = std::nullopt) {
    // Static, so the number runs on across tests and no two takers share a parking address in
    // group 50.
    static int parking = 1;
    api.bus().addModule(ModelModule{.group = 50, .station = parking++, .typeText = type_text, .extendedFields = extended,
                                    .takesSeqAddr = ModelModule::SeqAddr::firstFrame});
  }
  // A failed assertion here leaves this helper but not the test, which goes on with its next line.
  void step(SeqAddrRun& run) { ASSERT_TRUE(runTask(run.step(*zelk, sink))); }

  // Collects addresses in the order they were reported, including those whose device field holds
  // an error.
  std::vector<GroupStation> addressedResponses() const {
    std::vector<GroupStation> found;
    for (const auto& r : sent) {
      if (const auto* a = std::get_if<messages::ModuleAddressedResponse>(&r)) found.emplace_back(a->info.group, a->info.station);
    }
    return found;
  }
  std::vector<GroupStation> checkedResponses() const {
    std::vector<GroupStation> found;
    for (const auto& r : sent) {
      if (const auto* c = std::get_if<messages::SeqAddrSearchResponse>(&r)) {
        found.emplace_back(c->module.groupAddress, c->module.stationAddress);
      }
    }
    return found;
  }
  // Blink commands (256 into RAM 8) sent to an address.
  int blinksAt(int group, int station) {
    int count = 0;
    for (const auto& frame : api.bus().frames()) {
      // Index of the station byte. Group 0 frames have no group byte, so the station is at 1 and
      // the frame is 10 bytes long; with a group, byte 1 is 0x40 + group (0x7D for 61), the
      // station is at 2 and the length is 11. The length check thus keeps grouped frames out of a
      // count for group 0.
      const std::size_t at = group == 0 ? 1 : 2;
      if (group != 0 && frame[1] != 0x40 + group) continue;
      if (frame.size() != at + 1 + 6 + 2 || frame[at] != station) continue;
      if (QByteArray(reinterpret_cast<const char*>(frame.data()) + at + 1, 6) == "C80100") ++count;
    }
    return count;
  }

  testing::FakeClock clock;
  std::vector<messages::ZelkLoopResponse> sent;
  ResponseSink sink = [this](messages::ZelkLoopResponse r) { sent.push_back(std::move(r)); };
};

TEST_F(SeqAddrRunTest, OffersFollowTheNextAddressRule) {
  for (int i = 0; i < 3; ++i) addTaker("W26 V1.0");
  SeqAddrRun run({0, 58}, clock);
  for (int i = 0; i < 3; ++i) {
    step(run);
    // A check of the earlier ones may come between the offers.
    while (addressedResponses().size() == static_cast<std::size_t>(i)) step(run);
  }
  EXPECT_EQ(addressedResponses(), (std::vector<GroupStation>{{0, 58}, {0, 59}, {61, 1}}));
  EXPECT_EQ(run.next(), (GroupStation{61, 2}));
  EXPECT_TRUE(api.bus().module(61, 1));

  // Nobody takes an offer: nothing is reported and the address stays next.
  const auto before = sent.size();
  clock.advance(600ms);
  step(run);
  step(run);
  step(run);
  EXPECT_EQ(run.next(), (GroupStation{61, 2}));
  EXPECT_EQ(addressedResponses().size(), 3u);
  // Checks of earlier modules may add responses here, so the total has only a lower bound while
  // the addressed ones are counted exactly.
  EXPECT_GE(sent.size(), before);

  addTaker("W26 V1.0");
  SeqAddrRun last({63, 59}, clock);
  step(last);
  EXPECT_EQ(last.next(), std::nullopt);
}

TEST_F(SeqAddrRunTest, DamperModulesBlinkThreeTimesASecondApart) {
  addTaker("GZ5 V3.90");
  addTaker("GZ6 V1.0");
  SeqAddrRun run({0, 5}, clock);
  step(run);
  ASSERT_EQ(addressedResponses(), (std::vector<GroupStation>{{0, 5}}));
  EXPECT_EQ(blinksAt(0, 5), 1);
  // 40 ticks of 100 ms make four seconds, longer than three blinks a second apart need, so a
  // fourth one would show.
  for (int tick = 0; tick < 40; ++tick) {
    clock.advance(100ms);
    step(run);
  }
  EXPECT_EQ(blinksAt(0, 5), 3);
  ASSERT_GE(addressedResponses().size(), 2u);
  EXPECT_EQ(addressedResponses()[1], (GroupStation{0, 6}));
  // The GZ6 module took 0:6 during the ticks but isn't made to blink.
  EXPECT_EQ(blinksAt(0, 6), 0);
  // Taken, then a clash at the address: whoever is there blinks.
  SeqAddrRun clash({0, 9}, clock);
  QByteArray taken = "{\"data\":[";
  // An empty reply as a JSON byte array. It has to carry the parity the client expects next, so it
  // is built just before the step that uses it.
  for (auto b : zelk_client::testing::encodeReply({}, zelk_client::parityByte(zelk->nextParity()))) {
    taken += QByteArray::number(b) + ',';
  }
  // Turns the comma after the last byte into the closing bracket.
  taken.back() = ']';
  api.script(zelk_client::testing::FakeRoute::message, {.body = taken + "}"});
  // The second message gets the clash; the first one, the offer, was answered as taken.
  api.script(zelk_client::testing::FakeRoute::message,
             {.status = 409, .body = zelk_client::testing::problemBody("/errors/double-addressing")});
  step(clash);
  const auto& clashed = std::get<messages::ModuleAddressedResponse>(sent.back());
  // The report carries the error in place of a device, yet the address still gets its blink.
  EXPECT_EQ(std::get<ZelkCommunicationError>(clashed.info.device), ZelkCommunicationError::doubleAddressing);
  EXPECT_EQ(blinksAt(0, 9), 1);
}

// After an offer, the modules before the newest are checked backwards, and then the next offer
// follows. Three offers therefore need 1 + 2 + 3 = 6 steps.
TEST_F(SeqAddrRunTest, EarlierModulesAreCheckedNewestFirst) {
  addTaker("W26 V1.0");
  addTaker("W26 V1.0", QList<QByteArray>{"W26", "0", "", "1.0", "", "42"});
  addTaker("W26 V1.0");
  SeqAddrRun run({0, 1}, clock);
  step(run);  // offer 0:1
  step(run);  // offer 0:2, nothing to check before
  step(run);  // check 0:1
  step(run);  // offer 0:3
  step(run);  // check 0:2
  step(run);  // check 0:1
  EXPECT_EQ(addressedResponses(), (std::vector<GroupStation>{{0, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(checkedResponses(), (std::vector<GroupStation>{{0, 1}, {0, 2}, {0, 1}}));
  EXPECT_EQ(run.addressed(), (std::vector<GroupStation>{{0, 1}, {0, 2}, {0, 3}}));

  // A check of a plain answer of the stored type sends the stored record
  // without another enquiry: one frame.
  clock.advance(600ms);
  addTaker("W26 V1.0");
  step(run);  // offer 0:4
  const auto frames_before = api.bus().frames().size();
  step(run);  // check 0:3
  EXPECT_EQ(api.bus().frames().size(), frames_before + 1);
  const auto& checked = std::get<messages::SeqAddrSearchResponse>(sent.back());
  // The identifier takes the station first and the group second, the reverse of GroupStation: this
  // is 0:3.
  EXPECT_EQ(checked.module, ModuleIdentifier(3, 0));
  EXPECT_EQ(std::get<ModuleDevice>(checked.result).deviceType, ZelkDeviceType(zelk_client::KnownDeviceType::w26));

  // The same address given again stands once, at the end.
  run.setNext({0, 2});
  addTaker("W26 V1.0");
  clock.advance(600ms);
  // One step is enough for the offer, although 0:2 and 0:1 have not been checked again since 0:4
  // was given.
  step(run);
  EXPECT_EQ(run.addressed(), (std::vector<GroupStation>{{0, 1}, {0, 3}, {0, 4}, {0, 2}}));
}

}  // namespace
}  // namespace smoke_manager
