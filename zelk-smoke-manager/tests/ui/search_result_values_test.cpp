/*
 * Checks how search results turn into what a row of the result table shows and offers. One fixture
 * adds found or double-addressed results to a real ZelkState, gets their ids back by address, and
 * asks free functions for cell texts, status bits, columns and row indicators. A second fixture
 * builds on it and wraps an id in SearchResultCapabilities, whose actions are written to a log
 * instead of being carried out. The values depend on the module type, the fields read so far, the
 * central unit's configuration and a fake clock, so each test sets these up in the state first.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "os/settings_store.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "support/fake_clock.hpp"
#include "widgets/search/search_result_capabilities.hpp"
#include "widgets/search/search_result_values.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {
namespace {

using namespace std::chrono_literals;
using zelk_client::KnownDeviceType;
using zelk_client::PresumedDevice;
using E = CellContentEmphasis;

// The slash stands between two thin spaces (U+2009), not plain ones, and cells are compared
// character by character.
const QString na = QStringLiteral("n\u2009/\u2009a");
// "(not read yet)", grey.
const ValidCellContent notReadYet{.text = std::nullopt, .emphasis = E::deemphasized};

// Takes the group first, as addresses are written, and swaps the two for ModuleIdentifier, which
// wants the station first.
ModuleIdentifier moduleAt(int group, int station, std::optional<KnownDeviceType> presumed = {}) {
  std::optional<PresumedDevice> device;
  if (presumed) device = PresumedDevice{*presumed, {}};
  return ModuleIdentifier(station, group, {}, device);
}

// A known type is entered twice, as the presumed device of the identifier and as the type of the
// device itself. With no type both stay empty and the module counts as unknown.
FoundSearchResult found(int group, int station, std::optional<KnownDeviceType> type) {
  FoundSearchResult result{moduleAt(group, station, type), {}, {}, {}, {}, {}, {}, {}, {}};
  if (type) result.device.deviceType = ZelkDeviceType(*type);
  return result;
}

// Results added to a real state, looked up by their address.
class SearchResultValuesTest : public ::testing::Test {
 protected:
  SearchResultId add(SearchResult result) {
    const ModuleIdentifier& identifier = identifierOf(result);
    // Copied before the result is moved into the state: identifier is a reference into result and
    // must not be read after the move.
    const GroupStation address{identifier.groupAddress, identifier.stationAddress};
    state.addSearchResult(std::move(result));
    // The state hands out the id, so it is looked up by address. The optional must hold a value
    // here, as it is read without a check.
    return *state.getSearchResultIdFromAddress(address);
  }
  SearchResultId addFound(int group, int station, std::optional<KnownDeviceType> type,
                          std::map<ParameterField, ParamFieldValue> fields = {},
                          std::map<StatusBit, StatusBitValue> bits = {}) {
    FoundSearchResult result = found(group, station, type);
    result.paramFieldValues = std::move(fields);
    result.statusBitValues = std::move(bits);
    return add(result);
  }
  // An empty config stands for a central unit that is known while its configuration is not. A
  // later call replaces the whole info, so the same state can go through several situations.
  void connectNq8(std::optional<Nq8Config> config) {
    CentralUnitInfo info;
    info.deviceType = ZelkDeviceType(KnownDeviceType::nq8);
    info.nq8Config = std::move(config);
    state.setCentralUnitInfo(info);
  }
  static ValidCellContent text(const QString& value, E emphasis = E::normal, std::optional<QString> tooltip = {}) {
    return {.text = value, .emphasis = emphasis, .tooltip = std::move(tooltip)};
  }

  // Declared before the states, so it is in place before any of them is built and outlives them.
  testing::FakeClock clock;
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  SettingsState settings{store};
  ZelkState state{store};
};

TEST_F(SearchResultValuesTest, TextsOfEveryColumnByResultKindAndType) {
  // Gets the text from the same conversion the app uses: the raw value 29 of a P49 becomes 7.25
  // seconds, a quarter of a second for each step. std::get throws if the conversion gives no text.
  const QString p49_watchdog = std::get<QString>(watchdogValueToSeconds(29, ZelkDeviceType(KnownDeviceType::p49)));
  // Holds a value, a text and an error side by side: an error in one field must show in its own
  // column and leave the others readable.
  const SearchResultId damper = addFound(0, 5, KnownDeviceType::gz6,
                                         {{ParameterField::watchdog, QStringLiteral("0")},
                                          {ParameterField::moduleId, QStringLiteral("Floor 2")},
                                          {ParameterField::serialNumber, ZelkCommunicationError::silent}});
  const SearchResultId io = addFound(61, 2, KnownDeviceType::p49,
                                     {{ParameterField::watchdog, p49_watchdog}, {ParameterField::plc, QString()}});
  const SearchResultId io_off = addFound(61, 3, KnownDeviceType::w26, {{ParameterField::watchdog, QStringLiteral("0")}});
  const SearchResultId one = addFound(0, 7, KnownDeviceType::gz5, {{ParameterField::watchdog, QStringLiteral("1")}});
  // GZ3 has no fields read, like the unknown module below, but the outcome differs: a type known
  // to lack a field gives n / a, while an unknown type gives "not read yet", as the field may
  // still come.
  const SearchResultId general = addFound(0, 8, KnownDeviceType::gz3);
  const SearchResultId unknown = addFound(0, 9, std::nullopt);
  const SearchResultId doubled = add(DoubleAddressedSearchResult{moduleAt(1, 5), clock.now()});
  // An id that was never added to the state. It must give the n / a text rather than fail.
  const SearchResultId missing = SearchResultId::create();

  // The kind of result is decided before the column: a double-addressed one has its address, shows
  // its error as product and n / a for the watchdog. For watchdog 0 the type sets the emphasis, a
  // warning for the damper and plain text for the I/O module.
  struct Case {
    const char* name;
    SearchResultId id;
    TextColumn column;
    CellValue expected;
  } cases[] = {
      {"address", damper, TextColumn::address, text("00 : 05")},
      {"address of a doubled one", doubled, TextColumn::address, text("01 : 05")},
      {"product", damper, TextColumn::product, ValidCellContent::product(KnownDeviceType::gz6, {}, {})},
      {"product of an I/O module", io, TextColumn::product, ValidCellContent::product(KnownDeviceType::p49, {}, {})},
      {"product unknown", unknown, TextColumn::product, ValidCellContent::product(std::nullopt, {}, {})},
      {"product of a doubled one", doubled, TextColumn::product, ZelkCommunicationError::doubleAddressing},
      {"other column of a doubled one", doubled, TextColumn::watchdog, text(na, E::deemphasized)},
      {"no result", missing, TextColumn::address, text(na, E::deemphasized)},
      {"damper watchdog 0", damper, TextColumn::watchdog, text("None", E::warning)},
      {"I/O watchdog 0", io_off, TextColumn::watchdog, text("None")},
      {"watchdog 1", one, TextColumn::watchdog, text("1 second")},
      {"P49 watchdog of 29", io, TextColumn::watchdog, text("7.25 seconds")},
      {"PLC the type lacks", general, TextColumn::plc, text(na, E::deemphasized)},
      {"field not read yet", unknown, TextColumn::watchdog, notReadYet},
      {"field read", damper, TextColumn::moduleId, text("Floor 2")},
      {"empty field read", io, TextColumn::plc, text("")},
      {"field error", damper, TextColumn::serialNumber, ZelkCommunicationError::silent},
      {"field the type lacks", io_off, TextColumn::plc, text(na, E::deemphasized)},
      {"another lacking field", general, TextColumn::watchdog, text(na, E::deemphasized)},
      {"time", damper, TextColumn::time, notReadYet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_getTextValue(state, c.id, c.column), c.expected);
  }
}

TEST_F(SearchResultValuesTest, FireCellsCompareTheModuleWithTheStoredConfiguration) {
  Nq8Config config;
  // Maps a fire cell to addresses written as group and station. Module 0/5 is listed in cells 1
  // and 3, so its text is "1, 3".
  config.fireCellDamperModules = {{1, {{0, 5}, {0, 12}}}, {2, {{61, 4}}}, {3, {{0, 5}}}};
  // Number 0 stands for all cells and is shown as "All". Module 61/2 is listed under 4 and 6,
  // which gives "4, 6".
  config.ioModulesByNumber = {{0, {{61, 1}}}, {4, {{61, 2}, {0, 6}}}, {6, {{61, 2}}}};
  // Modules named here belong to no fire cell, so they read "In config" without a number.
  config.userLogicModules = {{61, 3}, {0, 7}};
  // The same entry can be right or wrong depending on the type: 0/6 is listed under 4, which is
  // plain "4" for an unknown type but "4 (i)" with a warning for a GZ3. A missing module earns a
  // warning when it is a damper, plain text when it is an I/O module, and n / a when it is a
  // general one.
  struct Case {
    const char* name;
    GroupStation address;
    std::optional<KnownDeviceType> type;
    ValidCellContent expected;
  } cases[] = {
      {"damper in cells 3 and 1", {0, 5}, KnownDeviceType::gz5, text("1, 3")},
      {"I/O module in fire cell 0", {61, 1}, KnownDeviceType::w26, text("All")},
      {"I/O module in two cells", {61, 2}, KnownDeviceType::w38, text("4, 6")},
      {"damper in none", {0, 9}, KnownDeviceType::gz6, text("Not in config (i)", E::warning, fireCellTooltipDamperNotInConfig)},
      {"I/O module listed as damper", {61, 4}, KnownDeviceType::p49, text("2 (i)", E::warning, fireCellTooltipIoAsDamper)},
      {"I/O module among the others", {61, 3}, KnownDeviceType::w26, text("In config")},
      {"I/O module nowhere", {61, 9}, KnownDeviceType::w26, text("Not in config")},
      {"unknown type as damper", {0, 12}, std::nullopt, text("1")},
      {"unknown type as I/O", {0, 6}, std::nullopt, text("4")},
      {"unknown type nowhere", {0, 13}, std::nullopt, text("Not in config")},
      {"general module in a cell", {0, 6}, KnownDeviceType::gz3, text("4 (i)", E::warning, fireCellTooltipShouldNotBeInConfig)},
      {"general module among the others", {0, 7}, KnownDeviceType::gz3,
       text("In config (i)", E::warning, fireCellTooltipShouldNotBeInConfig)},
      {"general module nowhere", {0, 14}, KnownDeviceType::j14, text(na, E::deemphasized)},
  };
  connectNq8(config);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The configuration stays while the module changes, so there is one result in the state in
    // each round.
    state.clearSearchResults();
    const SearchResultId id = addFound(c.address.first, c.address.second, c.type);
    EXPECT_EQ(_getTextValue(state, id, TextColumn::fireCell), CellValue(c.expected));
  }

  // The module of the last case is still in the state. Its cell was n / a under the complete
  // configuration, so the two checks below show that the state of the configuration is looked at
  // before the type.
  const SearchResultId id = *state.getSearchResultIdFromAddress({0, 14});
  config.nextComListParam = 80;
  connectNq8(config);
  EXPECT_EQ(_getTextValue(state, id, TextColumn::fireCell), CellValue(notReadYet));
  // Now the central unit is there without any configuration, which reads "Unknown" and not "not
  // read yet".
  connectNq8(std::nullopt);
  EXPECT_EQ(_getTextValue(state, id, TextColumn::fireCell), CellValue(text("Unknown", E::deemphasized)));
}

TEST_F(SearchResultValuesTest, StatusBitsOnlyForModulesPresumedToHaveThem) {
  const SearchResultId damper = addFound(0, 1, KnownDeviceType::gz6,
                                         {}, {{PrimaryStatusBit::fireState, true},
                                              {PrimaryStatusBit::standBy, ZelkCommunicationError::silent}});
  // Read bits of a type without a status word are not shown.
  const SearchResultId io = addFound(0, 2, KnownDeviceType::w26, {}, {{PrimaryStatusBit::fireState, true}});
  const SearchResultId doubled = add(DoubleAddressedSearchResult{moduleAt(0, 3), clock.now()});
  // Three outcomes must stay apart: a value, an error, and an empty optional for a bit that is
  // still to be read. Modules that have no such bits give false, so they do not look as if a value
  // were on its way.
  struct Case {
    const char* name;
    SearchResultId id;
    PrimaryStatusBit bit;
    StatusBitCellValue expected;
  } cases[] = {
      {"set", damper, PrimaryStatusBit::fireState, std::optional<bool>(true)},
      {"error", damper, PrimaryStatusBit::standBy, ZelkCommunicationError::silent},
      {"not read yet", damper, PrimaryStatusBit::damper1Open, std::optional<bool>()},
      {"type without status bits", io, PrimaryStatusBit::fireState, std::optional<bool>(false)},
      {"double addressed", doubled, PrimaryStatusBit::fireState, std::optional<bool>(false)},
      {"missing", SearchResultId::create(), PrimaryStatusBit::fireState, std::optional<bool>(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_getStatusValue(state, c.id, c.bit), c.expected);
  }
}

// The columns come in a fixed order, whatever the order in which they were switched on: the serial
// number is set first and listed last. The module id is there without being set, as it is shown by
// default.
TEST_F(SearchResultValuesTest, ColumnsFollowTheShownFieldsTheCentralUnitAndTheBitMode) {
  state.setParameterField(ParameterField::serialNumber, true);
  state.setParameterField(ParameterField::watchdog, true);
  state.setParameterField(ParameterField::plc, true);
  EXPECT_EQ(searchResultTextColumns(state),
            (std::vector<TextColumn>{TextColumn::address, TextColumn::product, TextColumn::watchdog,
                                     TextColumn::moduleId, TextColumn::plc, TextColumn::serialNumber}));
  // An empty configuration is enough to add the fire cell column, and it goes to the end.
  connectNq8(Nq8Config{});
  EXPECT_EQ(searchResultTextColumns(state).back(), TextColumn::fireCell);

  state.setStatusBits({PrimaryStatusBit::damper1Open, PrimaryStatusBit::standBy});
  // The two chosen bits stay stored while the mode hides them, which is why auto brings them back
  // without setting them again.
  state.setStatusBitMode(StatusBitMode::disabled);
  EXPECT_TRUE(searchResultStatusBitColumns(state).empty());
  state.setStatusBitMode(StatusBitMode::auto_);
  EXPECT_EQ(searchResultStatusBitColumns(state), state.statusBits());
  state.setStatusBitMode(StatusBitMode::all);
  const std::vector<PrimaryStatusBit> all = searchResultStatusBitColumns(state);
  // In this mode the choice of two bits no longer counts: all 15 primary bits are listed in the
  // order of their enum, from standBy to damper2Error.
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all.front(), PrimaryStatusBit::standBy);
  EXPECT_EQ(all.back(), PrimaryStatusBit::damper2Error);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
}

TEST_F(SearchResultValuesTest, RowIndicatorsOfBlinkAndFunctionTest) {
  // Both damper error bits are read and false, which is what lets the function test of this module
  // end as successful further down.
  const SearchResultId gz6 = addFound(0, 1, KnownDeviceType::gz6, {},
                                      {{PrimaryStatusBit::damper1Error, false}, {PrimaryStatusBit::damper2Error, false}});
  const SearchResultId blinking = addFound(0, 2, KnownDeviceType::gz6, {},
                                           {{ExtendedStatusBit::isIdentifying, true}});
  // The error in place of the identifying bit must not count as blinking, and the set damper error
  // makes the function test end as unsuccessful.
  const SearchResultId failing = addFound(0, 3, KnownDeviceType::gz6, {},
                                          {{ExtendedStatusBit::isIdentifying, ZelkCommunicationError::silent},
                                           {PrimaryStatusBit::damper1Error, true}});
  // A row is marked as identifying for either of two reasons: the app has asked this module to
  // blink, or the module reports it in its own status bit, as the second one does.
  state.setIdentifyingModule(gz6);
  EXPECT_TRUE(searchResultIsIdentifying(state, gz6));
  EXPECT_TRUE(searchResultIsIdentifying(state, blinking));
  EXPECT_FALSE(searchResultIsIdentifying(state, failing));

  EXPECT_EQ(searchResultFunctionTestStatus(state, gz6), std::nullopt);
  state.updateIsFunctionTesting(gz6, true);
  state.updateIsFunctionTesting(failing, true);
  EXPECT_EQ(searchResultFunctionTestStatus(state, gz6), FunctionTestStatus::isRunning);
  // The outcome is worked out when the test ends, from the error bits: gz6 has none set and
  // succeeds, while failing has damper1Error and does not.
  state.updateIsFunctionTesting(gz6, false);
  state.updateIsFunctionTesting(failing, false);
  EXPECT_EQ(searchResultFunctionTestStatus(state, gz6), FunctionTestStatus::wasSuccessful);
  EXPECT_EQ(searchResultFunctionTestStatus(state, failing), FunctionTestStatus::wasUnsuccessful);
  // The outcome is still shown at exactly 10 seconds and gone one millisecond later, so the limit
  // itself belongs to the time shown.
  clock.advance(10s);
  EXPECT_EQ(searchResultFunctionTestStatus(state, gz6), FunctionTestStatus::wasSuccessful);
  clock.advance(1ms);
  EXPECT_EQ(searchResultFunctionTestStatus(state, gz6), std::nullopt);

  state.setStatusBitMode(StatusBitMode::auto_);
  EXPECT_TRUE(searchResultIsStatusUpdating(state, gz6));
  state.setStatusBitMode(StatusBitMode::disabled);
  EXPECT_FALSE(searchResultIsStatusUpdating(state, gz6));
}

// --- what a row offers

using Stop = SearchResultCapabilities::Stop;

// Flattens the capabilities of a row into plain values, so that a whole situation fits in one line
// of a table and is compared in one step.
struct Offered {
  bool openDff, closeDff, modifyAddress, identify;
  Stop stop;
  bool runFunctionTest, resetSmokeDetector, refreshData;
  friend bool operator==(const Offered&, const Offered&) = default;
  // GoogleTest prints values through this operator when a comparison fails, so a wrong flag can be
  // told by its name.
  friend std::ostream& operator<<(std::ostream& out, const Offered& o) {
    return out << "open " << o.openDff << " close " << o.closeDff << " modify " << o.modifyAddress << " identify "
               << o.identify << " stop " << static_cast<int>(o.stop) << " test " << o.runFunctionTest << " reset "
               << o.resetSmokeDetector << " refresh " << o.refreshData;
  }
};

// An action counts as offered when its getter returns a value. The order has to match the fields
// of Offered: most of them are bool, so two swapped entries would compile without a word.
Offered offeredBy(const SearchResultCapabilities& capabilities) {
  return {capabilities.openDff().has_value(), capabilities.closeDff().has_value(),
          capabilities.modifyAddress().has_value(), capabilities.identify().has_value(), capabilities.stopKind(),
          capabilities.runFunctionTest().has_value(), capabilities.resetSmokeDetector().has_value(),
          capabilities.refreshData().has_value()};
}

class SearchResultCapabilitiesTest : public SearchResultValuesTest {
 protected:
  // The callbacks write a word and the id into calls. Those left empty are for actions the tests
  // never run: whether an action is offered follows from the state, so modifying the address and
  // refreshing are still offered here.
  std::unique_ptr<SearchResultCapabilities> capabilitiesOf(const SearchResultId& id) {
    return std::make_unique<SearchResultCapabilities>(SearchResultCapabilities::Parts{
        .focusNext = {},
        .modals = nullptr,
        .moved = {},
        .id = id,
        .settings = &settings,
        .state = &state,
        .actions = {.openDff = [this](const SearchResultId& id) { calls.push_back("open " + id.toString()); },
                    .closeDff = [this](const SearchResultId& id) { calls.push_back("close " + id.toString()); },
                    .identify = [this](const SearchResultId& id) { calls.push_back("identify " + id.toString()); },
                    .stopIdentifying = [this] { calls.push_back("stop"); },
                    .stopReversedIdentifying =
                        [this](const SearchResultId& id) { calls.push_back("stop reversed " + id.toString()); },
                    .runFunctionTest = [this](const SearchResultId& id) { calls.push_back("test " + id.toString()); },
                    .resetSmokeDetector = {},
                    .refreshData = {},
                    .changeAddress = {}},
    });
  }
  // Order matters: the last test compares the whole list.
  std::vector<QString> calls;
};

TEST_F(SearchResultCapabilitiesTest, OffersFollowTheRulesForEachSituation) {
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  // Smoke is detected here and not at the next module, which decides whether a reset of the smoke
  // detector is offered.
  const SearchResultId gz6 = addFound(0, 1, KnownDeviceType::gz6, {}, {{PrimaryStatusBit::sdSmokeDetected, true}});
  const SearchResultId w26 = addFound(0, 2, KnownDeviceType::w26, {}, {{PrimaryStatusBit::sdSmokeDetected, false}});
  const SearchResultId self_blinking = addFound(0, 3, KnownDeviceType::gz6, {}, {{ExtendedStatusBit::isIdentifying, true}});
  const SearchResultId doubled = add(DoubleAddressedSearchResult{moduleAt(0, 4), clock.now()});
  const SearchResultId other = addFound(0, 5, KnownDeviceType::gz5);

  // The expected flags are open, close, modify, identify, stop, function test, reset and refresh.
  // A search takes everything away but the stopping of a blink. An open window leaves its own
  // module just closing and another module just opening, while a double-addressed one gets
  // nothing, as it cannot be opened even when idle.
  struct Case {
    const char* name;
    std::function<void()> situation;
    SearchResultId id;
    Offered expected;
  } cases[] = {
      {"idle damper with smoke", [] {}, gz6, {true, false, true, true, Stop::none, true, true, true}},
      {"I/O module without status bits", [] {}, w26, {true, false, true, false, Stop::none, false, false, true}},
      {"double addressed", [] {}, doubled, {false, false, false, true, Stop::none, false, false, true}},
      {"a module blinking by itself", [] {}, self_blinking,
       {true, false, true, false, Stop::moduleBlink, true, false, true}},
      {"during a search", [this] { state.setSearchingStatus(ProcessStatus::ongoing); }, gz6,
       {false, false, false, false, Stop::none, false, false, false}},
      {"during a search, blinking by itself", [this] { state.setSearchingStatus(ProcessStatus::ongoing); },
       self_blinking, {false, false, false, false, Stop::moduleBlink, false, false, false}},
      {"blinking for the app during a search",
       [&] {
         state.setSearchingStatus(ProcessStatus::ongoing);
         state.setIdentifyingModule(gz6);
       },
       gz6, {false, false, false, false, Stop::appBlink, false, false, false}},
      {"its own window open", [&] { state.addDff(DffId::create(), gz6); }, gz6,
       {false, true, false, false, Stop::none, false, false, false}},
      {"another window open", [&] { state.addDff(DffId::create(), other); }, gz6,
       {true, false, false, false, Stop::none, false, false, false}},
      {"another window open, double addressed", [&] { state.addDff(DffId::create(), other); }, doubled,
       {false, false, false, false, Stop::none, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must run before the capabilities are built, as the expected values describe the state after
    // the change.
    c.situation();
    EXPECT_EQ(offeredBy(*capabilitiesOf(c.id)), c.expected);
    // Undoes whatever the situation did, without asking which one it was. A search or an open
    // window left behind would take offers away from the cases that follow.
    state.setSearchingStatus(ProcessStatus::finished);
    state.setIdentifyingModule(std::nullopt);
    for (const SearchResultId& id : {gz6, other}) {
      if (const auto dff = state.getDffId(id)) state.removeDff(*dff);
    }
  }
}

// The object should speak up when its offers change, not whenever the state does, and the actions
// it hands out must go on working without it.
TEST_F(SearchResultCapabilitiesTest, ListenersHearOnlyChangesAndActionsAreBoundToTheId) {
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  const SearchResultId gz6 = addFound(0, 1, KnownDeviceType::gz6);
  auto capabilities = capabilitiesOf(gz6);
  int heard = 0;
  QObject::connect(capabilities.get(), &ObservableState::changed, [&] { ++heard; });
  // Moves the search position, and the next line changes a setting. Neither alters what this row
  // offers, so the count stays at 0.
  state.setSearchingAt(moduleAt(0, 9));
  settings.setAllGroupsEnabled(true);
  EXPECT_EQ(heard, 0);
  // The start of a search withdraws the offers and counts as one change; its end brings them back
  // and counts as the second.
  state.setSearchingStatus(ProcessStatus::ongoing);
  EXPECT_EQ(heard, 1);
  state.setSearchingStatus(ProcessStatus::finished);
  EXPECT_EQ(heard, 2);

  // The menu keeps its actions after the row released the object.
  const auto identify = *capabilities->identify();
  // Needed before the stop action is fetched, because an idle module has none and the optional
  // would be empty.
  state.setIdentifyingModule(gz6);
  EXPECT_EQ(heard, 3);
  const auto stop = *capabilities->stopIdentifying();
  // Destroys the object while the two actions live on as copies. They have to carry the id and the
  // callback themselves, or the calls below would reach into a deleted object.
  capabilities.reset();
  identify();
  stop();
  // Sets the module's own blink bit, after which the app's request is withdrawn. What remains is a
  // module blinking by itself, so stopping it takes the other callback, the one that is given the
  // id.
  state.updateResultStatusBits(gz6, {{ExtendedStatusBit::isIdentifying, true}});
  state.setIdentifyingModule(std::nullopt);
  auto again = capabilitiesOf(gz6);
  // Ends the test here if the kind is wrong, as the next line reads the stop action without
  // checking that there is one.
  ASSERT_EQ(again->stopKind(), Stop::moduleBlink);
  (*again->stopIdentifying())();
  // The plain stop carries no id, the reversed one does, so the log also proves which of the two
  // ways was taken.
  EXPECT_EQ(calls, (std::vector<QString>{"identify " + gz6.toString(), "stop", "stop reversed " + gz6.toString()}));
}

}  // namespace
}  // namespace smoke_manager
