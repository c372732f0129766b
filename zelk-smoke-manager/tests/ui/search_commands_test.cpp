/*
 * Checks the card that holds the function test, reset and watchdog buttons, and the warning dot on
 * the last of them. The fixture builds a card on a fresh page for a given pair of blocked and nq8
 * flags, while ZelkState is shared by all cards of a test. Clicks are seen through two counters
 * and the confirmation state. The dot depends on the search results in the state, so tests add or
 * clear results and then ask the card, or damperWatchdogOff directly.
 */
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "os/settings_store.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/zelk_state.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/buttons.hpp"
#include "widgets/search/search_commands_card.hpp"

namespace smoke_manager {
namespace {

using zelk_client::KnownDeviceType;

class SearchCommandsTest : public ::testing::Test {
 protected:
  // Without a watchdog no entry is put in the map, which stands for a value not read yet and
  // differs from a value of 0.
  static FoundSearchResult found(int station, KnownDeviceType type, std::optional<QString> watchdog) {
    FoundSearchResult result{ModuleIdentifier(station, 0), {}, {}, {}, {}, {}, {}, {}, {}};
    result.device.deviceType = ZelkDeviceType(type);
    if (watchdog) result.paramFieldValues[ParameterField::watchdog] = *watchdog;
    return result;
  }
  // Replaces the page of an earlier call and destroys it together with its card, so a pointer
  // returned before must not be used after the next call.
  SearchCommandsCard* card(bool blocked, bool nq8) {
    page = std::make_unique<QWidget>();
    page->setAutoFillBackground(true);
    page->resize(200, 150);
    auto* shown = new SearchCommandsCard(&state, &confirm, actions, blocked, nq8, page.get());
    shown->move(20, 16);
    page->show();
    return shown;
  }

  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  ZelkState state{store};
  ConfirmResetDetectorsState confirm;
  int function_tests = 0;
  int watchdog_opens = 0;
  SearchActions actions{.startGlobalFunctionTest = [this] { ++function_tests; },
                        .openSetWatchdog = [this] { ++watchdog_opens; }};
  // Last member, so the card goes before the state, the confirmation and the actions it was built
  // with.
  std::unique_ptr<QWidget> page;
};

TEST_F(SearchCommandsTest, ButtonsOpenTheirCommandsWhileNotBlocked) {
  SearchCommandsCard* commands = card(false, false);
  EXPECT_EQ(commands->size(), QSize(156, 117));
  EXPECT_EQ(commands->functionTestButton()->text(), "Function test");
  EXPECT_EQ(commands->resetButton()->text(), QString::fromUtf8("Reset detectors\u2026"));
  EXPECT_EQ(commands->watchdogButton()->text(), QString::fromUtf8("Set watchdogs\u2026"));
  QTest::mouseClick(commands->functionTestButton(), Qt::LeftButton);
  QTest::mouseClick(commands->resetButton(), Qt::LeftButton);
  QTest::mouseClick(commands->watchdogButton(), Qt::LeftButton);
  EXPECT_EQ(function_tests, 1);
  // The reset button opens the confirmation and has no callback among the actions, unlike the
  // other two.
  EXPECT_TRUE(confirm.isOpen());
  EXPECT_EQ(watchdog_opens, 1);

  // The card is not rebuilt here: the labels must change by themselves when the state does.
  state.setIsStartingGlobalFunctionTest(true);
  state.setIsResettingDetectors(true);
  EXPECT_EQ(commands->functionTestButton()->text(), "Starting...");
  EXPECT_EQ(commands->resetButton()->text(), "Resetting...");
  testing::saveScreenshot(*page, "search_commands_running");
}

TEST_F(SearchCommandsTest, BlockedOrNq8DisablesAndHidesTheDot) {
  // A GZ5 with watchdog 0 calls for the dot, so where the dot is missing below, the flags have
  // hidden it.
  state.addSearchResult(found(5, KnownDeviceType::gz5, QString("0")));
  // Blocked switches off all three buttons, nq8 the watchdog button alone. The dot goes whenever
  // that button is disabled.
  struct Case {
    bool blocked;
    bool nq8;
    bool anyEnabled;
    bool watchdogEnabled;
    bool dot;
  } const cases[] = {
      {false, false, true, true, true},
      {true, false, false, false, false},
      {false, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "blocked " << c.blocked << " nq8 " << c.nq8);
    SearchCommandsCard* commands = card(c.blocked, c.nq8);
    EXPECT_EQ(commands->functionTestButton()->isEnabled(), c.anyEnabled);
    EXPECT_EQ(commands->resetButton()->isEnabled(), c.anyEnabled);
    EXPECT_EQ(commands->watchdogButton()->isEnabled(), c.watchdogEnabled);
    EXPECT_EQ(commands->warningDot()->isVisible(), c.dot);
    if (c.dot) {
      const QPoint corner = commands->watchdogButton()->mapTo(commands, QPoint(0, 0));
      // Centred on the button's top-left corner: 6 pixels out to the left and the top.
      EXPECT_EQ(commands->warningDot()->geometry(), QRect(corner - QPoint(6, 6), QSize(12, 12)));
      // The dot covers a corner of the button, so clicks on it have to pass through to what lies
      // below.
      EXPECT_TRUE(commands->warningDot()->testAttribute(Qt::WA_TransparentForMouseEvents));
      testing::saveScreenshot(*page, "search_commands_dot");
    }
  }
}

// A watchdog of 0 counts for the GZ types in the table, not for W38 or GV9, and a value that was
// not read is not taken as 0.
TEST_F(SearchCommandsTest, TheDotFollowsDamperWatchdogsOnly) {
  struct Case {
    const char* name;
    KnownDeviceType type;
    std::optional<QString> watchdog;
    bool off;
  } const cases[] = {
      {"GZ5 at 0", KnownDeviceType::gz5, QString("0"), true},
      {"GZ4 at 0", KnownDeviceType::gz4, QString("0"), true},
      {"GZ5 at 10", KnownDeviceType::gz5, QString("10"), false},
      {"W38 at 0", KnownDeviceType::w38, QString("0"), false},
      {"GV9 at 0", KnownDeviceType::gv9, QString("0"), false},
      {"GZ6 not read", KnownDeviceType::gz6, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves one result in the state for each case; a GZ5 at 0 from an earlier round would
    // otherwise keep the answer true.
    state.clearSearchResults();
    state.addSearchResult(found(3, c.type, c.watchdog));
    EXPECT_EQ(damperWatchdogOff(state), c.off);
  }
  SearchCommandsCard* commands = card(false, false);
  state.clearSearchResults();
  EXPECT_FALSE(commands->warningDot()->isVisible());
  // The same card, already on show, has to bring up the dot when the result arrives.
  state.addSearchResult(found(3, KnownDeviceType::gz5, QString("0")));
  EXPECT_TRUE(commands->warningDot()->isVisible());
}

}  // namespace
}  // namespace smoke_manager
