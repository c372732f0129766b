/*
 * Feeds messages to the controller as the bus worker and the zelk-studio link would, and checks
 * where each one lands: in the application state, in a follow-up request or in a caller's
 * callback. A test usually calls connectBus() first, because commands to the bus need a worker,
 * prepares the state with addFound() or a setter, and then passes answers in with respond().
 * Requests to the worker pile up in loopRequests, so tests clear it where just the later ones
 * should count. A second fixture adds the link, whose requests gather in studioRequests, and
 * follows a change of the central unit's IP address through to the configurator window.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "support/controller_fixture.hpp"
#include "zelk/utils.hpp"
#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager {
namespace {

namespace lm = zelk_loop_messages;
using testing::ControllerTest;
using zelk_client::KnownDeviceType;

using RoutingTest = ControllerTest;

// The next address is derived from the one just answered. Stations count up to 59; from 59 or
// above the group moves on and the station restarts at 1. Groups 0 to 60 all jump to 61, so {12,
// 59} gives {61, 1}; from 61 the group goes up by one, and after 63 it wraps round to {0, 1}. The
// case {0, 61} shows that a station past 59 ends its group too, instead of counting on to 62.
TEST_F(RoutingTest, NextSeqAddrAddress) {
  connectBus();
  struct Case {
    GroupStation addressed;
    GroupStation next;
  } cases[] = {{{0, 7}, {0, 8}},   {{0, 58}, {0, 59}}, {{0, 59}, {61, 1}}, {{60, 59}, {61, 1}},
               {{12, 59}, {61, 1}}, {{62, 59}, {63, 1}}, {{63, 59}, {0, 1}}, {{0, 61}, {61, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(toAddressStr(c.addressed.first, c.addressed.second).toStdString());
    respond(lm::ModuleAddressedResponse{
        SeqAddrInfo(c.addressed.first, c.addressed.second, ModuleDevice{}, clock.now())});
    EXPECT_EQ(state.seqAddrAddress(), c.next);
    // The result is filed under the address that answered, not under the next one, so the last
    // result id must lead back to c.addressed.
    EXPECT_EQ(state.lastSeqAddrResultId(), state.getSeqAddrResultIdFromAddress(c.addressed));
  }
}

// Progress and results are taken in while a search runs and dropped once it has finished. An
// answer still under way when the search ends must not add a row or bring back a current address.
TEST_F(RoutingTest, SearchAnswersCountOnlyWhileSearching) {
  connectBus();
  controller->startSearch(0, 1, 63, 63);
  pump();
  respond(lm::SearchResultNotFoundResponse{ModuleIdentifier(1, 0)});
  EXPECT_EQ(state.searchingAt(), ModuleIdentifier(1, 0));
  respond(lm::SearchResultFoundResponse{FoundSearchResult{ModuleIdentifier(2, 0), {}, {}, {}, {}, {}, {}, {}, {}}});
  EXPECT_EQ(state.searchResultsLength(), 1u);

  // Cleared so that the polling request found below can be one that the end of the search caused,
  // not one sent earlier.
  loopRequests.clear();
  respond(lm::FinishedSearchingResponse{});
  EXPECT_EQ(state.searchingStatus(), ProcessStatus::finished);
  EXPECT_EQ(state.searchingAt(), std::nullopt);
  // The end of a search starts the status polling over the modules it found: one request,
  // beginning at index 0, with station 2 as its one module.
  const auto polling = sent<lm::StatusBitUpdatingRequest>();
  ASSERT_EQ(polling.size(), 1u);
  EXPECT_EQ(polling[0].startIndex, 0);
  ASSERT_EQ(polling[0].modules.size(), 1u);

  // Both kinds of late answer are tried, since one would add a result and the other would set the
  // current address.
  respond(lm::SearchResultFoundResponse{FoundSearchResult{ModuleIdentifier(3, 0), {}, {}, {}, {}, {}, {}, {}, {}}});
  respond(lm::SearchResultNotFoundResponse{ModuleIdentifier(4, 0)});
  EXPECT_EQ(state.searchResultsLength(), 1u);
  EXPECT_EQ(state.searchingAt(), std::nullopt);
}

// A search that ended at an address it could not ask holds that address
// with its results, until they go.
TEST_F(RoutingTest, ASearchEndedShortKeepsTheAddressItCouldNotAskWithItsResults) {
  connectBus();
  controller->startSearch(0, 1, 0, 63);
  pump();
  respond(lm::SearchResultFoundResponse{FoundSearchResult{ModuleIdentifier(2, 0), {}, {}, {}, {}, {}, {}, {}, {}}});
  respond(lm::FinishedSearchingResponse{lm::SearchUnasked{ModuleIdentifier(3, 0), ZelkCommunicationError::networkError}});
  EXPECT_EQ(state.searchingStatus(), ProcessStatus::finished);
  // ModuleIdentifier takes the station first and GroupStation the group first, so
  // ModuleIdentifier(3, 0) in the answer is {0, 3} here.
  EXPECT_EQ(state.searchUnasked(), (SearchUnaskedAddress{{0, 3}, ZelkCommunicationError::networkError}));
  EXPECT_EQ(state.searchResultsLength(), 1u);
  // A late one of a search that has finished says nothing.
  respond(lm::FinishedSearchingResponse{lm::SearchUnasked{ModuleIdentifier(9, 0), ZelkCommunicationError::networkError}});
  EXPECT_EQ(state.searchUnasked()->address, (GroupStation{0, 3}));

  // Starting again must drop the held address at once, before the new search has answered
  // anything; otherwise the old failure would show beside the new search.
  controller->startSearch(0, 1, 0, 63);
  pump();
  EXPECT_EQ(state.searchUnasked(), std::nullopt);
  // The second search needs an unasked address of its own, or the check after the disconnection
  // would pass without anything having been cleared.
  respond(lm::FinishedSearchingResponse{lm::SearchUnasked{ModuleIdentifier(5, 0), ZelkCommunicationError::failedSending}});
  ASSERT_TRUE(state.searchUnasked().has_value());
  respond(lm::DisconnectedResponse{});
  EXPECT_EQ(state.searchUnasked(), std::nullopt);
}

// A reset that left detectors keeps them, with the address it ended at or
// was stopped at, until the next reset starts, through the end of the
// connection; a complete one leaves nothing.
TEST_F(RoutingTest, AResetThatLeftDetectorsKeepsThemUntilTheNextReset) {
  connectBus();
  controller->resetAllDetectors();
  // The answer lists the detectors that failed one by one, here {0, 2}, and apart from them the
  // one at which the reset had to end, here {61, 4}. The state keeps the two apart in the same
  // way.
  respond(lm::FinishedResettingDetectorsResponse{{{{0, 2}, ZelkCommunicationError::networkError}},
                                                 lm::DetectorNotReset{{61, 4}, ZelkCommunicationError::busShorted}});
  EXPECT_FALSE(state.isResettingDetectors());
  EXPECT_EQ(state.detectorsLeftInAlarm(),
            (DetectorsLeftInAlarm{{{{0, 2}, ZelkCommunicationError::networkError}},
                                  DetectorLeftInAlarm{{61, 4}, ZelkCommunicationError::busShorted}}));

  controller->resetAllDetectors();
  // Checked before any answer arrives: the start of a reset clears the old list, not its end.
  EXPECT_EQ(state.detectorsLeftInAlarm(), std::nullopt);
  respond(lm::FinishedResettingDetectorsResponse{});
  EXPECT_EQ(state.detectorsLeftInAlarm(), std::nullopt);

  controller->resetAllDetectors();
  // A reset that was stopped has no failing end address but the address it was stopped at, {0, 5}.
  // The last member of the answer, {0, 2}, has no counterpart in the value expected from the
  // state.
  respond(lm::FinishedResettingDetectorsResponse{
      {{{0, 3}, ZelkCommunicationError::doubleAddressing}}, {}, GroupStation{0, 5}, {{0, 2}}});
  const DetectorsLeftInAlarm stopped{{{{0, 3}, ZelkCommunicationError::doubleAddressing}}, {}, GroupStation{0, 5}};
  EXPECT_EQ(state.detectorsLeftInAlarm(), stopped);
  // Unlike the unasked address of a search, which goes with the connection, this list must outlive
  // it: these detectors are still in alarm when the bus is gone.
  respond(lm::DisconnectedResponse{});
  EXPECT_EQ(state.detectorsLeftInAlarm(), stopped);
}

// Four results are held and two are polled. Station 2 is left out for its type, w26, and station 4
// because it is double-addressed. Station 3 has no known type and stays in: an unknown type is no
// reason to skip a module.
TEST_F(RoutingTest, StatusPollingSkipsTypesWithoutStatusBits) {
  connectBus();
  addFound(0, 1, KnownDeviceType::gz5);
  addFound(0, 2, KnownDeviceType::w26);
  addFound(0, 3);
  state.addSearchResult(DoubleAddressedSearchResult{ModuleIdentifier(4, 0), std::nullopt});
  respond(lm::FinishedSearchingResponse{});
  const auto polling = sent<lm::StatusBitUpdatingRequest>();
  ASSERT_EQ(polling.size(), 1u);
  std::vector<int> stations;
  for (const auto& [module, id] : polling[0].modules) stations.push_back(module.stationAddress);
  EXPECT_EQ(stations, (std::vector<int>{1, 3}));

  // With the mode disabled, the end of a search sends no request whatever, not even one with an
  // empty module list.
  state.setStatusBitMode(StatusBitMode::disabled);
  loopRequests.clear();
  respond(lm::FinishedSearchingResponse{});
  EXPECT_TRUE(loopRequests.empty());
}

// A function test ends by a status answer in which its bit reads false, but an answer within the
// first second is ignored, as the module may not have set the bit yet. The steps here add up: 900
// ms is too early, 900 + 200 = 1100 ms counts.
TEST_F(RoutingTest, FunctionTestEndsByItsBitAfterTheFirstSecond) {
  connectBus();
  const SearchResultId id = addFound(0, 5, KnownDeviceType::gz5);
  controller->runFunctionTest(id);
  // One damper bit reads false and the other could not be read. Neither is a damper error, so this
  // answer ends the test without one.
  const std::map<StatusBit, StatusBitValue> stopped{{PrimaryStatusBit::functionTest, false},
                                                    {PrimaryStatusBit::damper1Error, false},
                                                    {PrimaryStatusBit::damper2Error, ZelkCommunicationError::silent}};

  clock.advance(std::chrono::milliseconds{900});
  respond(lm::StatusBitUpdateResponse{id, stopped});
  EXPECT_EQ(state.functionTestingModules(), std::vector<SearchResultId>{id});

  clock.advance(std::chrono::milliseconds{200});
  // After the first second just a plain false ends the test. A true bit means it still runs, and a
  // bit that could not be read says nothing about it, so both leave the module in the list.
  respond(lm::StatusBitUpdateResponse{id, {{PrimaryStatusBit::functionTest, true}}});
  EXPECT_EQ(state.functionTestingModules(), std::vector<SearchResultId>{id});  // still running
  respond(lm::StatusBitUpdateResponse{id, {{PrimaryStatusBit::functionTest, ZelkCommunicationError::silent}}});
  EXPECT_EQ(state.functionTestingModules(), std::vector<SearchResultId>{id});

  respond(lm::StatusBitUpdateResponse{id, stopped});
  EXPECT_TRUE(state.functionTestingModules().empty());
  EXPECT_EQ(state.functionTestError(), std::nullopt);

  // Either damper bit alone, read as true when the test ends, turns the end into a timeout error.
  struct Case {
    const char* name;
    std::map<StatusBit, StatusBitValue> bits;
  } damper_cases[] = {
      {"damper 1", {{PrimaryStatusBit::functionTest, false}, {PrimaryStatusBit::damper1Error, true}}},
      {"damper 2", {{PrimaryStatusBit::functionTest, false}, {PrimaryStatusBit::damper2Error, true}}},
  };
  for (const auto& c : damper_cases) {
    SCOPED_TRACE(c.name);
    // The error of the previous case is removed first, so that the one checked below must come
    // from this case.
    state.setFunctionTestError(std::nullopt);
    controller->runFunctionTest(id);
    clock.advance(std::chrono::seconds{2});
    respond(lm::StatusBitUpdateResponse{id, c.bits});
    EXPECT_TRUE(state.functionTestingModules().empty());
    EXPECT_EQ(state.functionTestError(), FunctionTestError::timeout);
  }
}

// The result changes its kind while its test runs, so the answer meets an id that no longer leads
// to a found module. The entry must still leave the list, or the module would count as testing for
// good; no error and no dialog may come of it.
TEST_F(RoutingTest, FunctionTestOfAResultThatBecameDoubleAddressedEnds) {
  connectBus();
  const SearchResultId id = addFound(0, 5, KnownDeviceType::gz5);
  controller->runFunctionTest(id);
  state.updateResultDoubleAddressing(id, true);
  clock.advance(std::chrono::seconds{2});
  respond(lm::StatusBitUpdateResponse{id, {{PrimaryStatusBit::functionTest, false}}});
  EXPECT_TRUE(state.functionTestingModules().empty());
  EXPECT_EQ(state.functionTestError(), std::nullopt);
  EXPECT_TRUE(reporter.dialogs.empty());
}

// In automatic mode the columns are the bits that read true on at least one module, so standBy,
// read as false, gets none. A column goes once no module has its bit set, which takes the values
// of all modules and not just those in the latest answer.
TEST_F(RoutingTest, AutomaticStatusColumns) {
  connectBus();
  state.setStatusBitMode(StatusBitMode::auto_);
  const SearchResultId first = addFound(0, 1, KnownDeviceType::gz5);
  const SearchResultId second = addFound(0, 2, KnownDeviceType::gz5);
  respond(lm::StatusBitUpdateResponse{first, {{PrimaryStatusBit::fireState, true}, {PrimaryStatusBit::standBy, false}}});
  respond(lm::StatusBitUpdateResponse{second, {{PrimaryStatusBit::fireState, true}}});
  EXPECT_EQ(state.statusBits(), std::vector<PrimaryStatusBit>{PrimaryStatusBit::fireState});

  respond(lm::StatusBitUpdateResponse{first, {{PrimaryStatusBit::fireState, false}}});
  EXPECT_EQ(state.statusBits(), std::vector<PrimaryStatusBit>{PrimaryStatusBit::fireState});  // the second still set

  respond(lm::StatusBitUpdateResponse{second, {{PrimaryStatusBit::fireState, ZelkCommunicationError::silent}}});
  EXPECT_EQ(state.statusBits(), std::vector<PrimaryStatusBit>{PrimaryStatusBit::fireState});  // all failures: no change

  respond(lm::StatusBitUpdateResponse{second, {{PrimaryStatusBit::fireState, false}}});
  EXPECT_TRUE(state.statusBits().empty());

  // Outside automatic mode the columns do not follow the answers: a bit that reads true adds none.
  state.setStatusBitMode(StatusBitMode::all);
  respond(lm::StatusBitUpdateResponse{second, {{PrimaryStatusBit::fireState, true}}});
  EXPECT_TRUE(state.statusBits().empty());
}

// An enquiry can turn a found module into a double-addressed one and back under the same id. Each
// change of kind alters which modules can be polled, so it sends the worker a new module list; an
// answer that keeps the kind sends none.
TEST_F(RoutingTest, EnquiryAnswersSwitchDoubleAddressing) {
  connectBus();
  const SearchResultId id = addFound(0, 3, KnownDeviceType::gz5);
  respond(lm::EnquiryResponse{ZelkCommunicationError::doubleAddressing, id});
  EXPECT_EQ(state.getFoundSearchResult(id), nullptr);
  EXPECT_EQ(sent<lm::UpdateStatusBitUpdatingRequest>().size(), 1u);
  // The one module held has just become double-addressed, so the list is empty. It must be sent
  // all the same, or the worker would go on polling the module.
  EXPECT_TRUE(sent<lm::UpdateStatusBitUpdatingRequest>()[0].modules.empty());

  const zelk_client::ExtendedTypeEnquiryParts parts{KnownDeviceType::gz6, {3, 86, 0}, 1, 15, 123456, true,
                                                    zelk_client::Version{2, 1, 0}};
  respond(lm::EnquiryResponse{parts, id});
  const FoundSearchResult* found = state.getFoundSearchResult(id);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(sent<lm::UpdateStatusBitUpdatingRequest>().size(), 2u);
  // The two numbers change places on the way: the enquiry parts carry 1 and then 15, the device
  // takes 15 and then 1.
  EXPECT_EQ(found->device, (ModuleDevice{KnownDeviceType::gz6, 15, 1}));
  EXPECT_EQ(found->paramFieldValues.at(ParameterField::serialNumber), ParamFieldValue(QString("123456")));
  EXPECT_EQ(found->paramFieldValues.at(ParameterField::fwVersion), ParamFieldValue(parts.fwVersion.toString()));
  EXPECT_EQ(found->plcVersion, (zelk_client::Version{2, 1, 0}));
  // The identifier came over from the double-addressed result; it now
  // presumes what the enquiry found.
  EXPECT_EQ(found->identifier.presumedDevice, (zelk_client::PresumedDevice{KnownDeviceType::gz6, {3, 86, 0}}));

  // A module that stays silent is still a found module, but what was known of it no longer holds:
  // the device becomes empty and the serial number shows the error in place of its old value.
  respond(lm::EnquiryResponse{ZelkCommunicationError::silent, id});
  found = state.getFoundSearchResult(id);
  EXPECT_EQ(found->device, ModuleDevice{});
  EXPECT_EQ(found->paramFieldValues.at(ParameterField::serialNumber), ParamFieldValue(ZelkCommunicationError::silent));
  EXPECT_EQ(sent<lm::UpdateStatusBitUpdatingRequest>().size(), 2u);  // no change of kind
}

// The same change of kind as in the test before, there and back, but with polling disabled.
// Neither an update of the module list nor a new polling request may go out, since either could
// set the polling going again.
TEST_F(RoutingTest, EnquiryAnswersStartNoStatusPollingWhenTheModeIsDisabled) {
  connectBus();
  state.setStatusBitMode(StatusBitMode::disabled);
  const SearchResultId id = addFound(0, 3, KnownDeviceType::gz5);
  respond(lm::EnquiryResponse{ZelkCommunicationError::doubleAddressing, id});
  ASSERT_EQ(state.getFoundSearchResult(id), nullptr);
  // No longer double-addressed: the user switched the polling off.
  const zelk_client::ExtendedTypeEnquiryParts parts{KnownDeviceType::gz5, {3, 90, 0}, 0, 0, std::nullopt, true,
                                                    zelk_client::Version{2, 1, 0}};
  respond(lm::EnquiryResponse{parts, id});
  ASSERT_NE(state.getFoundSearchResult(id), nullptr);
  EXPECT_TRUE(sent<lm::UpdateStatusBitUpdatingRequest>().empty());
  EXPECT_TRUE(sent<lm::StatusBitUpdatingRequest>().empty());
}

// The module answers as another type than the search found, gz6 in place of gz5. The identifier
// has to follow, since it carries the type presumed for the module. A serial number missing from
// the enquiry leaves no entry at all, not an empty one, and no new polling list is needed because
// the module was and stays a found one.
TEST_F(RoutingTest, EnquiryUpdatesThePresumedDevice) {
  connectBus();
  const SearchResultId id = addFound(0, 3, KnownDeviceType::gz5);
  const zelk_client::ExtendedTypeEnquiryParts parts{KnownDeviceType::gz6, {3, 86, 0}, std::nullopt, std::nullopt,
                                                    std::nullopt, true, std::nullopt};
  respond(lm::EnquiryResponse{parts, id});
  const FoundSearchResult* found = state.getFoundSearchResult(id);
  EXPECT_EQ(found->identifier.presumedDevice, (zelk_client::PresumedDevice{KnownDeviceType::gz6, {3, 86, 0}}));
  EXPECT_FALSE(found->paramFieldValues.contains(ParameterField::serialNumber));
  EXPECT_TRUE(sent<lm::UpdateStatusBitUpdatingRequest>().empty());
}

// Closing the window of the central unit reads the unit again, as its values may have been changed
// there. The answer is matched by the id from the open request.
TEST_F(RoutingTest, CentralUnitWindowClosed) {
  connectBus();
  state.setCentralUnitInfo(CentralUnitInfo{});
  controller->openCentralUnitDff();
  pump();
  const auto open = sent<lm::OpenDffRequest>();
  ASSERT_EQ(open.size(), 1u);
  loopRequests.clear();
  respond(lm::DffClosedResponse{open[0].dffId});
  EXPECT_EQ(sentNames(), QStringList{"RefreshCentralUnitRequest"});
  EXPECT_FALSE(state.anyDffOpen());

  loopRequests.clear();
  // A second close of the same window asks for nothing, because its id is no longer recorded, yet
  // the state still signals a change once.
  QSignalSpy changes(&state, &ZelkState::changed);
  respond(lm::DffClosedResponse{open[0].dffId});  // no longer recorded
  EXPECT_TRUE(loopRequests.empty());
  EXPECT_EQ(changes.count(), 1);
}

// Closing the window of a search result reads that module again: its parameter fields, its status
// bits and an enquiry. A window that failed to open is taken off the record and leaves an error
// with the parts it was meant for.
TEST_F(RoutingTest, SearchResultWindowClosedAndFailed) {
  connectBus();
  const SearchResultId id = addFound(0, 3, KnownDeviceType::gz5);
  state.setParameterField(ParameterField::plc, true);
  state.setParameterField(ParameterField::fwVersion, true);
  controller->openSearchResultDff(id);
  pump();
  const DffId dff = sent<lm::OpenDffRequest>().at(0).dffId;
  loopRequests.clear();
  respond(lm::DffClosedResponse{dff});
  const auto refresh = sent<lm::RefreshSearchResultRequest>();
  ASSERT_EQ(refresh.size(), 1u);
  // Of the two fields switched on above, plc is read again and fwVersion is not. watchdog and
  // moduleId are in the list without having been switched on in this test.
  EXPECT_EQ(refresh[0].fields,
            (std::vector<ParameterField>{ParameterField::watchdog, ParameterField::moduleId, ParameterField::plc}));
  EXPECT_TRUE(refresh[0].readStatusBits);
  EXPECT_TRUE(refresh[0].runEnquiry);

  controller->openSearchResultDff(id);
  pump();
  // back() is needed here: requests sent since the clear are still in the list, and the latest
  // open request holds the id of the second window.
  const DffId failed = sent<lm::OpenDffRequest>().back().dffId;
  const DffParts parts{"Q9Z", 2, std::nullopt, std::nullopt};
  respond(lm::DffErrorResponse{DffError::notSupported, failed, parts});
  EXPECT_FALSE(state.dffIsOpen(id));
  EXPECT_EQ(state.dffError(), DffError::notSupported);
  EXPECT_EQ(state.dffErrorTarget(), parts);
}

namespace sm = zelk_studio_messages;

// The controller after a change of the central unit's IP address, with the
// smoke-control central unit over the network.
class IpChangeRoutingTest : public ControllerTest {
 protected:
  // The type and the address of this info are what the configurator tests build on: a unit of type
  // nq8 that holds an address is one whose configurator can be opened with it.
  void SetUp() override {
    connectBus();
    CentralUnitInfo info;
    info.deviceType = ZelkDeviceType(KnownDeviceType::nq8);
    info.stringFields[CentralUnitField::ipAddress] = "127.0.0.5";
    state.setCentralUnitInfo(info);
  }

  // The link answers as zelk-studio does.
  void fromLink(sm::ZelkStudioResponse response) {
    // pump() lets the controller handle the answer before this returns, so a test can check the
    // state straight after.
    studio->send.send(sm::ZelkStudioMessage{std::move(response)});
    pump();
  }

  // The configurator window opened, and the address it was asked for with.
  std::optional<zelk_client::NetworkConnectionConfig> openConfigurator() {
    // Clears the earlier requests, so closesAsked() afterwards counts from this opening on. An
    // empty result without a test failure means that a configurator was asked for without an
    // address. On return the state holds the window as open; send SmokeConfiguratorClosedResponse
    // before calling this again.
    studioRequests.clear();
    controller->openSmokeConfigurator();
    pump();
    if (studioRequests.size() != 1) {
      ADD_FAILURE() << "no configurator was asked for";
      return std::nullopt;
    }
    const auto asked = std::get<sm::OpenSmokeConfiguratorRequest>(studioRequests[0]).connection;
    fromLink(sm::SmokeConfiguratorOpenedResponse{});
    return asked;
  }

  // The configurator windows that the controller asked the link to close.
  std::vector<zelk_client::NetworkConnectionConfig> closesAsked() const {
    std::vector<zelk_client::NetworkConnectionConfig> found;
    for (const auto& request : studioRequests) {
      if (const auto* close = std::get_if<sm::CloseSmokeConfiguratorRequest>(&request)) found.push_back(close->connection);
    }
    return found;
  }

  // Shared by the two tests that differ just in how the change ends. It returns void because
  // ASSERT_EQ needs that.
  void closesTheOldConfigurator(const std::vector<lm::ZelkLoopResponse>& answers);

  const zelk_client::NetworkConnectionConfig oldAddress{"127.0.0.5", 1024};
};

// Each part of the test ends with the address the next configurator is opened with, as that is
// what the user reaches the unit by. The window is closed after each look, so that the following
// opening is not held up by it.
TEST_F(IpChangeRoutingTest, AnswersMoveTheFormTheCardAndTheConfiguratorToTheAddressInUse) {
  EXPECT_EQ(openConfigurator(), oldAddress);
  fromLink(sm::SmokeConfiguratorClosedResponse{});

  controller->changeIpAddress("127.0.0.6");
  respond(lm::ChangeIpAddressFinishedResponse{"127.0.0.6"});
  EXPECT_EQ(form.ipAddress(), "127.0.0.6");
  EXPECT_EQ(state.centralUnitInfo()->stringFields.at(CentralUnitField::ipAddress), "127.0.0.6");
  EXPECT_EQ(state.changeIpAddressSuccessTime(), clock.now());
  EXPECT_FALSE(state.isChangingIpAddress());
  EXPECT_EQ(openConfigurator(), (zelk_client::NetworkConnectionConfig{"127.0.0.6", 1024}));
  fromLink(sm::SmokeConfiguratorClosedResponse{});
  // Written with leading zeros, the address is the unit's numbers.
  controller->changeIpAddress("127.000.000.010");
  respond(lm::ChangeIpAddressFinishedResponse{"127.000.000.010"});
  // Each part is read as a decimal number: 010 is 10, not the 8 that an octal reading would give.
  // The form keeps the text as it was written, which the check after the failed change relies on.
  EXPECT_EQ(openConfigurator(), (zelk_client::NetworkConnectionConfig{"127.0.0.10", 1024}));
  fromLink(sm::SmokeConfiguratorClosedResponse{});

  // A failure before the address was written leaves everything, and names
  // the old values it could not confirm.
  controller->changeIpAddress("127.0.0.8");
  // The answer names no address, which tells the controller that the unit is still at the old one.
  respond(lm::ChangeIpAddressFailedResponse{ChangeIpAddressError::write, std::nullopt, {9, 0}});
  EXPECT_EQ(state.changeIpAddressError(), ChangeIpAddressError::write);
  EXPECT_EQ(state.changeIpAddressUnconfirmedWriteBacks(), (std::vector<int>{9, 0}));
  EXPECT_EQ(form.ipAddress(), "127.000.000.010");
  EXPECT_EQ(openConfigurator(), (zelk_client::NetworkConnectionConfig{"127.0.0.10", 1024}));
}

// The bus worker reports a reconnection that failed at the new address, then
// ends with the disconnection that says why.
TEST_F(IpChangeRoutingTest, AFailedReconnectionLeavesTheConfiguratorTheAddressItReported) {
  controller->changeIpAddress("127.0.0.7");
  // This failure does carry an address: the unit was already given the new one, and just the
  // reconnection failed.
  respond(lm::ChangeIpAddressFailedResponse{ChangeIpAddressError::reconnection, QString("127.0.0.7")});
  respond(lm::DisconnectedResponse{
      std::pair{ConnectionError::reconnectionFailureChangeIp, std::optional(ZelkCommunicationError::silent)}});
  EXPECT_FALSE(state.isChangingIpAddress());
  // The cause is shown once, as the connection error, so the error of the change itself stays
  // empty.
  EXPECT_EQ(state.changeIpAddressError(), std::nullopt);
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::error);
  EXPECT_FALSE(state.centralUnitInfo());
  EXPECT_EQ(form.ipAddress(), "127.0.0.7");
  // The central unit's info is gone with the connection, so this address has to be held apart from
  // it. Without that the user could not open the configurator for a unit that has moved.
  EXPECT_EQ(openConfigurator(), (zelk_client::NetworkConnectionConfig{"127.0.0.7", 1024}));
  fromLink(sm::SmokeConfiguratorClosedResponse{});

  // A new connection forgets it: without one the configurator gets none.
  controller->serialConnect("COM5", 4800);
  respond(lm::DisconnectedResponse{
      std::pair{ConnectionError::connectionFailureCom, std::optional(ZelkCommunicationError::silent)}});
  EXPECT_EQ(openConfigurator(), std::nullopt);
}

// A configurator opened before a change that ends with `answers` goes before
// another opens, which gets the new address.
void IpChangeRoutingTest::closesTheOldConfigurator(const std::vector<lm::ZelkLoopResponse>& answers) {
  ASSERT_EQ(openConfigurator(), oldAddress);
  // From here until the first answer the change is under way, with the old configurator still
  // open.
  controller->changeIpAddress("127.0.0.6");
  // None opens meanwhile: neither address is sure to reach the unit.
  studioRequests.clear();
  controller->openSmokeConfigurator();
  pump();
  EXPECT_TRUE(studioRequests.empty());

  for (const auto& answer : answers) respond(answer);
  // Exactly one close over all the answers, even where a failure and a disconnection both report
  // the end of the change. It names the old address, by which the link can tell which window is
  // meant.
  EXPECT_EQ(closesAsked(), std::vector<zelk_client::NetworkConnectionConfig>{oldAddress});
  // Open until the link has closed it.
  EXPECT_TRUE(state.smokeConfiguratorOpen());
  // Nor does another open beside it.
  controller->openSmokeConfigurator();
  pump();
  // Equal counts mean that every request sent so far is a close, so no opening slipped in among
  // them.
  EXPECT_EQ(closesAsked().size(), studioRequests.size());
  fromLink(sm::SmokeConfiguratorClosedResponse{});
  EXPECT_EQ(openConfigurator(), (zelk_client::NetworkConnectionConfig{"127.0.0.6", 1024}));
}

TEST_F(IpChangeRoutingTest, AConfiguratorOfTheOldAddressIsClosedAfterTheChange) {
  closesTheOldConfigurator({lm::ChangeIpAddressFinishedResponse{"127.0.0.6"}});
}

// The change ends in two answers here, and the new address comes with the first. The window must
// be closed though the bus is gone, because the link does not depend on it.
TEST_F(IpChangeRoutingTest, AConfiguratorOfTheOldAddressIsClosedAfterAChangeWhoseBusDidNotReopen) {
  closesTheOldConfigurator(
      {lm::ChangeIpAddressFailedResponse{ChangeIpAddressError::reconnection, QString("127.0.0.6")},
       lm::DisconnectedResponse{
           std::pair{ConnectionError::reconnectionFailureChangeIp, std::optional(ZelkCommunicationError::silent)}}});
}

TEST_F(IpChangeRoutingTest, AConfiguratorStillOpeningIsClosedOnceItHasOpened) {
  // The link has not answered yet, so the window is neither open nor refused when the change
  // begins. The request may reach studioRequests after the clear below; closesAsked() passes over
  // it, as it looks at closes alone.
  controller->openSmokeConfigurator();
  controller->changeIpAddress("127.0.0.6");
  studioRequests.clear();
  respond(lm::ChangeIpAddressFinishedResponse{"127.0.0.6"});
  // The link serves its latest request first: a close sent now could come
  // before the window it is meant for.
  EXPECT_TRUE(closesAsked().empty());
  fromLink(sm::SmokeConfiguratorOpenedResponse{});
  EXPECT_EQ(closesAsked(), std::vector<zelk_client::NetworkConnectionConfig>{oldAddress});
}

TEST_F(IpChangeRoutingTest, AConfiguratorWithoutTheOldAddressStaysOpen) {
  // Opened while the connection was over a serial port: no address of the unit.
  state.setCentralUnitInfo(std::nullopt);
  // The empty result stands for a request without an address; had none been sent, the helper would
  // have reported a failure.
  EXPECT_EQ(openConfigurator(), std::nullopt);
  CentralUnitInfo info;
  info.deviceType = ZelkDeviceType(KnownDeviceType::nq8);
  state.setCentralUnitInfo(info);
  controller->changeIpAddress("127.0.0.6");
  respond(lm::ChangeIpAddressFinishedResponse{"127.0.0.6"});
  EXPECT_TRUE(closesAsked().empty());
  EXPECT_TRUE(state.smokeConfiguratorOpen());
}

// The central address is learned at the moment a running scan ends: scanning was held as true and
// the answer says false. It then moves to the front, so that a later scan tries it first. An
// answer in the middle of a scan, or one without a scan before it, teaches nothing.
TEST_F(RoutingTest, CentralAddressScanIsLearnedAtItsEnd) {
  connectBus();
  CentralUnitInfo info;
  info.centralAddress = ModuleIdentifier(62, 0);
  struct Case {
    bool held_scanning;
    bool response_scanning;
    bool learned;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.held_scanning) + std::to_string(c.response_scanning));
    const auto before = scanOrder.scanOrder();
    state.setIsScanningCentralUnitZelkAddr(c.held_scanning);
    respond(lm::CentralUnitInfoResponse{info, c.response_scanning});
    // Compared with the order before the answer, so 62 counts as learned just in the round that
    // brought it to the front.
    EXPECT_EQ(scanOrder.scanOrder().front() == 62 && before.front() != 62, c.learned);
    EXPECT_EQ(state.isScanningCentralUnitZelkAddr(), c.response_scanning);
    EXPECT_TRUE(state.hasReadCentralUnitInfo());
  }
}

// Both kinds of answer are merged into the info that is held. They create none where there is
// none, and they signal a change just when a value differs, so repeated equal answers cause no
// redraw.
TEST_F(RoutingTest, CentralUnitStatusAndStoredConfiguration) {
  connectBus();
  respond(lm::CentralUnitStatusResponse{{{CentralUnitField::shortedToDC, true}}});  // nothing held: nothing
  EXPECT_FALSE(state.centralUnitInfo().has_value());

  CentralUnitInfo info;
  info.boolFields = {{CentralUnitField::shortedToDC, false}};
  state.setCentralUnitInfo(info);
  QSignalSpy changes(&state, &ZelkState::changed);
  respond(lm::CentralUnitStatusResponse{{{CentralUnitField::shortedToDC, false}}});
  EXPECT_EQ(changes.count(), 0);
  respond(lm::CentralUnitStatusResponse{{{CentralUnitField::shortedToDC, true}}});
  EXPECT_EQ(changes.count(), 1);
  EXPECT_TRUE(state.centralUnitInfo()->boolFields.at(CentralUnitField::shortedToDC));

  // None held and none received are equal, so the count stays at 1 until a real configuration
  // arrives and makes it 2.
  respond(lm::Nq8ConfigUpdateResponse{std::nullopt});  // both none
  EXPECT_EQ(changes.count(), 1);
  Nq8Config config;
  config.checksum = 5;
  respond(lm::Nq8ConfigUpdateResponse{config});
  EXPECT_EQ(state.centralUnitInfo()->nq8Config->checksum, 5);
  EXPECT_EQ(changes.count(), 2);
}

// Without a bus worker a run cannot start, and the dialog must not be left
// in its progress view, which has no way out.
TEST_F(RoutingTest, AWatchdogRunWithoutABusWorkerNeverStarts) {
  // The call must fail before the run is marked as started, so the status still reads notStarted
  // after the exception.
  EXPECT_THROW(controller->setAllWatchdogs(5), zelk_client::InternalError);
  EXPECT_EQ(state.settingWatchdogStatus(), ProcessStatus::notStarted);
}

TEST_F(RoutingTest, WatchdogAndModuleCommandAnswers) {
  connectBus();
  const SearchResultId id = addFound(0, 9, KnownDeviceType::w26);
  respond(lm::WatchdogSetResponse{{0, 9}, std::int64_t{10}, KnownDeviceType::w26});
  // The raw value is scaled for display by the module type: 10 shows as 2.5 for a w26, a quarter
  // for each step.
  EXPECT_EQ(state.getFoundSearchResult(id)->paramFieldValues.at(ParameterField::watchdog), ParamFieldValue(QString("2.5")));

  controller->setAllWatchdogs(5);
  respond(lm::SetWatchdogProgressResponse{0.5, 3});
  EXPECT_EQ(state.setWatchdogProgress(), 0.5);
  EXPECT_EQ(state.watchdogsSet(), 3);
  // A failure ends the run as finished, not as a state of its own. The progress goes back to 0 for
  // the next run, and the error keeps the address at which it happened.
  respond(lm::SetWatchdogFailedResponse{GroupStation{0, 9}, ZelkCommunicationError::silent});
  EXPECT_EQ(state.settingWatchdogStatus(), ProcessStatus::finished);
  EXPECT_EQ(state.setWatchdogProgress(), 0);
  EXPECT_EQ(state.setWatchdogError(), (SetWatchdogErrorInfo{GroupStation{0, 9}, ZelkCommunicationError::silent}));

  controller->identify(id);
  // A stop for another id must not end the identification that is running now.
  respond(lm::StoppedIdentifyingResponse{SearchResultId(999999)});
  EXPECT_EQ(state.identifyingModule(), id);
  respond(lm::StoppedIdentifyingResponse{id});
  EXPECT_EQ(state.identifyingModule(), std::nullopt);

  controller->runFunctionTest(id);
  // The worker reports here that the test failed, so the entry goes at once, without waiting for
  // the first second or for a status bit.
  respond(lm::FailedFunctionTestResponse{id, FunctionTestError::onFire});
  EXPECT_TRUE(state.functionTestingModules().empty());
  EXPECT_EQ(state.functionTestError(), FunctionTestError::onFire);
}

// A callback result of nullopt means success. The group is left unset in the request, which keeps
// it as it is, and the answer brings the request back with it, which is how the controller finds
// the waiting callback.
TEST_F(RoutingTest, ModifyAddressAnswer) {
  connectBus();
  const SearchResultId id = addFound(0, 3, KnownDeviceType::gz5);
  std::vector<ZelkController::ModifyAddressResult> results;
  controller->modifyResultAddress(id, std::nullopt, 9, nullptr, [&](auto r) { results.push_back(r); });
  pump();
  const auto request = sent<lm::ModifyAddressRequest>().at(0);
  EXPECT_EQ(request.newStation, 9);
  EXPECT_EQ(request.newGroup, std::nullopt);
  loopRequests.clear();
  respond(lm::ModifyAddressResponse{request, ModuleIdentifier(9, 0), id, std::nullopt});
  EXPECT_EQ(results, std::vector<ZelkController::ModifyAddressResult>{std::nullopt});
  EXPECT_EQ(state.getFoundSearchResult(id)->identifier.stationAddress, 9);
  // The polling list holds the address of each module, so a module that has moved needs the list
  // sent anew.
  EXPECT_EQ(sent<lm::UpdateStatusBitUpdatingRequest>().size(), 1u);
}

}  // namespace
}  // namespace smoke_manager
