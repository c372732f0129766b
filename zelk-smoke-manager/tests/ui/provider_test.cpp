// The state provider inside the window: what it makes, what it offers and
// the order in which it lets go.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "layout/base_layout.hpp"
#include "layout/global_state_provider.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "os/utils.hpp"
#include "screens/info_screen.hpp"
#include "state_management/column_width_state.hpp"
#include "state_management/main_area_navigation_state.hpp"
#include "state_management/popup_states.hpp"
#include "ui/ui_support/fake_window_control.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/navigation_controls.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/screen_wrapper.hpp"
#include "widgets/screen_wrapper/changelog_popup.hpp"
#include "widgets/text.hpp"
#include "window/window.hpp"
#include "window/window_error_reporter.hpp"
#include "zelk_client/lifetime.hpp"

namespace smoke_manager {
namespace {

namespace studio = zelk_studio_messages;

// Owns all that the provider is handed as a pointer or shared object, so a test may open and drop
// several windows one after another. The store, registry and logger work on files in one temporary
// folder and live as long as the test, which lets a second open() in the same test stand for a
// second start of the program.
class ProviderTest : public ::testing::Test {
 protected:
  // The window must go first, while the control, lifetime, dialogs and request list it was given
  // still exist. The passes of the event loop then run what the teardown queued; left to the
  // member destructors, that work would come too late.
  ~ProviderTest() override {
    window.reset();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Replaces the window, yet the new one is built before the assignment destroys the old one. A
  // test that opens twice therefore resets the window first, so that two providers never share the
  // store and the registry at once.
  GlobalStateProvider* open() {
    window = std::make_unique<Window>();
    window->setWindowControl(&control);
    GlobalStateProvider* provider = nullptr;
    // The callback writes to a local variable by reference, so it may run only before open()
    // returns. The tests use the returned pointer at once, and it would still be null if the
    // content were made later.
    window->setContent([&](Window&) {
      provider = new GlobalStateProvider({
          .logger = logger,
          .store = store,
          .registry = registry,
          .updater = nullptr,
          .lifetime = &lifetime,
          .workers = {.startStudio =
                          [this](studio::ZelkStudioChannelEnd link) {
                            // No worker is started here. The call is counted, and the test keeps
                            // the studio's end of the channel to read what the provider sends. The
                            // link has to be stored before the next statement listens through it.
                            ++studio_starts;
                            link_ = link;
                            subscription_ = link_->receive.listen([this](studio::ZelkStudioMessage message) {
                              // request() gives null for a message of another kind, which is
                              // skipped. The request is copied, so the list can still be read when
                              // the provider is gone.
                              if (const auto* request = message.request()) requests.push_back(*request);
                            });
                          },
                      .startLoop = {}},
          .dialogs = &dialogs,
          .windowControl = &control,
          .exit = {},
      });
      return provider;
    });
    window->show();
    return provider;
  }

  // Declared before the store, the registry and the logger: members are initialised in this order,
  // and those three take their paths from the folder. In the reverse order of destruction it also
  // goes after them.
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  std::shared_ptr<Registry> registry = std::make_shared<FileRegistry>(folder.filePath("registry.json"));
  std::shared_ptr<Logger> logger = std::make_shared<Logger>(std::make_shared<LogSink>(folder.filePath("logs")));
  zelk_client::Lifetime lifetime;
  WindowErrorReporter dialogs;
  testing::FakeWindowControl control;
  int studio_starts = 0;
  std::optional<studio::ZelkStudioChannelEnd> link_;
  std::optional<studio::ZelkStudioPort::Subscription> subscription_;
  std::vector<studio::ZelkStudioRequest> requests;
  std::unique_ptr<Window> window;
};

TEST_F(ProviderTest, MakesEverythingOnceAndShowsTheFrame) {
  GlobalStateProvider* provider = open();
  EXPECT_EQ(studio_starts, 1);
  const AppContext& context = provider->context();
  // The cast to const void* lets pointers to unrelated types share one list. A failure doesn't say
  // which entry was null.
  for (const void* object : {static_cast<const void*>(context.settings), static_cast<const void*>(context.navigation),
                             static_cast<const void*>(context.searchConfig), static_cast<const void*>(context.searchBar),
                             static_cast<const void*>(context.columnWidths),
                             static_cast<const void*>(context.connectionForm), static_cast<const void*>(context.state),
                             static_cast<const void*>(context.serverState),
                             static_cast<const void*>(context.controller), static_cast<const void*>(context.addDff),
                             static_cast<const void*>(context.setWatchdog), static_cast<const void*>(context.changelog),
                             static_cast<const void*>(context.uploadCfg), static_cast<const void*>(context.beta),
                             static_cast<const void*>(context.confirmResetDetectors),
                             static_cast<const void*>(context.featureFlags)}) {
    EXPECT_NE(object, nullptr);
  }
  // The folder is new, so this is the width without any saved settings.
  EXPECT_EQ(context.columnWidths->get(TextColumn::address), 65);
  EXPECT_EQ(context.navigation->currentScreen(), Screen::connect);
  // The innermost dialog wrapper holds the screens.
  EXPECT_NE(provider->baseLayout()->findChild<ResetDetectorsOverlay*>(), nullptr);
  EXPECT_EQ(provider->baseLayout()->sideBar()->width(), 58);
  // The wrapper is looked for only after the navigation, since the first screen is the connection
  // screen. The test then goes back there, so that the last picture shows the state at the start.
  context.navigation->navigateTo(Screen::search);
  EXPECT_NE(provider->baseLayout()->findChild<ConnectionRequiredWrapper*>(), nullptr);
  testing::saveScreenshot(*window, "app_window_search_route");
  context.navigation->navigateTo(Screen::connect);
  const QImage shot = testing::saveScreenshot(*window, "app_window_at_start");
  EXPECT_EQ(shot.pixelColor(2, 300).alpha(), 0);  // the transparent resize frame
  // The colour is opaque with red 47, green 48 and blue 47, compared with a tolerance of 2.
  EXPECT_TRUE(testing::isNear(shot.pixelColor(30, 400), QColor::fromRgba(0xFF2F302F), 2));
}

// Nothing closes the change log here before the window goes, so having been opened once is enough
// to keep the second start quiet.
TEST_F(ProviderTest, TheChangeLogOpensOnTheFirstStartOnly) {
  EXPECT_TRUE(open()->context().changelog->isOpen());
  window.reset();
  EXPECT_FALSE(open()->context().changelog->isOpen());
}

TEST_F(ProviderTest, ACloseDisposesThePageAndTellsTheLinkToExit) {
  QPointer<GlobalStateProvider> provider = open();
  std::function<void()> goodbye;
  // Keeps the final step instead of running it, which holds the window between the start and the
  // end of its shutdown. Both halves can then be checked apart.
  window->setShutdown([&](Window::Goodbye steps) { goodbye = std::move(steps.done); });
  window->close();
  // The QPointer turns null when the provider is destroyed. No events have run since close(), so
  // the provider must go within that call and not in a later pass of the event loop.
  EXPECT_TRUE(provider.isNull());
  EXPECT_TRUE(window->isVisible());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(std::ranges::any_of(
      requests, [](const studio::ZelkStudioRequest& r) { return std::holds_alternative<studio::ExitRequest>(r); }));
  // An empty std::function throws when called, so the test stops here if the shutdown never handed
  // over its last step.
  ASSERT_TRUE(goodbye);
  goodbye();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(ProviderTest, TheChangeLogShowsOverTheFirstScreenAndEitherCloseHidesIt) {
  // Gives a null string without an open popup. The overlay is read only after isOpen(), as its
  // children are used without a check.
  const auto popupTitle = [this]() -> QString {
    auto* popup = window->findChild<ChangelogPopup*>();
    if (popup == nullptr || !popup->isOpen()) return {};
    return popup->overlay()->findChild<FatTitleText*>("overlayCardTitle")->text();
  };
  struct Case {
    const char* name;
    std::optional<RegistryValue> marker;
    bool closeButton;
  } const cases[] = {
      {"no marker, Close", std::nullopt, true},
      {"False, card close", RegistryValue{"StartedSiceLastInstall", RegistryValueType::string, "False"}, false},
  };
  // Both cases use the same registry, so the value left by the starts of the case before is
  // deleted first. The result is ignored because the first case may have nothing to delete.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)registry->deleteValue(appRegistryKey, "StartedSiceLastInstall");
    if (c.marker) {
      // The two asserts make sure that the marker is really stored. If it were not, the second
      // case would silently repeat the first.
      ASSERT_TRUE(_createCurrentUseVQKReg(*registry).has_value());
      ASSERT_TRUE(registry->writeValue(appRegistryKey, *c.marker).has_value());
    }
    open();
    EXPECT_EQ(popupTitle(), "LATEST UPDATES");
    auto* popup = window->findChild<ChangelogPopup*>();
    if (c.closeButton) {
      QCoreApplication::processEvents();  // the change log loads
      testing::saveScreenshot(*window, "app_window_changelog_popup");
      QTest::mouseClick(popup->overlay()->findChild<QWidget*>("changelogClose"), Qt::LeftButton);
    } else {
      QTest::mouseClick(qobject_cast<OverlayCard*>(popup->overlay())->closeButton(), Qt::LeftButton);
    }
    // Read straight after the click, so either close has to take effect without another pass of
    // the event loop.
    EXPECT_EQ(popupTitle(), QString());
    window.reset();
    // The next start shows nothing.
    open();
    EXPECT_EQ(popupTitle(), QString());
    window.reset();
  }
}

TEST_F(ProviderTest, TheLicencePageStaysUntilItsBackControlOrAnotherScreen) {
  GlobalStateProvider* provider = open();
  const AppContext& context = provider->context();
  // On a first start the change log is open and would lie over the pictures taken below.
  context.changelog->close();
  context.navigation->navigateTo(Screen::info);
  auto* info = qobject_cast<InfoScreen*>(provider->baseLayout()->navigator()->currentScreen());
  ASSERT_NE(info, nullptr);
  QTest::mouseClick(info->findChild<QWidget*>("licenseInformation"), Qt::LeftButton);
  QCoreApplication::processEvents();
  ASSERT_NE(info->licensePage(), nullptr);
  EXPECT_TRUE(info->licensePage()->isVisible());
  testing::saveScreenshot(*window, "app_window_license_page");
  // Information is the current screen already.
  context.navigation->navigateTo(Screen::info);
  // The same pointer shows that the screen was kept and not built again, which would have lost the
  // open licence page.
  EXPECT_EQ(provider->baseLayout()->navigator()->currentScreen(), info);
  EXPECT_TRUE(info->licensePage()->isVisible());
  QTest::mouseClick(info->licensePage()->findChild<QWidget*>("licenseBack"), Qt::LeftButton);
  QCoreApplication::processEvents();
  // After the back control the page may be either gone or merely hidden; both count as closed.
  EXPECT_FALSE(info->licensePage() != nullptr && info->licensePage()->isVisible());
  EXPECT_TRUE(info->title()->isVisible());
  testing::saveScreenshot(*window, "app_window_info");

  QTest::mouseClick(info->findChild<QWidget*>("licenseInformation"), Qt::LeftButton);
  QCoreApplication::processEvents();
  context.navigation->navigateTo(Screen::settings);
  testing::saveScreenshot(*window, "app_window_settings");
  context.navigation->navigateTo(Screen::info);
  // Asked for again, because leaving the screen may have destroyed the one the old pointer names.
  // A null page is required this time: a hidden one would not pass.
  info = qobject_cast<InfoScreen*>(provider->baseLayout()->navigator()->currentScreen());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->licensePage(), nullptr);
}

}  // namespace
}  // namespace smoke_manager
