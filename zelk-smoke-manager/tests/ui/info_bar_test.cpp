/*
 * Drives an InfoBar through the setters of ZelkState and AddDffState and checks the mode, words,
 * colours and button it shows, and the height it takes from the widget above it. Two hand-driven
 * times are kept apart: FakeClock decides when a message ends, TestAnimationDriver how far the
 * strip has slid, so a test that needs a message gone and slid out advances both, clock first.
 * Button clicks come back through the callbacks given to the bar, which in the fixture count or
 * change state. The last test repeats the room check inside a real BaseLayout.
 */
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

#include "layout/base_layout.hpp"
#include "os/settings_store.hpp"
#include "state_management/main_area_navigation_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "support/fake_clock.hpp"
#include "support/test_animation_driver.hpp"
#include "ui/ui_support/fake_window_control.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/info_bar/info_bar.hpp"

namespace smoke_manager {
namespace {

using namespace std::chrono_literals;

// The bar under a filler that takes what the bar leaves, as in the window.
class InfoBarTest : public ::testing::Test {
 protected:
  // The filler has stretch 1 and the bar has none, so the filler's height shows what the bar
  // takes: 120 while it is hidden, 100 while a 20 px bar is shown.
  InfoBarTest() {
    host.resize(900, 120);
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    filler = new QWidget(&host);
    column->addWidget(filler, 1);
    // The three stop callbacks share one counter, so a test sees that a stop was asked for but not
    // which one. The callbacks leave the stop and close states alone; a test moves those on
    // itself. Only addDffFile changes state, which the bar then reacts to.
    bar = new InfoBar(&state, &add_dff,
                      {.stopSeqAddr = [this] { ++stops; },
                       .stopSearch = [this] { ++stops; },
                       .stopIdentifying = [this] { ++stops; },
                       .closeDffs = [this] { ++closes; },
                       .addDffFile = [this] { add_dff.setOpenReason(OpenReason::error); }},
                      &host);
    column->addWidget(bar);
    host.show();
    settle();
  }
  // Showing or hiding the bar changes the column only once the layout has run, so the posted
  // events are delivered first and the layout is then activated before heights are read.
  void settle() {
    QCoreApplication::processEvents();
    host.layout()->activate();
  }
  // The strip's colour in the middle of its left end.
  QColor stripColour() {
    // With a 20 px bar in the 120 px host this reads row 110, halfway down the strip once it has
    // slid fully in. Read mid-slide, the pixel could belong to what lies behind.
    const QImage image = host.grab().toImage();
    return image.pixelColor(4, host.height() - InfoBar::barHeight / 2);
  }

  // The order of these members matters. Members are destroyed in reverse, so host goes first and
  // takes its child, the bar, with it while the state, add_dff, clock and animation driver are
  // still alive. The store needs folder's path, so folder comes before it.
  testing::FakeClock clock;
  testing::TestAnimationDriver animations;
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  ZelkState state{store};
  AddDffState add_dff;
  int stops = 0;
  int closes = 0;
  QWidget host;
  QWidget* filler = nullptr;
  InfoBar* bar = nullptr;
};

TEST_F(InfoBarTest, SlidesInForAMessageAndOutWhenItEndsTakingNoRoomWhileHidden) {
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(filler->height(), 120);

  state.setConnectionStatus(ZelkConnectionStatus::connected);
  settle();
  EXPECT_TRUE(bar->isVisible());
  // The room is taken at once, before the slide: the filler has already lost 20 px while the strip
  // is still a full 20 px below its place.
  EXPECT_EQ(filler->height(), 100);
  EXPECT_EQ(bar->stripOffset(), 20);
  // The slide lasts 300 ms, so after 150 ms the strip is halfway, at 10 of 20 px.
  animations.advanceBy(150);
  EXPECT_EQ(bar->stripOffset(), 10);
  animations.advanceBy(150);
  EXPECT_EQ(bar->stripOffset(), 0);
  // The strip's geometry is in the host's coordinates, y being 120 - 20 = 100, so it is placed
  // beside the bar widget and not inside it.
  EXPECT_EQ(bar->strip()->geometry(), QRect(0, 100, 900, 20));
  EXPECT_EQ(bar->shownText(), "Connected to ZELK bus");
  EXPECT_TRUE(testing::isNear(stripColour(), appTheme().primary, 4));
  testing::saveScreenshot(host, "info_bar_primary");

  // 3 s later an empty bar in the last colour slides out, then the room goes.
  clock.advance(3s);
  // The mode and the text change as soon as the message ends; the colour and the bar's visibility
  // last until the slide out is done.
  EXPECT_EQ(bar->mode(), InfoBarMode::hidden);
  EXPECT_EQ(bar->shownText(), "");
  EXPECT_EQ(bar->barColour(), appTheme().primary);
  EXPECT_TRUE(bar->isVisible());
  animations.advanceBy(150);
  EXPECT_EQ(bar->stripOffset(), 10);
  animations.advanceBy(150);
  settle();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(bar->strip()->isVisible());
  EXPECT_EQ(filler->height(), 120);
}

// What a write sequence left stays in the error colour, in the words the
// closing window would say, until that sequence runs again.
TEST_F(InfoBarTest, AWriteLeftUnfinishedStaysUntilItsSequenceRunsAgain) {
  const QString words =
      QStringLiteral("The address change was left unfinished: module 00:02 answers at 61:02 or at 61:09, which could "
                     "not be seen (61:09 was asked). Search for it before using it.");
  state.setSequenceLeftUnfinished(SequenceLeftUnfinished{WriteSequence::addressChange, words});
  settle();
  animations.advanceBy(300);
  EXPECT_EQ(bar->mode(), InfoBarMode::writeLeftUnfinished);
  // Longer than the bar: cut at its end, the whole of it in the tooltip.
  const QString shown = bar->shownText();
  // The last character is the ellipsis. With it chopped off, the rest must be an exact beginning
  // of the full words, so the cut drops only the end.
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(words.startsWith(shown.chopped(1))) << shown.toStdString();
  auto* text = bar->strip()->findChild<QWidget*>(QStringLiteral("infoBarText"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->toolTip(), words);
  EXPECT_TRUE(testing::isNear(stripColour(), appTheme().error, 4));
  testing::saveScreenshot(host, "info_bar_write_left_unfinished");
  clock.advance(60s);
  EXPECT_EQ(bar->mode(), InfoBarMode::writeLeftUnfinished);
  // Only the sequence that was left unfinished may clear its message: clearing watchdogs leaves
  // the one for addressChange in place.
  state.clearSequenceLeftUnfinished(WriteSequence::watchdogs);
  settle();
  EXPECT_EQ(bar->mode(), InfoBarMode::writeLeftUnfinished);
  state.clearSequenceLeftUnfinished(WriteSequence::addressChange);
  settle();
  EXPECT_EQ(bar->mode(), InfoBarMode::hidden);

  // One that fits is shown whole, without a tooltip.
  host.resize(1600, 120);
  // The host is now 1600 px wide, enough for the same words. The tooltip set for the cut text must
  // be emptied again, since the label is the same widget as before.
  state.setSequenceLeftUnfinished(SequenceLeftUnfinished{WriteSequence::addressChange, words});
  settle();
  animations.advanceBy(300);
  EXPECT_EQ(bar->shownText(), words);
  EXPECT_EQ(text->toolTip(), QString());
}

TEST_F(InfoBarTest, DeviceWindowsDropInWithABounceAndOfferToCloseThem) {
  // Lets the connected message end and slide out first, so that the strip starts from its hidden
  // offset of 20 and the whole drop can be followed.
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  clock.advance(3s);
  animations.advanceBy(300);
  state.addDff(DffId::create(), SearchResultId::create());
  settle();
  EXPECT_EQ(bar->mode(), InfoBarMode::dffOpen);
  EXPECT_EQ(bar->stripOffset(), 20);
  // The curve overshoots: the strip rises above its place, then settles.
  int highest = 20;
  // The overshoot is visible only partway, so the offset is sampled every 100 ms over one second
  // and the smallest kept. A negative offset is above the resting place; below -5 means a rise of
  // more than 5 px.
  for (int step = 0; step < 10; ++step) {
    animations.advanceBy(100);
    highest = std::min(highest, bar->stripOffset());
  }
  EXPECT_LT(highest, -5);
  EXPECT_EQ(bar->stripOffset(), 0);
  EXPECT_EQ(bar->shownText(), "1 status / advanced settings window open  |  ZELK connection paused");
  EXPECT_EQ(bar->actionButton()->text(), "Close");
  EXPECT_TRUE(testing::isNear(stripColour(), warningAmber, 4));
  // QRect::right() is left + width - 1, hence the extra 1: the last pixel column inside the inset
  // is meant.
  EXPECT_EQ(bar->actionButton()->geometry().right(), 900 - InfoBar::actionRightInset - 1);

  // Not a mono-coloured action: primary while hovered, the container colour
  // while pressed.
  InfoBarTextButton* close = bar->actionButton();
  EXPECT_EQ(close->shownColour(), QColor::fromRgba(0xFF2F302F));
  testing::enter(close);
  EXPECT_EQ(close->shownColour(), appTheme().primary);
  // Press and release are sent apart because a single mouseClick would leave no moment to read the
  // pressed colour.
  QTest::mousePress(close, Qt::LeftButton);
  EXPECT_EQ(close->shownColour(), appTheme().primaryContainer);
  QTest::mouseRelease(close, Qt::LeftButton);
  EXPECT_EQ(closes, 1);
  testing::saveScreenshot(host, "info_bar_amber");

  // The Close click above only raised the counter, so the first window is still in the state and
  // this one makes two, which turns both the words and the button to the plural.
  state.addDff(DffId::create(), SearchResultId::create());
  EXPECT_EQ(bar->shownText(), "2 status / advanced settings windows open  |  ZELK connection paused");
  EXPECT_EQ(bar->actionButton()->text(), "Close all");
}

TEST_F(InfoBarTest, StopIsShownWhileStoppingButDoesNothing) {
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  state.setSearchingStatus(ProcessStatus::ongoing);
  // The arguments come out in reverse, the first padded to two digits: (9, 61) is shown as
  // [61:09].
  state.setSearchingAt(ModuleIdentifier(9, 61));
  animations.advanceBy(300);
  EXPECT_EQ(bar->shownText(), "Searching:  At address: [61:09]  |  Modules found: 0");
  InfoBarTextButton* stop = bar->actionButton();
  ASSERT_TRUE(stop->isVisible());
  EXPECT_EQ(stop->text(), "Stop");
  testing::enter(stop);
  EXPECT_EQ(stop->shownColour(), appTheme().onPrimary);
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_EQ(stops, 1);
  // The callback only counted the click, so the test makes the change to stopping itself. The
  // button stays in view without an action, and the second click must leave stops at 1.
  state.setSearchingStatus(ProcessStatus::stopping);
  EXPECT_TRUE(bar->actionButton()->isVisible());
  EXPECT_FALSE(bar->actionButton()->hasAction());
  QTest::mouseClick(bar->actionButton(), Qt::LeftButton);
  EXPECT_EQ(stops, 1);
}

TEST_F(InfoBarTest, AnUnsupportedDeviceOffersToAddItsFileUntilTheOverlayIsOpen) {
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  state.setDffError(DffError::notSupported);
  animations.advanceBy(300);
  EXPECT_TRUE(testing::isNear(stripColour(), appTheme().error, 4));
  testing::saveScreenshot(host, "info_bar_error");
  ASSERT_TRUE(bar->actionButton()->hasAction());
  // The click runs addDffFile, which sets the open reason in add_dff. The bar follows that state
  // too, so the button keeps its text but loses its action.
  QTest::mouseClick(bar->actionButton(), Qt::LeftButton);
  EXPECT_EQ(add_dff.openReason(), OpenReason::error);
  EXPECT_EQ(bar->actionButton()->text(), "Add DFF file");
  EXPECT_FALSE(bar->actionButton()->hasAction());
  // 5 s, then the connected message that waited below it for its full 3 s.
  clock.advance(5s);
  // Had the connected message's 3 s run beneath the error, they would be over after these 5 s and
  // the mode would be hidden.
  EXPECT_EQ(bar->mode(), InfoBarMode::connectionSuccessful);
}

// In the window's frame: across the full width under the main area, whose
// room it takes only while shown; its strip lies over the side bar.
TEST(InfoBarInTheFrame, TakesTheBottomTwentyPixelsOnlyWhileShown) {
  testing::FakeClock clock;
  testing::TestAnimationDriver animations;
  QTemporaryDir folder;
  ZelkState state{std::make_shared<SettingsStore>(folder.filePath("settings.json"))};
  AddDffState add_dff;
  MainAreaNavigationState navigation;
  ObservableState helpers;
  testing::FakeWindowControl control;
  QWidget window;
  window.resize(1338, 743);
  auto* layout = new BaseLayout({.navigation = &navigation,
                                 .windows = {.state = &helpers,
                                             .modbusHelperOpen = [] { return false; },
                                             .openModbusHelper = [] {},
                                             .smokeConfiguratorOpen = [] { return false; },
                                             .openSmokeConfigurator = [] {}},
                                 .windowControl = &control,
                                 .screens = buildPlaceholderScreen,
                                 .wrapNavigator = {}},
                                &window);
  layout->setGeometry(window.rect());
  // Made without a parent and handed to the layout, which places it. The callbacks are left empty
  // because nothing is clicked here.
  auto* bar = new InfoBar(&state, &add_dff, {});
  layout->setInfoBar(bar);
  window.show();
  EXPECT_EQ(layout->navigator()->height(), 743 - 32);

  state.setConnectionStatus(ZelkConnectionStatus::connected);
  animations.advanceBy(300);
  // 743 - 32 - 20 = 691 px remain for the navigator, and the bar starts at 743 - 20 = 723.
  EXPECT_EQ(layout->navigator()->height(), 743 - 32 - 20);
  EXPECT_EQ(bar->geometry(), QRect(0, 723, 1338, 20));
  EXPECT_EQ(bar->strip()->parentWidget(), layout);
  EXPECT_EQ(bar->strip()->geometry(), QRect(0, 723, 1338, 20));
  // Qt paints siblings in the order of children(), later ones on top, so being last is what puts
  // the strip over the side bar.
  EXPECT_EQ(layout->children().last(), bar->strip());
  testing::saveScreenshot(window, "info_bar_in_frame");

  clock.advance(3s);
  animations.advanceBy(300);
  QCoreApplication::processEvents();
  EXPECT_EQ(layout->navigator()->height(), 743 - 32);
}

}  // namespace
}  // namespace smoke_manager
