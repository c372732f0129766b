/*
 * Builds the card widgets and the progress ring directly, without application state, and reads
 * back their geometry, accessors and rendered pixels. The tests that sample pixels put the widget
 * on a page that fills its own background, show the page and pick points from the image that
 * saveScreenshot returns. Those points follow from the sizes and move() calls in the same test, so
 * a change to one needs a change to the other. Optional parts such as the title tooltip and the
 * close button are checked through accessors that give null when the part was not asked for.
 */
#include <QTest>

#include <gtest/gtest.h>

#include "styles/theme.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/progress_indicator.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

// A 300 pixel child is taller than the 117 pixel card, so the loop covers a child that cannot fit
// as well as one with room to spare.
TEST(FormCard, KeepsItsHeightWhateverItsChild) {
  for (const int child_height : {10, 300}) {
    SCOPED_TRACE(child_height);
    auto* child = new QWidget;
    child->setFixedHeight(child_height);
    FormCard card("Search Options", child, {.height = 117, .indentChild = true, .disabled = false,
                                            .titleTooltip = {}, .plainTitle = false});
    card.resize(400, 117);
    card.show();
    EXPECT_EQ(card.height(), 117);
    EXPECT_EQ(card.title()->text(), "SEARCH OPTIONS");
    EXPECT_EQ(card.titleTooltip(), nullptr);
    // Offsets are checked just for the child that fits; 300 pixels do not fit into 117, so that
    // child's position is left open.
    if (child_height == 10) {
      // 12 in from the card's edge, 8 more for an indented child, 8 below the title.
      EXPECT_EQ(child->mapTo(&card, QPoint(0, 0)).x(), 12 + 8);
      // QRect::bottom() is the last row inside the title, so the 1 steps to the first row below it
      // and the 8 is the gap.
      EXPECT_EQ(child->mapTo(&card, QPoint(0, 0)).y(), card.title()->geometry().bottom() + 1 + 8);
    }
  }
  // A disabled card shows its state through the title colour, and a non-empty tooltip text is
  // enough to create the tooltip object.
  FormCard disabled("Display Options", new QWidget, {.height = 117, .indentChild = false, .disabled = true,
                                                     .titleTooltip = "Why", .plainTitle = false});
  EXPECT_EQ(disabled.title()->color(), appTheme().primaryContainer);
  EXPECT_NE(disabled.titleTooltip(), nullptr);
}

// A lower limit alone must leave the card free to grow, and an upper limit alone must leave it
// free to shrink; an axis is fixed when both limits are equal, as with 300 and 300.
TEST(OverlayCard, ConstraintsFixAnAxisOnlyWhenMinimumReachesMaximum) {
  OverlayCard wide(new StandardText("x"), {.constraints = SizeConstraints{.minWidth = 266,
                                                                          .maxWidth = QWIDGETSIZE_MAX,
                                                                          .minHeight = 0,
                                                                          .maxHeight = QWIDGETSIZE_MAX},
                                           .padding = {},
                                           .close = {},
                                           .title = {}});
  wide.adjustSize();
  EXPECT_GE(wide.width(), 266);
  EXPECT_NE(wide.minimumWidth(), wide.maximumWidth());
  // Forty repeats give 200 characters, far wider than 294 pixels on one line, so the text must
  // wrap for the card to keep its limit.
  auto* long_text = new StandardText(QString("word ").repeated(40));
  long_text->setWordWrap(true);
  OverlayCard narrow(long_text, {.constraints = SizeConstraints{.minWidth = 0,
                                                                                        .maxWidth = 294,
                                                                                        .minHeight = 0,
                                                                                        .maxHeight = QWIDGETSIZE_MAX},
                                                          .padding = {},
                                                          .close = {},
                                                          .title = {}});
  narrow.adjustSize();
  EXPECT_LE(narrow.width(), 294);
  OverlayCard fixed(new QWidget, {.constraints = SizeConstraints{.minWidth = 300, .maxWidth = 300, .minHeight = 120,
                                                                 .maxHeight = 120},
                                  .padding = {},
                                  .close = {},
                                  .title = {}});
  EXPECT_EQ(fixed.minimumSize(), fixed.maximumSize());
  EXPECT_EQ(fixed.closeButton(), nullptr);
}

TEST(OverlayCard, CloseButtonSixPixelsFromTopAndRightOverTheOutlinedCard) {
  // Declared before the page, so the counter outlives the card whose close callback refers to it.
  int closes = 0;
  QWidget page;
  page.setAutoFillBackground(true);
  page.resize(400, 240);
  auto* card = new OverlayCard(new StandardText("Resetting smoke detectors..."),
                               {.constraints = SizeConstraints{.minWidth = 300, .maxWidth = 300, .minHeight = 160,
                                                               .maxHeight = 160},
                                .padding = QMargins(16, 16, 16, 16),
                                .close = [&] { ++closes; },
                                .title = QString("Reset smoke detectors")},
                               &page);
  // With its 300 by 160 size the card now covers x 50 to 349 and y 40 to 199 of the page, which
  // the sampled points below rely on.
  card->move(50, 40);
  page.show();
  ASSERT_NE(card->closeButton(), nullptr);
  EXPECT_EQ(card->closeButton()->geometry().top(), 6);
  // QRect::right() is the last column inside the button, hence the extra 1: in a 300 wide card a
  // right edge at 293 leaves 300 - 293 - 1 = 6.
  EXPECT_EQ(card->width() - card->closeButton()->geometry().right() - 1, 6);
  QTest::mouseClick(card->closeButton(), Qt::LeftButton);
  EXPECT_EQ(closes, 1);
  const QImage shot = testing::saveScreenshot(page, "overlay_card");
  // x 50 is the card's first column and y 120 its middle, so this hits the outline; the flat
  // surface inside gets a much tighter tolerance.
  EXPECT_TRUE(testing::isNear(shot.pixelColor(50, 120), appTheme().onSurface, 40));
  EXPECT_TRUE(testing::isNear(shot.pixelColor(100, 150), appTheme().surface, 4));
  // The shadow darkens the page just outside the card.
  EXPECT_LT(shot.pixelColor(46, 120).lightness(), appTheme().background.lightness());
}

// Values are fractions of one: 0.1234 is 12.34 percent and shows as 12.3%. Without a value the
// ring spins and its text is empty.
TEST(StandardProgressIndicator, PercentWithOneDecimalOrASpinWithoutText) {
  struct Case {
    double value;
    QString text;
  } const cases[] = {{0.5, "50.0%"}, {0.0, "0.0%"}, {1.0, "100.0%"}, {0.1234, "12.3%"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    StandardProgressIndicator ring(c.value);
    EXPECT_EQ(ring.text(), c.text);
    EXPECT_FALSE(ring.isSpinning());
  }
  QWidget page;
  page.setAutoFillBackground(true);
  page.resize(200, 100);
  auto* half = new StandardProgressIndicator(0.5, &page);
  auto* spinning = new StandardProgressIndicator(std::nullopt, &page);
  // Moved clear of the first ring, which is 75 wide and stays at the origin with its centre near
  // (37, 37).
  spinning->move(100, 0);
  page.show();
  EXPECT_EQ(half->size(), QSize(75, 75));
  EXPECT_EQ(spinning->text(), "");
  EXPECT_TRUE(spinning->isSpinning());
  const QImage shot = testing::saveScreenshot(page, "progress_rings");
  // Filled on the right half (clockwise from the top), track on the left.
  EXPECT_TRUE(testing::isNear(shot.pixelColor(70, 37), appTheme().primary, 10));
  EXPECT_TRUE(testing::isNear(shot.pixelColor(4, 37), appTheme().surfaceContainer, 10));
  // Dropping the value of an existing ring must start the spin too, not just constructing one
  // without a value.
  half->setValue(std::nullopt);
  EXPECT_TRUE(half->isSpinning());
}

}  // namespace
}  // namespace smoke_manager
