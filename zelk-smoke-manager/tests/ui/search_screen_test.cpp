#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "os/settings_store.hpp"
#include "screens/search/search_screen.hpp"
#include "state_management/column_width_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/search_bar_state.hpp"
#include "state_management/search_config_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "support/fake_clock.hpp"
#include "support/test_animation_driver.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/module_table/module_row.hpp"
#include "widgets/module_table/title_row.hpp"
#include "widgets/search/search_bar.hpp"
#include "widgets/search/search_results.hpp"

namespace smoke_manager {
namespace {

using namespace std::chrono_literals;
using zelk_client::KnownDeviceType;

// The search screen over a real state, as the app builds it.
class SearchScreenTest : public ::testing::Test {
 protected:
  SearchScreenTest() {
    state.setConnectionStatus(ZelkConnectionStatus::connected);
    window.resize(1200, 560);
    window.setAutoFillBackground(true);
    window.setFocusPolicy(Qt::ClickFocus);
    screen = new SearchScreen({.config = &config,
                               .bar = &bar,
                               .state = &state,
                               .settings = &settings,
                               .confirmReset = &confirm,
                               .columnWidths = &widths,
                               .searchActions = {},
                               .resultActions = {}},
                              &window);
    screen->setGeometry(window.rect());
    window.show();
    window.setFocus();
  }
  SearchResults* results() const { return screen->results(); }
  SearchResultId addFound(int group, int station, KnownDeviceType type, std::map<StatusBit, StatusBitValue> bits = {}) {
    FoundSearchResult found{ModuleIdentifier(station, group, {}, zelk_client::PresumedDevice{type, {}}),
                            {{ParameterField::watchdog, QStringLiteral("30")},
                             {ParameterField::moduleId, QStringLiteral("Floor %1").arg(station)}},
                            {},
                            std::move(bits),
                            clock.now(),
                            {},
                            {ZelkDeviceType(type), 0, {}},
                            clock.now(),
                            {}};
    state.addSearchResult(found);
    return *state.getSearchResultIdFromAddress({group, station});
  }
  void addSomeResults() {
    addFound(0, 1, KnownDeviceType::gz6,
             {{PrimaryStatusBit::standBy, true}, {PrimaryStatusBit::damper1Open, true},
              {PrimaryStatusBit::sdSmokeDetected, false}});
    addFound(0, 2, KnownDeviceType::gz5, {{PrimaryStatusBit::fireState, true}, {PrimaryStatusBit::standBy, false}});
    addFound(0, 4, KnownDeviceType::w26);
    state.addSearchResult(DoubleAddressedSearchResult{ModuleIdentifier(3, 0), clock.now()});
    state.setStatusBits({PrimaryStatusBit::standBy, PrimaryStatusBit::fireState, PrimaryStatusBit::damper1Open});
  }

  testing::FakeClock clock;
  testing::TestAnimationDriver animations;
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  SettingsState settings{store};
  SearchConfigState config{settings};
  SearchBarState bar;
  ZelkState state{store};
  ConfirmResetDetectorsState confirm;
  ColumnWidthState widths;
  QWidget window;
  SearchScreen* screen = nullptr;
};

TEST_F(SearchScreenTest, WithoutResultsOneLineSaysWhereTheSearchStands) {
  EXPECT_EQ(results()->message(), "Start search to find modules.");
  EXPECT_EQ(results()->table(), nullptr);
  EXPECT_EQ(results()->geometry().top(), screen->searchBar()->geometry().bottom() + 1 + SearchScreen::resultsGap);
  state.setSearchingStatus(ProcessStatus::ongoing);
  EXPECT_EQ(results()->message(), "Searching…");
  state.setSearchingStatus(ProcessStatus::stopping);
  EXPECT_EQ(results()->message(), "Searching…");
  state.setSearchingStatus(ProcessStatus::finished);
  EXPECT_EQ(results()->message(), "No results found.");
  testing::saveScreenshot(window, "search_screen_no_results");
}

TEST_F(SearchScreenTest, TheTableShowsTheFieldsAndTheBitsOfTheChosenMode) {
  addSomeResults();
  ASSERT_NE(results()->table(), nullptr);
  EXPECT_EQ(results()->message(), "");
  const auto& inputs = [this]() -> const SearchResults::Table::Inputs& { return results()->table()->inputs(); };
  EXPECT_EQ(inputs().resultIds.size(), 4u);
  EXPECT_EQ(inputs().textColumns, (std::vector<TextColumn>{TextColumn::address, TextColumn::product,
                                                           TextColumn::watchdog, TextColumn::moduleId}));
  struct Case {
    StatusBitMode mode;
    std::size_t bits;
    bool keep;
    const char* screenshot;
  } cases[] = {
      {StatusBitMode::disabled, 0, false, "search_screen_bits_disabled"},
      {StatusBitMode::auto_, 3, true, "search_screen_bits_auto"},
      {StatusBitMode::all, 15, false, "search_screen_bits_all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenshot);
    state.setStatusBitMode(c.mode);
    animations.advanceBy(1100);
    EXPECT_EQ(inputs().shownStatusBits.size(), c.bits);
    EXPECT_EQ(inputs().keepChangedStatusBits, c.keep);
    const SearchResultId first = inputs().resultIds.front();
    EXPECT_EQ(inputs().isStatusUpdating(state, first), c.mode != StatusBitMode::disabled);
    testing::saveScreenshot(window, c.screenshot);
  }

  // The fire cells only with an NQ8 central unit.
  CentralUnitInfo info;
  info.deviceType = ZelkDeviceType(KnownDeviceType::nw7);
  state.setCentralUnitInfo(info);
  EXPECT_EQ(inputs().textColumns.back(), TextColumn::moduleId);
  info.deviceType = ZelkDeviceType(KnownDeviceType::nq8);
  info.nq8Config = Nq8Config{};
  state.setCentralUnitInfo(info);
  EXPECT_EQ(inputs().textColumns.back(), TextColumn::fireCell);
}

TEST_F(SearchScreenTest, AMovedModuleIsMarkedAndAChangedAddressRebuildsTheRows) {
  addSomeResults();
  const SearchResultId moved = *state.getSearchResultIdFromAddress({0, 4});
  const auto callback = results()->movedModuleCallback();
  clock.advance(1s);
  state.updateResultModuleIdentifier(moved, ModuleIdentifier(1, 0, {}, zelk_client::PresumedDevice{KnownDeviceType::w26, {}}));
  callback(moved);
  ASSERT_TRUE(results()->movedModule().has_value());
  EXPECT_EQ(results()->movedModule()->value, moved);
  EXPECT_EQ(results()->movedModule()->time, clock.now());
  EXPECT_EQ(results()->table()->inputs().movedModule, results()->movedModule());
  EXPECT_EQ(results()->table()->inputs().resultIds.front(), moved);

  // Once the element has gone the callback does nothing.
  delete screen;
  callback(moved);
}

TEST_F(SearchScreenTest, RowsGetTheirOffersFromTheResultsCapabilities) {
  addSomeResults();
  const SearchResultId gz6 = *state.getSearchResultIdFromAddress({0, 1});
  ModuleRow* row = results()->table()->rowOf(gz6);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->capabilities().identify().has_value());
  EXPECT_TRUE(row->capabilities().modifyAddress().has_value());
  state.setSearchingStatus(ProcessStatus::ongoing);
  EXPECT_FALSE(row->capabilities().identify().has_value());
  EXPECT_FALSE(row->capabilities().openDff().has_value());
}

}  // namespace
}  // namespace smoke_manager
