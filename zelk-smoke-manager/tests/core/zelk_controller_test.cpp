/*
 * Follows the controller through a connection's life: waiting for the API of zelk-studio, starting
 * the bus worker, the hand-shake, and the ways it can end. The tests play both partners: respond()
 * speaks for the bus worker, studio->send for the zelk-studio link, and announceApi() supplies the
 * address and token without which no worker starts. Starts of the worker show up in loopConfigs
 * and requests to the link in studioRequests; both grow during a test unless it clears them. Time
 * moves by clock.advance(), so limits are met to the millisecond.
 */
#include "zelk/zelk_controller.hpp"

#include <gtest/gtest.h>

#include "support/controller_fixture.hpp"

namespace smoke_manager {
namespace {

namespace lm = zelk_loop_messages;
namespace sm = zelk_studio_messages;
using testing::ControllerTest;

// Counts the requests of one type in the whole list given, so the result is a total since
// studioRequests was last cleared, not the number since the last step.
template <typename R>
int countOf(const std::vector<sm::ZelkStudioRequest>& requests) {
  return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                        [](const auto& request) { return std::holds_alternative<R>(request); }));
}

// The order is fixed: the request to connect waits for the API, the API starts the worker, and the
// worker's hand-shake makes the connection. The status stays at connecting through the first two
// steps.
TEST_F(ControllerTest, ConnectWaitsForTheApiThenShakesHands) {
  controller->netConnect("127.0.0.5", 1024);
  pump();
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connecting);
  EXPECT_TRUE(loopConfigs.empty());  // no API address yet

  announceApi("127.0.0.1:4711", "secret");
  ASSERT_EQ(loopConfigs.size(), 1u);
  const lm::ZelkLoopConfig& config = loopConfigs[0];
  EXPECT_EQ(config.serverAddress, "127.0.0.1:4711");
  EXPECT_EQ(config.authToken, "secret");
  EXPECT_EQ(config.logDirectory, folder.filePath("logs"));
  EXPECT_EQ(config.connection, (zelk_client::ZelkConnectionConfig{zelk_client::NetworkConnectionConfig{"127.0.0.5", 1024}}));
  // Nothing has been learned about the central unit yet, so the scan of its address begins at 63
  // and covers 63 addresses.
  EXPECT_EQ(config.centralAddressScanOrder.front(), 63);
  EXPECT_EQ(config.centralAddressScanOrder.size(), 63u);
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connecting);

  handshake();
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
  EXPECT_EQ(countOf<sm::SetZelkLoopChannelRequest>(studioRequests), 1);
  EXPECT_EQ(sentNames(), QStringList{"ReadCentralUnitInfoRequest"});
  const auto& channel = std::get<sm::SetZelkLoopChannelRequest>(studioRequests.back()).channel;
  // The link must be given the very channel end that came with the hand-shake, as this is how the
  // link and the bus worker talk to each other without the controller between them.
  EXPECT_TRUE(channel.send == loopStudioSide->send);
}

// A connect counts just where no connection exists or is on its way. In the other states it must
// be ignored, or a second worker would be started beside the first. The API is announced
// beforehand so that a permitted connect starts its worker at once.
TEST_F(ControllerTest, ConnectOnlyFromNotConnectedOrError) {
  announceApi();
  struct Case {
    ZelkConnectionStatus status;
    bool starts;
  } cases[] = {{ZelkConnectionStatus::connecting, false},   {ZelkConnectionStatus::connected, false},
               {ZelkConnectionStatus::disconnecting, false}, {ZelkConnectionStatus::error, true},
               {ZelkConnectionStatus::notConnected, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.status).toStdString());
    loopConfigs.clear();
    state.setConnectionStatus(c.status);
    controller->serialConnect("/dev/ttyS9", 9600);
    pump();
    EXPECT_EQ(loopConfigs.size(), c.starts ? 1u : 0u);
  }
}

// One millisecond before the limit the attempt still waits; at the limit it fails. An API that
// arrives afterwards is kept but starts nothing, since the user has already been told of the
// failure.
TEST_F(ControllerTest, NoApiWithinTheLimitIsAnErrorAndALateOneStartsNothing) {
  controller->netConnect("127.0.0.5", 1024);
  clock.advance(api_connection_limit - std::chrono::milliseconds{1});
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connecting);
  clock.advance(std::chrono::milliseconds{1});
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::error);
  EXPECT_EQ(state.connectionError(), (ConnectionErrorInfo{ConnectionError::zelkServerError, std::nullopt}));

  announceApi();
  EXPECT_TRUE(loopConfigs.empty());

  // The user tries again: now the API is there.
  controller->netConnect("127.0.0.5", 1024);
  pump();
  EXPECT_EQ(loopConfigs.size(), 1u);
  // The limit covers the wait for the API alone. Once the worker has started, even twice that time
  // leaves the attempt running.
  clock.advance(api_connection_limit * 2);
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connecting);
}

// An exception in the bus worker is the end of it: the controller lets go of the worker and
// returns to notConnected, not to error, because the dialog already shows the cause. In the log
// each line of the stack trace is indented by two spaces.
TEST_F(ControllerTest, LoopErrorIsLoggedShownAndEndsTheConnection) {
  connectBus();
  respond(lm::ZelkLoopError{"boom", "frame 1\nframe 2"});
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::notConnected);
  EXPECT_FALSE(controller->hasLoopWorker());
  ASSERT_EQ(reporter.dialogs.size(), 1u);
  EXPECT_EQ(reporter.dialogs[0].title, "An error occurred (zelk-loop)");
  EXPECT_EQ(reporter.dialogs[0].error, "boom");
  EXPECT_EQ(reporter.dialogs[0].stackTrace, "frame 1\nframe 2");
  EXPECT_TRUE(logText().contains("FATAL ZELK loop exception:\nboom\n  frame 1\n"));
}

// An error of the link is shown and logged, but the bus worker runs on without it. The helper
// window is marked as open first, to show that this flag survives as well.
TEST_F(ControllerTest, StudioErrorChangesNothingElse) {
  connectBus();
  state.setModbusHelperOpen(true);
  studio->send.send(sm::ZelkStudioMessage{sm::ZelkStudioResponse{sm::ZelkStudioError{"link failed", "trace"}}});
  pump();
  ASSERT_EQ(reporter.dialogs.size(), 1u);
  EXPECT_EQ(reporter.dialogs[0].title, "An error occurred (zelk-studio)");
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
  EXPECT_TRUE(state.modbusHelperOpen());
  EXPECT_TRUE(controller->hasLoopWorker());
  EXPECT_TRUE(logText().contains("FATAL ZELK studio exception:\nlink failed\n"));
}

// A failed start at launch is shown right away, though nobody has asked for a connection yet. The
// counts of requests and dialogs run on through the whole test, as neither list is cleared.
TEST_F(ControllerTest, AStudioThatCannotStartIsShownAndTriedAgainAtTheNextConnect) {
  const QString cause =
      "Failed to get ZELK Studio CLI server socket address: /opt/app/zelk-studio/zelk-studio was not found";
  const auto startFails = [&] {
    studio->send.send(sm::ZelkStudioMessage{sm::ZelkStudioResponse{sm::ZelkStudioStartFailedResponse{cause}}});
    pump();
  };
  startFails();
  ASSERT_EQ(reporter.dialogs.size(), 1u);
  EXPECT_EQ(reporter.dialogs[0].title, "An error occurred (zelk-studio)");
  EXPECT_EQ(reporter.dialogs[0].error, cause);
  EXPECT_TRUE(logText().contains("ZELK Studio could not be started: " + cause));

  // A connect asks the link to try again and fails as soon as that fails,
  // without waiting out the limit.
  controller->netConnect("127.0.0.5", 1024);
  pump();
  EXPECT_EQ(countOf<sm::StartZelkStudioRequest>(studioRequests), 1);
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connecting);
  // No time has passed on the clock since the connect, so this error comes from the failed start
  // and not from the limit.
  startFails();
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::error);
  EXPECT_EQ(state.connectionError(), (ConnectionErrorInfo{ConnectionError::zelkServerError, std::nullopt}));
  EXPECT_EQ(reporter.dialogs.size(), 2u);

  // Started at the next try: the bus worker starts with its API.
  controller->netConnect("127.0.0.5", 1024);
  pump();
  EXPECT_EQ(countOf<sm::StartZelkStudioRequest>(studioRequests), 2);
  announceApi("127.0.0.1:4712", "again");
  ASSERT_EQ(loopConfigs.size(), 1u);
  EXPECT_EQ(loopConfigs[0].serverAddress, "127.0.0.1:4712");
  handshake();
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);

  // zelk-studio lost and not started again: its API is forgotten, so the
  // connect after this one asks for a start again. The bus worker heard of
  // the failure on its own channel and ends the bus with that cause.
  startFails();
  // With the old API still held, a connect would start a worker on an address where nothing
  // listens any more.
  EXPECT_EQ(serverState.connection(), nullptr);
  const ConnectionErrorInfo gone{ConnectionError::zelkServerError, std::nullopt};
  respond(lm::DisconnectedResponse{std::pair{gone.error, gone.detail}});
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::error);
  EXPECT_EQ(state.connectionError(), gone);
  // The third dialog came from the failed start. The disconnection that follows has the same cause
  // and must not show it again.
  EXPECT_EQ(reporter.dialogs.size(), 3u);
}

// A start may already be running when the user connects. That attempt has to share its outcome, so
// that one cause does not bring up two dialogs.
TEST_F(ControllerTest, AConnectWhileTheFirstStartFailsShowsTheCauseOnce) {
  const QString cause = "Failed to get ZELK Studio CLI server socket address: /opt/app/zelk-studio/zelk-studio "
                        "printed no start line within 5000 ms";
  const auto startFails = [&] {
    studio->send.send(sm::ZelkStudioMessage{sm::ZelkStudioResponse{sm::ZelkStudioStartFailedResponse{cause}}});
    pump();
  };
  // The user connects while the link's start at launch still waits for the
  // program; it fails, as does every start the link is asked for.
  controller->netConnect("127.0.0.5", 1024);
  pump();
  startFails();
  // Answers each start the controller has asked for up to here with a failure. The count is read
  // once before the loop, so a start asked for meanwhile is not answered.
  for (int asked = countOf<sm::StartZelkStudioRequest>(studioRequests); asked > 0; --asked) startFails();
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::error);
  ASSERT_EQ(reporter.dialogs.size(), 1u);
  EXPECT_EQ(reporter.dialogs[0].error, cause);

  // The next click asks for one start and shows its failure once.
  controller->netConnect("127.0.0.5", 1024);
  pump();
  EXPECT_EQ(countOf<sm::StartZelkStudioRequest>(studioRequests), 1);
  startFails();
  EXPECT_EQ(reporter.dialogs.size(), 2u);

  // A click while that click's start still runs waits for it too.
  controller->netConnect("127.0.0.5", 1024);
  pump();
  // The limit ends the attempt but not the start it asked for. The next click therefore finds a
  // start still running and must not ask for another, which is why the total stays at 2.
  clock.advance(api_connection_limit);
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::error);
  controller->netConnect("127.0.0.5", 1024);
  pump();
  EXPECT_EQ(countOf<sm::StartZelkStudioRequest>(studioRequests), 2);
  announceApi();
  // Two attempts were made while that start ran, but one of them has given up, so the API starts a
  // single worker.
  EXPECT_EQ(loopConfigs.size(), 1u);
}

// What happens after a loss depends on whether a bus is running: with one, a new start is asked
// for at once; without one, the next connect asks for it. In both cases the old API is dropped
// first, so nothing can use it in between.
TEST_F(ControllerTest, ALostStudioIsStartedAgainForTheRunningBusOrAtTheNextConnect) {
  const auto lost = [&] {
    studio->send.send(sm::ZelkStudioMessage{
        sm::ZelkStudioResponse{sm::ZelkStudioLostResponse{"ZELK Studio closed its command connection"}}});
    pump();
  };
  // The bus worker uses the API that went with the child: a fresh start is
  // asked for at once, and its address replaces the old one.
  connectBus();
  lost();
  EXPECT_EQ(serverState.connection(), nullptr);
  EXPECT_EQ(countOf<sm::StartZelkStudioRequest>(studioRequests), 1);
  // The loss does not end the connection; the bus stays connected while zelk-studio starts again.
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
  announceApi("127.0.0.1:6", "fresh");
  ASSERT_NE(serverState.connection(), nullptr);
  EXPECT_EQ(serverState.connection()->address(), "127.0.0.1:6");
  EXPECT_TRUE(logText().contains("ZELK Studio was lost: ZELK Studio closed its command connection"));

  // Without a bus nothing needs it until the next connect, which asks for
  // it and starts its bus worker on the new API.
  respond(lm::DisconnectedResponse{std::nullopt});
  // The start asked for during the first half is removed here, so the counts below begin at 0
  // again.
  studioRequests.clear();
  lost();
  EXPECT_EQ(countOf<sm::StartZelkStudioRequest>(studioRequests), 0);
  controller->netConnect("127.0.0.5", 1024);
  pump();
  EXPECT_EQ(countOf<sm::StartZelkStudioRequest>(studioRequests), 1);
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connecting);
  // connectBus() has already started a worker, so the new one is counted from here.
  const auto started = loopConfigs.size();
  announceApi("127.0.0.1:7", "again");
  ASSERT_EQ(loopConfigs.size(), started + 1);
  EXPECT_EQ(loopConfigs.back().serverAddress, "127.0.0.1:7");
  EXPECT_EQ(loopConfigs.back().authToken, "again");
  // Neither loss brought up a dialog: it is written to the log, and the user sees nothing unless
  // the new start fails too.
  EXPECT_TRUE(reporter.dialogs.empty());
}

// An answer without a cause is an ordinary end and leads to notConnected; one with a cause leads
// to error and keeps both the error and its detail. The second one arrives before any hand-shake,
// from a worker that could not open its bus.
TEST_F(ControllerTest, DisconnectedResponses) {
  connectBus();
  respond(lm::DisconnectedResponse{std::nullopt});
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::notConnected);
  EXPECT_EQ(state.connectionError(), std::nullopt);
  EXPECT_FALSE(controller->hasLoopWorker());

  controller->netConnect("127.0.0.5", 1024);
  pump();
  respond(lm::DisconnectedResponse{std::pair{ConnectionError::connectionFailureNet,
                                             std::optional{ZelkCommunicationError::networkError}}});
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::error);
  EXPECT_EQ(state.connectionError(),
            (ConnectionErrorInfo{ConnectionError::connectionFailureNet, ZelkCommunicationError::networkError}));
}

// A worker that has ended can answer no more, so the controller completes what is still waiting
// with the error disconnected. Otherwise the callers would wait without end.
TEST_F(ControllerTest, PendingResultsCompleteWhenTheWorkerEnds) {
  connectBus();
  const SearchResultId id = addFound(0, 4);
  std::vector<ZelkController::ModifyAddressResult> modified;
  std::vector<ZelkController::ModuleExistsResult> exists;
  controller->modifyResultAddress(id, std::nullopt, 9, nullptr, [&](auto result) { modified.push_back(result); });
  controller->moduleExists(ModuleIdentifier(9, 0), nullptr, [&](auto result) { exists.push_back(result); });
  auto gone = std::make_unique<QObject>();
  bool called_for_gone = false;
  controller->moduleExists(ModuleIdentifier(8, 0), gone.get(), [&](auto) { called_for_gone = true; });
  // The context object is destroyed before the answer comes. Its callback must then be dropped,
  // since it may refer to things that went with the object.
  gone.reset();
  pump();

  respond(lm::DisconnectedResponse{std::nullopt});
  ASSERT_EQ(modified.size(), 1u);
  EXPECT_EQ(modified[0], ZelkCommunicationError::disconnected);
  ASSERT_EQ(exists.size(), 1u);
  EXPECT_EQ(exists[0], ZelkController::ModuleExistsResult{ZelkCommunicationError::disconnected});
  EXPECT_FALSE(called_for_gone);
}

// Two requests of the same type are waiting at once and are answered in reverse order, so neither
// the type nor the order can tell which callback is meant. Each answer carries its request, and an
// answer that comes twice finds nothing left to complete.
TEST_F(ControllerTest, PendingResultsMatchTheirAnswerBySequenceNumber) {
  connectBus();
  std::vector<ZelkController::ModuleExistsResult> first, second;
  controller->moduleExists(ModuleIdentifier(1, 0), nullptr, [&](auto r) { first.push_back(r); });
  controller->moduleExists(ModuleIdentifier(2, 0), nullptr, [&](auto r) { second.push_back(r); });
  pump();
  const auto requests = sent<lm::ModuleExistsRequest>();
  ASSERT_EQ(requests.size(), 2u);
  respond(lm::ModuleExistsResponse{requests[1], true});
  respond(lm::ModuleExistsResponse{requests[0], ZelkCommunicationError::silent});
  respond(lm::ModuleExistsResponse{requests[0], false});  // completes nothing more
  EXPECT_EQ(first, std::vector<ZelkController::ModuleExistsResult>{ZelkCommunicationError::silent});
  EXPECT_EQ(second, std::vector<ZelkController::ModuleExistsResult>{true});
}

// Dispose asks both partners to end and does not wait for them, so the status is still connected
// afterwards.
TEST_F(ControllerTest, DisposeEndsBothWorkers) {
  connectBus();
  controller->dispose();
  pump();
  EXPECT_EQ(sentNames(), QStringList{"DisconnectionRequest"});
  EXPECT_EQ(countOf<sm::ExitRequest>(studioRequests), 1);
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
}

// A worker can have opened the bus while its hand-shake still lies unhandled in the queue. Dispose
// has to take that hand-shake from the queue and answer it with a disconnection, or the worker
// would hold on to the bus after the window has closed.
TEST_F(ControllerTest, DisposeWhileConnectingTellsTheWorkerThatOpenedTheBusToLetItGo) {
  announceApi();
  controller->netConnect("127.0.0.5", 1024);
  pump();
  ASSERT_EQ(loopConfigs.size(), 1u);
  // The worker's hand-shake has arrived but not been handled when the
  // window closes.
  zelk_loop_messages::ZelkLoopRequestPort port;
  std::vector<lm::ZelkLoopRequest> received;
  auto subscription = port.listen([&](Inbound inbound) {
    if (const auto* request = std::get_if<lm::ZelkLoopRequest>(&inbound)) received.push_back(*request);
  });
  auto [loop_side, studio_side] = sm::ZelkStudioChannelEnd::make();
  // The send succeeds because the port is still open; pump() is left out on purpose, so the
  // controller has not seen the hand-shake when dispose() runs.
  EXPECT_TRUE(loopConfigs[0].replyPort.send(lm::ZelkLoopHandshake{port, studio_side}));
  controller->dispose();
  pump();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0].is<lm::DisconnectionRequest>());
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connecting);
  // A worker that opens later is refused its hand-shake and lets go itself.
  EXPECT_FALSE(loopConfigs[0].replyPort.send(lm::ZelkLoopHandshake{port, studio_side}));
}

// The cases build on each other: each expects the flags that the ones before it left. An answer
// changes the flag of its own window, and UploadCfgClosedResponse changes neither of the two.
TEST_F(ControllerTest, LinkWindowAnswers) {
  struct Case {
    sm::ZelkStudioResponse response;
    bool modbus;
    bool configurator;
  } cases[] = {
      {sm::ModbusHelperOpenedResponse{}, true, false},
      {sm::SmokeConfiguratorOpenedResponse{}, true, true},
      {sm::ModbusHelperClosedResponse{}, false, true},
      {sm::SmokeConfiguratorClosedResponse{}, false, false},
      {sm::UploadCfgClosedResponse{}, false, false},
  };
  for (const auto& c : cases) {
    studio->send.send(sm::ZelkStudioMessage{c.response});
    pump();
    EXPECT_EQ(state.modbusHelperOpen(), c.modbus);
    EXPECT_EQ(state.smokeConfiguratorOpen(), c.configurator);
  }
}

// The message type can hold requests as well as answers, so a request can arrive from the wrong
// side. The controller reports it in a dialog that names the request instead of ignoring it.
TEST_F(ControllerTest, RequestFromTheLinkIsAnInternalError) {
  studio->send.send(sm::ZelkStudioMessage{sm::ZelkStudioRequest{sm::ExitRequest{}}});
  pump();
  ASSERT_EQ(reporter.dialogs.size(), 1u);
  EXPECT_TRUE(reporter.dialogs[0].error.contains("ExitRequest"));
}

// Commands that need the bus worker throw when there is none, while those that can do without it
// return quietly. A command may already have changed the state when it throws, as the reset of the
// detectors shows.
TEST_F(ControllerTest, OperationsWithoutAConnectionRaise) {
  EXPECT_THROW(controller->startSearch(0, 1, 63, 63), zelk_client::InternalError);
  EXPECT_EQ(state.searchResultsLength(), 0u);
  EXPECT_THROW(controller->resetAllDetectors(), zelk_client::InternalError);
  EXPECT_TRUE(state.isResettingDetectors());  // the state change before the request stands
  EXPECT_THROW(controller->disconnect(), zelk_client::InternalError);
  EXPECT_THROW(controller->readCentralUnitInfo(), zelk_client::InternalError);

  // These leave the bus worker out.
  controller->refreshCentralUnitFields();
  controller->refreshSearchResultData(SearchResultId(1));
  controller->closeDffs();
  EXPECT_TRUE(state.isClosingAllDffs());
  controller->onIdle();
  // The helper window belongs to the link, so its request goes out though no bus is connected.
  controller->openModbusHelper();
  pump();
  EXPECT_EQ(countOf<sm::OpenModbusHelperRequest>(studioRequests), 1);
}

}  // namespace
}  // namespace smoke_manager
