/*
 * Puts buttons on small host widgets, drives them with mouse, key and focus input, and checks what
 * they paint, run or open. The text button's colours are read from the pixels of a saved
 * screenshot, those of the icon, link and close buttons from the widget's own getter. Actions
 * mostly count into a local variable captured by reference, which the test compares after the
 * input. Tooltip delays pass on a fake clock, so they cost no real time.
 */
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "styles/theme.hpp"
#include "support/fake_clock.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "ui/ui_support/url_capture.hpp"
#include "widgets/buttons.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {
namespace {

using testing::isNear;

// The state a button is put into before its screenshot; rest leaves it as first shown.
enum class Pose { rest, hover, pressed, focused };

// One button state with its expected colours. The alpha of fill and outline decides which pixel is
// sampled and which colour it must have, so alpha 0 can't stand for a painted colour.
struct ButtonCase {
  const char* name;
  bool active;
  bool outlined;
  bool enabled;
  Pose pose;
  QColor label;
  QColor fill;     // transparent: the page shows through
  QColor outline;  // transparent: none
};

TEST(StandardTextButton, ColoursOfEveryStateOnScreen) {
  const Theme& theme = appTheme();
  const QColor none = Qt::transparent;
  const QColor dark_label = QColor::fromRgba(0xFF414141);
  // The plain and outlined disabled rows are posed as hovered, which also checks that the pointer
  // doesn't change a disabled button's colours.
  const ButtonCase cases[] = {
      {"plain rest", false, false, true, Pose::rest, theme.onSurface, none, none},
      {"plain hover", false, false, true, Pose::hover, theme.primary, none, none},
      {"plain pressed", false, false, true, Pose::pressed, theme.primaryContainer, none, none},
      {"plain focused", false, false, true, Pose::focused, theme.primary, none, none},
      {"plain disabled", false, false, false, Pose::hover, disabledGrey, none, none},
      {"outlined rest", false, true, true, Pose::rest, theme.onSurface, none, theme.onSurface},
      {"outlined hover", false, true, true, Pose::hover, theme.onPrimary, theme.primary, none},
      {"outlined pressed", false, true, true, Pose::pressed, theme.onPrimary, theme.primaryContainer, none},
      {"outlined focused", false, true, true, Pose::focused, theme.onPrimary, theme.primary, none},
      {"outlined disabled", false, true, false, Pose::hover, disabledGrey, none, disabledGrey},
      {"active rest", true, false, true, Pose::rest, theme.onPrimary, theme.onSurface, none},
      {"active hover", true, false, true, Pose::hover, theme.onPrimary, theme.primary, none},
      {"active pressed", true, false, true, Pose::pressed, theme.onPrimary, theme.primaryContainer, none},
      {"active disabled", true, false, false, Pose::rest, dark_label, disabledGrey, none},
  };
  const QColor page = appTheme().background;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, so that no hover, press or focus carries over; it owns the button
    // and deletes it.
    QWidget host;
    host.setAutoFillBackground(true);
    host.resize(200, 60);
    // Enabled or not is decided by the action alone: an empty one disables the button, and a
    // lambda that does nothing is enough to enable it.
    auto* button = new StandardTextButton("Search", c.enabled ? ButtonAction{[] {}} : ButtonAction{},
                                          {.size = ButtonSize::medium, .active = c.active, .outlined = c.outlined},
                                          &host);
    button->move(20, 10);
    button->resize(button->sizeHint());
    host.show();
    if (c.pose == Pose::hover) testing::enter(button);
    if (c.pose == Pose::pressed) button->setDown(true);
    if (c.pose == Pose::focused) {
      // A widget only gets the focus in the active window, so the activation comes first.
      QApplication::setActiveWindow(&host);
      button->setFocus(Qt::TabFocusReason);
    }
    const QImage shot = testing::saveScreenshot(host, QString("button_%1").arg(c.name).replace(' ', '_'));
    const QRect box = button->geometry();
    // Six pixels in is past the outline and short of the label area, which starts at twelve: with
    // the button at x 20, the sample is at 26 and the label area starts at 32.
    const QColor fill_seen = shot.pixelColor(box.left() + 6, box.center().y());
    EXPECT_TRUE(isNear(fill_seen, c.fill.alpha() == 0 ? page : c.fill, 6)) << fill_seen.name().toStdString();
    // The outline is the box's outermost pixel; without one the fill reaches
    // the pixel inside it.
    const QColor edge_seen = shot.pixelColor(box.left() + (c.outline.alpha() != 0 ? 0 : 1), box.center().y());
    // Outline first, then fill, then page. "outlined rest" expects its outline at x 20, "active
    // rest" its fill at x 21, and "plain rest" the page at x 21.
    const QColor edge = c.outline.alpha() != 0 ? c.outline : c.fill.alpha() != 0 ? c.fill : page;
    EXPECT_TRUE(isNear(edge_seen, edge, 6)) << edge_seen.name().toStdString();
    // Glyph edges are blended, so one pixel near the label colour is enough. The inset keeps the
    // outline out: in "outlined rest" it has the label's colour and would pass the check without
    // any text.
    EXPECT_TRUE(testing::anyPixelNear(shot, box.adjusted(12, 4, -12, -4), c.label, 10));
    // The one-pixel outline is there in every state, so the size never moves.
    EXPECT_EQ(button->size(), button->sizeHint());
  }
}

TEST(StandardTextButton, ADisabledButtonIgnoresClicksKeysAndKeepsTheCursor) {
  int runs = 0;
  QWidget host;
  auto* button = new StandardTextButton("Connect", {}, {}, &host);
  host.show();
  // With the window active, the missing focus below is down to the button itself.
  QApplication::setActiveWindow(&host);
  QTest::mouseClick(button, Qt::LeftButton);
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Return);
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(button->hasFocus());
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
  // Without a cursor of its own, the widget shows its parent's.
  EXPECT_FALSE(button->testAttribute(Qt::WA_SetCursor));

  // An action given later enables the same button, with its pointing hand and keyboard use.
  button->setAction([&] { ++runs; });
  EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(button, Qt::LeftButton);
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Return);
  QTest::keyClick(button, Qt::Key_Space);
  // One click, one Return and one Space.
  EXPECT_EQ(runs, 3);
}

TEST(StandardTextButton, ReleasingAfterDraggingOffDoesNotFire) {
  int runs = 0;
  QWidget host;
  host.resize(300, 100);
  auto* button = new StandardTextButton("Search", [&] { ++runs; }, {}, &host);
  button->resize(button->sizeHint());
  host.show();
  // Positions are relative to the button, which sits at the host's origin: the press lands on it,
  // the release at (250, 80) off it but still inside the 300 by 100 host.
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(button->isDown());
  QTest::mouseMove(button, QPoint(250, 80));
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(250, 80));
  EXPECT_FALSE(button->isDown());
  EXPECT_EQ(runs, 0);
}

TEST(StandardIconButton, ColoursFocusOnPressAndTooltip) {
  // Declared first, so it outlives the widgets whose tooltips run on it.
  testing::FakeClock clock;
  int runs = 0;
  QWidget host;
  host.resize(300, 200);
  auto* button = new StandardIconButton({FontFamily::materialIcons, icons::refresh}, [&] { ++runs; }, "Refresh", 24,
                                        &host);
  button->resize(button->sizeHint());
  // The host holds the focus, so that activating the window hands none to the button.
  host.setFocusPolicy(Qt::ClickFocus);
  host.setFocus();
  host.show();
  QApplication::setActiveWindow(&host);
  EXPECT_EQ(button->iconColor(), appTheme().icon);
  testing::enter(button);
  EXPECT_EQ(button->iconColor(), appTheme().primary);
  QTest::mousePress(button, Qt::LeftButton);
  // The focus lasts only as long as the press: the release runs the action once and gives the
  // focus up.
  EXPECT_TRUE(button->hasFocus());
  EXPECT_EQ(button->iconColor(), appTheme().primaryContainer);
  QTest::mouseRelease(button, Qt::LeftButton);
  EXPECT_FALSE(button->hasFocus());
  EXPECT_EQ(runs, 1);
  testing::hoverAt(button, {10, 10});
  clock.advance(Milliseconds(300));
  EXPECT_TRUE(button->tooltip()->isShown());

  // No action gives the disabled grey, and with an empty tooltip text nothing appears even after
  // 1000 ms, where the first button needed at most 300.
  auto* silent = new StandardIconButton({FontFamily::materialIcons, icons::refresh}, {}, "", 24, &host);
  EXPECT_EQ(silent->iconColor(), disabledGrey);
  testing::hoverAt(silent, {10, 10});
  clock.advance(Milliseconds(1000));
  EXPECT_FALSE(silent->tooltip()->isShown());
}

TEST(LinkButton, ShownTextsAndOpening) {
  struct Case {
    QString address;
    QString shown;
  } const cases[] = {
      {"https://www.site.invalid/support/", "site.invalid/support/"},
      {"http://site.invalid/", "site.invalid/"},
      {"http://www.site.invalid", "site.invalid"},
      {"HTTPS://x", "HTTPS://x"},
      {"mailto:a@b", "mailto:a@b"},
      {"see https://x", "see https://x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    EXPECT_EQ(linkButtonText(c.address), c.shown);
  }
  // Has to be in place before the click, whose address it records.
  testing::UrlCapture capture({"https", "mailto"});
  LinkButton link("https://www.site.invalid/support/");
  link.resize(link.sizeHint());
  link.show();
  EXPECT_EQ(link.textColor(), appTheme().secondary);
  testing::enter(&link);
  EXPECT_EQ(link.textColor(), appTheme().primary);
  QTest::mouseClick(&link, Qt::LeftButton);
  ASSERT_EQ(capture.opened.size(), 1);
  // The click opens the full address, not the shortened text on show.
  EXPECT_EQ(capture.opened[0], QUrl("https://www.site.invalid/support/"));
}

TEST(CloseModalButton, TakesNoFocusAndCloses) {
  int closes = 0;
  CloseModalButton button([&] { ++closes; });
  button.show();
  // Without a focus policy, neither Tab nor a click moves the focus here.
  EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(button.iconColor(), appTheme().onSurface);
  testing::enter(&button);
  EXPECT_EQ(button.iconColor(), appTheme().primary);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace smoke_manager
