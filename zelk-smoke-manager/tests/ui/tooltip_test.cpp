/*
 * Checks when tooltips appear, where they are placed and what makes them go away, and how a
 * follower pop-up sits at its anchor and asks to be closed. Synthetic hover events stand in for
 * the pointer, and a fake clock is advanced by hand, so the waits are tested to the millisecond
 * without real delay. The expected positions are worked out from the fixture's 800 by 600 window
 * and the place of the element in it.
 */
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "support/fake_clock.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"
#include "window/overlay_layer.hpp"

namespace smoke_manager {
namespace {

using testing::hoverAt;

// The window owns `element`, whose top left corner is at (100, 100) unless a test moves it. The
// clock is declared first, so it outlives the window and the widgets that wait on it.
class TooltipTest : public ::testing::Test {
 protected:
  TooltipTest() {
    window.resize(800, 600);
    element = new QWidget(&window);
    element->setGeometry(100, 100, 200, 50);
    window.show();
  }

  CursorPositionTooltip* attach(const QString& text, Milliseconds wait = defaultTooltipWait) {
    return new CursorPositionTooltip(element, text, wait);
  }

  testing::FakeClock clock;
  QWidget window;
  QWidget* element;
};

TEST_F(TooltipTest, AppearsAfterTheWaitBesideTheRestingPointer) {
  CursorPositionTooltip* tooltip = attach("Search the bus");
  hoverAt(element, {50, 20}, QEvent::HoverEnter);
  clock.advance(Milliseconds(299));
  EXPECT_FALSE(tooltip->isShown());
  clock.advance(Milliseconds(1));
  ASSERT_TRUE(tooltip->isShown());
  // The box goes 12 pixels right of and 24 below the pointer, which is at (150, 120) in the
  // window: (162, 144).
  EXPECT_EQ(tooltip->shownBox()->pos(), QPoint(100 + 50 + 12, 100 + 20 + 24));
  // The box must let the mouse through, or it could take the hover away from the element it
  // describes.
  EXPECT_TRUE(tooltip->shownBox()->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Once shown it stays put while the pointer moves over the element.
  hoverAt(element, {150, 30});
  EXPECT_EQ(tooltip->shownBox()->pos(), QPoint(162, 144));
  testing::saveScreenshot(window, "tooltip_shown");
  testing::hoverLeave(element);
  EXPECT_FALSE(tooltip->isShown());
}

TEST_F(TooltipTest, AMoveBeyondTenPixelsRestartsTheWait) {
  CursorPositionTooltip* tooltip = attach("Search the bus");
  hoverAt(element, {50, 20});
  clock.advance(Milliseconds(200));
  hoverAt(element, {60, 20});  // exactly 10 pixels: still resting
  // 200 and 100 ms add up to the full wait, which shows that the move did not restart it.
  clock.advance(Milliseconds(100));
  EXPECT_TRUE(tooltip->isShown());
  testing::hoverLeave(element);

  hoverAt(element, {50, 20});
  clock.advance(Milliseconds(200));
  // Eleven pixels is too far, so the 200 ms already waited are lost and the box later appears at
  // the new point, not at the first one.
  hoverAt(element, {61, 20});
  clock.advance(Milliseconds(299));
  EXPECT_FALSE(tooltip->isShown());
  clock.advance(Milliseconds(1));
  ASSERT_TRUE(tooltip->isShown());
  EXPECT_EQ(tooltip->shownBox()->pos(), QPoint(100 + 61 + 12, 100 + 20 + 24));
}

TEST_F(TooltipTest, TheAnchorKeepsUpWithASlowlyCreepingPointer) {
  // 5 pixels a second for 4 s: 20 pixels, twice the rest radius.
  CursorPositionTooltip* tooltip = attach("Slow", Milliseconds(4000));
  // The 39 steps cover 19.5 pixels in 3900 ms. Measured from the starting point, the 21st step
  // would be 10.5 pixels away and restart the wait, so the tooltip could not appear at 4000 ms.
  double x = 20;
  hoverAt(element, {x, 20});
  for (int step = 0; step < 39; ++step) {
    clock.advance(Milliseconds(100));
    x += 0.5;
    hoverAt(element, {x, 20});
    ASSERT_FALSE(tooltip->isShown()) << step;
  }
  clock.advance(Milliseconds(100));
  EXPECT_TRUE(tooltip->isShown());
}

TEST_F(TooltipTest, StaysInsideTheRightAndBottomEdges) {
  // Puts the element into the bottom right corner of the window. The pointer is then at (790,
  // 590), and the usual offset would place the box outside.
  element->setGeometry(600, 500, 200, 100);
  CursorPositionTooltip* tooltip = attach("A tooltip near the corner of the window");
  hoverAt(element, {190, 90});
  clock.advance(Milliseconds(300));
  ASSERT_TRUE(tooltip->isShown());
  const QRect box = tooltip->shownBox()->geometry();
  // QRect::right() and bottom() give the last pixel inside, hence the added 1.
  EXPECT_EQ(box.right() + 1, 800);
  EXPECT_EQ(box.bottom() + 1, 600);
  EXPECT_EQ(tooltipPosition({100, 100}, {50, 20}, {800, 600}), QPoint(112, 124));
  // 780 + 12 and 590 + 24 leave no room for a box of 50 by 20, so it is moved back to 800 - 50 and
  // 600 - 20.
  EXPECT_EQ(tooltipPosition({780, 590}, {50, 20}, {800, 600}), QPoint(750, 580));
}

TEST_F(TooltipTest, LongTextsWrapAt350AndEmptyTextsShowNothing) {
  // A space after every nine letters gives the text places to wrap; one unbroken word of 500
  // letters would have none.
  CursorPositionTooltip* long_tooltip = attach(QString(500, QLatin1Char('w')).replace(QRegularExpression("(w{9})"), "\\1 "));
  hoverAt(element, {10, 10});
  clock.advance(Milliseconds(300));
  ASSERT_TRUE(long_tooltip->isShown());
  EXPECT_EQ(long_tooltip->shownBox()->width(), 350 + 8);
  EXPECT_GT(long_tooltip->shownBox()->height(), 40);
  testing::saveScreenshot(window, "tooltip_wrapped");
  testing::hoverLeave(element);
  // Removed before the next one is attached, so that a single tooltip reacts to the hover events
  // on the element.
  delete long_tooltip;

  CursorPositionTooltip* short_tooltip = attach("Stop");
  hoverAt(element, {10, 10});
  clock.advance(Milliseconds(300));
  ASSERT_TRUE(short_tooltip->isShown());
  TooltipText reference("Stop");
  // A short text is not stretched to the maximum: the box is as wide as the text needs plus the
  // same 8 pixels.
  EXPECT_EQ(short_tooltip->shownBox()->width(), reference.sizeHint().width() + 8);
  testing::hoverLeave(element);
  delete short_tooltip;

  CursorPositionTooltip* empty = attach("");
  hoverAt(element, {10, 10});
  // Far beyond the default wait, so the empty text is the reason that nothing shows, not the time.
  clock.advance(Milliseconds(1000));
  EXPECT_FALSE(empty->isShown());
}

TEST_F(TooltipTest, StaticTooltipShowsOnItsSide) {
  auto* tooltip = new StaticPositionTooltip(element, "Send feedback", TooltipSide::right);
  hoverAt(element, {5, 5}, QEvent::HoverEnter);
  clock.advance(Milliseconds(299));
  EXPECT_FALSE(tooltip->isShown());
  clock.advance(Milliseconds(1));
  ASSERT_TRUE(tooltip->isShown());
  const QRect box = tooltip->shownBox()->geometry();
  // The element ends at 100 + 200 = 300 and the box starts 8 pixels further on. The pointer at (5,
  // 5) plays no part in the position.
  EXPECT_EQ(box.left(), 300 + 8);
  EXPECT_NEAR(box.center().y(), QRect(100, 100, 200, 50).center().y(), 1);
  testing::hoverLeave(element);
  EXPECT_FALSE(tooltip->isShown());
}

TEST_F(TooltipTest, FollowerPopUpUnderOrAboveItsAnchorClosesOnAClickOutside) {
  // Under the upper anchor there is room from 150 on. The lower one ends at 500, leaving 100
  // pixels for a height of 200, so the pop-up starts at 450 - 200 = 250. The offset of 10 makes x
  // 110 in both cases.
  struct Case {
    int anchorTop;
    int popupTop;
  } const cases[] = {
      {100, 150},  // room below the 50-pixel anchor
      {450, 250},  // its bottom is 100 above the window's: the 200-pixel pop-up goes above
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anchorTop);
    element->move(100, c.anchorTop);
    int closes = 0;
    auto* child = new QWidget;
    child->setFixedSize(120, 200);
    QWidget* overlay = buildFollowerModalOverlay([&] { ++closes; }, element, child, 10);
    // Has to come before the position check, since mapTo() needs the window to be an ancestor of
    // the child.
    OverlayLayer::of(element)->insertFullWindow(overlay);
    EXPECT_EQ(child->mapTo(&window, QPoint(0, 0)), QPoint(110, c.popupTop));
    QTest::mouseClick(child, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(closes, 0);
    // Also over the anchor itself.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->mapFrom(&window, element->geometry().center()));
    // The overlay only asks to be closed through the callback; removing it is up to the caller,
    // here the delete that clears the window for the next case.
    EXPECT_EQ(closes, 1);
    delete overlay;
  }
  // The same rule without widgets: the anchor ends at 550, too low for 200 more pixels, so the
  // result is 500 - 200 = 300.
  EXPECT_EQ(followerPosition({0, 500, 100, 50}, {100, 200}, {800, 600}, 0), QPoint(0, 300));
}

}  // namespace
}  // namespace smoke_manager
