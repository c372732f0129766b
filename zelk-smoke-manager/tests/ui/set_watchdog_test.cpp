// The set-watchdog dialog: the check of the seconds, the progress texts, and
// what a finished run reads.
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "os/settings_store.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/zelk_state.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/cards.hpp"
#include "widgets/screen_wrapper/set_watchdog.hpp"

namespace smoke_manager {
namespace {

using zelk_client::ZelkCommunicationError;

TEST(SetWatchdog, ValidatesTheSeconds) {
  struct Case {
    QString text;
    std::optional<QString> error;
  } const cases[] = {
      {"64", "* Cannot be greater than 63"},
      {"63", std::nullopt},
      {"0", std::nullopt},
      {"-1", "* Must be positive"},
      {"12x", "* Input a number"},
      {"", "* Input a number"},
      {"99999999999", "* Cannot be greater than 63"},
  };
  for (const auto& c : cases) EXPECT_EQ(validateWatchdogTime(c.text), c.error) << c.text.toStdString();
}

TEST(SetWatchdog, TheResultOfAFinishedRun) {
  const auto at = [](int group, int station) { return std::optional<GroupStation>(GroupStation{group, station}); };
  struct Case {
    const char* name;
    QString entered;
    int count;
    std::optional<SetWatchdogErrorInfo> error;
    WatchdogResult result;
  } const cases[] = {
      {"30 on 12", "30", 12, std::nullopt, {false, {"Watchdog set to 30 seconds on 12 damper modules"}}},
      {"as typed", "07", 3, std::nullopt, {false, {"Watchdog set to 07 seconds on 3 damper modules"}}},
      {"0 on 12", "0", 12, std::nullopt, {false, {"Watchdog removed from 12 damper modules"}}},
      {"double addressing after 4",
       "30",
       4,
       SetWatchdogErrorInfo{at(61, 7), ZelkCommunicationError::doubleAddressing},
       {true,
        {"Double addressing encountered at 61:07",
         "Watchdog set on 4 damper modules before encountering the error"}}},
      {"double addressing first",
       "30",
       0,
       SetWatchdogErrorInfo{at(61, 7), ZelkCommunicationError::doubleAddressing},
       {true, {"Double addressing encountered at 61:07"}}},
      {"central unit address unknown",
       "30",
       0,
       SetWatchdogErrorInfo{std::nullopt, ZelkCommunicationError::unknownCentralZelkAddr},
       {true,
        {"Could not write watchdog time to central unit, please move the central unit to the standard ZELK "
         "address."}}},
      {"unknown address at a module",
       "30",
       2,
       SetWatchdogErrorInfo{at(0, 5), ZelkCommunicationError::unknownCentralZelkAddr},
       {true,
        {"Unknown central unit ZELK address at 00:05",
         "Watchdog set on 2 damper modules before encountering the error"}}},
      {"another kind",
       "30",
       0,
       SetWatchdogErrorInfo{at(62, 12), ZelkCommunicationError::silent},
       {true, {"Silent Error at 62:12"}}},
      {"no kind, central unit",
       "30",
       0,
       SetWatchdogErrorInfo{std::nullopt, std::nullopt},
       {true, {"Failed to write watchdog time to central unit"}}},
      {"nothing set, nothing failed", "30", 0, std::nullopt, {true, {"No damper modules found"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(watchdogResult(c.entered, c.count, c.error), c.result) << c.name;
}

class SetWatchdogOverlayTest : public ::testing::Test {
 protected:
  SetWatchdogOverlayTest() {
    state.setConnectionStatus(ZelkConnectionStatus::connected);
    window.resize(900, 560);
    window.setAutoFillBackground(true);
    overlay = new SetWatchdogOverlay(&dialog, &state, [this](int seconds) {
      runs.push_back(seconds);
      state.setSettingWatchdogStatus(ProcessStatus::ongoing);
    }, new QWidget, &window);
    overlay->setGeometry(window.rect());
    window.show();
    QApplication::setActiveWindow(&window);
  }

  SetWatchdogModal* modal() const { return qobject_cast<SetWatchdogModal*>(overlay->overlay()); }

  // The same reset as the controller's.
  void open() {
    dialog.open(*this);
  }

 public:
  void clearSetWatchdogState() {
    state.setSettingWatchdogStatus(ProcessStatus::notStarted);
    state.setWatchdogsSet(0);
    state.setSetWatchdogProgress(0);
    state.setSetWatchdogError(std::nullopt);
  }

 protected:
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  ZelkState state{store};
  SetWatchdogState dialog;
  std::vector<int> runs;
  QWidget window;
  SetWatchdogOverlay* overlay = nullptr;
};

TEST_F(SetWatchdogOverlayTest, FormThenProgressThenResultAndOpeningAgainStartsFresh) {
  open();
  ASSERT_NE(modal(), nullptr);
  auto* input = modal()->input();
  EXPECT_FALSE(modal()->setButton()->isEnabled());
  EXPECT_EQ(input->shownError(), std::nullopt);
  input->lineEdit()->setFocus();
  QTest::keyClick(input->lineEdit(), Qt::Key_Escape);
  EXPECT_EQ(input->shownError(), "* Input a number");
  testing::saveScreenshot(window, "set_watchdog_form_error");
  input->lineEdit()->setFocus();
  QTest::keyClicks(input->lineEdit(), "30");
  EXPECT_EQ(input->shownError(), std::nullopt);
  // Enter starts nothing.
  QTest::keyClick(input->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(runs.empty());
  QTest::mouseClick(modal()->setButton(), Qt::LeftButton);
  EXPECT_EQ(runs, std::vector<int>{30});
  testing::flushDeletes();

  // No close while the run goes on.
  ASSERT_NE(modal()->progress(), nullptr);
  EXPECT_EQ(modal()->findChild<OverlayCard*>()->closeButton(), nullptr);
  EXPECT_EQ(modal()->progressText()->text(), "Scanning for damper modules");
  state.setWatchdogsSet(3);
  state.setSetWatchdogProgress(0.5);
  EXPECT_EQ(modal()->progressText()->text(), "Watchdog set on 3 damper modules");
  EXPECT_EQ(modal()->progress()->value(), 0.5);
  testing::saveScreenshot(window, "set_watchdog_progress");

  state.setWatchdogsSet(12);
  state.setSettingWatchdogStatus(ProcessStatus::finished);
  QApplication::processEvents();
  EXPECT_EQ(modal()->resultLines(), QStringList{"Watchdog set to 30 seconds on 12 damper modules"});
  EXPECT_NE(modal()->findChild<QWidget*>("setWatchdogSuccessIcon"), nullptr);
  testing::saveScreenshot(window, "set_watchdog_success");
  // A failure recorded late still reaches the shown result.
  state.setSetWatchdogError(SetWatchdogErrorInfo{GroupStation{61, 7}, ZelkCommunicationError::doubleAddressing});
  QApplication::processEvents();
  EXPECT_EQ(modal()->resultLines().front(), "Double addressing encountered at 61:07");
  EXPECT_NE(modal()->findChild<QWidget*>("setWatchdogFailureIcon"), nullptr);
  testing::saveScreenshot(window, "set_watchdog_failure");
  QTest::mouseClick(modal()->findChild<QWidget*>("setWatchdogClose"), Qt::LeftButton);
  EXPECT_FALSE(overlay->isOpen());
  EXPECT_EQ(state.settingWatchdogStatus(), ProcessStatus::finished);

  open();
  ASSERT_NE(modal()->input(), nullptr);
  EXPECT_EQ(modal()->input()->text(), "");
}

// A cable pulled (or the idle disconnect) while the form is open: the seconds
// stay valid, yet "Set watchdog" waits for a connection again, and "Close"
// still closes.
TEST_F(SetWatchdogOverlayTest, WithoutAConnectionTheFormOffersOnlyClose) {
  open();
  QLineEdit* field = modal()->input()->lineEdit();
  field->setFocus();
  QTest::keyClick(field, Qt::Key_3);
  QTest::keyClick(field, Qt::Key_0);
  EXPECT_TRUE(modal()->setButton()->isEnabled());
  state.onDisconnect();
  EXPECT_FALSE(modal()->setButton()->isEnabled());
  QTest::mouseClick(modal()->setButton(), Qt::LeftButton);
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(state.settingWatchdogStatus(), ProcessStatus::notStarted);
  state.setConnectionStatus(ZelkConnectionStatus::connecting);
  EXPECT_FALSE(modal()->setButton()->isEnabled());
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  EXPECT_TRUE(modal()->setButton()->isEnabled());
  state.onDisconnect();
  QTest::mouseClick(modal()->findChild<QWidget*>("setWatchdogClose"), Qt::LeftButton);
  EXPECT_FALSE(overlay->isOpen());
}

}  // namespace
}  // namespace smoke_manager
