// The loop worker's frame: hand-shake, queue, split requests, reconnection,
// the poll timer and its end.
#include "support/loop_worker_fixture.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using zelk_client::NetworkConnectionConfig;
using zelk_client::SerialConnectionConfig;
using zelk_client::testing::FakeApiServer;
using zelk_client::testing::FakeRoute;
using zelk_client::testing::FakeTimerSource;
using zelk_client::testing::problemBody;
using zelk_client::testing::ScriptedAnswer;

const SerialConnectionConfig serialBus{QStringLiteral("COM5"), 4800};
const NetworkConnectionConfig netBus{QStringLiteral("127.0.0.7"), 1024};

ModuleIdentifier module(int station) { return ModuleIdentifier(station, 1); }

using LoopWorker = LoopWorkerFixture;

TEST_F(LoopWorker, SendsTheHandshakeOnlyOnceTheBusIsOpen) {
  start(serialBus);
  ASSERT_TRUE(waitForHandshake());
  EXPECT_EQ(received_.size(), 1u);
  EXPECT_EQ(api_.requests(FakeRoute::central).size(), 1u);
}

TEST_F(LoopWorker, ABusThatOpensAfterTheControllerWentIsReleasedAndTheWorkerEnds) {
  // The window closes while the central unit is still being asked; the
  // answer comes within the exchange's time limit.
  transferTimeout_ = 5s;
  api_.script(FakeRoute::central, {.delay = 300ms, .fromModel = true});
  start(serialBus);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !api_.requests(FakeRoute::central).empty(); }, 5000));
  EXPECT_TRUE(replies_.closeAndTake().empty());
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(QTest::qWaitFor([&] { return api_.requests(FakeRoute::disconnect).size() == 1u; }, 5000));
  EXPECT_EQ(handshake(), nullptr);
}

TEST_F(LoopWorker, ReportsEachOpeningFailureAndEnds) {
  struct Case {
    const char* name;
    zelk_client::ZelkConnectionConfig connection;
    FakeRoute route;
    ScriptedAnswer answer;
    ConnectionError reason;
    std::optional<ZelkCommunicationError> cause;
  } cases[] = {
      {"network", netBus, FakeRoute::central, {404, problemBody("/errors/silent")}, ConnectionError::connectionFailureNet,
       ZelkCommunicationError::silent},
      {"serial", serialBus, FakeRoute::central, {502, problemBody("/errors/network-error")},
       ConnectionError::connectionFailureCom, ZelkCommunicationError::networkError},
      {"outside firm's central unit", netBus, FakeRoute::centralTypeEnquiry,
       {200, R"({"data":"NQ8 VER 2.13B"})"}, ConnectionError::unsupportedQuelmarDoskCentralUnit, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    api_.script(c.route, c.answer);
    start(c.connection);
    ASSERT_TRUE(waitFor<DisconnectedResponse>());
    ASSERT_TRUE(waitForEnd());
    QTest::qWait(20);
    ASSERT_EQ(received_.size(), 1u);
    const auto disconnected = responsesOf<DisconnectedResponse>();
    ASSERT_EQ(disconnected.size(), 1u);
    ASSERT_TRUE(disconnected[0].cause);
    EXPECT_EQ(disconnected[0].cause->first, c.reason);
    EXPECT_EQ(disconnected[0].cause->second, c.cause);
  }
}

TEST_F(LoopWorker, APreemptedSplitRequestLeavesItsRemainderWithANewNumber) {
  std::vector<std::int64_t> servedNumbers;
  handlers_.onSplit<ReadParamFieldRequest>(
      [&](const ZelkLoopRequest& request, ZelkLoopWorker&) -> QCoro::AsyncGenerator<ZelkLoopResponse> {
        const ReadParamFieldRequest read = *request.get_if<ReadParamFieldRequest>();
        servedNumbers.push_back(request.sequenceNumber());
        for (const auto& [identifier, id] : read.modules) {
          co_yield ReadParameterFieldResponse{id, read.field, QString::number(identifier.stationAddress)};
        }
      });
  std::vector<QString> urgent;
  handlers_.on<ModuleExistsRequest>([&](const ZelkLoopRequest& request, ZelkLoopWorker& worker) -> QCoro::Task<void> {
    urgent.push_back(request.className());
    worker.send(ModuleExistsResponse{*request.get_if<ModuleExistsRequest>(), true});
    co_return;
  });
  start(serialBus);
  ASSERT_TRUE(waitForHandshake());
  std::vector<ModuleEntry> modules;
  for (int station = 1; station <= 10; ++station) modules.emplace_back(module(station), SearchResultId::create());
  const ReadParamFieldRequest read{ParameterField::plc, modules};
  send(ZelkLoopRequest(read));
  // One pause after each of the ten responses.
  for (std::size_t sent = 1; sent <= 10; ++sent) {
    ASSERT_TRUE(waitFor<ReadParameterFieldResponse>(sent));
    if (sent == 4) send(ZelkLoopRequest(ModuleExistsRequest{module(20)}));
    advance(splitItemPause);
  }
  const auto values = responsesOf<ReadParameterFieldResponse>();
  ASSERT_EQ(values.size(), 10u);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(std::get<QString>(values[i].value), QString::number(i + 1));
  }
  ASSERT_EQ(servedNumbers.size(), 2u);
  EXPECT_EQ(servedNumbers[0], read.sequenceNumber.value);
  EXPECT_NE(servedNumbers[1], read.sequenceNumber.value);
  // The more urgent request came between the fourth and the fifth response.
  const auto all = responses();
  const auto exists = std::find_if(all.begin(), all.end(),
                                   [](const auto& r) { return std::holds_alternative<ModuleExistsResponse>(r); });
  ASSERT_NE(exists, all.end());
  EXPECT_EQ(std::count_if(all.begin(), exists,
                          [](const auto& r) { return std::holds_alternative<ReadParameterFieldResponse>(r); }),
            4);
}

TEST_F(LoopWorker, ReconnectsAfterANewApiAddressWithGrowingPauses) {
  struct Case {
    const char* name;
    int failures;
    std::vector<std::chrono::milliseconds> pauses;
    bool disconnected;
  } cases[] = {
      {"success at the third attempt", 2, {25ms, 50ms, 100ms}, false},
      {"six failures", 6, {25ms, 50ms, 100ms, 200ms, 400ms, 800ms}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    start(serialBus);
    ASSERT_TRUE(waitForHandshake());
    // Each failure comes a little late, as on a loaded machine: the next
    // pause starts only once it has arrived.
    api_.script(FakeRoute::central, {.status = 404, .body = problemBody("/errors/silent"), .delay = 50ms}, c.failures);
    auto peer = handshake()->studioPort;
    peer.send.send(zelk_studio_messages::ZelkStudioResponse{
        zelk_studio_messages::ZelkServerAddressResponse{api_.address(), api_.token()}});
    // Each attempt comes exactly after its pause, not a millisecond earlier.
    std::chrono::milliseconds waited{0};
    for (std::size_t attempt = 0; attempt < c.pauses.size(); ++attempt) {
      const auto attemptsBefore = api_.requests(FakeRoute::central).size();
      ASSERT_TRUE(waitForPause(c.pauses[attempt])) << attempt;
      advance(c.pauses[attempt] - 1ms);
      EXPECT_EQ(api_.requests(FakeRoute::central).size(), attemptsBefore) << attempt;
      advance(1ms);
      ASSERT_TRUE(QTest::qWaitFor([&] { return api_.requests(FakeRoute::central).size() == attemptsBefore + 1; },
                                  2000))
          << attempt;
      waited += c.pauses[attempt];
    }
    EXPECT_EQ(waited, c.disconnected ? 1575ms : 175ms);
    if (c.disconnected) {
      ASSERT_TRUE(waitForEnd());
      const auto disconnected = responsesOf<DisconnectedResponse>();
      ASSERT_EQ(disconnected.size(), 1u);
      ASSERT_TRUE(disconnected[0].cause);
      EXPECT_EQ(disconnected[0].cause->first, ConnectionError::zelkServerError);
      EXPECT_EQ(disconnected[0].cause->second, ZelkCommunicationError::silent);
    } else {
      EXPECT_TRUE(responsesOf<DisconnectedResponse>().empty());
      EXPECT_EQ(api_.requests(FakeRoute::central).size(), 4u);
      send(DisconnectionRequest{});
      ASSERT_TRUE(waitForEnd());
    }
    api_.clearRequests();
  }
}

TEST_F(LoopWorker, AfterTheFirstErrorTheWorkerReleasesItsBusAndEnds) {
  int polls = 0;
  handlers_.pollCentralUnit = [&](ZelkLoopWorker&) -> QCoro::Task<void> {
    ++polls;
    co_return;
  };
  start(netBus);
  ASSERT_TRUE(waitForHandshake());
  advance(centralUnitPollPeriod);
  EXPECT_EQ(polls, 1);
  send(ZelkLoopResponse{FinishedSearchingResponse{}});
  send(ZelkLoopResponse{SeqAddrFinishedResponse{}});
  ASSERT_TRUE(waitForEnd());
  QTest::qWait(50);
  const auto errors = responsesOf<ZelkLoopError>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error, QStringLiteral("FinishedSearchingResponse is not a ZelkLoopRequest"));
  EXPECT_EQ(responses().size(), 1u);
  EXPECT_EQ(api_.requests(FakeRoute::disconnect).size(), 1u);
  EXPECT_EQ(polls, 1);
}

// An error a write sequence has no case for ends the worker; what the
// sequence owed reaches the controller before the error, to be judged as
// any other end of it.
TEST_F(LoopWorker, AnUnexpectedErrorInASequenceSendsItsOwedWordBeforeTheError) {
  handlers_.on<SetWatchdogRequest>([](const ZelkLoopRequest&, ZelkLoopWorker& worker) -> QCoro::Task<void> {
    worker.owe(SetWatchdogFailedResponse{});
    throw std::runtime_error("no case for this");
    co_return;
  });
  start(serialBus);
  ASSERT_TRUE(waitForHandshake());
  send(SetWatchdogRequest{10});
  ASSERT_TRUE(waitForEnd());
  const auto all = responses();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<SetWatchdogFailedResponse>(all[0]));
  ASSERT_TRUE(std::holds_alternative<ZelkLoopError>(all[1]));
  EXPECT_EQ(std::get<ZelkLoopError>(all[1]).error, QStringLiteral("no case for this"));
  EXPECT_EQ(api_.requests(FakeRoute::disconnect).size(), 1u);
}

TEST_F(LoopWorker, RequestsWithoutACaseEndTheWorkerThroughTheGuard) {
  struct Case {
    ZelkLoopRequest request;
    const char* error;
  } cases[] = {
      {SetWatchdogRequest{10}, "Unimplemented ZelkLoopRequest: SetWatchdogRequest"},
      {FunctionTestStatusRequest{{}}, "Unimplemented SplitableZelkLoopRequest: FunctionTestStatusRequest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    restart();
    api_.clearRequests();
    start(serialBus);
    ASSERT_TRUE(waitForHandshake());
    send(c.request);
    ASSERT_TRUE(waitForEnd());
    const auto errors = responsesOf<ZelkLoopError>();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error.toStdString(), c.error);
    EXPECT_EQ(api_.requests(FakeRoute::disconnect).size(), 1u);
  }
}

TEST_F(LoopWorker, PollsOnNetworkBusesOnly) {
  struct Case {
    zelk_client::ZelkConnectionConfig connection;
    int polls;
  } cases[] = {{serialBus, 0}, {netBus, 2}};
  for (const auto& c : cases) {
    restart();
    int polls = 0;
    handlers_.pollCentralUnit = [&](ZelkLoopWorker&) -> QCoro::Task<void> {
      ++polls;
      co_return;
    };
    start(c.connection);
    ASSERT_TRUE(waitForHandshake());
    advance(centralUnitPollPeriod * 2);
    EXPECT_EQ(polls, c.polls);
    send(DisconnectionRequest{});
    ASSERT_TRUE(waitForEnd());
  }
}

TEST_F(LoopWorker, QueueOnlyRequestsActOnWhatIsQueued) {
  std::vector<QString> served;
  holdOn(served);
  std::vector<StatusBitUpdatingRequest> statusBits;
  handlers_.on<StatusBitUpdatingRequest>([&](const ZelkLoopRequest& request, ZelkLoopWorker&) -> QCoro::Task<void> {
    statusBits.push_back(*request.get_if<StatusBitUpdatingRequest>());
    co_return;
  });
  for (auto* record : {&served}) {
    handlers_.on<SearchRequest>([record](const ZelkLoopRequest& r, ZelkLoopWorker&) -> QCoro::Task<void> {
      record->push_back(r.className());
      co_return;
    });
    handlers_.on<ModuleExistsRequest>([record](const ZelkLoopRequest& r, ZelkLoopWorker&) -> QCoro::Task<void> {
      record->push_back(r.className());
      co_return;
    });
    for (auto index : {requestIndexOf<IdentifyRequest>(), requestIndexOf<FunctionTestRequest>(),
                       requestIndexOf<OpenDffRequest>(), requestIndexOf<SeqAddrRequest>()}) {
      handlers_.requests[index] = [record](const ZelkLoopRequest& r, ZelkLoopWorker&) -> QCoro::Task<void> {
        record->push_back(r.className());
        co_return;
      };
    }
  }
  std::vector<ReadParamFieldRequest> reads;
  handlers_.onSplit<ReadParamFieldRequest>(
      [&](const ZelkLoopRequest& request, ZelkLoopWorker&) -> QCoro::AsyncGenerator<ZelkLoopResponse> {
        reads.push_back(*request.get_if<ReadParamFieldRequest>());
        co_return;
      });
  start(serialBus);
  ASSERT_TRUE(waitForHandshake());
  send(SetWatchdogRequest{5});
  const SearchResultId identified = SearchResultId::create();
  const SearchResultId alsoIdentified = SearchResultId::create();
  const DffId first = DffId::create();
  const DffId second = DffId::create();
  const std::vector<ModuleEntry> newList{{module(9), SearchResultId::create()}};
  const std::vector<ZelkLoopRequest> queued = {
      SearchRequest{},
      SearchRequest{},
      StopSearchRequest{},
      IdentifyRequest{module(1), identified},
      IdentifyRequest{module(2), alsoIdentified},
      StopIdentifyingRequest{},
      StatusBitUpdatingRequest{{}, 3},
      UpdateStatusBitUpdatingRequest{newList},
      SeqAddrRequest{{1, 1}},
      UpdateSeqAddrRequest{{2, 2}},
      StopSeqAddrRequest{},
      ReadParamFieldRequest{ParameterField::plc, {}},
      ReadParamFieldRequest{ParameterField::fwVersion, {}},
      StopReadingParamFieldRequest{ParameterField::plc},
      OpenDffRequest{first, {}, {}, {}, {}, CurrentCentralUnit{}},
      OpenDffRequest{second, {}, {}, {}, {}, module(3)},
      CloseAllDffsRequest{},
      FunctionTestRequest{module(4), SearchResultId::create()},
      ModuleExistsRequest{module(5)},
  };
  for (const auto& request : queued) send(request);
  ASSERT_TRUE(passPause(1s));
  ASSERT_TRUE(waitFor<CloseAllDffsFinishedResponse>());
  send(ClearSearchResultDependantRequests{});
  QTest::qWait(50);

  EXPECT_EQ(served, (std::vector<QString>{"SetWatchdogRequest", "ModuleExistsRequest", "FunctionTestRequest"}));
  std::vector<std::int64_t> stopped;
  for (const auto& r : responsesOf<StoppedIdentifyingResponse>()) stopped.push_back(r.searchResultId.value());
  EXPECT_EQ(stopped, (std::vector<std::int64_t>{identified.value(), alsoIdentified.value()}));
  ASSERT_EQ(statusBits.size(), 1u);
  EXPECT_EQ(statusBits[0].startIndex, 3);
  EXPECT_EQ(statusBits[0].modules, newList);
  EXPECT_EQ(responsesOf<SeqAddrFinishedResponse>().size(), 1u);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].field, ParameterField::fwVersion);
  std::vector<std::int64_t> closed;
  for (const auto& r : responsesOf<DffClosedResponse>()) closed.push_back(r.dffId.value());
  EXPECT_EQ(closed, (std::vector<std::int64_t>{first.value(), second.value()}));
}

TEST_F(LoopWorker, ClearingSearchResultsDropsTheirRequestsAndANewStatusListStartsAtZero) {
  std::vector<QString> served;
  holdOn(served);
  std::vector<StatusBitUpdatingRequest> statusBits;
  handlers_.on<StatusBitUpdatingRequest>([&](const ZelkLoopRequest& request, ZelkLoopWorker&) -> QCoro::Task<void> {
    statusBits.push_back(*request.get_if<StatusBitUpdatingRequest>());
    co_return;
  });
  handlers_.on<ModuleExistsRequest>([&](const ZelkLoopRequest& r, ZelkLoopWorker&) -> QCoro::Task<void> {
    served.push_back(r.className());
    co_return;
  });
  start(serialBus);
  ASSERT_TRUE(waitForHandshake());
  send(SetWatchdogRequest{5});
  send(IdentifyRequest{module(1), SearchResultId::create()});
  send(ModuleExistsRequest{module(5)});
  send(ClearSearchResultDependantRequests{});
  ASSERT_TRUE(passPause(1s));
  send(UpdateStatusBitUpdatingRequest{{}});
  QTest::qWait(50);
  EXPECT_EQ(served, (std::vector<QString>{"SetWatchdogRequest", "ModuleExistsRequest"}));
  ASSERT_EQ(statusBits.size(), 1u);
  EXPECT_EQ(statusBits[0].startIndex, 0);
}

TEST_F(LoopWorker, DisconnectionIsServedFirstReleasesTheBusOnceAndEndsTheWorker) {
  std::vector<QString> served;
  holdOn(served);
  handlers_.on<ModuleExistsRequest>([&](const ZelkLoopRequest& r, ZelkLoopWorker&) -> QCoro::Task<void> {
    served.push_back(r.className());
    co_return;
  });
  start(serialBus);
  ASSERT_TRUE(waitForHandshake());
  send(SetWatchdogRequest{5});
  send(ModuleExistsRequest{module(5)});
  send(DisconnectionRequest{});
  ASSERT_TRUE(passPause(1s));
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(served, std::vector<QString>{"SetWatchdogRequest"});
  const auto disconnected = responsesOf<DisconnectedResponse>();
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_FALSE(disconnected[0].cause);
  EXPECT_EQ(api_.requests(FakeRoute::disconnect).size(), 1u);
}

TEST_F(LoopWorker, TheStudioChannelHoldsMessagesUntilTheLinkJoins) {
  handlers_.on<UploadCfgRequest>([](const ZelkLoopRequest& request, ZelkLoopWorker& worker) -> QCoro::Task<void> {
    const auto& upload = *request.get_if<UploadCfgRequest>();
    worker.sendToStudio(zelk_studio_messages::UploadCfgRequest{upload.target, upload.path, worker.connectionConfig()});
    co_return;
  });
  start(serialBus);
  ASSERT_TRUE(waitForHandshake());
  send(UploadCfgRequest{CurrentCentralUnit{}, "/c.cfg"});
  QTest::qWait(50);
  std::vector<QString> arrived;
  studioSubscription_ = handshake()->studioPort.receive.listen([&](zelk_studio_messages::ZelkStudioMessage message) {
    arrived.push_back(zelk_studio_messages::className(message));
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !arrived.empty(); }, 2000));
  EXPECT_EQ(arrived, std::vector<QString>{"UploadCfgRequest"});
}

TEST(RequestQueue, KeepsRequestsOfOneNumberAndRemovesByEntry) {
  RequestQueue queue;
  const ReadNq8ConfigRequest read;
  queue.add(ZelkLoopRequest(read));
  queue.add(ZelkLoopRequest(read));
  queue.add(ZelkLoopRequest(StopSearchRequest{}));
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_TRUE(queue.first().is<StopSearchRequest>());
  auto same = queue.collect([](const ZelkLoopRequest& r) { return r.is<ReadNq8ConfigRequest>(); });
  ASSERT_EQ(same.size(), 2u);
  queue.remove(same[1]);
  EXPECT_EQ(queue.size(), 2u);
  queue.remove(same[0]);
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_TRUE(queue.first().is<StopSearchRequest>());
}

TEST_F(LoopWorker, TheAppsHandlersAnswerTheSingleExchangeRequests) {
  using zelk_client::testing::ModelModule;
  api_.bus().addModule(ModelModule{.group = 0, .station = 5, .ram = {{32, 0x0002}}});
  api_.bus().addModule(ModelModule{.group = 0, .station = 6, .ram = {{32, 0x2000}}});
  handlers_ = ZelkLoopHandlers::standard();
  start(serialBus);
  ASSERT_TRUE(waitForHandshake());

  // A function test only answers when it fails.
  const SearchResultId onFire = SearchResultId::create();
  const SearchResultId silent = SearchResultId::create();
  send(ZelkLoopRequest(FunctionTestRequest{ModuleIdentifier(5, 0), onFire}));
  send(ZelkLoopRequest(FunctionTestRequest{ModuleIdentifier(9, 0), silent}));
  ASSERT_TRUE(waitFor<FailedFunctionTestResponse>(2));
  const auto failed = responsesOf<FailedFunctionTestResponse>();
  EXPECT_EQ(failed[0].searchResultId, onFire);
  EXPECT_EQ(failed[0].error, FunctionTestError::onFire);
  EXPECT_EQ(failed[1].searchResultId, silent);
  EXPECT_EQ(failed[1].error, FunctionTestError::failedToStart);

  send(ZelkLoopRequest(StartGlobalFunctionTestRequest{}));
  ASSERT_TRUE(waitFor<FinishedStartingGlobalFunctionTestResponse>());

  // The existence check answers each request with its own copy.
  const ModuleExistsRequest present{ModuleIdentifier(6, 0)};
  const ModuleExistsRequest absent{ModuleIdentifier(12, 0)};
  send(ZelkLoopRequest(present));
  send(ZelkLoopRequest(absent));
  ASSERT_TRUE(waitFor<ModuleExistsResponse>(2));
  for (const auto& answer : responsesOf<ModuleExistsResponse>()) {
    const bool expected = answer.request.sequenceNumber.value == present.sequenceNumber.value;
    ASSERT_TRUE(std::holds_alternative<bool>(answer.result));
    EXPECT_EQ(std::get<bool>(answer.result), expected);
  }

  // Smoke detected: the reset writes the detector's command bit.
  send(ZelkLoopRequest(ResetSmokeDetectorRequest{ModuleIdentifier(6, 0)}));
  // (The broadcast function test above has set bit 4 already.)
  ASSERT_TRUE(QTest::qWaitFor([this] { return (api_.bus().module(0, 6)->ram[44] & 0x0004) != 0; }, 5000));
  EXPECT_TRUE(responsesOf<ZelkLoopError>().empty());
}

}  // namespace
}  // namespace smoke_manager::zelk_loop

namespace smoke_manager::zelk_loop {
namespace {

TEST(LoopWorkerThread, RunsOnAThreadOfItsOwnUntilItDisconnects) {
  QTemporaryDir logs;
  FakeApiServer api;
  ZelkLoopReplyPort replies;
  std::vector<ZelkLoopReply> received;
  auto subscription = replies.listen([&](ZelkLoopReply reply) { received.push_back(std::move(reply)); });
  const WorkerHandle worker =
      startZelkLoop(ZelkLoopConfig{replies, serialBus, logs.path(), api.address(), api.token(), {}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
  const auto* handshake = std::get_if<ZelkLoopHandshake>(&received.front());
  ASSERT_NE(handshake, nullptr);
  handshake->requestPort.send(ZelkLoopRequest(DisconnectionRequest{}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 5000));
  EXPECT_TRUE(std::holds_alternative<ZelkLoopResponse>(received.back()));
  EXPECT_TRUE(worker.waitForEnd(5s));
  EXPECT_EQ(api.requests(FakeRoute::disconnect).size(), 1u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
