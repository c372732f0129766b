// The window frame: title bar, side bar, main area and base layout.
#include <QApplication>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "layout/base_layout.hpp"
#include "styles/theme.hpp"
#include "support/fake_clock.hpp"
#include "support/test_animation_driver.hpp"
#include "ui/ui_support/fake_window_control.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/navigation_controls.hpp"
#include "widgets/window.hpp"
#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager {
namespace {

using testing::FakeClock;
using testing::FakeWindowControl;
using testing::TestAnimationDriver;

// Sends the event straight to the widget, so hover tests don't depend on where the real pointer
// is. Local, scene and global position are all (5, 5).
void enter(QWidget* widget) {
  QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget) {
  QEvent event(QEvent::Leave);
  QCoreApplication::sendEvent(widget, &event);
}

// Plays the part of the helper windows. A request to open one just raises a counter; the open
// flags change when a test calls set(), so the two can be checked apart.
class HelperWindowFlags final : public ObservableState {
 public:
  bool modbusOpen = false;
  bool configuratorOpen = false;
  bool changingIpAddress = false;
  int modbusRequests = 0;
  int configuratorRequests = 0;
  // Both flags are stored before the one notification, so a listener doesn't see a new value
  // beside an old one.
  void set(bool modbus, bool configurator) {
    modbusOpen = modbus;
    configuratorOpen = configurator;
    notifyListeners();
  }
  // The callbacks capture this and read the flags when they are called, not when windows() runs.
  // The object must therefore outlive whatever holds the returned struct.
  HelperWindows windows() {
    return {.state = this,
            .modbusHelperOpen = [this] { return modbusOpen; },
            .openModbusHelper = [this] { ++modbusRequests; },
            .smokeConfiguratorOpen = [this] { return configuratorOpen; },
            .openSmokeConfigurator = [this] { ++configuratorRequests; },
            .changingIpAddress = [this] { return changingIpAddress; }};
  }
  void setChangingIpAddress(bool changing) {
    changingIpAddress = changing;
    notifyListeners();
  }
};

// A version with a pre-release suffix is shown whole, so "1.4.0-beta.2" stays as it is, while
// "1.4.0" and an empty version give no caption.
TEST(TitleBar, CaptionOnlyForPreReleaseVersions) {
  struct Case {
    QString version;
    QString caption;
  } const cases[] = {{"1.4.0", ""}, {"1.4.0-beta.2", "1.4.0-beta.2"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.toStdString());
    EXPECT_EQ(titleBarCaption(c.version), c.caption);
  }
  // The version belongs to the whole application and is set before the bar is built. Setting
  // "1.4.0" further down serves the second bar and also leaves a plain release version for later
  // tests.
  QCoreApplication::setApplicationVersion("1.4.0-beta.2");
  FakeWindowControl control;
  TitleBar bar(&control);
  bar.resize(800, TitleBar::barHeight);
  bar.show();
  EXPECT_EQ(bar.caption(), "1.4.0-beta.2");
  const QImage shot = testing::saveScreenshot(bar, "title_bar_pre_release");
  EXPECT_EQ(shot.height(), 32);
  // The caption is drawn in the primary colour, 16 pixels in.
  EXPECT_TRUE(testing::anyPixelNear(shot, QRect(16, 0, 100, 32), appTheme().primary, 8));
  // The rectangle covers columns 0 to 14, the margin to the left of the caption.
  EXPECT_FALSE(testing::anyPixelNear(shot, QRect(0, 0, 15, 32), appTheme().primary, 60));
  QCoreApplication::setApplicationVersion("1.4.0");
  TitleBar release_bar(&control);
  EXPECT_EQ(release_bar.caption(), "");
}

TEST(TitleBar, ButtonsAndDragAreaDriveTheWindow) {
  FakeWindowControl control;
  TitleBar bar(&control);
  bar.resize(800, TitleBar::barHeight);
  bar.show();
  auto* maximize = bar.findChild<CaptionButton*>("maximizeButton");
  auto* minimize = bar.findChild<CaptionButton*>("minimizeButton");
  auto* close = bar.findChild<CaptionButton*>("closeButton");
  auto* drag = bar.findChild<QWidget*>("titleBarDragArea");
  // The pointers are used without further checks below, so a renamed child has to stop the test
  // here.
  ASSERT_TRUE(maximize && minimize && close && drag);

  EXPECT_EQ(maximize->kind(), CaptionButton::Kind::maximize);
  QTest::mouseClick(maximize, Qt::LeftButton);
  EXPECT_TRUE(control.maximized);
  // The button's kind follows the window state: after maximizing it offers restore, and the next
  // click turns it back.
  EXPECT_EQ(maximize->kind(), CaptionButton::Kind::restore);
  QTest::mouseClick(maximize, Qt::LeftButton);
  EXPECT_FALSE(control.maximized);
  EXPECT_EQ(maximize->kind(), CaptionButton::Kind::maximize);

  QTest::mouseClick(minimize, Qt::LeftButton);
  EXPECT_TRUE(control.minimized);
  // A second click on the same button takes the minimizing back.
  QTest::mouseClick(minimize, Qt::LeftButton);
  EXPECT_FALSE(control.minimized);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(control.calls.back(), "close");

  // A press alone moves nothing; the drag starts once the pointer moves.
  control.calls.clear();
  QTest::mousePress(drag, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_TRUE(control.calls.isEmpty());
  QTest::mouseMove(drag, QPoint(240, 12));
  // The whole list is compared, so the move of 40 pixels must give one startDrag and no other
  // call.
  EXPECT_EQ(control.calls, QStringList{"startDrag"});
  QTest::mouseRelease(drag, Qt::LeftButton, {}, QPoint(240, 12));
  // The window isn't maximized at this point, so the first double click maximizes it and the
  // second restores it, as the button does.
  QTest::mouseDClick(drag, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_TRUE(control.maximized);
  QTest::mouseDClick(drag, Qt::LeftButton, {}, QPoint(200, 10));
  EXPECT_FALSE(control.maximized);
}

// A side bar on a host page, with virtual time and animations.
class SideBarTest : public ::testing::Test {
 protected:
  // The host owns the bar. Navigation, flags and control are declared before the host, so they are
  // destroyed after it and the bar's pointers to them hold until it is gone.
  SideBarTest() {
    host.resize(900, 600);
    bar = new SideBar(&navigation, flags.windows(), &control, &host);
    bar->setGeometry(0, 0, SideBar::collapsedWidth, 600);
    host.show();
    hover_area = bar->findChild<QWidget*>("sideBarHoverArea");
  }

  // Lets the 300 ms width animation run to its end.
  void finishAnimation() {
    // 20 steps of 16 ms make 320 ms, just past the end of the animation.
    for (int i = 0; i < 20; ++i) animations.advanceBy(16);
  }

  // Takes x in the bar's coordinates and y 20 pixels below the entry's top. For an entry whose top
  // is at 100 in the bar, the point (150, 120) is mapped back to y 20 in the entry. The tests use
  // x 20 for the icon and x 150 for the label.
  void clickAt(SideBarButton* entry, int barX) {
    QTest::mouseClick(entry, Qt::LeftButton, {}, entry->mapFrom(bar, QPoint(barX, entry->mapTo(bar, QPoint(0, 20)).y())));
  }

  // The clock and the animation driver come first so that they exist before the bar is built and
  // outlive it.
  FakeClock clock;
  TestAnimationDriver animations;
  MainAreaNavigationState navigation;
  HelperWindowFlags flags;
  FakeWindowControl control;
  QWidget host;
  SideBar* bar;
  QWidget* hover_area;
};

TEST_F(SideBarTest, ExpandsAfterTheRestAndCollapsesOnLeave) {
  EXPECT_EQ(bar->width(), 58);
  enter(hover_area);
  // One millisecond short of the 500 ms delay, so the two checks pin the limit exactly.
  clock.advance(Milliseconds(499));
  EXPECT_FALSE(bar->isExpanded());
  clock.advance(Milliseconds(1));
  EXPECT_TRUE(bar->isExpanded());
  // Half of the 300 ms animation: the width must lie strictly between the collapsed 58 and the
  // full 289.
  animations.advanceBy(150);
  EXPECT_GT(bar->width(), 58);
  EXPECT_LT(bar->width(), 289);
  finishAnimation();
  EXPECT_EQ(bar->width(), 289);
  testing::saveScreenshot(host, "side_bar_expanded");

  leave(hover_area);
  // isExpanded() changes at once on leaving, while the width still needs its animation to get back
  // to 58.
  EXPECT_FALSE(bar->isExpanded());
  finishAnimation();
  EXPECT_EQ(bar->width(), 58);
  const QImage collapsed = testing::saveScreenshot(host, "side_bar_collapsed");
  // A point inside the 58 collapsed columns, halfway down the bar, has to show the plain surface
  // colour.
  EXPECT_EQ(collapsed.pixelColor(20, 300), appTheme().surface);
}

TEST_F(SideBarTest, CrossingFasterThanTheDelayNeverExpands) {
  enter(hover_area);
  clock.advance(Milliseconds(300));
  leave(hover_area);
  // 300 of the 500 ms had passed before the pointer left, so a delay still running would end well
  // within this second.
  clock.advance(Milliseconds(1000));
  EXPECT_FALSE(bar->isExpanded());
  EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(SideBarTest, EntriesInOrderWithTheirTexts) {
  const QStringList labels{"Connect",     "Search & Manage", "Addressing",        "Information",
                           "Settings",    "Modbus helper",   "Zaroz Ovaravavodiv"};
  QStringList shown;
  for (const SideBarButton* entry : bar->entries()) shown << entry->config().label;
  EXPECT_EQ(shown, labels);
  EXPECT_EQ(bar->entry("Settings")->config().description, "Configure ZELK Rivod Aderare");
  EXPECT_EQ(bar->entry("Zaroz Ovaravavodiv")->config().description, "Configuration for ZK:VORQAN");
  EXPECT_TRUE(bar->entry("Connect")->isSelected());
}

TEST_F(SideBarTest, LabelClickCollapsesAndSwitches) {
  // Skips the delay and the animation, so the click at x 150 lands on a label that is in view.
  bar->setExpandedImmediately(true);
  enter(hover_area);
  SideBarButton* search = bar->entry("Search & Manage");
  enter(search);
  clickAt(search, 150);
  EXPECT_EQ(navigation.currentScreen(), Screen::search);
  EXPECT_TRUE(search->isSelected());
  EXPECT_FALSE(bar->entry("Connect")->isSelected());
  // A click on the label collapses the bar although the pointer is still over it.
  EXPECT_FALSE(bar->isExpanded());
  // Moving onto another entry expands the bar again after the delay.
  enter(bar->entry("Settings"));
  clock.advance(Milliseconds(500));
  EXPECT_TRUE(bar->isExpanded());
}

TEST_F(SideBarTest, IconClicksSwitchAtOnceAndKeepOrStartTheExpansion) {
  enter(hover_area);
  clock.advance(Milliseconds(400));
  clickAt(bar->entry("Addressing"), 20);
  // The icon switches the screen while the bar is still collapsed.
  EXPECT_EQ(navigation.currentScreen(), Screen::seqAddr);
  // The delay starts again from the click.
  clock.advance(Milliseconds(400));
  // 800 ms have passed since the pointer came in but 400 since the click. The restarted delay
  // needs another 100 ms.
  EXPECT_FALSE(bar->isExpanded());
  clock.advance(Milliseconds(100));
  EXPECT_TRUE(bar->isExpanded());
  clickAt(bar->entry("Information"), 20);
  EXPECT_EQ(navigation.currentScreen(), Screen::info);
  // With the bar already expanded, an icon click leaves it so, unlike a click on a label.
  EXPECT_TRUE(bar->isExpanded());
}

TEST_F(SideBarTest, WindowEntriesAreDisabledWhileTheirWindowIsOpen) {
  SideBarButton* modbus = bar->entry("Modbus helper");
  SideBarButton* configurator = bar->entry("Zaroz Ovaravavodiv");
  clickAt(modbus, 150);
  EXPECT_EQ(flags.modbusRequests, 1);
  // Window entries ask for their window and leave the main area on its screen.
  EXPECT_EQ(navigation.currentScreen(), Screen::connect);

  // Set by hand, because the request above just counted and opened nothing.
  flags.set(true, false);
  EXPECT_FALSE(modbus->isEnabledEntry());
  // An open window shows as an entry that is both selected and disabled.
  EXPECT_TRUE(modbus->isSelected());
  EXPECT_EQ(modbus->shownGlyph(), QChar(0xE810));
  enter(modbus);
  // The pointer over a disabled entry doesn't change its colour.
  EXPECT_EQ(modbus->entryColor(), appTheme().onSurface);
  clickAt(modbus, 150);
  // Still 1: the click on the disabled entry made no request.
  EXPECT_EQ(flags.modbusRequests, 1);
  EXPECT_TRUE(configurator->isEnabledEntry());
  clickAt(configurator, 150);
  EXPECT_EQ(flags.configuratorRequests, 1);

  flags.set(false, false);
  EXPECT_TRUE(modbus->isEnabledEntry());
  clickAt(modbus, 150);
  EXPECT_EQ(flags.modbusRequests, 2);
}

// The configurator would be given an address that may no longer reach the
// central unit; the Modbus helper needs none.
TEST_F(SideBarTest, TheConfiguratorEntryIsDisabledWhileTheIpAddressChanges) {
  SideBarButton* modbus = bar->entry("Modbus helper");
  SideBarButton* configurator = bar->entry("Zaroz Ovaravavodiv");
  flags.setChangingIpAddress(true);
  EXPECT_FALSE(configurator->isEnabledEntry());
  // Disabled but not selected, since its window isn't open. This sets the case apart from an open
  // window.
  EXPECT_FALSE(configurator->isSelected());
  clickAt(configurator, 150);
  EXPECT_EQ(flags.configuratorRequests, 0);
  EXPECT_TRUE(modbus->isEnabledEntry());

  flags.setChangingIpAddress(false);
  EXPECT_TRUE(configurator->isEnabledEntry());
  clickAt(configurator, 150);
  EXPECT_EQ(flags.configuratorRequests, 1);
}

TEST(SideBarButton, KeyboardActivationAndDragOff) {
  int runs = 0;
  SideBarButton entry({"Settings", "Configure ZELK Rivod Aderare", QChar(0xE808), QChar(0xE809)});
  entry.setAction([&](QPoint) { ++runs; });
  entry.show();
  // A widget gets keyboard focus in the active window, so the entry is activated before
  // setFocus().
  QApplication::setActiveWindow(&entry);
  entry.setFocus();
  QTest::keyClick(&entry, Qt::Key_Return);
  QTest::keyClick(&entry, Qt::Key_Space);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(entry.shownGlyph(), QChar(0xE808));
  QTest::mousePress(&entry, Qt::LeftButton, {}, QPoint(100, 20));
  // The release is off the entry at y 200, so the press doesn't count as a click and runs stays at
  // 2.
  QTest::mouseRelease(&entry, Qt::LeftButton, {}, QPoint(100, 200));
  EXPECT_EQ(runs, 2);
}

// Switching destroys the old screen and builds another one, so a screen keeps no state of its own
// between visits.
TEST(MainAreaNavigator, BuildsAFreshScreenAtEachSwitch) {
  MainAreaNavigationState navigation;
  int built = 0;
  MainAreaNavigator navigator(&navigation, [&](Screen screen, QWidget* parent) {
    ++built;
    return buildPlaceholderScreen(screen, parent);
  });
  EXPECT_EQ(navigator.currentRoute(), "connect");
  QPointer<QWidget> first = navigator.currentScreen();
  // Attached after the navigator is built, so it counts just the changes made below.
  QSignalSpy notified(&navigation, &ObservableState::changed);
  navigation.navigateTo(Screen::connect);
  // Navigating to the screen already shown neither notifies nor rebuilds.
  EXPECT_EQ(notified.count(), 0);
  EXPECT_EQ(built, 1);
  navigation.navigateTo(Screen::settings);
  EXPECT_EQ(notified.count(), 1);
  EXPECT_EQ(navigator.currentRoute(), "settings");
  // The old screen is gone as soon as navigateTo() returns; no deferred delete has to be processed
  // first.
  EXPECT_TRUE(first.isNull());
  navigation.navigateTo(Screen::connect);
  // Connect at the start, settings, then connect again as a new widget: three builds.
  EXPECT_EQ(built, 3);
  EXPECT_THROW(navigator.replaceRoutes("status"), zelk_client::InternalError);
  // EXPECT_THROW checks the type but gives no access to the exception, so a second call reads its
  // message.
  try {
    navigator.replaceRoutes("status");
  } catch (const zelk_client::InternalError& error) {
    EXPECT_STREQ(error.what(), "Invalid route: status");
  }
}

// The change came before the navigator could listen, so it must read the current screen when it is
// built.
TEST(MainAreaNavigator, StartsAtTheScreenChosenBeforeItExisted) {
  MainAreaNavigationState navigation;
  navigation.navigateTo(Screen::seqAddr);
  MainAreaNavigator navigator(&navigation);
  EXPECT_EQ(navigator.currentRoute(), "seqAddr");
}

TEST(BaseLayout, FramesTheMainAreaBesideTheCollapsedSideBar) {
  FakeClock clock;
  MainAreaNavigationState navigation;
  HelperWindowFlags flags;
  FakeWindowControl control;
  QWidget window;
  window.resize(1338, 743);
  auto* layout = new BaseLayout({.navigation = &navigation,
                                 .windows = flags.windows(),
                                 .windowControl = &control,
                                 .screens = buildPlaceholderScreen,
                                 .wrapNavigator = {}},
                                &window);
  layout->setGeometry(window.rect());
  window.show();
  // The title bar lies at x 0 in its parent and at x 58 in the layout, so that parent begins
  // beside the side bar. Its width is 1338 - 58 = 1280.
  EXPECT_EQ(layout->titleBar()->geometry(), QRect(0, 0, 1338 - 58, 32));
  EXPECT_EQ(layout->titleBar()->mapTo(layout, QPoint(0, 0)), QPoint(58, 0));
  EXPECT_EQ(layout->navigator()->mapTo(layout, QPoint(0, 0)), QPoint(58, 32));
  EXPECT_EQ(layout->navigator()->height(), 743 - 32);
  // The side bar runs the full height of 743, beside the title bar and not below it.
  EXPECT_EQ(layout->sideBar()->geometry(), QRect(0, 0, 58, 743));
  // No entry holds the focus at start.
  EXPECT_EQ(QApplication::focusWidget() == nullptr || QApplication::focusWidget() == layout, true);
  testing::saveScreenshot(window, "window_at_start");

  auto* info_bar = new QWidget;
  info_bar->setFixedHeight(20);
  layout->setInfoBar(info_bar);
  EXPECT_EQ(layout->navigator()->height(), 743 - 32 - 20);
  // The info bar takes the bottom 20 pixels (743 - 20 = 723) over the full width, under the side
  // bar too. The main area shrinks to 743 - 32 - 20 = 691.
  EXPECT_EQ(info_bar->geometry(), QRect(0, 723, 1338, 20));
  info_bar->hide();
  // Hiding the info bar is enough to give the space back; it needn't be removed from the layout.
  EXPECT_EQ(layout->navigator()->height(), 743 - 32);
}

}  // namespace
}  // namespace smoke_manager
