// The bus lent to desktop-program windows: the CFG upload and the phase of
// device-form windows, with the test as the desktop program link.
#include <QDir>
#include <QFile>

#include "support/loop_studio_fixture.hpp"
#include "zelk/zelk_loop_hand_over.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using zelk_client::KnownDeviceType;
using zelk_client::testing::FakeRoute;
using zelk_client::testing::problemBody;
namespace studio = zelk_studio_messages;

class LoopHandOver : public LoopStudioFixture {
 protected:
  void SetUp() override {
    hadProgramData_ = qEnvironmentVariableIsSet("ProgramData");
    previousProgramData_ = qgetenv("ProgramData");
    qputenv("ProgramData", programData_.path().toLocal8Bit());
    const QString folder = programData_.filePath(QStringLiteral("Kelvarn/ZELK Rivod Aderare/dffs"));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/W26.dff"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    dffPath_ = QFileInfo(file).absoluteFilePath();
  }
  void TearDown() override {
    LoopStudioFixture::TearDown();
    if (hadProgramData_) {
      qputenv("ProgramData", previousProgramData_);
    } else {
      qunsetenv("ProgramData");
    }
  }

  static OpenDffRequest openW26(DffId id, int station = 5) {
    return OpenDffRequest{id, ZelkDeviceType(KnownDeviceType::w26), {}, {}, {}, ModuleIdentifier(station, 0)};
  }
  void answer(studio::ZelkStudioResponse response) { sendFromStudio(std::move(response)); }

  std::vector<std::int64_t> closedReported() const {
    std::vector<std::int64_t> ids;
    for (const auto& r : responsesOf<DffClosedResponse>()) ids.push_back(r.dffId.value());
    return ids;
  }
  std::vector<std::int64_t> closesAsked() const {
    std::vector<std::int64_t> ids;
    for (const auto& r : studioRequestsOf<studio::CloseDffRequest>()) ids.push_back(r.dffId.value());
    return ids;
  }
  // The position of the first response of class R, or the count.
  template <typename R>
  std::size_t positionOf() const {
    const auto all = responses();
    return static_cast<std::size_t>(
        std::find_if(all.begin(), all.end(), [](const auto& r) { return std::holds_alternative<R>(r); }) - all.begin());
  }

  QTemporaryDir programData_;
  QString dffPath_;
  bool hadProgramData_ = false;
  QByteArray previousProgramData_;
};

TEST_F(LoopHandOver, ACfgUploadLendsTheBusUntilTheWindowIsGone) {
  ASSERT_TRUE(startStandard(serialBus));
  send(UploadCfgRequest{GroupStation{0, 5}, QStringLiteral("/cfg/a.cfg")});
  ASSERT_TRUE(waitForStudio<studio::UploadCfgRequest>());
  const auto asked = studioRequestsOf<studio::UploadCfgRequest>()[0];
  EXPECT_EQ(asked.target, (studio::CfgTarget{GroupStation{0, 5}}));
  EXPECT_EQ(asked.path, QStringLiteral("/cfg/a.cfg"));
  EXPECT_EQ(asked.connection, zelk_client::ZelkConnectionConfig(serialBus));
  EXPECT_EQ(requestsTo(FakeRoute::disconnect), 1u);

  // Nothing else is served while the window has the bus.
  send(ModuleExistsRequest{ModuleIdentifier(5, 0)});
  advance(1s);
  EXPECT_TRUE(responsesOf<ModuleExistsResponse>().empty());

  answer(studio::UploadCfgClosedResponse{});
  ASSERT_TRUE(waitFor<UploadCfgFinishedResponse>());
  ASSERT_TRUE(passPause(25ms));
  ASSERT_TRUE(waitFor<ModuleExistsResponse>());
  EXPECT_EQ(requestsTo(FakeRoute::central), 2u);
  EXPECT_LT(positionOf<UploadCfgFinishedResponse>(), positionOf<ModuleExistsResponse>());
  EXPECT_TRUE(responsesOf<DisconnectedResponse>().empty());
}

// How the CFG window ends decides what the upload's end says and whether the
// bus comes back: a window the user closed wrote what it wrote; one that went
// with zelk-studio may have written part of the file; one the app leaves open
// as it closes, and one still open when the worker fails, go on writing with
// the bus, which the worker leaves to them.
TEST_F(LoopHandOver, ACfgUploadEndsSayingWhatItsWindowMayHaveLeftUnwritten) {
  enum class Then { reopens, ends, fails };
  struct Case {
    const char* name;
    std::optional<studio::ZelkStudioResponse> window;  // none: the worker meets an error
    bool cut;
    Then then;
  } cases[] = {
      {"ClosedByTheUser", studio::UploadCfgClosedResponse{}, false, Then::reopens},
      {"WentWithItsChild", studio::UploadCfgClosedResponse{.wentWithChild = true}, true, Then::reopens},
      {"LeftOpenAsTheAppCloses", studio::UploadCfgLeftOpenResponse{}, false, Then::ends},
      {"OpenWhenTheWorkerFails", std::nullopt, false, Then::fails},
  };
  std::size_t uploads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    ASSERT_TRUE(startStandard(serialBus));
    send(UploadCfgRequest{GroupStation{0, 5}, QStringLiteral("/cfg/a.cfg")});
    ASSERT_TRUE(waitForStudio<studio::UploadCfgRequest>(++uploads));
    const std::size_t opens = requestsTo(FakeRoute::central);
    if (c.window) {
      answer(*c.window);
    } else {
      send(ZelkLoopResponse{FinishedSearchingResponse{}});
    }
    ASSERT_TRUE(waitFor<UploadCfgFinishedResponse>());
    const auto finished = responsesOf<UploadCfgFinishedResponse>();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].target, (CfgTarget{GroupStation{0, 5}}));
    EXPECT_EQ(finished[0].cut, c.cut);
    if (c.then == Then::reopens) {
      ASSERT_TRUE(passPause(25ms));
      ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(FakeRoute::central) > opens; }, 5000));
      EXPECT_TRUE(responsesOf<DisconnectedResponse>().empty());
      send(DisconnectionRequest{});
      ASSERT_TRUE(waitForEnd());
      continue;
    }
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(requestsTo(FakeRoute::central), opens);
    const auto all = responses();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<UploadCfgFinishedResponse>(all[0]));
    if (c.then == Then::ends) {
      EXPECT_TRUE(std::holds_alternative<DisconnectedResponse>(all[1]));
    } else {
      EXPECT_TRUE(std::holds_alternative<ZelkLoopError>(all[1]));
    }
  }
}

TEST_F(LoopHandOver, ACfgUploadWhoseBusDoesNotReopenEndsWithOneReport) {
  ASSERT_TRUE(startStandard(serialBus));
  send(UploadCfgRequest{CurrentCentralUnit{}, QStringLiteral("/cfg/a.cfg")});
  ASSERT_TRUE(waitForStudio<studio::UploadCfgRequest>());
  // Answered a little late, as on a loaded machine.
  api_.script(FakeRoute::central, {.status = 404, .body = problemBody("/errors/silent"), .delay = 50ms}, 6);
  answer(studio::UploadCfgClosedResponse{});
  ASSERT_TRUE(waitFor<UploadCfgFinishedResponse>());
  // Each pause follows the answer of the attempt before it.
  for (auto pause : {25ms, 50ms, 100ms, 200ms, 400ms, 800ms}) ASSERT_TRUE(passPause(pause));
  ASSERT_TRUE(waitForEnd());
  const auto disconnected = responsesOf<DisconnectedResponse>();
  ASSERT_EQ(disconnected.size(), 1u);
  ASSERT_TRUE(disconnected[0].cause);
  EXPECT_EQ(disconnected[0].cause->first, ConnectionError::reconnectionFailureCfg);
  EXPECT_EQ(disconnected[0].cause->second, ZelkCommunicationError::silent);
}

TEST_F(LoopHandOver, APollThatMeetsTheBusClosedByAnUploadKeepsTheConfigurationAndSendsNothing) {
  // An NQ8 at 0:10 holding a simple stored configuration.
  for (const auto& [parameter, value] : {std::pair{1, 0x0A02}, {65, 0x0001}, {256, 0xC0DE}, {68, 3}}) {
    api_.bus().setCentralParam(true, parameter, static_cast<std::uint16_t>(value));
  }
  ASSERT_TRUE(startStandard(netBus));
  send(ReadCentralUnitInfoRequest{});
  ASSERT_TRUE(waitFor<CentralUnitInfoResponse>());
  ASSERT_TRUE(responsesOf<CentralUnitInfoResponse>()[0].info.nq8Config);
  QTest::qWait(50);
  api_.clearRequests();

  // The poll's first head read is slow; the upload closes the bus before the
  // second one goes out.
  api_.script(FakeRoute::centralParamGet, {.delay = 200ms, .fromModel = true});
  timers_->advance(centralUnitPollPeriod);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !api_.requests(FakeRoute::centralParamGet).empty(); }, 2000));
  send(UploadCfgRequest{CurrentCentralUnit{}, QStringLiteral("/cfg/a.cfg")});
  ASSERT_TRUE(waitForStudio<studio::UploadCfgRequest>());
  QTest::qWait(100);
  EXPECT_EQ(api_.requests(FakeRoute::centralParamGet).size(), 1u);
  EXPECT_TRUE(responsesOf<Nq8ConfigUpdateResponse>().empty());
  EXPECT_TRUE(responsesOf<CentralUnitStatusResponse>().empty());

  // Back on the bus, the next poll finds the configuration it kept.
  answer(studio::UploadCfgClosedResponse{});
  ASSERT_TRUE(waitFor<UploadCfgFinishedResponse>());
  ASSERT_TRUE(passPause(25ms));
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(FakeRoute::central) == 1u; }, 2000));
  advance(centralUnitPollPeriod);
  ASSERT_TRUE(waitFor<Nq8ConfigUpdateResponse>());
  const auto updates = responsesOf<Nq8ConfigUpdateResponse>();
  ASSERT_EQ(updates.size(), 1u);
  ASSERT_TRUE(updates[0].config);
  EXPECT_TRUE(updates[0].config->finishedReading());
}

TEST_F(LoopHandOver, OnlyOpenWindowsCountTowardsTheLimitAndOnlyOpenOnesAreClosed) {
  ASSERT_TRUE(startStandard(serialBus));
  std::vector<DffId> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(DffId::create());
  for (int i = 0; i < 5; ++i) send(openW26(ids[i], i + 1));
  ASSERT_TRUE(waitForStudio<studio::OpenDffRequest>(5));
  const auto first = studioRequestsOf<studio::OpenDffRequest>()[0];
  EXPECT_EQ(first.path, dffPath_);
  EXPECT_EQ(first.target, (studio::DffTarget{ModuleIdentifier(1, 0)}));
  EXPECT_EQ(first.connection, zelk_client::ZelkConnectionConfig(serialBus));
  EXPECT_EQ(requestsTo(FakeRoute::disconnect), 1u);

  // Five still opening: a sixth is taken; a close of one opening is dropped.
  send(openW26(ids[5], 6));
  send(CloseDffRequest{ids[0]});
  ASSERT_TRUE(waitForStudio<studio::OpenDffRequest>(6));
  for (int i = 0; i < 6; ++i) answer(studio::DffOpenedResponse{ids[i]});
  QTest::qWait(50);
  EXPECT_TRUE(closesAsked().empty());

  // Six open: the seventh is refused and the six stay open.
  send(openW26(ids[6], 7));
  ASSERT_TRUE(waitFor<DffErrorResponse>());
  const auto refused = responsesOf<DffErrorResponse>()[0];
  EXPECT_EQ(refused.error, DffError::tooManyDffsOpen);
  EXPECT_EQ(refused.dffId, ids[6]);
  EXPECT_EQ(studioRequestsOf<studio::OpenDffRequest>().size(), 6u);

  // Of equal priority and made later, an existence check waits for the
  // phase's end; a close queued behind it does not.
  send(ModuleExistsRequest{ModuleIdentifier(9, 0)});

  // An open one is closed through the link, which reports it closed.
  send(CloseDffRequest{ids[1]});
  ASSERT_TRUE(QTest::qWaitFor([&] { return closesAsked().size() == 1; }, 5000));
  EXPECT_EQ(closesAsked()[0], ids[1].value());
  EXPECT_TRUE(closedReported().empty());
  answer(studio::DffClosedResponse{ids[1]});
  ASSERT_TRUE(waitFor<DffClosedResponse>());
  EXPECT_EQ(closedReported(), std::vector<std::int64_t>{ids[1].value()});
  EXPECT_TRUE(responsesOf<ModuleExistsResponse>().empty());

  // The user closes the rest; the last one gone gives the bus back.
  for (int i : {0, 2, 3, 4, 5}) answer(studio::DffClosedResponse{ids[i]});
  QTest::qWait(50);
  ASSERT_TRUE(passPause(25ms));
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(FakeRoute::central) == 2; }, 5000));
  EXPECT_EQ(closedReported().size(), 6u);
  EXPECT_EQ(closesAsked().size(), 1u);
  ASSERT_TRUE(waitFor<ModuleExistsResponse>());
  EXPECT_GT(positionOf<ModuleExistsResponse>(), positionOf<DffClosedResponse>());
}

TEST_F(LoopHandOver, APhaseWhoseOnlyWindowFailsEndsAtOnceAndReopensTheBus) {
  struct Case {
    const char* name;
    std::optional<ZelkDeviceType> type;
    DffError error;
    std::optional<DffParts> parts;
    bool linkFails;
  } cases[] = {
      {"no device type", std::nullopt, DffError::parseFailure, std::nullopt, false},
      {"no fitting file", ZelkDeviceType(KnownDeviceType::gz5), DffError::notSupported,
       DffParts{QStringLiteral("GZ5"), 7, std::nullopt, std::nullopt}, false},
      {"the link cannot open it", ZelkDeviceType(KnownDeviceType::w26), DffError::failedToOpen, std::nullopt, true},
  };
  ASSERT_TRUE(startStandard(serialBus));
  std::size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    const DffId id = DffId::create();
    send(OpenDffRequest{id, c.type, 7, {}, {}, CurrentCentralUnit{}});
    if (c.linkFails) {
      ASSERT_TRUE(waitForStudio<studio::OpenDffRequest>());
      answer(studio::DffErrorResponse{id, DffError::failedToOpen});
    }
    ASSERT_TRUE(waitFor<DffErrorResponse>(round));
    const auto failed = responsesOf<DffErrorResponse>().back();
    EXPECT_EQ(failed.error, c.error);
    EXPECT_EQ(failed.dffId, id);
    EXPECT_EQ(failed.parts, c.parts);
    EXPECT_EQ(requestsTo(FakeRoute::disconnect), round);
    ASSERT_TRUE(passPause(25ms));
    ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo(FakeRoute::central) == round + 1; }, 5000));
  }
  EXPECT_TRUE(responsesOf<DffClosedResponse>().empty());
  EXPECT_TRUE(responsesOf<DisconnectedResponse>().empty());
}

// The link lost its child, and the API with it, while a window had the bus:
// it says so before it reports the window gone. The worker then waits for
// the fresh child's API and reopens the bus there, never at the dead one; a
// fresh child that could not be started ends the connection, also one
// whose bus was open.
TEST_F(LoopHandOver, AfterTheApiWentWithItsChildTheBusReopensOnlyThroughAFreshOne) {
  struct Case {
    const char* name;
    bool window;
    bool restarts;
    std::optional<ConnectionError> ended;
    std::optional<ZelkCommunicationError> detail;
  } cases[] = {
      {"window, fresh child", true, true, std::nullopt, std::nullopt},
      {"window, no child", true, false, ConnectionError::reconnectionFailureDff, ZelkCommunicationError::zelkServerError},
      {"open bus, no child", false, false, ConnectionError::zelkServerError, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    studioReceived_.clear();
    ASSERT_TRUE(startStandard(serialBus));
    const DffId id = DffId::create();
    if (c.window) {
      send(openW26(id));
      ASSERT_TRUE(waitForStudio<studio::OpenDffRequest>());
      answer(studio::DffOpenedResponse{id});
    }
    const auto oldAttempts = requestsTo(FakeRoute::central);
    answer(studio::ZelkStudioLostResponse{QStringLiteral("ZELK Studio closed its command connection")});
    if (c.window) {
      answer(studio::DffClosedResponse{id});
      ASSERT_TRUE(waitFor<DffClosedResponse>());
      // Past the first pause the attempt waits for an API.
      ASSERT_TRUE(passPause(25ms));
    }
    FakeApiServer fresh;
    if (c.restarts) {
      answer(studio::ZelkServerAddressResponse{fresh.address(), fresh.token()});
      ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.requests(FakeRoute::central).size() == 1; }, 5000));
      // The bus serves again, through the fresh API.
      send(ModuleExistsRequest{ModuleIdentifier(5, 0)});
      ASSERT_TRUE(waitFor<ModuleExistsResponse>());
      EXPECT_FALSE(fresh.requests(FakeRoute::message).empty());
      EXPECT_TRUE(responsesOf<DisconnectedResponse>().empty());
      ASSERT_TRUE(disconnectAndEnd());
    } else {
      answer(studio::ZelkStudioStartFailedResponse{QStringLiteral("ZELK Studio could not be started")});
      ASSERT_TRUE(waitForEnd());
      const auto disconnected = responsesOf<DisconnectedResponse>();
      ASSERT_EQ(disconnected.size(), 1u);
      ASSERT_TRUE(disconnected[0].cause);
      EXPECT_EQ(disconnected[0].cause->first, *c.ended);
      EXPECT_EQ(disconnected[0].cause->second, c.detail);
    }
    EXPECT_EQ(requestsTo(FakeRoute::central), oldAttempts);
  }
}

TEST_F(LoopHandOver, ClosingAllWaitsForWindowsStillOpeningAndClosesThoseThatOpened) {
  ASSERT_TRUE(startStandard(serialBus));
  const DffId open = DffId::create();
  const DffId late = DffId::create();
  const DffId queued = DffId::create();
  send(openW26(open, 1));
  send(openW26(late, 2));
  ASSERT_TRUE(waitForStudio<studio::OpenDffRequest>(2));
  answer(studio::DffOpenedResponse{open});
  QTest::qWait(30);
  send(CloseAllDffsRequest{});
  send(openW26(queued, 3));
  advance(1s);
  // The phase does not give the bus back while a window may still open.
  EXPECT_TRUE(closesAsked().empty());
  EXPECT_TRUE(closedReported().empty());
  EXPECT_EQ(requestsTo(FakeRoute::central), 1u);

  answer(studio::DffOpenedResponse{late});
  ASSERT_TRUE(QTest::qWaitFor([&] { return closesAsked().size() == 2; }, 5000));
  EXPECT_EQ(closesAsked(), (std::vector<std::int64_t>{open.value(), late.value()}));
  ASSERT_TRUE(passPause(25ms));
  ASSERT_TRUE(waitFor<CloseAllDffsFinishedResponse>());
  EXPECT_EQ(requestsTo(FakeRoute::central), 2u);
  EXPECT_EQ(closedReported(), (std::vector<std::int64_t>{open.value(), late.value(), queued.value()}));
  EXPECT_EQ(positionOf<CloseAllDffsFinishedResponse>(), responses().size() - 1);
  EXPECT_EQ(studioRequestsOf<studio::OpenDffRequest>().size(), 2u);
}

TEST_F(LoopHandOver, ARequestServedFirstEndsThePhaseBeforeItRuns) {
  ASSERT_TRUE(startStandard(serialBus));
  // A search: the window is closed and the bus back before it probes.
  const DffId searched = DffId::create();
  send(openW26(searched));
  ASSERT_TRUE(waitForStudio<studio::OpenDffRequest>());
  answer(studio::DffOpenedResponse{searched});
  QTest::qWait(30);
  send(SearchRequest{0, 1, 0, 1, {}, false, false});
  ASSERT_TRUE(QTest::qWaitFor([&] { return closesAsked().size() == 1; }, 5000));
  EXPECT_EQ(closedReported(), std::vector<std::int64_t>{searched.value()});
  EXPECT_TRUE(responsesOf<SearchResultNotFoundResponse>().empty());
  ASSERT_TRUE(passPause(25ms));
  ASSERT_TRUE(waitFor<SearchResultNotFoundResponse>());
  EXPECT_LT(positionOf<DffClosedResponse>(), positionOf<SearchResultNotFoundResponse>());
  ASSERT_TRUE(passPause(5ms));
  ASSERT_TRUE(waitFor<FinishedSearchingResponse>());

  // A CFG upload: the bus comes back, then the upload takes it again.
  const DffId id = DffId::create();
  send(openW26(id));
  ASSERT_TRUE(waitForStudio<studio::OpenDffRequest>(2));
  answer(studio::DffOpenedResponse{id});
  QTest::qWait(30);
  send(UploadCfgRequest{CurrentCentralUnit{}, QStringLiteral("/cfg/a.cfg")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return closesAsked().size() == 2; }, 5000));
  EXPECT_EQ(closedReported(), (std::vector<std::int64_t>{searched.value(), id.value()}));
  EXPECT_TRUE(studioRequestsOf<studio::UploadCfgRequest>().empty());
  ASSERT_TRUE(passPause(25ms));
  ASSERT_TRUE(waitForStudio<studio::UploadCfgRequest>());
  EXPECT_EQ(requestsTo(FakeRoute::central), 3u);
  EXPECT_EQ(requestsTo(FakeRoute::disconnect), 3u);
  answer(studio::UploadCfgClosedResponse{});
  ASSERT_TRUE(waitFor<UploadCfgFinishedResponse>());
  ASSERT_TRUE(passPause(25ms));
}

TEST_F(LoopHandOver, ADisconnectionDuringAPhaseClosesTheWindowsAndReopensTheBusBeforeItEnds) {
  ASSERT_TRUE(startStandard(serialBus));
  const DffId id = DffId::create();
  send(openW26(id));
  ASSERT_TRUE(waitForStudio<studio::OpenDffRequest>());
  answer(studio::DffOpenedResponse{id});
  QTest::qWait(30);
  send(DisconnectionRequest{});
  ASSERT_TRUE(QTest::qWaitFor([&] { return closesAsked().size() == 1; }, 5000));
  EXPECT_EQ(closedReported(), std::vector<std::int64_t>{id.value()});
  EXPECT_TRUE(responsesOf<DisconnectedResponse>().empty());
  ASSERT_TRUE(passPause(25ms));
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(requestsTo(FakeRoute::central), 2u);
  EXPECT_EQ(requestsTo(FakeRoute::disconnect), 2u);
  const auto disconnected = responsesOf<DisconnectedResponse>();
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_FALSE(disconnected[0].cause);
}

TEST_F(LoopHandOver, AStudioRequestDuringAPhaseIsAnError) {
  ASSERT_TRUE(startStandard(serialBus));
  send(openW26(DffId::create()));
  ASSERT_TRUE(waitForStudio<studio::OpenDffRequest>());
  sendFromStudio(studio::ZelkStudioRequest{studio::ExitRequest{}});
  ASSERT_TRUE(waitFor<ZelkLoopError>());
  EXPECT_EQ(responsesOf<ZelkLoopError>()[0].error,
            QStringLiteral("Invalid message from the desktop program link: ExitRequest"));
  ASSERT_TRUE(waitForEnd());
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
