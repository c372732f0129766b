// The loop worker when an exchange with the API fails: the request that
// sent it is neither answered as if the bus had spoken nor sent on through
// that API. Once the link has a fresh child's API it goes on there from
// where it stood; a change that must not run twice fails and puts back what
// it wrote through the fresh API; an API that keeps failing while its child
// is kept ends the connection with the failure shown.
#include "support/loop_studio_fixture.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using zelk_client::testing::FakeRoute;
using zelk_client::testing::ModelModule;
using zelk_client::testing::ScriptedAnswer;
namespace studio = zelk_studio_messages;

class LoopGatewayLoss : public LoopStudioFixture {
 protected:
  void answer(studio::ZelkStudioResponse response) { sendFromStudio(std::move(response)); }

  // The route's `served`-th request after now is the last that the API
  // answers; the next one gets an answer no working gateway gives.
  void failAfter(FakeApiServer& api, FakeRoute route, int served) {
    if (served > 0) api.script(route, ScriptedAnswer{.fromModel = true}, served);
    api.script(route, ScriptedAnswer{.status = 502, .body = "<html>Bad Gateway</html>"});
  }

  // The link's report of the lost child and of a fresh one's API.
  void replaceChild(FakeApiServer& fresh) {
    answer(studio::ZelkStudioLostResponse{QStringLiteral("ZELK Studio closed its command connection")});
    answer(studio::ZelkServerAddressResponse{fresh.address(), fresh.token()});
  }

  std::vector<GroupStation> answeredAddresses() const {
    std::vector<GroupStation> answered;
    for (const auto& response : responses()) {
      if (const auto* missing = std::get_if<SearchResultNotFoundResponse>(&response)) {
        answered.emplace_back(missing->module.groupAddress, missing->module.stationAddress);
      } else if (const auto* found = std::get_if<SearchResultFoundResponse>(&response)) {
        const ModuleIdentifier& module = identifierOf(found->result);
        answered.emplace_back(module.groupAddress, module.stationAddress);
      }
    }
    return answered;
  }
};

SearchRequest range(int endStation) {
  SearchRequest request;
  request.startGroup = 0;
  request.startStation = 1;
  request.endGroup = 0;
  request.endStation = endStation;
  return request;
}

// The search goes on at the address whose probe failed, through the fresh
// API only: every address answered once, in order, and nothing after the
// failure sent to the old API.
TEST_F(LoopGatewayLoss, ASearchGoesOnThroughTheFreshApiFromTheAddressWhoseProbeFailed) {
  const std::vector<int> stations{2, 4, 6};
  // The frames that the API answers before it fails: none, a few, most.
  for (const int served : {0, 5, 9}) {
    SCOPED_TRACE(served);
    restart();
    api_.clearRequests();
    FakeApiServer fresh;
    for (const int station : stations) {
      api_.bus().addModule(ModelModule{.group = 0, .station = station});
      fresh.bus().addModule(ModelModule{.group = 0, .station = station});
    }
    ASSERT_TRUE(startStandard(serialBus));
    failAfter(api_, FakeRoute::message, served);
    send(ZelkLoopRequest(range(7)));
    ASSERT_TRUE(runUntil([&] { return requestsTo(FakeRoute::message) == static_cast<std::size_t>(served + 1); }));
    const auto oldFrames = requestsTo(FakeRoute::message);
    replaceChild(fresh);
    ASSERT_TRUE(runUntil([&] { return !responsesOf<FinishedSearchingResponse>().empty(); }));

    std::vector<GroupStation> all;
    for (int station = 1; station <= 7; ++station) all.emplace_back(0, station);
    EXPECT_EQ(answeredAddresses(), all);
    EXPECT_EQ(responsesOf<SearchResultFoundResponse>().size(), stations.size());
    EXPECT_EQ(responsesOf<FinishedSearchingResponse>().size(), 1u);
    EXPECT_TRUE(responsesOf<DisconnectedResponse>().empty());
    EXPECT_EQ(requestsTo(FakeRoute::message), oldFrames);
    EXPECT_FALSE(fresh.requests(FakeRoute::message).empty());
    ASSERT_TRUE(disconnectAndEnd());
    api_.bus().reset();
  }
}

// An IP change whose API fails: at its first request, midway, or at the
// write of the last number. It fails at the old address, with what it wrote
// put back through the fresh API and confirmed there.
TEST_F(LoopGatewayLoss, AnIpChangeFailsAndWritesBackThroughTheFreshApi) {
  struct Case {
    const char* name;
    FakeRoute route;
    int served;
    // Writes to put back: those that reached the old API.
    std::size_t writeBacks;
  } cases[] = {
      {"first request", FakeRoute::centralParamGet, 0, 0},
      {"midway", FakeRoute::centralParamPut, 2, 3},
      {"last number", FakeRoute::centralParamPut, 4, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    api_.clearRequests();
    FakeApiServer fresh;
    // The address numbers 8 to 11; the settings without the bit that lets
    // them be written, so the change sets it first.
    for (auto* api : {&api_, &fresh}) {
      api->bus().setCentralParam(true, 0, 0);
      for (int parameter = 8; parameter < 12; ++parameter) {
        api->bus().setCentralParam(true, parameter, static_cast<std::uint16_t>(parameter));
      }
    }
    ASSERT_TRUE(startStandard(netBus));
    failAfter(api_, c.route, c.served);
    send(ChangeIpAddressRequest{QStringLiteral("127.0.0.9")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(c.route) == static_cast<std::size_t>(c.served + 1); }, 5000));
    const auto oldRequests = api_.requests().size();
    replaceChild(fresh);
    ASSERT_TRUE(runUntil([&] { return !responsesOf<ChangeIpAddressFailedResponse>().empty(); }, 25ms));

    const auto failed = responsesOf<ChangeIpAddressFailedResponse>().front();
    EXPECT_EQ(failed.error, ChangeIpAddressError::communication);
    EXPECT_EQ(failed.ipAddress, std::nullopt);
    EXPECT_TRUE(failed.unconfirmedWriteBacks.empty());
    EXPECT_TRUE(responsesOf<ChangeIpAddressFinishedResponse>().empty());
    EXPECT_EQ(fresh.requests(FakeRoute::centralParamPut).size(), c.writeBacks);
    const auto central = fresh.bus().central();
    for (int parameter : {0, 8, 9, 10, 11}) {
      EXPECT_EQ(central.eeprom.at(parameter), parameter == 0 ? 0 : parameter) << parameter;
    }
    EXPECT_EQ(api_.requests().size(), oldRequests);
    ASSERT_TRUE(disconnectAndEnd());
  }
}

// The API fails while the link keeps its child: no request goes through it
// again, and once no fresh API has come the connection ends, the failure
// shown.
TEST_F(LoopGatewayLoss, AnApiThatFailsWhileItsChildIsKeptEndsTheConnection) {
  api_.bus().addModule(ModelModule{.group = 0, .station = 2});
  ASSERT_TRUE(startStandard(serialBus));
  failAfter(api_, FakeRoute::message, 1);
  send(ZelkLoopRequest(range(7)));
  ASSERT_TRUE(runUntil([&] { return requestsTo(FakeRoute::message) == 2; }));
  ASSERT_TRUE(runUntil([&] { return *ended_; }, 1s, 100));
  // Its last reply may be delivered after the worker has ended.
  ASSERT_TRUE(waitFor<DisconnectedResponse>());
  const auto disconnected = responsesOf<DisconnectedResponse>();
  ASSERT_EQ(disconnected.size(), 1u);
  ASSERT_TRUE(disconnected[0].cause);
  EXPECT_EQ(disconnected[0].cause->first, ConnectionError::zelkServerError);
  EXPECT_EQ(disconnected[0].cause->second, ZelkCommunicationError::zelkServerError);
  EXPECT_TRUE(responsesOf<FinishedSearchingResponse>().empty());
  EXPECT_TRUE(responsesOf<SearchResultNotFoundResponse>().size() <= 1u);
  EXPECT_EQ(requestsTo(FakeRoute::message), 2u);
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
