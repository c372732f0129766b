// The IP address change served by the loop worker: the bus closed and
// opened again at the new address with the old port.
#include "support/loop_studio_fixture.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using zelk_client::testing::FakeRoute;
using zelk_client::testing::problemBody;

class LoopIpChange : public LoopStudioFixture {
 protected:
  void SetUp() override {
    for (auto [parameter, value] : {std::pair{8, 127}, {9, 0}, {10, 0}, {11, 7}}) {
      api_.bus().setCentralParam(true, parameter, static_cast<std::uint16_t>(value));
    }
  }
  std::size_t opensAt(const QByteArray& host) const {
    std::size_t count = 0;
    for (const auto& r : api_.requests(FakeRoute::central)) count += r.target.contains(host) ? 1 : 0;
    return count;
  }
};

TEST_F(LoopIpChange, TheBusOpensAgainAtTheNewAddressAndLaterHandOversUseIt) {
  ASSERT_TRUE(startStandard(netBus));
  send(ChangeIpAddressRequest{QStringLiteral("127.0.0.5")});
  // The close has to have reached the API before time is moved on; by then the new number is
  // already in the EEPROM.
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(FakeRoute::disconnect) == 1; }, 5000));
  EXPECT_EQ(api_.bus().central().eeprom[11], 5);
  // The reopening pause passes in small steps, each after the HTTP answers got through.
  ASSERT_TRUE(runUntil([&] { return !responsesOf<ChangeIpAddressFinishedResponse>().empty(); }, 25ms));
  EXPECT_EQ(responsesOf<ChangeIpAddressFinishedResponse>()[0].newIpAddress, QStringLiteral("127.0.0.5"));
  EXPECT_EQ(opensAt("127.0.0.5%3A1024"), 1u);
  EXPECT_TRUE(responsesOf<DisconnectedResponse>().empty());

  // The window is told the new address, and the bus reopens there.
  send(UploadCfgRequest{CurrentCentralUnit{}, QStringLiteral("/cfg/a.cfg")});
  ASSERT_TRUE(waitForStudio<zelk_studio_messages::UploadCfgRequest>());
  EXPECT_EQ(studioRequestsOf<zelk_studio_messages::UploadCfgRequest>()[0].connection,
            zelk_client::ZelkConnectionConfig(zelk_client::NetworkConnectionConfig{"127.0.0.5", 1024}));
  sendFromStudio(zelk_studio_messages::ZelkStudioResponse{zelk_studio_messages::UploadCfgClosedResponse{}});
  ASSERT_TRUE(waitFor<UploadCfgFinishedResponse>());
  // The second open at the new address: one followed the address change, the other follows the
  // studio giving the bus back. The old address stays at its single open from the start.
  ASSERT_TRUE(runUntil([&] { return opensAt("127.0.0.5%3A1024") == 2; }, 25ms));
  EXPECT_EQ(opensAt("127.0.0.7"), 1u);
}

TEST_F(LoopIpChange, AFailedWriteKeepsTheBusOpenAtTheOldAddress) {
  auto central = api_.bus().central();
  central.ignoredEepromWrites = {10};
  api_.bus().setCentral(central);
  ASSERT_TRUE(startStandard(netBus));
  send(ChangeIpAddressRequest{QStringLiteral("127.0.1.5")});
  ASSERT_TRUE(waitFor<ChangeIpAddressFailedResponse>());
  const auto failed = responsesOf<ChangeIpAddressFailedResponse>()[0];
  EXPECT_EQ(failed.error, ChangeIpAddressError::write);
  EXPECT_FALSE(failed.ipAddress);
  EXPECT_EQ(api_.bus().central().eeprom[9], 0);
  // Leaves time for a mistaken close or reopening to show; the single central request is the open
  // at the start.
  advance(1600ms);
  EXPECT_EQ(requestsTo(FakeRoute::disconnect), 0u);
  EXPECT_EQ(requestsTo(FakeRoute::central), 1u);
}

TEST_F(LoopIpChange, AFailedReconnectionEndsTheWorkerWithItsCause) {
  ASSERT_TRUE(startStandard(netBus));
  // Scripted only after the start, so that the first open succeeds and the six silent answers all
  // meet the attempts at the new address. The worker gives up after the sixth, which the count at
  // the end confirms.
  api_.script(FakeRoute::central, {404, problemBody("/errors/silent")}, 6);
  send(ChangeIpAddressRequest{QStringLiteral("127.0.0.5")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(FakeRoute::disconnect) == 1; }, 5000));
  // Small steps, each after the HTTP answers got through: the retry pauses grow.
  ASSERT_TRUE(runUntil([&] { return *ended_; }, 25ms));
  ASSERT_TRUE(waitForEnd());
  const auto all = responses();
  ASSERT_EQ(all.size(), 2u);
  const auto& failed = std::get<ChangeIpAddressFailedResponse>(all[0]);
  EXPECT_EQ(failed.error, ChangeIpAddressError::reconnection);
  EXPECT_EQ(failed.ipAddress, QStringLiteral("127.0.0.5"));
  const auto& disconnected = std::get<DisconnectedResponse>(all[1]);
  ASSERT_TRUE(disconnected.cause);
  EXPECT_EQ(disconnected.cause->first, ConnectionError::reconnectionFailureChangeIp);
  // The error of the failed attempts is passed on as the second half of the cause.
  EXPECT_EQ(disconnected.cause->second, ZelkCommunicationError::silent);
  EXPECT_EQ(opensAt("127.0.0.5%3A1024"), 6u);
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
