// The settings screen: its sections, the enabling rules of its buttons, the
// advanced section, and the beta switch that ends the app for an update.
#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "os/update.hpp"
#include "os/utils.hpp"
#include "state_management/beta_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "support/fake_updater.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/buttons.hpp"
#include "widgets/input.hpp"
#include "widgets/settings.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

// Shared parts for each test: a temporary folder backs the settings file, the registry file and
// the logs, so nothing outside it is written. The Settings widget gets raw pointers to the state
// members, so `window`, declared last and destroyed first, takes the widget down before the states
// it points to. `folder` comes first because the files of the members below live in it.
class SettingsScreenTest : public ::testing::Test {
 protected:
  // The app's key has to be there before a test writes values into it. This is an EXPECT because
  // gtest's ASSERT macros cannot be used in a constructor.
  SettingsScreenTest() { EXPECT_TRUE(_createCurrentUseVQKReg(*registry).has_value()); }

  // Makes a new beta state and a new window around it, while `settings`, `state`, `add_dff`,
  // `upload_cfg` and the registry keep what earlier steps put in them. A second call deletes the
  // previous window and its widgets, so pointers found in an earlier screen must be looked up
  // again. Without an updater the beta state gets a null one.
  Settings* build(std::shared_ptr<Updater> updater = nullptr) {
    beta = std::make_unique<BetaState>(registry, std::move(updater), logger,
                                       [this](int code) { exit_codes.push_back(code); });
    window = std::make_unique<QWidget>();
    window->resize(620, 560);
    window->setAutoFillBackground(true);
    auto* settings_widget = new Settings({.settings = &settings,
                                          .addDff = &add_dff,
                                          .beta = beta.get(),
                                          .uploadCfg = &upload_cfg,
                                          .state = &state},
                                         window.get());
    settings_widget->move(36, 12);
    settings_widget->resize(Settings::columnWidth, 520);
    window->show();
    return settings_widget;
  }

  // Its effect lasts for the rest of the test, as the registry outlives each screen. The tests
  // call it before build(). A failing ASSERT here leaves only this helper, not the calling test.
  void allowBeta() {
    ASSERT_TRUE(registry->writeValue(appRegistryKey, {"BetaAllowed", RegistryValueType::string, "True"}).has_value());
  }

  // isVisibleTo(root) asks whether a title would show if `root` did, so titles in folded or hidden
  // parts are left out whatever the state of the window. The texts are in capitals because
  // FatTitleText capitalises them, and the tests compare the list in order.
  static QStringList sectionTitles(QWidget* root) {
    QStringList titles;
    for (auto* title : root->findChildren<FatTitleText*>()) {
      if (title->isVisibleTo(root)) titles << title->text();
    }
    return titles;
  }

  // Finds a widget by type and object name. It reports a missing one by name and then returns
  // null, since ASSERT cannot be used in a function that returns a value.
  template <typename T>
  static T* child(QWidget* root, const char* name) {
    auto* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  static bool clickable(QWidget* button) { return button->isEnabled(); }

  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  std::shared_ptr<Registry> registry = std::make_shared<FileRegistry>(folder.filePath("registry.json"));
  std::shared_ptr<Logger> logger = std::make_shared<Logger>(std::make_shared<LogSink>(folder.filePath("logs")));
  SettingsState settings{store};
  ZelkState state{store};
  AddDffState add_dff;
  UploadCfgState upload_cfg;
  std::unique_ptr<BetaState> beta;
  // Collects the codes the beta state would end the app with, so a test can see both the value and
  // the number of exits while the process lives on.
  std::vector<int> exit_codes;
  std::unique_ptr<QWidget> window;
};

TEST_F(SettingsScreenTest, ShowsTheExperimentalSectionOnlyWhereBetaReleasesAreAllowed) {
  // The order matters: allowBeta() is not undone between the passes, so the pass without the
  // permission has to run first.
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    if (allowed) allowBeta();
    Settings* screen = build();
    const QStringList expected =
        allowed ? QStringList{"CONNECT", "SEARCH", "EXPERIMENTAL", "ADVANCED (NOT RECOMMENDED)"}
                : QStringList{"CONNECT", "SEARCH", "ADVANCED (NOT RECOMMENDED)"};
    EXPECT_EQ(sectionTitles(screen), expected);
    // Without the permission the switch must not exist at all; a hidden one would still be found
    // here.
    EXPECT_EQ(screen->findChild<StandardSwitch*>("betaSwitch") != nullptr, allowed);
    testing::saveScreenshot(*window, allowed ? "settings_beta_allowed" : "settings");
  }
  // The block follows the registry whenever the beta state notifies.
  Settings* screen = build();
  // The loop's last pass left the permission set, so this screen was built with the block. The
  // value is removed behind its back, and setting the beta flag then makes the state notify.
  ASSERT_TRUE(registry->deleteValue(appRegistryKey, "BetaAllowed").has_value());
  beta->setBetaEnabled(true);
  QApplication::processEvents();
  EXPECT_FALSE(sectionTitles(screen).contains("EXPERIMENTAL"));
}

TEST_F(SettingsScreenTest, ResetAllIsEnabledExactlyWhileASavedSettingIsOn) {
  Settings* screen = build();
  auto* reset = child<StandardTextButton>(screen, "resetAll");
  // Reads the property anew on each call, because the text changes together with the enabled
  // state.
  const auto tooltip = [reset] { return reset->property("tooltipText").toString(); };
  EXPECT_FALSE(clickable(reset));
  EXPECT_EQ(tooltip(), "All settings are set to their default value");

  // Each pass goes from default to changed and back through the reset button, so the next switch
  // again starts with the button disabled.
  for (const char* name : {"customPortsSwitch", "minimizeSearchSwitch"}) {
    SCOPED_TRACE(name);
    auto* toggle = child<StandardSwitch>(screen, name);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->value());
    EXPECT_TRUE(clickable(reset));
    EXPECT_EQ(tooltip(), "Resets all settings to their default value");
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_TRUE(settings.isDefault());
    EXPECT_FALSE(toggle->value());
    EXPECT_FALSE(clickable(reset));
    EXPECT_EQ(tooltip(), "All settings are set to their default value");
  }
  // Legacy addresses count too, whether or not the section shows them.
  settings.setAllGroupsEnabled(true);
  EXPECT_TRUE(clickable(reset));
  // The beta flag is not a saved setting.
  allowBeta();
  // Back to the defaults first, so that the beta flag is the only thing switched on when the
  // button is checked. The new build() deleted the old window, hence the new lookup instead of
  // `reset`.
  settings.resetToDefault();
  screen = build();
  beta->setBetaEnabled(true);
  EXPECT_FALSE(clickable(child<StandardTextButton>(screen, "resetAll")));
}

TEST_F(SettingsScreenTest, TheAdvancedSectionStartsOpenExactlyWithLegacyAddresses) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy);
    // Set before build(), because the setting decides how a new screen starts; the steps after the
    // loop show that a later change does not fold the section.
    settings.setAllGroupsEnabled(legacy);
    Settings* screen = build();
    auto* rows = child<QWidget>(screen, "advancedRows");
    EXPECT_EQ(screen->advancedIsOpen(), legacy);
    EXPECT_EQ(rows->isVisibleTo(screen), legacy);
    if (legacy) testing::saveScreenshot(*window, "settings_advanced_open");
  }
  // Switching legacy addresses off leaves the section open; the arrow folds
  // it.
  Settings* screen = build();
  // The loop ended with legacy addresses on, so this screen starts open and the click below
  // switches them off.
  auto* rows = child<QWidget>(screen, "advancedRows");
  QTest::mouseClick(child<StandardSwitch>(screen, "legacyAddressesSwitch"), Qt::LeftButton);
  EXPECT_FALSE(settings.allGroupsEnabled());
  EXPECT_TRUE(rows->isVisibleTo(screen));
  QTest::mouseClick(child<SettingsExpandButton>(screen, "settingsExpandButton"), Qt::LeftButton);
  EXPECT_FALSE(rows->isVisibleTo(screen));
  QTest::mouseClick(child<SettingsExpandButton>(screen, "settingsExpandButton"), Qt::LeftButton);
  EXPECT_TRUE(rows->isVisibleTo(screen));
}

TEST_F(SettingsScreenTest, OpenButtonsFollowTheirDialogsAndTheConnection) {
  // Lets the screen start with its advanced section open, as the test above shows.
  settings.setAllGroupsEnabled(true);
  Settings* screen = build();
  auto* add_dff_open = child<StandardTextButton>(screen, "addDffOpen");
  auto* cfg_open = child<StandardTextButton>(screen, "uploadCfgOpen");

  EXPECT_TRUE(clickable(add_dff_open));
  QTest::mouseClick(add_dff_open, Qt::LeftButton);
  EXPECT_EQ(add_dff.openReason(), OpenReason::manual);
  EXPECT_FALSE(clickable(add_dff_open));
  // The button depends on the dialog being closed, not on who opened it: an error reason blocks it
  // just as the manual one does.
  add_dff.setOpenReason(OpenReason::error);
  EXPECT_FALSE(clickable(add_dff_open));
  add_dff.setOpenReason(OpenReason::closed);
  EXPECT_TRUE(clickable(add_dff_open));

  // The dialog stays closed through these cases, so the connection alone decides, and only
  // `connected` enables the button.
  struct Case {
    ZelkConnectionStatus status;
    bool enabled;
  } const cases[] = {
      {ZelkConnectionStatus::notConnected, false}, {ZelkConnectionStatus::connecting, false},
      {ZelkConnectionStatus::connected, true},     {ZelkConnectionStatus::error, false},
  };
  for (const auto& c : cases) {
    state.setConnectionStatus(c.status);
    EXPECT_EQ(clickable(cfg_open), c.enabled) << static_cast<int>(c.status);
  }
  // The last case left the state at `error`, in which the button could not be clicked.
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  QTest::mouseClick(cfg_open, Qt::LeftButton);
  EXPECT_TRUE(upload_cfg.isOpen());
  // Still connected, but the open dialog disables the button, so both conditions have to hold.
  EXPECT_FALSE(clickable(cfg_open));
  upload_cfg.close();
  EXPECT_TRUE(clickable(cfg_open));
}

TEST_F(SettingsScreenTest, TheBetaSwitchWithAnUpdateEndsTheAppOnceWithZero) {
  allowBeta();
  testing::FakeUpdater fake({"Update Available", {}});
  Settings* screen = build(std::make_shared<Updater>(Updater::Places{fake.programFolder(), folder.path()}, store,
                                                     logger));
  auto* toggle = child<StandardSwitch>(screen, "betaSwitch");
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_TRUE(beta->betaEnabled());
  // The click returns before the update check has reported, so the test runs the event loop until
  // a code arrives, for at most 5 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !exit_codes.empty(); }, 5000));
  // Leaves time for a second exit to show up; comparing the whole list with a single 0 then proves
  // that there was one.
  QTest::qWait(50);
  EXPECT_EQ(exit_codes, std::vector<int>{0});
  // The block was rebuilt on the change: the new switch shows it on.
  EXPECT_TRUE(child<StandardSwitch>(screen, "betaSwitch")->value());
}

}  // namespace
}  // namespace smoke_manager
