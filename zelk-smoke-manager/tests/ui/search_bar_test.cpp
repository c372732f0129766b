/*
 * Drives a real SearchBar with mouse clicks and key presses, then checks what it shows and which
 * ranges it asks to search. The fixture joins the bar to real state objects over a settings file
 * in a temporary folder; its two callbacks record the range and move the search status on, which
 * is all the bar needs to go through a search. Tests change the shared state or send input, then
 * read the bar back through its accessors or by child name. The cards inside the bar can be
 * replaced when the app turns busy, so pointers into them must be fetched again or guarded.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "os/settings_store.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/search_bar_state.hpp"
#include "state_management/search_config_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "support/fake_clock.hpp"
#include "ui/ui_support/keyboard.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/address_picker.hpp"
#include "widgets/buttons.hpp"
#include "widgets/number_picker.hpp"
#include "widgets/search/search_bar.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

class SearchBarTest : public ::testing::Test {
 protected:
  // The status is set to connected before the bar is built, so each test starts with a bar that
  // can search. A test that needs a busy app changes the status itself.
  SearchBarTest() {
    state.setConnectionStatus(ZelkConnectionStatus::connected);
    page.setAutoFillBackground(true);
    page.resize(1280, 320);
    bar = new SearchBar({.config = &config, .bar = &bar_state, .state = &state, .settings = &settings,
                         .confirmReset = &confirm,
                         .actions = {.startSearch = [this](int sg, int ss, int eg, int es) {
                                       // Keeps the range in the order start group, start station,
                                       // end group, end station, which is how the expected arrays
                                       // below are written.
                                       searches.push_back({sg, ss, eg, es});
                                       // Plays the part of the app: without this change of status
                                       // the bar would not learn that its search has begun and the
                                       // button would not turn into Stop.
                                       state.setSearchingStatus(ProcessStatus::ongoing);
                                     },
                                     .stopSearch = [this] { state.setSearchingStatus(ProcessStatus::stopping); }}},
                        &page);
    bar->setGeometry(0, 0, 1280, 320);
    page.show();
  }
  // A result in group 0: ModuleIdentifier takes the station first and the group second. The device
  // stays empty, so the type of the module counts as unknown.
  static FoundSearchResult found(int station) {
    return FoundSearchResult{ModuleIdentifier(station, 0), {}, {}, {}, {}, {}, {}, {}, {}};
  }
  QString errorLine() const { return bar->findChild<StandardText*>("searchRangeError")->text(); }
  // The end station of the cards shown now; they may have been built anew.
  TypeableSingleNumberPicker* endStation() const {
    // Cards that were replaced may still wait for their deferred deletion as children of the bar.
    // Flushing first keeps findChild from returning one of those.
    testing::flushDeletes();
    return bar->findChild<AddressRangePicker*>()->end()->stationField();
  }

  testing::FakeClock clock;
  // Declared before the store, so the folder is still there when the store is destroyed, as
  // members are destroyed in reverse order.
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  SettingsState settings{store};
  SearchConfigState config{settings};
  SearchBarState bar_state;
  ZelkState state{store};
  ConfirmResetDetectorsState confirm;
  std::vector<std::array<int, 4>> searches;
  // Declared after the states: the page, and with it the bar it owns as parent, is destroyed
  // before the objects the bar points to.
  QWidget page;
  SearchBar* bar = nullptr;
};

// The error line shows the first message alone, while the tooltip joins all of them with line
// breaks. A missing start station gives two messages, incomplete and invalid.
TEST_F(SearchBarTest, RangeMessagesDisableSearchAndFormItsTooltip) {
  testing::saveScreenshot(page, "search_bar");
  EXPECT_EQ(errorLine(), "");
  EXPECT_TRUE(bar->searchButton()->isEnabled());
  config.setStartStationAddress(std::nullopt);
  EXPECT_EQ(errorLine(), "* Incomplete start address");
  EXPECT_EQ(bar->searchTooltip(), "* Incomplete start address\n* Invalid start address");
  EXPECT_FALSE(bar->searchButton()->isEnabled());
  // Makes the range 61/5 to 0/63. The group decides before the station: 61 is greater than 0, so
  // the start lies after the end although station 5 is below 63.
  config.setStartGroupAddress(61);
  config.setStartStationAddress(5);
  config.setEndGroupAddress(0);
  config.setEndStationAddress(63);
  EXPECT_EQ(errorLine(), "* Start address > end address");
  EXPECT_FALSE(bar->searchButton()->isEnabled());
}

// Follows one button through a whole search: the first click sets the status to ongoing and the
// text to Stop, the second sets stopping, where the text is Search again but disabled, and
// finished enables it.
TEST_F(SearchBarTest, SearchAndStopFollowTheSearchStatus) {
  QTest::mouseClick(bar->searchButton(), Qt::LeftButton);
  ASSERT_EQ(searches.size(), 1u);
  // The range nobody has touched yet: a fresh configuration starts at 0/1 and ends at 63/63.
  EXPECT_EQ(searches[0], (std::array<int, 4>{0, 1, 63, 63}));
  EXPECT_EQ(bar->searchButton()->text(), "Stop");
  EXPECT_TRUE(bar->searchButton()->isEnabled());  // although the screen is blocked
  QTest::mouseClick(bar->searchButton(), Qt::LeftButton);
  EXPECT_EQ(state.searchingStatus(), ProcessStatus::stopping);
  EXPECT_EQ(bar->searchButton()->text(), "Search");
  EXPECT_FALSE(bar->searchButton()->isEnabled());
  state.setSearchingStatus(ProcessStatus::finished);
  EXPECT_TRUE(bar->searchButton()->isEnabled());
}

TEST_F(SearchBarTest, FoldsByHandAndOnceBySelfAtNineteenResults) {
  ASSERT_NE(bar->cards(), nullptr);
  QTest::mouseClick(bar->foldStrip(), Qt::LeftButton);
  EXPECT_TRUE(bar_state.isMinimized());
  EXPECT_EQ(bar->cards(), nullptr);
  QTest::mouseClick(bar->foldStrip(), Qt::LeftButton);
  EXPECT_NE(bar->cards(), nullptr);

  settings.setAutoMinimizeSearchBar(true);
  state.setSearchingStatus(ProcessStatus::ongoing);
  // Stops one short of the limit: 18 results leave the bar open and the 19th, added below, folds
  // it.
  for (int station = 1; station <= 18; ++station) state.addSearchResult(found(station));
  EXPECT_FALSE(bar_state.isMinimized());
  state.addSearchResult(found(19));
  EXPECT_TRUE(bar_state.isMinimized());
  // Unfolding by hand must win over the automatic fold. The 20th result is past the limit too, yet
  // the bar stays open.
  bar_state.setIsMinimized(false);
  state.addSearchResult(found(20));
  EXPECT_FALSE(bar_state.isMinimized());
  // A new search empties the results and may fold again.
  state.clearSearchResults();
  for (int station = 1; station <= 19; ++station) state.addSearchResult(found(station));
  EXPECT_TRUE(bar_state.isMinimized());
}

// Folded while results come in, unfolded again by hand: the cards are built
// once, so a notification of the bus state in the middle of typing leaves
// the field, its focus and its digits alone.
TEST_F(SearchBarTest, AfterAnUnfoldTypingGoesOnThroughBusNotifications) {
  // Qt gives keyboard focus to widgets of the active window, so hasFocus would stay false without
  // this.
  QApplication::setActiveWindow(&page);
  QTest::mouseClick(bar->foldStrip(), Qt::LeftButton);
  state.addSearchResult(found(1));
  QTest::mouseClick(bar->foldStrip(), Qt::LeftButton);
  testing::flushDeletes();
  QWidget* cards = bar->cards();
  ASSERT_NE(cards, nullptr);
  // A QPointer turns null when its widget is destroyed, which is how the assertion further down
  // notices cards that were built again.
  QPointer<QLineEdit> field = bar->findChild<AddressRangePicker*>()->end()->stationField()->field();
  field->setFocus(Qt::MouseFocusReason);
  QCoreApplication::processEvents();
  // Replaces the 63 shown so far: the field ends as 40 after the next digit, not as 6340.
  QTest::keyClick(field, '4');
  // Any change of the bus state would do here; this one touches neither the range nor whether it
  // takes input.
  state.setIdentifyingModule(SearchResultId{7});
  testing::flushDeletes();
  ASSERT_TRUE(field) << "the cards were built again";
  QTest::keyClick(field, '0');
  EXPECT_EQ(bar->cards(), cards);
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->text(), "40");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_EQ(searches[0], (std::array<int, 4>{0, 1, 63, 40}));
}

// The app turns busy under the typing and free again, as when the gateway
// is lost and the app connects again: the cards are built anew both times,
// and the new end station takes the edit up with its focus, so the next
// digit completes the number. An edit ended by the user's Enter stays
// ended when the search it started is over.
TEST_F(SearchBarTest, TypingInTheRangeSurvivesTheCardsBuiltAnewWhenTheAppTurnsBusy) {
  QApplication::setActiveWindow(&page);
  QPointer<QWidget> cards = bar->cards();
  // Clicked into, it selects its number for typing over.
  QTest::mouseClick(endStation()->field(), Qt::LeftButton);
  // The selection may come later than the click, so the test waits for it. A digit typed too early
  // would be added to 63 instead of replacing it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return endStation()->field()->selectedText() == "63"; }, 5000));
  ASSERT_TRUE(testing::typeAtFocus("4"));

  state.setConnectionStatus(ZelkConnectionStatus::connecting);
  EXPECT_TRUE(endStation()->isDisabledField());
  ASSERT_FALSE(cards) << "the cards were not built anew";
  EXPECT_EQ(endStation()->text(), "4");
  // The unfinished 4 lives in the field alone until the edit ends, so the configuration keeps its
  // old end station.
  EXPECT_EQ(config.endStationAddress(), 63) << "nothing is written while the range takes no input";

  state.setConnectionStatus(ZelkConnectionStatus::connected);
  ASSERT_TRUE(QTest::qWaitFor([&] { return endStation()->field()->hasFocus(); }, 5000));
  EXPECT_EQ(endStation()->text(), "4");
  ASSERT_TRUE(testing::typeAtFocus("0"));
  ASSERT_TRUE(testing::pressAtFocus(Qt::Key_Return));
  ASSERT_EQ(searches.size(), 1u);
  // The 4 was typed into the old cards and the 0 into the new ones; together they make the station
  // 40.
  EXPECT_EQ(searches[0], (std::array<int, 4>{0, 1, 63, 40}));

  state.setSearchingStatus(ProcessStatus::finished);
  EXPECT_FALSE(endStation()->isDisabledField());
  // Lets queued events run, so that a focus wrongly given back by them would be seen by the next
  // check.
  QCoreApplication::processEvents();
  EXPECT_FALSE(endStation()->field()->hasFocus()) << "the edit ended with Enter";
  EXPECT_EQ(endStation()->text(), "40");
}

// No central unit is set in this test, so there is no configuration to compare with and the row
// stays hidden, though findChild still finds it.
TEST_F(SearchBarTest, TheInConfigRowNeedsAStoredConfiguration) {
  auto* in_config = bar->findChild<StandardText*>("count_2_1");
  ASSERT_NE(in_config, nullptr);
  EXPECT_FALSE(in_config->isVisible());
  state.addSearchResult(found(1));
  EXPECT_EQ(bar->findChild<StandardText*>("count_1_3")->text(), "1");
  EXPECT_EQ(bar->findChild<StandardText*>("count_1_1")->text(), "0");  // type not known
}

// One run of the Enter test: a range set through the configuration, then keys for the end station.
// An empty search means that Enter must be refused.
struct EnterCase {
  const char* name;
  std::optional<int> startGroup;
  std::optional<int> startStation;
  std::optional<int> endGroup;
  QString keys;  // typed into the end station; "\b" clears it
  std::optional<std::array<int, 4>> search;
};

class SearchBarEnterTest : public SearchBarTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(SearchBarEnterTest, EnterInTheEndStationSearchesTheShownRangeOnlyWhenValid) {
  const EnterCase& c = GetParam();
  config.setStartGroupAddress(c.startGroup);
  config.setStartStationAddress(c.startStation);
  config.setEndGroupAddress(c.endGroup);
  QApplication::setActiveWindow(&page);
  auto* range = bar->findChild<AddressRangePicker*>();
  ASSERT_NE(range, nullptr);
  QLineEdit* field = range->end()->stationField()->field();
  field->setFocus(Qt::MouseFocusReason);
  QCoreApplication::processEvents();
  ASSERT_TRUE(field->hasFocus());
  for (const QChar key : c.keys) {
    if (key == u'\b') {
      // Two presses are enough whether the number is selected as a whole or loses one of its two
      // digits at a time.
      QTest::keyClick(field, Qt::Key_Backspace);
      QTest::keyClick(field, Qt::Key_Backspace);
    } else {
      QTest::keyClick(field, key.toLatin1());
    }
  }
  QTest::keyClick(field, Qt::Key_Return);
  if (c.search) {
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0], *c.search);  // with the number just typed, not the one shown before
    EXPECT_EQ(bar->shownRefusal(), "");
  } else {
    EXPECT_TRUE(searches.empty());
    EXPECT_NE(errorLine(), "");
    // Refused with all the reasons, as the Search button's tooltip has them.
    EXPECT_EQ(bar->shownRefusal(), bar->searchTooltip());
  }
}

// The reasons of a refused Enter follow the range while they are shown,
// go once it can be searched, and else after five seconds.
TEST_F(SearchBarTest, ARefusedEnterShowsItsReasonsUntilTheRangeIsValidOrForFiveSeconds) {
  config.setStartStationAddress(std::nullopt);
  QApplication::setActiveWindow(&page);
  QTest::mouseClick(endStation()->field(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return endStation()->field()->hasFocus(); }, 5000));
  ASSERT_TRUE(testing::pressAtFocus(Qt::Key_Return));
  EXPECT_TRUE(searches.empty());
  EXPECT_EQ(bar->shownRefusal(), "* Incomplete start address\n* Invalid start address");
  testing::saveScreenshot(page, "search_bar_enter_refused");
  // With both ends incomplete the text grows to four lines while it is on show, without another
  // Enter.
  config.setEndStationAddress(std::nullopt);
  EXPECT_EQ(bar->shownRefusal(),
            "* Incomplete start address\n* Incomplete end address\n* Invalid start address\n* Invalid end address");
  config.setEndStationAddress(63);
  config.setStartStationAddress(1);
  EXPECT_EQ(bar->shownRefusal(), "");
  config.setStartStationAddress(std::nullopt);
  EXPECT_EQ(bar->shownRefusal(), "") << "a new invalid range is told at the next Enter only";

  QTest::mouseClick(endStation()->field(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return endStation()->field()->hasFocus(); }, 5000));
  ASSERT_TRUE(testing::pressAtFocus(Qt::Key_Return));
  // The fake clock makes the five seconds exact without waiting: after 4900 ms the text is still
  // there, and 200 ms more make 5100, past the limit.
  clock.advance(std::chrono::milliseconds(4900));
  EXPECT_NE(bar->shownRefusal(), "");
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(bar->shownRefusal(), "");
}

// Covers a typed number, one with a leading zero (07 is searched as 7), and three refusals. In
// StartAfterEnd the end 0/63 is valid by itself but lies before 61/5. The names become part of the
// test names, so they hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchBarEnterTest,
    ::testing::Values(EnterCase{"TypedEndStation", 0, 1, 63, "40", std::array<int, 4>{0, 1, 63, 40}},
                      EnterCase{"TypedWholeRangeEnd", 61, 5, 62, "07", std::array<int, 4>{61, 5, 62, 7}},
                      EnterCase{"ClearedEndStation", 0, 1, 63, "\b", std::nullopt},
                      EnterCase{"StartAfterEnd", 61, 5, 0, "63", std::nullopt},
                      EnterCase{"IncompleteStart", 0, std::nullopt, 63, "40", std::nullopt}),
    [](const ::testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace smoke_manager
