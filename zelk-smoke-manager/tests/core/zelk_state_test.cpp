/*
 * Checks the state object ZelkState through its public calls: search results, status bits,
 * sequential addressing, DFF windows, central unit info, saved settings and the blocked flag.
 * Tests drive setters, then compare the getters' answers and the number of changed signals, so
 * whether a call notifies is as much a part of the contract as the value it stores. Times come
 * from a fake clock that moves only by advance(), which allows exact comparison of stamps. Many
 * tests clear the signal spy after their setup, and the counts that follow are relative to that
 * point.
 */
#include "state_management/zelk_state.hpp"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {
namespace {

using zelk_client::KnownDeviceType;

// GoogleTest builds a new fixture for each test, so results, the settings folder and the signal
// count never leak from one test into the next.
class ZelkStateTest : public ::testing::Test {
 protected:
  // ModuleIdentifier takes the station first and the group second, the reverse of this helper's
  // parameters. found(0, 3) therefore yields group 0, station 3, which order() prints as "00:03".
  static FoundSearchResult found(int group, int station) {
    return FoundSearchResult{ModuleIdentifier(station, group), {}, {}, {}, {}, {}, {}, {}, {}};
  }
  // The addresses of the results in display order, as "gg:ss".
  QStringList order() const {
    // Goes from ids to records to address strings, so a failing comparison shows readable
    // addresses. Each listed id must still resolve to a result, because the pointer is
    // dereferenced without a check.
    QStringList addresses;
    for (const SearchResultId& id : state_.defaultSearchResultsOrder()) {
      addresses << stIdToAddressStr(identifierOf(*state_.getSearchResult(id)), true);
    }
    return addresses;
  }
  // The optional is dereferenced unchecked, so call this only for an address the test has already
  // added. GroupStation is ordered group first, unlike ModuleIdentifier.
  SearchResultId idAt(int group, int station) const { return *state_.getSearchResultIdFromAddress({group, station}); }

  // The clock is not passed to ZelkState, yet the tests expect the stamps it makes to equal
  // clock_.now().
  testing::FakeClock clock_;
  // Declaration order matters from here on: the store needs the folder's path, the state needs the
  // store, and the spy needs the state. Members are built in this order and destroyed in reverse,
  // so the spy goes before the state it watches and the folder is deleted after the store member
  // is released.
  QTemporaryDir folder_;
  // Shared ownership lets some tests build further ZelkState objects over the same settings.
  std::shared_ptr<SettingsStore> store_ = std::make_shared<SettingsStore>(folder_.filePath("settings.json"));
  ZelkState state_{store_};
  // The spy records every changed signal as it is emitted, without an event loop. Calling clear()
  // on it only empties the record; the state is untouched.
  QSignalSpy changes_{&state_, &ZelkState::changed};
};

TEST_F(ZelkStateTest, ResultsStayInAddressOrder) {
  for (const auto& [group, station] : std::vector<GroupStation>{{0, 5}, {0, 3}, {0, 7}, {0, 4}}) {
    state_.addSearchResult(found(group, station));
  }
  // Added as 5, 3, 7, 4 and read back sorted, with one notification for each insertion.
  EXPECT_EQ(order(), (QStringList{"00:03", "00:04", "00:05", "00:07"}));
  EXPECT_EQ(changes_.count(), 4);
  EXPECT_EQ(state_.searchResultsLength(), 4u);
}

// Pins where a new result lands among equal addresses. The place is not simply before or after its
// equals: with only 00:05 present the new one goes to index 1, with 00:05 and 00:09 it goes to
// index 0, and with 01, 05, 05, 09 it goes to index 3, behind both equals. A change to the
// insertion search can keep the list sorted and still break these cases.
TEST_F(ZelkStateTest, EqualAddressesTies) {
  struct Case {
    const char* name;
    std::vector<GroupStation> before;
    GroupStation added;
    int position;  // where the added result lands
  } cases[] = {
      {"equal to the only one", {{0, 5}}, {0, 5}, 1},
      {"equal to the first of several", {{0, 5}, {0, 9}}, {0, 5}, 0},
      {"equal to a middle one", {{0, 1}, {0, 5}, {0, 5}, {0, 9}}, {0, 5}, 3},
      {"between groups", {{0, 63}, {1, 1}, {2, 1}}, {1, 2}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one state, so leftovers from the previous case would shift the positions.
    state_.clearSearchResults();
    for (const auto& [group, station] : c.before) state_.addSearchResult(found(group, station));
    state_.addSearchResult(found(c.added.first, c.added.second));
    // The newest id is the largest.
    const auto& ids = state_.defaultSearchResultsOrder();
    // Equal results can't be told apart by address, so the one just added is found by its id. This
    // relies on ids growing with each addition.
    const auto newest = std::max_element(ids.begin(), ids.end(), [](const auto& a, const auto& b) {
      return a.value() < b.value();
    });
    EXPECT_EQ(newest - ids.begin(), c.position);
  }
}

// An update notifies only if some part of the identifier differs, and the presumed device is one
// of those parts. A new address also moves the result: 00:03 becomes 00:09 and drops behind 00:05,
// while its id stays valid.
TEST_F(ZelkStateTest, ModuleIdentifierUpdates) {
  state_.addSearchResult(found(0, 3));
  state_.addSearchResult(found(0, 5));
  const SearchResultId id = idAt(0, 3);
  changes_.clear();

  state_.updateResultModuleIdentifier(id, ModuleIdentifier(3, 0));
  EXPECT_EQ(changes_.count(), 0);  // equal in every compared part

  state_.updateResultModuleIdentifier(id, ModuleIdentifier(3, 0, QString("GZ5")));
  EXPECT_EQ(changes_.count(), 1);
  EXPECT_EQ(order(), (QStringList{"00:03", "00:05"}));

  state_.updateResultModuleIdentifier(
      id, ModuleIdentifier(3, 0, QString("GZ5"), zelk_client::PresumedDevice{KnownDeviceType::gz5, {1, 0, 0}}));
  EXPECT_EQ(changes_.count(), 2);  // the presumed device counts here

  state_.updateResultModuleIdentifier(id, ModuleIdentifier(9, 0));
  EXPECT_EQ(order(), (QStringList{"00:05", "00:09"}));
  EXPECT_EQ(changes_.count(), 3);

  // An id that matches no result is ignored without a signal.
  state_.updateResultModuleIdentifier(SearchResultId(123456), ModuleIdentifier(1, 0));
  EXPECT_EQ(changes_.count(), 3);
}

// Double addressing changes which alternative the result variant holds, while the id and the place
// in the order stay the same. The three counted signals are found to double-addressed, the
// repeated detection with a new stamp, and the way back to found.
TEST_F(ZelkStateTest, DoubleAddressingSwapsTheKind) {
  state_.addSearchResult(found(0, 3));
  const SearchResultId id = idAt(0, 3);
  // Gives the found record some content, so that its loss after the round trip can be seen.
  state_.updateResultParamFields(id, {{ParameterField::watchdog, ParamFieldValue(QString("10"))}});
  changes_.clear();

  state_.updateResultDoubleAddressing(id, false);  // found stays found
  EXPECT_EQ(changes_.count(), 0);
  state_.updateResultDoubleAddressing(id, true);
  EXPECT_EQ(state_.getFoundSearchResult(id), nullptr);
  // std::get_if returns null when the variant holds another alternative, and the assertion below
  // ends the test before such a pointer is read.
  const auto* double_addressed = std::get_if<DoubleAddressedSearchResult>(state_.getSearchResult(id));
  ASSERT_NE(double_addressed, nullptr);
  EXPECT_EQ(double_addressed->detectedAt, clock_.now());

  // A repeated detection is not a no-op: it moves detectedAt to the current time and notifies
  // again.
  clock_.advance(std::chrono::seconds{1});
  state_.updateResultDoubleAddressing(id, true);
  EXPECT_EQ(std::get<DoubleAddressedSearchResult>(*state_.getSearchResult(id)).detectedAt, clock_.now());

  state_.updateResultDoubleAddressing(id, false);
  const FoundSearchResult* again = state_.getFoundSearchResult(id);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->paramFieldValues.empty());  // a fresh record
  EXPECT_EQ(again->device, ModuleDevice{});
  EXPECT_EQ(changes_.count(), 3);
  EXPECT_EQ(state_.defaultSearchResultsOrder(), std::vector<SearchResultId>{id});

  // Updates for found results leave a double-addressed one alone.
  state_.updateResultDoubleAddressing(id, true);
  changes_.clear();
  state_.updateResultStatusBits(id, {{PrimaryStatusBit::standBy, StatusBitValue(true)}});
  state_.updateIsFunctionTesting(id, true);
  EXPECT_EQ(changes_.count(), 0);
  EXPECT_TRUE(state_.functionTestingModules().empty());
}

// Updates merge into what is already held. A key with a value is set, a key with nullopt is
// erased, and a key that is not mentioned stays, which is why standBy survives the second call.
TEST_F(ZelkStateTest, FieldAndBitMerges) {
  state_.addSearchResult(found(0, 3));
  const SearchResultId id = idAt(0, 3);
  const TimePoint first = clock_.now();
  state_.updateResultStatusBits(id, {{PrimaryStatusBit::standBy, StatusBitValue(true)},
                                     {PrimaryStatusBit::fireState, StatusBitValue(ZelkCommunicationError::silent)}});
  clock_.advance(std::chrono::seconds{2});
  state_.updateResultStatusBits(id, {{PrimaryStatusBit::fireState, std::nullopt}});
  // The pointer is read again after the parameter update below, so that update must leave the
  // record at the same address.
  const FoundSearchResult* result = state_.getFoundSearchResult(id);
  EXPECT_EQ(result->statusBitValues,
            (std::map<StatusBit, StatusBitValue>{{PrimaryStatusBit::standBy, StatusBitValue(true)}}));
  EXPECT_EQ(result->statusBitsReadAt, clock_.now());

  state_.updateResultParamFields(id, {{ParameterField::watchdog, ParamFieldValue(QString("10"))},
                                      {ParameterField::plc, std::nullopt}});
  // Only watchdog has a value, so the map holds one entry, while plc still gets a read time.
  EXPECT_EQ(result->paramFieldValues.size(), 1u);
  EXPECT_EQ(result->paramFieldReadAt.at(ParameterField::plc), clock_.now());  // stamped without a value too
  EXPECT_NE(first, clock_.now());
}

// A bit's change time is set when it enters or leaves the set outside a search. With a search
// ongoing, fireState enters without a time. Once finished, standBy enters at 3 s and is stamped,
// and at 4 s fireState leaves and is stamped while standBy keeps its 3 s stamp.
TEST_F(ZelkStateTest, StatusBitChangeTimes) {
  state_.setSearchingStatus(ProcessStatus::ongoing);
  state_.setStatusBits({PrimaryStatusBit::fireState});
  EXPECT_EQ(state_.getStatusBitChangeTime(PrimaryStatusBit::fireState), std::nullopt);

  state_.setSearchingStatus(ProcessStatus::finished);
  clock_.advance(std::chrono::seconds{3});
  const TimePoint at = clock_.now();
  changes_.clear();
  state_.setStatusBits({PrimaryStatusBit::standBy, PrimaryStatusBit::fireState});
  EXPECT_EQ(state_.getStatusBitChangeTime(PrimaryStatusBit::standBy), at);
  EXPECT_EQ(state_.getStatusBitChangeTime(PrimaryStatusBit::fireState), std::nullopt);  // stayed in
  // The selection is compared as a set, so another order of the same bits gives no signal and the
  // count stays at 1.
  state_.setStatusBits({PrimaryStatusBit::fireState, PrimaryStatusBit::standBy});  // same members
  EXPECT_EQ(changes_.count(), 1);

  clock_.advance(std::chrono::seconds{1});
  state_.setStatusBits({PrimaryStatusBit::standBy});
  EXPECT_EQ(state_.getStatusBitChangeTime(PrimaryStatusBit::fireState), clock_.now());
  EXPECT_EQ(state_.getStatusBitChangeTime(PrimaryStatusBit::standBy), at);

  // A change made while the search is stopping drops the times recorded so far, including the one
  // standBy held.
  state_.setSearchingStatus(ProcessStatus::stopping);
  state_.setStatusBits({});
  EXPECT_EQ(state_.getStatusBitChangeTime(PrimaryStatusBit::standBy), std::nullopt);  // emptied
}

// Setting an error notifies even when the value is the same, so that a repeated failure is seen
// again, and the function test error gets a new time. The total of 7 is 2 function test errors, 2
// DFF errors, 2 IP address errors and 1 error target.
TEST_F(ZelkStateTest, ErrorsNotifyEveryTime) {
  state_.setFunctionTestError(FunctionTestError::timeout);
  const TimePoint first = *state_.functionTestErrorTime();
  clock_.advance(std::chrono::seconds{1});
  state_.setFunctionTestError(FunctionTestError::timeout);
  EXPECT_EQ(changes_.count(), 2);
  EXPECT_EQ(state_.functionTestErrorTime(), first + std::chrono::seconds{1});

  state_.setDffError(DffError::notSupported);
  state_.setDffError(DffError::notSupported);
  state_.setChangeIpAddressError(ChangeIpAddressError::write);
  state_.setChangeIpAddressError(ChangeIpAddressError::write);
  state_.setDffErrorTarget(std::nullopt);
  EXPECT_EQ(changes_.count(), 7);

  // Ordinary setters behave the other way: these three pass the values a new state already has,
  // and no signal follows.
  state_.setConnectionStatus(ZelkConnectionStatus::notConnected);
  state_.setSetWatchdogProgress(0);
  state_.setSeqAddrAddress({0, 1});
  EXPECT_EQ(changes_.count(), 7);  // unchanged values
}

// Reaching finished starts a cooldown of five seconds. Setting finished again two seconds later
// must not restart it: the end stays at 5 s rather than moving to 7 s, and no signal is sent.
TEST_F(ZelkStateTest, SeqAddrCooldownStartsOnceOnFinished) {
  state_.setSeqAddrStatus(ProcessStatus::ongoing);
  EXPECT_EQ(state_.seqAddrCooldownEnd(), std::nullopt);
  state_.setSeqAddrStatus(ProcessStatus::finished);
  const TimePoint end = clock_.now() + std::chrono::seconds{5};
  EXPECT_EQ(state_.seqAddrCooldownEnd(), end);
  clock_.advance(std::chrono::seconds{2});
  changes_.clear();
  state_.setSeqAddrStatus(ProcessStatus::finished);
  EXPECT_EQ(state_.seqAddrCooldownEnd(), end);
  EXPECT_EQ(changes_.count(), 0);
}

// Results are ordered by address and hold one entry per address. Adding 00:02 a second time
// replaces the old entry: the old id no longer resolves, the new one becomes the last result, and
// it sorts ahead of 00:07 although it was added later.
TEST_F(ZelkStateTest, SeqAddrResults) {
  const TimePoint t0 = clock_.now();
  state_.addSeqAddrResult(SeqAddrInfo(0, 7, ModuleDevice{KnownDeviceType::gz5, {}, {}}, t0));
  state_.addSeqAddrResult(SeqAddrInfo(0, 2, ModuleDevice{KnownDeviceType::gz4, {}, {}}, t0));
  state_.addSeqAddrResult(SeqAddrInfo(1, 1, ZelkCommunicationError::silent, t0));
  const SeqAddrResultId at_2 = *state_.getSeqAddrResultIdFromAddress({0, 2});
  state_.removeSeqAddrResult(*state_.getSeqAddrResultIdFromAddress({1, 1}));
  // Kept for comparison, because only an explicit removal may change this value. Neither the
  // replacement of 00:02 nor the final clear touches it.
  const auto removed = state_.lastRemovedSeqAddrResult();

  // The same address again: one entry under a new id.
  state_.addSeqAddrResult(SeqAddrInfo(0, 2, ModuleDevice{KnownDeviceType::gz6, {}, {}}, t0));
  // A copy, so the ids stay usable through the updates that follow. The size assertion protects
  // the indexing below it.
  const auto order = state_.seqAddrResultsOrder();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(state_.getSeqAddrResult(order[0])->station, 2);
  EXPECT_EQ(state_.getSeqAddrResult(order[1])->station, 7);
  EXPECT_NE(order[0], at_2);
  EXPECT_EQ(state_.lastSeqAddrResultId(), order[0]);
  EXPECT_EQ(state_.lastRemovedSeqAddrResult(), removed);
  EXPECT_EQ(state_.getSeqAddrResult(at_2), std::nullopt);

  // Re-reads: the change time moves only when the device result changes.
  clock_.advance(std::chrono::seconds{4});
  changes_.clear();
  // The device equals the stored one, so checkedAt moves to 4 s and changedAt stays at t0. This
  // still counts as a change and sends a signal.
  state_.updateSeqAddrResult(order[0], ModuleDevice{KnownDeviceType::gz6, {}, {}});
  EXPECT_EQ(state_.getSeqAddrResult(order[0])->changedAt, t0);
  EXPECT_EQ(state_.getSeqAddrResult(order[0])->checkedAt, clock_.now());
  state_.updateSeqAddrResult(order[0], ZelkCommunicationError::silent);
  EXPECT_EQ(state_.getSeqAddrResult(order[0])->changedAt, clock_.now());
  EXPECT_EQ(changes_.count(), 2);

  state_.clearSeqAddrResults();
  EXPECT_TRUE(state_.seqAddrResultsOrder().empty());
  EXPECT_EQ(state_.lastSeqAddrResultId(), std::nullopt);
  EXPECT_EQ(state_.lastRemovedSeqAddrResult(), removed);
}

// Each operation is tested alone on top of a connected state. Being disconnected blocks by itself,
// so a case that forgot to connect would pass without testing its own flag.
TEST_F(ZelkStateTest, IsBlocked) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; they work only on
    // the state handed to them.
    void (*arrange)(ZelkState&);
    bool blocked;
  } cases[] = {
      {"not connected", [](ZelkState&) {}, true},
      {"connected and idle", [](ZelkState& s) { s.setConnectionStatus(ZelkConnectionStatus::connected); }, false},
      {"a DFF window", [](ZelkState& s) {
         s.setConnectionStatus(ZelkConnectionStatus::connected);
         s.addDff(DffId::create(), CurrentCentralUnit{});
       }, true},
      {"searching", [](ZelkState& s) {
         s.setConnectionStatus(ZelkConnectionStatus::connected);
         // Stopping still counts as a running search, whereas finished in the next case does not.
         s.setSearchingStatus(ProcessStatus::stopping);
       }, true},
      {"search finished", [](ZelkState& s) {
         s.setConnectionStatus(ZelkConnectionStatus::connected);
         s.setSearchingStatus(ProcessStatus::finished);
       }, false},
      {"addressing", [](ZelkState& s) {
         s.setConnectionStatus(ZelkConnectionStatus::connected);
         s.setSeqAddrStatus(ProcessStatus::ongoing);
       }, true},
      {"watchdogs", [](ZelkState& s) {
         s.setConnectionStatus(ZelkConnectionStatus::connected);
         s.setSettingWatchdogStatus(ProcessStatus::ongoing);
       }, true},
      {"IP change", [](ZelkState& s) {
         s.setConnectionStatus(ZelkConnectionStatus::connected);
         s.setIsChangingIpAddress(true);
       }, true},
      {"CFG upload", [](ZelkState& s) {
         s.setConnectionStatus(ZelkConnectionStatus::connected);
         s.setIsUploadingCfg(true);
       }, true},
      {"detector reset", [](ZelkState& s) {
         s.setConnectionStatus(ZelkConnectionStatus::connected);
         s.setIsResettingDetectors(true);
       }, true},
      {"global function test", [](ZelkState& s) {
         s.setConnectionStatus(ZelkConnectionStatus::connected);
         s.setIsStartingGlobalFunctionTest(true);
       }, true},
      {"closing DFFs and helper windows do not block", [](ZelkState& s) {
         s.setConnectionStatus(ZelkConnectionStatus::connected);
         s.setIsClosingAllDffs(true);
         s.setModbusHelperOpen(true);
         s.setIdentifyingModule(SearchResultId(1));
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case keeps flags from piling up. The fixture's own state_ takes no part
    // here.
    ZelkState state(store_);
    c.arrange(state);
    EXPECT_EQ(state.isBlocked(), c.blocked);
  }
}

// A disconnect returns the session data to its initial values but keeps the user's choices and the
// outcome of the last IP address change. The setup moves the fields checked below away from their
// defaults, since a reset could not be seen otherwise.
TEST_F(ZelkStateTest, DisconnectResetsOnceAndKeepsChoices) {
  state_.setConnectionStatus(ZelkConnectionStatus::connected);
  state_.setStatusBitMode(StatusBitMode::auto_);
  state_.setParameterField(ParameterField::plc, true);
  state_.setChangeIpAddressError(ChangeIpAddressError::reconnection);
  state_.setChangeIpAddressSuccessTime(clock_.now());
  state_.setCentralUnitInfo(CentralUnitInfo{});
  state_.setHasReadCentralUnitInfo(true);
  state_.addSearchResult(found(0, 1));
  state_.addDff(DffId::create(), CurrentCentralUnit{});
  state_.setSeqAddrStatus(ProcessStatus::finished);
  state_.setSeqAddrAddress({0, 9});
  state_.setIsResettingDetectors(true);
  state_.setResetDetectorsProgress(0.5);
  state_.setConnectionError(ConnectionErrorInfo{ConnectionError::connectionFailureNet, std::nullopt});
  changes_.clear();

  state_.onDisconnect();
  // The whole reset is reported by a single signal, not by one for each field.
  EXPECT_EQ(changes_.count(), 1);
  EXPECT_EQ(state_.connectionStatus(), ZelkConnectionStatus::notConnected);
  EXPECT_EQ(state_.connectionError(), std::nullopt);
  EXPECT_EQ(state_.centralUnitInfo().has_value(), false);
  EXPECT_FALSE(state_.hasReadCentralUnitInfo());
  EXPECT_EQ(state_.searchResultsLength(), 0u);
  EXPECT_FALSE(state_.anyDffOpen());
  EXPECT_EQ(state_.seqAddrStatus(), ProcessStatus::notStarted);
  EXPECT_EQ(state_.seqAddrCooldownEnd(), std::nullopt);
  // Back from 00:09 to the initial address, not to an empty one.
  EXPECT_EQ(state_.seqAddrAddress(), (GroupStation{0, 1}));
  EXPECT_FALSE(state_.isResettingDetectors());
  EXPECT_EQ(state_.resetDetectorsProgress(), 0);

  EXPECT_EQ(state_.statusBitMode(), StatusBitMode::auto_);
  EXPECT_EQ(state_.parameterFields(),
            (std::vector<ParameterField>{ParameterField::watchdog, ParameterField::moduleId, ParameterField::plc}));
  EXPECT_EQ(state_.changeIpAddressError(), ChangeIpAddressError::reconnection);
  EXPECT_TRUE(state_.changeIpAddressSuccessTime().has_value());
}

// Nullopt has two meanings here. In place of a whole map it leaves that group of fields alone; as
// the value of a key it erases that field. An update that arrives while no info is held is dropped
// without a signal.
TEST_F(ZelkStateTest, CentralUnitInfoMerge) {
  state_.updateCentralUnitInfo(std::map<CentralUnitField, std::optional<QString>>{{CentralUnitField::ipAddress, "x"}},
                               std::nullopt, std::nullopt);
  EXPECT_EQ(changes_.count(), 0);  // nothing held

  CentralUnitInfo info;
  info.boolFields = {{CentralUnitField::shortedToDC, true}, {CentralUnitField::doubleAddressing, false}};
  info.stringFields = {{CentralUnitField::ipAddress, "127.0.0.5"}};
  state_.setCentralUnitInfo(info);
  changes_.clear();

  // The IP address is erased and the MAC address added, which leaves one string field. shortedToDC
  // is erased, and doubleAddressing stays because it isn't mentioned. All of it sends one signal.
  state_.updateCentralUnitInfo(
      std::map<CentralUnitField, std::optional<QString>>{{CentralUnitField::macAddress, "00:11"},
                                                         {CentralUnitField::ipAddress, std::nullopt}},
      std::map<CentralUnitField, std::optional<bool>>{{CentralUnitField::shortedToDC, std::nullopt}}, std::nullopt);
  EXPECT_EQ(changes_.count(), 1);
  EXPECT_EQ(state_.centralUnitInfo()->stringFields,
            (std::map<CentralUnitField, QString>{{CentralUnitField::macAddress, "00:11"}}));
  EXPECT_EQ(state_.centralUnitInfo()->boolFields,
            (std::map<CentralUnitField, bool>{{CentralUnitField::doubleAddressing, false}}));

  Nq8Config config;
  config.checksum = 7;
  // Passing only the config must leave the string fields as they were, so their count is still 1.
  state_.updateCentralUnitInfo(std::nullopt, std::nullopt, config);
  EXPECT_EQ(changes_.count(), 2);
  EXPECT_EQ(state_.centralUnitInfo()->nq8Config->checksum, 7);
  EXPECT_EQ(state_.centralUnitInfo()->stringFields.size(), 1u);
}

// A DFF window targets either a search result or the central unit, and lookups work in both
// directions between window id and target. A target can have one window at most: opening a second
// for the same result throws, so callers should ask dffIsOpen first.
TEST_F(ZelkStateTest, DffWindows) {
  state_.addSearchResult(found(0, 4));
  const SearchResultId result = idAt(0, 4);
  const DffId for_result = DffId::create();
  const DffId for_central = DffId::create();
  state_.addDff(for_result, result);
  state_.addDff(for_central, CurrentCentralUnit{});
  EXPECT_EQ(state_.openDffsCount(), 2u);
  EXPECT_EQ(state_.getDffId(result), for_result);
  EXPECT_EQ(state_.getDffModule(for_central), DffTarget{CurrentCentralUnit{}});
  EXPECT_TRUE(state_.dffIsOpen(CurrentCentralUnit{}));
  EXPECT_THROW(state_.addDff(DffId::create(), result), zelk_client::InternalError);

  changes_.clear();
  state_.removeDff(for_result);
  state_.removeDff(for_result);  // absent: still notifies
  EXPECT_EQ(changes_.count(), 2);
  EXPECT_FALSE(state_.dffIsOpen(result));
  EXPECT_EQ(state_.getDffId(SearchResultId(999999)), std::nullopt);
}

TEST_F(ZelkStateTest, FoundAddressesAndLookups) {
  state_.addSearchResult(found(61, 5));
  state_.addSearchResult(found(0, 3));
  // Double-addressed results take part in the address lookups as well: station 1 appears under
  // group 61 beside station 5. getFoundSearchResult still returns null for it, since it is not a
  // found record.
  state_.addSearchResult(DoubleAddressedSearchResult{ModuleIdentifier(1, 61), std::nullopt});
  EXPECT_EQ(state_.foundZelkAddresses(), (FoundZelkAddresses{{61, {5, 1}}, {0, {3}}}));
  EXPECT_TRUE(state_.hasResultWithAddress(61, 1));
  EXPECT_FALSE(state_.hasResultWithAddress(61, 2));
  EXPECT_EQ(state_.getFoundSearchResult(idAt(61, 1)), nullptr);
}

// The mode is read from the store when a ZelkState is constructed, so each check builds a new one.
// Matching is exact: "auto" is recognised, but "Auto" falls back to all.
TEST_F(ZelkStateTest, StatusBitModeIsSaved) {
  struct Case {
    const char* stored;
    StatusBitMode mode;
  } cases[] = {{"disabled", StatusBitMode::disabled}, {"auto", StatusBitMode::auto_}, {"all", StatusBitMode::all},
               {"Auto", StatusBitMode::all}, {"", StatusBitMode::all}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    store_->setString("statusBitMode", c.stored);
    EXPECT_EQ(ZelkState(store_).statusBitMode(), c.mode);
  }
  // A stored value of the wrong type also falls back to all instead of failing the construction.
  store_->setBool("statusBitMode", true);
  EXPECT_EQ(ZelkState(store_).statusBitMode(), StatusBitMode::all);

  ZelkState state(store_);
  state.setStatusBitMode(StatusBitMode::disabled);
  // The setter writes to the store at once, using the same spelling the constructor reads.
  EXPECT_EQ(store_->getString("statusBitMode"), "disabled");
}

TEST_F(ZelkStateTest, InitialColumnsAndAddress) {
  EXPECT_EQ(state_.parameterFields(), (std::vector<ParameterField>{ParameterField::watchdog, ParameterField::moduleId}));
  EXPECT_EQ(state_.seqAddrAddress(), (GroupStation{0, 1}));
  // Watchdog is shown from the start, so switching it on again changes nothing and sends no
  // signal; switching it off does.
  state_.setParameterField(ParameterField::watchdog, true);
  EXPECT_EQ(changes_.count(), 0);
  state_.setParameterField(ParameterField::watchdog, false);
  EXPECT_FALSE(state_.getParameterField(ParameterField::watchdog));
  EXPECT_EQ(changes_.count(), 1);
}

}  // namespace
}  // namespace smoke_manager
