// The IP address change through the real API: the simulated central unit
// takes the new numbers and the RAM command, and the worker opens the bus
// again at the new address with the old port, where the unit (a second
// simulator bound there) answers, or nothing does.

// Before any Qt header: the API server's headers use the word Qt takes for
// its `slots` keyword.
#include "support/test_server.hpp"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "support/bus_model.hpp"
#include "support/sim_central.hpp"
#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using zelk_client::testing::BusModel;
using zelk_client::testing::ModelModule;

// Hands each relayed frame to the model and turns a reported problem into answer code 0x41 without
// data, and a normal outcome into 0x40 with the reply. The model wants to know whether a reply is
// expected, so noReply is negated. The handler keeps a reference, so the model has to outlive each
// simulator it is set on; the test declares the model first for that.
zelk::sim::SimCentral::BusHandler busHandlerOf(BusModel& model) {
  return [&model](const zelk::sim::Bytes& frame, bool noReply) -> std::optional<zelk::sim::BusAnswer> {
    const auto outcome = model.answer(frame, !noReply);
    if (outcome.problem) return zelk::sim::BusAnswer{0x41, {}};
    return zelk::sim::BusAnswer{0x40, outcome.reply};
  };
}

TEST(IpChangeThroughTheRealApi, TheBusOpensAgainAtTheNewAddressOrTheWorkerEndsWithTheCause) {
  struct Case {
    const char* name;
    bool unitAnswersThere;
  } cases[] = {{"the unit answers at its new address", true}, {"nothing answers there", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir logs;
    BusModel model;
    model.addModule(ModelModule{.group = 0, .station = 1, .typeText = "GZ5 V3.90:800"});
    zelk::sim::SimCentral before;
    before.set_bus_handler(busHandlerOf(model));
    auto unit = before.central();
    for (auto [parameter, value] : {std::pair{8, 127}, {9, 0}, {10, 0}, {11, 1}}) {
      unit.eeprom[static_cast<std::uint16_t>(parameter)] = static_cast<std::uint16_t>(value);
    }
    before.set_central(unit);
    std::unique_ptr<zelk::sim::SimCentral> after;
    if (c.unitAnswersThere) {
      // Bound to the port the first simulator got, because the worker changes the address only and
      // keeps the port. Both simulators share one model, so the module is found behind either
      // address.
      after = std::make_unique<zelk::sim::SimCentral>("127.0.0.2", before.port());
      after->set_bus_handler(busHandlerOf(model));
    }
    zelk_server::testing::TestServer api;

    ZelkLoopReplyPort replies;
    std::vector<ZelkLoopReply> received;
    auto subscription = replies.listen([&](ZelkLoopReply reply) { received.push_back(std::move(reply)); });
    const WorkerHandle worker = startZelkLoop(ZelkLoopConfig{
        replies, zelk_client::NetworkConnectionConfig{QStringLiteral("127.0.0.1"), before.port()}, logs.path(),
        QString::fromStdString(api.address().to_string()), QString::fromStdString(api.token().to_base64()), {63}});
    // Filters the handshake and other reply kinds out, so the counts below start from zero
    // responses.
    const auto responses = [&] {
      std::vector<ZelkLoopResponse> found;
      for (const auto& reply : received) {
        if (const auto* response = std::get_if<ZelkLoopResponse>(&reply)) found.push_back(*response);
      }
      return found;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 10000));
    const auto* handshake = std::get_if<ZelkLoopHandshake>(&received.front());
    ASSERT_NE(handshake, nullptr);
    // Copied out of the vector: the handshake pointer goes stale as soon as a later reply makes
    // received grow.
    const ZelkLoopRequestPort requests = handshake->requestPort;

    requests.send(ZelkLoopRequest(ChangeIpAddressRequest{QStringLiteral("127.0.0.2")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !responses().empty(); }, 20000));
    // Read from the unit at the old address, since the write happens before the bus is closed
    // there. Both cases expect it, so a failed reconnection does not undo the new numbers.
    const auto written = before.central();
    EXPECT_EQ(written.eeprom.at(8), 127);
    EXPECT_EQ(written.eeprom.at(11), 2);
    EXPECT_EQ(written.ram.at(0), 65535);

    if (c.unitAnswersThere) {
      const auto first = responses().front();
      ASSERT_TRUE(std::holds_alternative<ChangeIpAddressFinishedResponse>(first));
      EXPECT_EQ(std::get<ChangeIpAddressFinishedResponse>(first).newIpAddress, QStringLiteral("127.0.0.2"));
      // The bus works, through the unit at the new address.
      const auto framesBefore = after->received("27").size();
      // A true result alone would not show which unit relayed the enquiry, as both use the same
      // model. The count of matching messages at the second simulator therefore has to rise as
      // well.
      requests.send(ZelkLoopRequest(ModuleExistsRequest{ModuleIdentifier(1, 0)}));
      ASSERT_TRUE(QTest::qWaitFor([&] { return responses().size() == 2; }, 10000));
      const auto exists = std::get<ModuleExistsResponse>(responses().back());
      EXPECT_EQ(exists.result, (std::variant<ZelkCommunicationError, bool>{true}));
      EXPECT_GT(after->received("27").size(), framesBefore);
      // After a successful change the worker keeps running and needs this request to end; in the
      // other case it ends by itself.
      requests.send(ZelkLoopRequest(DisconnectionRequest{}));
    }
    ASSERT_TRUE(worker.waitForEnd(20s));
    // Runs the event loop once more, so that replies still queued when the worker ended reach the
    // listener before they are counted.
    QTest::qWait(20);
    if (!c.unitAnswersThere) {
      const auto all = responses();
      // The order matters: first the answer to the request, carrying the address that was tried,
      // then the goodbye with its cause.
      ASSERT_EQ(all.size(), 2u);
      const auto& failed = std::get<ChangeIpAddressFailedResponse>(all[0]);
      EXPECT_EQ(failed.error, ChangeIpAddressError::reconnection);
      EXPECT_EQ(failed.ipAddress, QStringLiteral("127.0.0.2"));
      const auto& disconnected = std::get<DisconnectedResponse>(all[1]);
      ASSERT_TRUE(disconnected.cause);
      EXPECT_EQ(disconnected.cause->first, ConnectionError::reconnectionFailureChangeIp);
      EXPECT_TRUE(disconnected.cause->second.has_value());
    }
    subscription.cancel();
    // Objects handed to deleteLater wait for a DeferredDelete event; sending it here removes them
    // before the next case starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
