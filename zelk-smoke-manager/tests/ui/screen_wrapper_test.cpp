/*
 * Checks the wrappers that lay a card over a screen, blur what is below and keep mouse and
 * keyboard away from it. The plain wrapper is opened and closed by hand with a card factory, while
 * the connection notice and the detector reset follow state objects that the tests change. Blur is
 * measured by comparing window pictures taken before and after opening, and blocking by a click
 * counter in the screen and by where the focus is. The window has to be sized and shown before
 * pictures are taken, and made active before focus is tested.
 */
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "os/settings_store.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/progress_indicator.hpp"
#include "widgets/screen_wrapper.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

// A screen with a button and a field, and a striped look so that the blur
// shows in the pixels.
QWidget* makeScreen(int* clicks) {
  auto* screen = new QWidget;
  screen->setObjectName("screen");
  screen->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(screen);
  // The counter belongs to the test and must live as long as the screen is clicked. It is the
  // evidence of whether a click got through to the content.
  auto* button = new StandardTextButton("Search", [clicks] { ++*clicks; }, {.size = ButtonSize::medium,
                                                                             .active = true, .outlined = false});
  button->setObjectName("screenButton");
  column->addWidget(button, 0, Qt::AlignLeft | Qt::AlignTop);
  auto* field = new QLineEdit;
  field->setObjectName("screenField");
  column->addWidget(field, 0, Qt::AlignLeft);
  column->addStretch();
  return screen;
}

// Handed to the wrappers as a factory, so a new card can be made for each opening. Equal minimum
// and maximum widths fix it at 300, and the two fields give Tab somewhere to go inside the card.
// The first field is the one expected to take the focus.
QWidget* makeCard() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  auto* first = new QLineEdit;
  first->setObjectName("cardFirst");
  auto* second = new QLineEdit;
  second->setObjectName("cardSecond");
  column->addWidget(first);
  column->addWidget(second);
  return new OverlayCard(content, {.constraints = SizeConstraints{.minWidth = 300, .maxWidth = 300, .minHeight = 0,
                                                                  .maxHeight = QWIDGETSIZE_MAX},
                                   .padding = QMargins(16, 16, 16, 16),
                                   .close = {},
                                   .title = QString("Set watchdogs")});
}

// Mean difference in grey level per pixel, from 0 for equal areas to 255. QRect's right and bottom
// are the last pixels inside, hence the <= in the loops: a rectangle at x 10 with width 4 covers
// 10 to 13. The area must not be empty, which would divide by zero, and must lie within both
// pictures. Window coordinates are used as pixel coordinates, so the pictures have to be at scale
// 1.
double meanDifference(const QImage& a, const QImage& b, QRect area) {
  double sum = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      sum += std::abs(qGray(a.pixel(x, y)) - qGray(b.pixel(x, y)));
    }
  }
  return sum / (area.width() * area.height());
}

TEST(BaseScreenOverlayWrapper, OpenBlursBlocksAndKeepsTheFocusInTheCard) {
  int clicks = 0;
  QWidget window;
  window.resize(800, 500);
  // The window owns the wrapper through its parent. No layout places it, so its geometry is set by
  // hand.
  auto* wrapper = new BaseScreenOverlayWrapper(makeScreen(&clicks), makeCard, &window);
  wrapper->setGeometry(window.rect());
  window.show();
  // Qt gives the keyboard focus only within the active window; without this the focus checks below
  // would not hold.
  QApplication::setActiveWindow(&window);
  auto* button = wrapper->findChild<StandardTextButton*>("screenButton");
  const QImage sharp = testing::saveScreenshot(window, "wrapper_closed");
  // Shows that the button works while the wrapper is closed, so that a count still at 1 later
  // means the click was blocked.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);

  // The content gets the focus first, so that its move into the card can be seen.
  wrapper->findChild<QLineEdit*>("screenField")->setFocus();
  wrapper->setOpen(true);
  ASSERT_TRUE(wrapper->isOpen());
  // The field of the content lost the focus to the card.
  EXPECT_EQ(QApplication::focusWidget(), wrapper->overlay()->findChild<QLineEdit*>("cardFirst"));
  const QImage blurred = testing::saveScreenshot(window, "wrapper_open");
  // The button's position is turned into window coordinates, because the pictures are of the whole
  // window.
  const QRect button_area(button->mapTo(&window, QPoint(0, 0)), button->size());
  EXPECT_GT(meanDifference(sharp, blurred, button_area), 8);
  EXPECT_EQ(wrapper->overlay()->geometry().center(), window.rect().center());

  // A click on the content, Escape and a click beside the card do nothing.
  QTest::mouseClick(&window, Qt::LeftButton, {}, button_area.center());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  // The card is 300 wide and centred in 800, so it covers x from 250 to 549 and this point lies
  // well to its right.
  QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(700, 450));
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(wrapper->isOpen());

  // Tab moves between the card's fields and never into the content.
  for (int i = 0; i < 4; ++i) {
    // Four presses are more than the card has fields, so the step past the last field is covered
    // too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(wrapper->overlay()->isAncestorOf(QApplication::focusWidget())) << i;
  }

  wrapper->setOpen(false);
  // Closing takes the card away, so pointers to it or its fields must not be kept beyond this
  // point.
  EXPECT_EQ(wrapper->overlay(), nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
}

TEST(BaseScreenOverlayWrapper, AnOpenOuterWrapperBlursAndBlocksTheInnerOnesOverlay) {
  int clicks = 0;
  QWidget window;
  window.resize(800, 500);
  // Made without a parent, as it becomes the content of the outer wrapper.
  auto* inner = new BaseScreenOverlayWrapper(makeScreen(&clicks), makeCard);
  auto* outer = new BaseScreenOverlayWrapper(inner, [] {
    return new OverlayCard(new StandardText("Change log"), {.constraints = {}, .padding = QMargins(16, 16, 16, 16),
                                                           .close = {}, .title = {}});
  }, &window);
  outer->setGeometry(window.rect());
  window.show();
  inner->setOpen(true);
  // Taken with the inner card already open, so that the difference to the next picture comes from
  // the outer wrapper alone.
  const QImage inner_only = testing::saveScreenshot(window, "wrappers_inner_open");
  outer->setOpen(true);
  const QImage both = testing::saveScreenshot(window, "wrappers_both_open");
  const QRect inner_card(inner->overlay()->mapTo(&window, QPoint(0, 0)), inner->overlay()->size());
  // Compares only the upper half of the inner card: the bottom edge is moved up by half the
  // height, so a card 120 high is measured over its top 60 rows.
  EXPECT_GT(meanDifference(inner_only, both, inner_card.adjusted(0, 0, 0, -inner_card.height() / 2)), 2);
  // The inner card's field cannot be clicked into.
  auto* field = inner->overlay()->findChild<QLineEdit*>("cardFirst");
  QTest::mouseClick(&window, Qt::LeftButton, {}, field->mapTo(&window, QPoint(5, 5)));
  EXPECT_FALSE(field->hasFocus());
}

// The state is a member and the windows are locals of the test bodies, so the widgets that point
// to the state are destroyed before it. The folder comes first because the store takes its path
// from it, and the state takes the store.
class StateFixture : public ::testing::Test {
 protected:
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  ZelkState state{store};
};

using ConnectionRequiredWrapperTest = StateFixture;

TEST_F(ConnectionRequiredWrapperTest, NoticeWhileNeitherConnectingNorConnected) {
  int clicks = 0;
  QWidget window;
  window.resize(1000, 600);
  auto* wrapper = new ConnectionRequiredWrapper(&state, makeScreen(&clicks), &window);
  wrapper->setGeometry(window.rect());
  window.show();
  // A new state is not connected, so the notice is there without any status having been set.
  ASSERT_TRUE(wrapper->isOpen());
  EXPECT_EQ(wrapper->overlay()->findChild<StandardText*>("connectionRequiredTitle")->text(),
            "Connection to ZELK bus required");
  EXPECT_EQ(wrapper->overlay()->findChild<StyledText*>("connectionRequiredGlyph")->text(), QString(QChar(0xE801)));
  testing::saveScreenshot(window, "connection_required");
  // The rows run in order on one state, so each is also a change from the row before. Connecting
  // comes twice, once from the start and once after an error, and must hide the notice both times.
  struct Case {
    ZelkConnectionStatus status;
    bool open;
  } const cases[] = {
      {ZelkConnectionStatus::connecting, false}, {ZelkConnectionStatus::connected, false},
      {ZelkConnectionStatus::disconnecting, true}, {ZelkConnectionStatus::error, true},
      {ZelkConnectionStatus::connecting, false},   {ZelkConnectionStatus::notConnected, true},
  };
  for (const auto& c : cases) {
    state.setConnectionStatus(c.status);
    EXPECT_EQ(wrapper->isOpen(), c.open) << static_cast<int>(c.status);
  }
}

using ResetDetectorsOverlayTest = StateFixture;

TEST_F(ResetDetectorsOverlayTest, ConfirmThenProgressThenClosedWhenTheResetEnds) {
  ConfirmResetDetectorsState confirmation;
  int resets = 0;
  QWidget window;
  window.resize(900, 600);
  int clicks = 0;
  // Acts as the start of a reset. The progress is set to 0 before the reset is marked as running,
  // so the ring has its value when it first appears.
  auto* overlay = new ResetDetectorsOverlay(&confirmation, &state, [&] {
    ++resets;
    state.setResetDetectorsProgress(0);
    state.setIsResettingDetectors(true);
  }, makeScreen(&clicks), &window);
  overlay->setGeometry(window.rect());
  window.show();
  EXPECT_FALSE(overlay->isOpen());

  // Without a connection the state is blocked and the confirm button disabled.
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  confirmation.open();
  ASSERT_TRUE(overlay->isOpen());
  QWidget* card = overlay->overlay();
  testing::saveScreenshot(window, "reset_detectors_confirm");
  EXPECT_NE(card->findChild<CloseModalButton*>(), nullptr);
  auto* confirm = card->findChild<StandardTextButton*>("resetDetectorsConfirm");
  ASSERT_NE(confirm, nullptr);
  EXPECT_TRUE(confirm->isEnabled());
  QTest::mouseClick(confirm, Qt::LeftButton);
  EXPECT_EQ(resets, 1);
  // The confirmation is closed by now, so only the running reset holds the overlay open. Both
  // conditions keep it up, and the switch from one to the other must leave no gap.
  EXPECT_FALSE(confirmation.isOpen());
  ASSERT_TRUE(overlay->isOpen());
  EXPECT_EQ(overlay->overlay(), card);  // never closed in between
  auto* ring = card->findChild<StandardProgressIndicator*>("resetDetectorsProgress");
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->text(), "0.0%");
  // A running reset can't be dismissed, so the close button is gone from the card.
  EXPECT_EQ(card->findChild<CloseModalButton*>(), nullptr);
  state.setResetDetectorsProgress(0.5);
  // The progress is a fraction from 0 to 1 shown with one decimal, so 0.5 reads 50.0%.
  EXPECT_EQ(ring->text(), "50.0%");
  testing::saveScreenshot(window, "reset_detectors_progress");
  state.setIsResettingDetectors(false);
  EXPECT_FALSE(overlay->isOpen());

  // A lost connection ends the reset, and with it the overlay.
  confirmation.open();
  QTest::mouseClick(overlay->overlay()->findChild<StandardTextButton*>("resetDetectorsConfirm"), Qt::LeftButton);
  ASSERT_TRUE(overlay->isOpen());
  // The reset is not marked as ended by the test this time; the disconnect alone has to do it.
  state.onDisconnect();
  EXPECT_FALSE(overlay->isOpen());
}

TEST_F(ResetDetectorsOverlayTest, BlockedConfirmationStillCancels) {
  ConfirmResetDetectorsState confirmation;
  int clicks = 0;
  QWidget window;
  window.resize(900, 600);
  auto* overlay = new ResetDetectorsOverlay(&confirmation, &state, [] {}, makeScreen(&clicks), &window);
  overlay->setGeometry(window.rect());
  window.show();
  ASSERT_TRUE(state.isBlocked());  // not connected
  confirmation.open();
  EXPECT_FALSE(overlay->overlay()->findChild<StandardTextButton*>("resetDetectorsConfirm")->isEnabled());
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  // The card stays open while the connection changes, so the button has to follow the state and
  // not just its value at opening.
  EXPECT_TRUE(overlay->overlay()->findChild<StandardTextButton*>("resetDetectorsConfirm")->isEnabled());
  // Blocked again, so that both Cancel and the card's close button are tried while confirming is
  // impossible.
  state.setConnectionStatus(ZelkConnectionStatus::notConnected);
  QTest::mouseClick(overlay->overlay()->findChild<StandardTextButton*>("resetDetectorsCancel"), Qt::LeftButton);
  EXPECT_FALSE(overlay->isOpen());
  confirmation.open();
  QTest::mouseClick(overlay->overlay()->findChild<CloseModalButton*>(), Qt::LeftButton);
  EXPECT_FALSE(overlay->isOpen());
}

}  // namespace
}  // namespace smoke_manager

namespace smoke_manager {
namespace {

// Its focused field goes after the wrapper's own part: the focus change
// that follows must not reach the half-destroyed wrapper (UBSan reports the
// call otherwise).
TEST(BaseScreenOverlayWrapperTeardown, GoesWhileAFieldInsideHasTheFocus) {
  QWidget window;
  auto* content = new QWidget;
  auto* field = new QLineEdit(content);
  auto* wrapper = new BaseScreenOverlayWrapper(content, [] { return new QWidget; }, &window);
  // A second field outside the wrapper leaves the window a widget that can take the focus when the
  // inner one goes. At y = 200 it is clear of the wrapper, which is 180 high.
  auto* outside = new QLineEdit(&window);
  outside->move(0, 200);
  window.resize(300, 260);
  wrapper->resize(300, 180);
  window.show();
  QApplication::setActiveWindow(&window);
  field->setFocus();
  ASSERT_TRUE(field->hasFocus());
  // Deletes the wrapper while the window and the outside field still live. Its destructor also
  // takes it out of its parent, so the window doesn't delete it a second time.
  delete wrapper;
}

}  // namespace
}  // namespace smoke_manager
