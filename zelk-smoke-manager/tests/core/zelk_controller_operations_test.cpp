/*
 * Checks which requests and state changes each controller command causes, with the loop's side
 * played by the test: outgoing requests are collected in lists and answers are fed in through
 * respond(). A typical test connects, puts results straight into the state, calls the controller
 * and then runs pump() before it reads the collected requests. The lists keep growing until a test
 * clears them, so later checks may still count earlier requests. Time comes from a clock that the
 * test advances by hand, which makes the firings of the function test timer exact.
 */
#include <gtest/gtest.h>

#include "support/controller_fixture.hpp"

namespace smoke_manager {
namespace {

namespace lm = zelk_loop_messages;
namespace sm = zelk_studio_messages;
using testing::ControllerTest;
using zelk_client::KnownDeviceType;

using OperationsTest = ControllerTest;

TEST_F(OperationsTest, StartSearchClearsThenSendsACopyOfTheColumns) {
  connectBus();
  addFound(0, 1);
  // This bit and the result above are there to be removed: the checks below expect both to be gone
  // once the search has started.
  state.setStatusBits({PrimaryStatusBit::fireState});
  settings.setAllGroupsEnabled(true);
  controller->startSearch(0, 1, 0, 63);
  state.setParameterField(ParameterField::plc, true);  // later column changes do not reach the request
  pump();
  EXPECT_EQ(sentNames(), (QStringList{"ClearSearchResultDependantRequests", "SearchRequest"}));
  const auto search = sent<lm::SearchRequest>().at(0);
  // plc is missing although it was switched on before pump() ran, so the set was fixed when
  // startSearch was called.
  EXPECT_EQ(search.fields, (std::set<ParameterField>{ParameterField::watchdog, ParameterField::moduleId}));
  EXPECT_TRUE(search.readStatusBits);
  EXPECT_TRUE(search.allGroups);
  EXPECT_EQ(search.endStation, 63);
  EXPECT_EQ(state.searchResultsLength(), 0u);
  EXPECT_TRUE(state.statusBits().empty());
  EXPECT_EQ(state.searchingStatus(), ProcessStatus::ongoing);

  controller->stopSearch();
  pump();
  // Stays at stopping, because no answer from the loop has been played back.
  EXPECT_EQ(state.searchingStatus(), ProcessStatus::stopping);
  EXPECT_EQ(sentNames().back(), "StopSearchRequest");
}

TEST_F(OperationsTest, SequentialAddressing) {
  connectBus();
  controller->setSeqAddrAddress({0, 5});
  pump();
  EXPECT_TRUE(loopRequests.empty());  // not addressing: only stored
  EXPECT_EQ(state.seqAddrAddress(), (GroupStation{0, 5}));

  controller->startSeqAddr({0, 7});
  // The same call as above, but with addressing ongoing it also sends an update to the loop.
  controller->setSeqAddrAddress({61, 2});
  pump();
  EXPECT_EQ(sentNames(), (QStringList{"ClearSearchResultDependantRequests", "SeqAddrRequest", "UpdateSeqAddrRequest"}));
  EXPECT_EQ(sent<lm::SeqAddrRequest>().at(0).next, (GroupStation{0, 7}));
  EXPECT_EQ(sent<lm::UpdateSeqAddrRequest>().at(0).next, (GroupStation{61, 2}));
  EXPECT_EQ(state.seqAddrStatus(), ProcessStatus::ongoing);
}

TEST_F(OperationsTest, FunctionTestTimerPollsAndEndsUnreadableTests) {
  connectBus();
  const SearchResultId late = addFound(0, 9, KnownDeviceType::gz5);
  const SearchResultId early = addFound(0, 2, KnownDeviceType::gz5);
  controller->runFunctionTest(late);
  clock.advance(std::chrono::seconds{3});
  controller->runFunctionTest(early);
  pump();
  // Two tests share one timer, which runs from the start of the first.
  EXPECT_EQ(clock.activeTimers(), 1);
  loopRequests.clear();

  clock.advance(std::chrono::seconds{7});  // ten seconds after the first test
  pump();
  const auto status = sent<lm::FunctionTestStatusRequest>();
  ASSERT_EQ(status.size(), 1u);
  std::vector<int> stations;
  for (const auto& [module, id] : status[0].modules) stations.push_back(module.stationAddress);
  // Sorted by address: station 9 was added and started first, yet 2 leads.
  EXPECT_EQ(stations, (std::vector<int>{2, 9}));
  EXPECT_TRUE(state.isReadingFunctionTestStatus());

  // While that read runs, firings only re-arm.
  clock.advance(std::chrono::seconds{10});
  pump();
  // The firing at 20 s sent nothing, since the read begun at 10 s had not been reported finished.
  EXPECT_EQ(sent<lm::FunctionTestStatusRequest>().size(), 1u);
  respond(lm::FunctionTestStatusFinishedResponse{});
  EXPECT_FALSE(state.isReadingFunctionTestStatus());

  // The test bits can no longer be read.
  for (const SearchResultId& id : {late, early}) {
    // The bit carries an error instead of on or off, so the end of the test cannot be read from it
    // and only the time limit can end it.
    respond(lm::StatusBitUpdateResponse{id, {{PrimaryStatusBit::functionTest, ZelkCommunicationError::silent}}});
  }
  respond(lm::FunctionTestStatusFinishedResponse{});
  // Firings at 10 s steps from the first test: at 210 s the late test (started at 0) is under the limit.
  clock.advance(std::chrono::seconds{190});
  EXPECT_EQ(state.functionTestingModules().size(), 2u);
  respond(lm::FunctionTestStatusFinishedResponse{});
  clock.advance(std::chrono::seconds{10});  // 220 s: not yet beyond
  EXPECT_EQ(state.functionTestingModules().size(), 2u);
  // Ends the read begun by the firing at 220 s. Without it the next firing would only re-arm and
  // both tests would stay listed.
  respond(lm::FunctionTestStatusFinishedResponse{});
  clock.advance(std::chrono::seconds{10});  // 230 s: the late one ends; the early one (started at 3 s) too
  EXPECT_TRUE(state.functionTestingModules().empty());
  EXPECT_EQ(state.functionTestError(), FunctionTestError::timeout);
  // With no test left the timer is not armed again.
  EXPECT_EQ(clock.activeTimers(), 0);

  // A later test starts a new timer.
  controller->runFunctionTest(early);
  EXPECT_EQ(clock.activeTimers(), 1);
}

TEST_F(OperationsTest, FunctionTestAt219SecondsStaysUnderTest) {
  connectBus();
  const SearchResultId first = addFound(0, 2, KnownDeviceType::gz5);
  const SearchResultId second = addFound(0, 3, KnownDeviceType::gz5);
  controller->runFunctionTest(first);  // the timer fires every 10 s from here
  clock.advance(std::chrono::seconds{1});
  controller->runFunctionTest(second);  // so its firings fall at 9, 19, ... 219 s after its start
  for (const SearchResultId& id : {first, second}) {
    respond(lm::StatusBitUpdateResponse{id, {{PrimaryStatusBit::functionTest, ZelkCommunicationError::silent}}});
  }
  for (int firing = 1; firing <= 22; ++firing) {
    // One second has already passed, so the first step is 9 s to land on the firing at 10 s; 21
    // steps of 10 s then lead to 220 s. Answering after each step keeps a pending read from
    // blocking the next firing.
    clock.advance(firing == 1 ? std::chrono::seconds{9} : std::chrono::seconds{10});
    respond(lm::FunctionTestStatusFinishedResponse{});
  }
  // Now at the firing 220 s after the first start and 219 s after the second.
  const auto testing = state.functionTestingModules();
  // The first test is exactly 220 s old and the second 219 s, so reaching 220 s does not yet end a
  // test. Ten seconds later, at 230 s and 229 s, both are over.
  EXPECT_EQ(testing.size(), 2u);
  EXPECT_EQ(state.functionTestError(), std::nullopt);

  clock.advance(std::chrono::seconds{10});
  EXPECT_TRUE(state.functionTestingModules().empty());
  EXPECT_EQ(state.functionTestError(), FunctionTestError::timeout);
  // Ending by timeout counts as a change and is stamped with the time of that firing, not with the
  // start of the test.
  EXPECT_EQ(state.getFoundSearchResult(second)->functionTestChangedAt, clock.now());
}

TEST_F(OperationsTest, StatusBitModeTransitions) {
  connectBus();
  addFound(0, 1, KnownDeviceType::gz5);
  // A request is expected only when the mode enters or leaves disabled. Moving between all and
  // auto_ changes the state and the stored setting but sends nothing to the loop.
  struct Case {
    StatusBitMode from, to;
    QStringList requests;
  } cases[] = {
      {StatusBitMode::all, StatusBitMode::auto_, {}},
      {StatusBitMode::auto_, StatusBitMode::all, {}},
      {StatusBitMode::all, StatusBitMode::disabled, {"StopStatusBitUpdatingRequest"}},
      {StatusBitMode::disabled, StatusBitMode::auto_, {"StatusBitUpdatingRequest"}},
      {StatusBitMode::auto_, StatusBitMode::auto_, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.from).toStdString() + " -> " + toString(c.to).toStdString());
    // Set directly in the state, so that the starting mode itself causes no request.
    state.setStatusBitMode(c.from);
    // A marker that shows whether the controller writes the setting: it has to survive when the
    // mode stays the same, and is replaced by the new mode's name otherwise.
    store->setString("statusBitMode", "unchanged");
    loopRequests.clear();
    controller->setStatusBitMode(c.to);
    pump();
    EXPECT_EQ(sentNames(), c.requests);
    EXPECT_EQ(state.statusBitMode(), c.to);
    EXPECT_EQ(store->getString("statusBitMode"), c.from == c.to ? QString("unchanged") : enumName(c.to));
    // Runs only for the change from disabled to auto_; in the other cases the list is empty. The
    // single module is the result added at the top.
    for (const auto& request : sent<lm::StatusBitUpdatingRequest>()) {
      EXPECT_EQ(request.startIndex, 0);
      EXPECT_EQ(request.modules.size(), 1u);
    }
  }
}

TEST_F(OperationsTest, ParameterColumns) {
  connectBus();
  addFound(0, 4);
  // Added after station 4 but with a lower address, so the order of the read request below cannot
  // be the order of adding.
  state.addSearchResult(DoubleAddressedSearchResult{ModuleIdentifier(2, 0), std::nullopt});
  controller->setParameterField(ParameterField::watchdog, true);  // already shown
  controller->setParameterField(ParameterField::serialNumber, true);
  pump();
  // Two different reasons for silence: watchdog did not change, while serialNumber did become
  // visible but needs no read request.
  EXPECT_TRUE(loopRequests.empty());
  EXPECT_TRUE(state.getParameterField(ParameterField::serialNumber));

  controller->setParameterField(ParameterField::plc, true);
  controller->setParameterField(ParameterField::watchdog, false);
  pump();
  EXPECT_EQ(sentNames(), (QStringList{"ReadParamFieldRequest", "StopReadingParamFieldRequest"}));
  const auto read = sent<lm::ReadParamFieldRequest>().at(0);
  ASSERT_EQ(read.modules.size(), 2u);
  EXPECT_EQ(read.modules[0].first.stationAddress, 2);  // both kinds, in address order
  EXPECT_EQ(sent<lm::StopReadingParamFieldRequest>().at(0).field, ParameterField::watchdog);
}

TEST_F(OperationsTest, SmokeConfiguratorGetsTheNetworkOnlyForTheConfigurableCentralUnit) {
  struct Case {
    const char* name;
    bool serial;
    std::optional<KnownDeviceType> central;
    bool network;
  } cases[] = {{"nq8 over the network", false, KnownDeviceType::nq8, true},
               {"nq8 over a serial port", true, KnownDeviceType::nq8, false},
               {"another central unit", false, KnownDeviceType::nw6, false},
               {"no information", false, std::nullopt, false}};
  announceApi();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From the second case on, a connection is still up and has to be reported as ended before the
    // next connect. In the first case no loop has been started yet.
    if (!loopConfigs.empty()) respond(lm::DisconnectedResponse{std::nullopt});
    if (c.serial) {
      controller->serialConnect("/dev/ttyS1", 4800);
    } else {
      controller->netConnect("127.0.0.5", 1024);
    }
    pump();
    handshake();
    if (c.central) {
      CentralUnitInfo info;
      info.deviceType = *c.central;
      state.setCentralUnitInfo(info);
    }
    studioRequests.clear();
    // The previous case left this flag set, and with it set the call below would do nothing.
    state.setSmokeConfiguratorOpen(false);
    controller->openSmokeConfigurator();
    controller->openSmokeConfigurator();  // open: nothing
    pump();
    ASSERT_EQ(studioRequests.size(), 1u);
    const auto& request = std::get<sm::OpenSmokeConfiguratorRequest>(studioRequests[0]);
    // The request is sent in every case; what varies is whether it carries a connection. That
    // takes both an nq8 and a network connection, so the nq8 on a serial port gets none.
    EXPECT_EQ(request.connection.has_value(), c.network);
    if (c.network) {
      EXPECT_EQ(request.connection->ipAddress, "127.0.0.5");
    }
    EXPECT_TRUE(state.smokeConfiguratorOpen());
  }
}

TEST_F(OperationsTest, OnIdleDisconnectsOnlyWhileConnected) {
  for (const auto status : {ZelkConnectionStatus::connecting, ZelkConnectionStatus::disconnecting,
                            ZelkConnectionStatus::notConnected, ZelkConnectionStatus::error}) {
    SCOPED_TRACE(toString(status).toStdString());
    state.setConnectionStatus(status);
    controller->onIdle();
    EXPECT_EQ(state.connectionStatus(), status);
  }
  // The loop above ends with the error status, so this puts the state back before a real connect.
  state.setConnectionStatus(ZelkConnectionStatus::notConnected);
  connectBus();
  controller->onIdle();
  pump();
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::disconnecting);
  EXPECT_EQ(sentNames(), QStringList{"DisconnectionRequest"});
}

TEST_F(OperationsTest, DffWindowsOpenOnceAndNotForDoubleAddressed) {
  connectBus();
  const SearchResultId id = addFound(0, 4, KnownDeviceType::gz5);
  // The last two values are option and then variant, as the checks for 7 and 2 below show.
  state.updateResultDeviceType(id, ModuleDevice{KnownDeviceType::gz5, 7, 2});
  state.updateResultPlcVersion(id, zelk_client::Version{1, 2, 0});
  controller->openSearchResultDff(id);
  controller->openSearchResultDff(id);
  pump();
  const auto open = sent<lm::OpenDffRequest>();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].deviceType, ZelkDeviceType(KnownDeviceType::gz5));
  EXPECT_EQ(open[0].variant, 2);
  EXPECT_EQ(open[0].option, 7);
  EXPECT_EQ(open[0].version, (zelk_client::Version{1, 2, 0}));
  // The id of the window is kept in the state. It makes the second open call do nothing and is
  // what the close request refers to later.
  EXPECT_EQ(state.getDffId(id), open[0].dffId);

  state.addSearchResult(DoubleAddressedSearchResult{ModuleIdentifier(5, 0), std::nullopt});
  // The address is group first, then station, whereas ModuleIdentifier takes the station first:
  // {0, 5} finds the entry added as (5, 0).
  controller->openSearchResultDff(*state.getSearchResultIdFromAddress({0, 5}));
  controller->closeCentralUnitDff();  // no window: nothing
  pump();
  // Still the one request from the first open, as the list was not cleared; the double-addressed
  // entry added none.
  EXPECT_EQ(sent<lm::OpenDffRequest>().size(), 1u);
  EXPECT_TRUE(sent<lm::CloseDffRequest>().empty());

  controller->closeSearchResultDff(id);
  pump();
  EXPECT_EQ(sent<lm::CloseDffRequest>().at(0).dffId, open[0].dffId);
  EXPECT_TRUE(state.dffIsOpen(id));  // until the window is reported closed
}

TEST_F(OperationsTest, StateChangesOfCommands) {
  connectBus();
  const SearchResultId id = addFound(0, 4, KnownDeviceType::gz6);
  // Starts as true so that the switch to false by stopReversedIdentifying is visible.
  state.updateResultStatusBits(id, {{ExtendedStatusBit::isIdentifying, StatusBitValue(true)}});
  controller->stopReversedIdentifying(id);
  controller->resetSmokeDetector(id);
  controller->startGlobalFunctionTest();
  controller->uploadCfg("/tmp/x.cfg", CurrentCentralUnit{});
  controller->closeDffs();
  pump();
  // No answer was played back, so this value and the flags below were set by the commands
  // themselves.
  EXPECT_EQ(state.getFoundSearchResult(id)->statusBitValues.at(ExtendedStatusBit::isIdentifying),
            StatusBitValue(false));
  EXPECT_TRUE(state.isStartingGlobalFunctionTest());
  EXPECT_TRUE(state.isUploadingCfg());
  EXPECT_TRUE(state.isClosingAllDffs());
  EXPECT_EQ(sentNames(), (QStringList{"StopReversedIdentifyingRequest", "ResetSmokeDetectorRequest",
                                      "StartGlobalFunctionTestRequest", "UploadCfgRequest", "CloseAllDffsRequest"}));

  // Both values are moved away from their defaults first, so that the clearing call has something
  // to undo.
  state.setSettingWatchdogStatus(ProcessStatus::finished);
  state.setSetWatchdogError(SetWatchdogErrorInfo{});
  controller->clearSetWatchdogState();
  EXPECT_EQ(state.settingWatchdogStatus(), ProcessStatus::notStarted);
  EXPECT_EQ(state.setWatchdogError(), std::nullopt);
}

}  // namespace
}  // namespace smoke_manager
