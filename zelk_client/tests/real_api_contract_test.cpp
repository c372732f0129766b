// The client against the gateway's real API in this process, with a
// simulated network central unit whose bus is the test bus model.
#ifdef ZELK_CLIENT_HAS_REAL_API

#include <gtest/gtest.h>

#include "support/bus_model.hpp"
#include "support/client_fixture.hpp"
#include "support/sim_central.hpp"
#include "support/test_server.hpp"

namespace zelk_client {
namespace {

using testing::runTask;

// The bus model's answers in the central unit's relay form: a problem of
// silence is the status bit 0, every other answer the module's reply.
zelk::sim::SimCentral::BusHandler busHandlerOf(testing::BusModel& model) {
  return [&model](const zelk::sim::Bytes& frame, bool no_reply) -> std::optional<zelk::sim::BusAnswer> {
    testing::BusOutcome outcome = model.answer(frame, !no_reply);
    if (outcome.problem) return zelk::sim::BusAnswer{0x41, {}};
    return zelk::sim::BusAnswer{0x40, outcome.reply};
  };
}

TEST(RealApiContract, OpensReadsEnquiresAndCloses) {
  testing::BusModel model;
  model.addModule(testing::ModelModule{.group = 0, .station = 1, .typeText = "GZ5 VER 3.86:800"});
  zelk::sim::SimCentral central;
  central.set_bus_handler(busHandlerOf(model));
  zelk_server::testing::TestServer api;

  Lifetime lifetime;
  QtTimerSource timers(lifetime);
  auto logger = std::make_shared<testing::RecordingLogger>();
  auto server = ZelkServerConnection::create(QString::fromStdString(api.address().to_string()),
                                             QString::fromStdString(api.token().to_base64()), logger, lifetime);
  NetworkConnectionConfig bus{QStringLiteral("127.0.0.1"), central.port()};

  auto opened = runTask(Zelk::fromConnectionConfig(bus, logger, server, timers));
  ASSERT_TRUE(opened);
  ASSERT_TRUE(*opened) << toString(opened->error()).toStdString();
  auto zelk = (*opened)->zelk;

  auto unit = runTask(zelk->getCentralUnit());
  ASSERT_TRUE(unit && *unit);
  EXPECT_EQ((*unit)->first, ZelkDeviceType(KnownDeviceType::nw7));
  EXPECT_EQ((*unit)->second, (Version{1, 33, 0}));

  auto enquiry = runTask(zelk->enquiry(ModuleIdentifier(1, 0)));
  ASSERT_TRUE(enquiry && *enquiry) << toString(enquiry->error()).toStdString();
  EXPECT_EQ(**enquiry, "GZ5 VER 3.86:800");
  ASSERT_FALSE(model.frames().empty());
  EXPECT_EQ(model.frames().back(), testing::bytes({0xC0, 0x01, 0x05, 0xBE, 0x3B}));
  auto missing = runTask(zelk->enquiry(ModuleIdentifier(9, 0)));
  EXPECT_EQ(testing::failure(missing), ZelkCommunicationError::silent);

  auto closed = runTask([](std::shared_ptr<Zelk> z) -> QCoro::Task<bool> {
    co_await z->closeConnection();
    co_return true;
  }(zelk));
  EXPECT_TRUE(closed);
  // The gateway answers a release with 204 and no body, and lets the bus go.
  auto again = runTask(server->fetch(zelk->_buildBusPath(), RequestOptions{QStringLiteral("DELETE")}));
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->status, 204);
  EXPECT_TRUE((*again)->body.isEmpty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return central.open_connections() == 0; }, 5000));

  // Without the token the gateway refuses, which the client reads as a
  // failed exchange.
  auto stranger = ZelkServerConnection::create(QString::fromStdString(api.address().to_string()),
                                               QStringLiteral("wrong"), logger, lifetime);
  auto refused = runTask(stranger->fetch(QStringLiteral("serial")));
  ASSERT_TRUE(refused && *refused);
  EXPECT_EQ((*refused)->status, 401);

  lifetime.end();
}

}  // namespace
}  // namespace zelk_client

#endif
