// The error dialog and the feedback panel: pop-ups over the whole window.
#include <QApplication>
#include <QClipboard>
#include <QTextEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "styles/context_menu.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "ui/ui_support/url_capture.hpp"
#include "widgets/build_settings.hpp"
#include "widgets/buttons.hpp"
#include "widgets/error_dialog.hpp"
#include "widgets/feedback_info.hpp"
#include "widgets/text.hpp"
#include "window/overlay_layer.hpp"
#include "window/window_error_reporter.hpp"

namespace smoke_manager {
namespace {

using testing::flushDeletes;

// Both dialogs share one parent window and lie on top of each other. The test closes the upper one
// with OK and the lower one with a click beside its card, and checks that one close leaves the
// other dialog alone.
TEST(ErrorDialog, CallsStackDialogsThatCloseOneByOne) {
  QWidget window;
  window.resize(1000, 700);
  window.show();
  QWidget* first = showErrorDialog("An error occurred (zelk-loop)", "first error", "#0 here", &window);
  QWidget* second = showErrorDialog("An error occurred", "second error", "#0 there", &window);
  testing::saveScreenshot(window, "error_dialogs_stacked");
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(second->isVisible());
  auto* text = second->findChild<QTextEdit*>("errorDialogText");
  ASSERT_NE(text, nullptr);
  // Message and stack trace share one text box with an empty line between them: "second error",
  // two line breaks, "#0 there".
  EXPECT_EQ(text->toPlainText(), "second error\n\n#0 there");
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_TRUE(text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  EXPECT_EQ(second->findChild<StandardText*>("errorDialogTitle")->text(), "An error occurred");

  // A QPointer turns null when its object is destroyed, so the guards tell a deleted dialog from a
  // hidden one, which the raw pointers can't do.
  QPointer<QWidget> first_guard = first;
  QPointer<QWidget> second_guard = second;
  QTest::mouseClick(second->findChild<StandardTextButton*>("errorDialogOk"), Qt::LeftButton);
  flushDeletes();
  EXPECT_TRUE(second_guard.isNull());
  // ASSERT ends the test here if the first dialog went away as well, since the next lines
  // dereference it.
  ASSERT_FALSE(first_guard.isNull());
  EXPECT_TRUE(first->isVisible());
  // A click on the dim beside the card closes it too.
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(10, 10));
  flushDeletes();
  EXPECT_TRUE(first_guard.isNull());
}

TEST(ErrorDialog, ALongErrorScrollsWhileOkStaysInTheWindow) {
  QWidget window;
  window.resize(900, 600);
  window.show();
  // The pattern breaks the 6000 letters after each run of 70: 85 full lines (5950 letters) and a
  // last one of 50, too much for a window 600 pixels high.
  QWidget* dialog = showErrorDialog("An error occurred", QString(6000, 'e').replace(QRegularExpression("(e{70})"), "\\1\n"),
                                    "#0 main", &window);
  auto* ok = dialog->findChild<StandardTextButton*>("errorDialogOk");
  auto* scroll = dialog->findChild<QTextEdit*>("errorDialogText");
  testing::saveScreenshot(window, "error_dialog_long");
  // The button's own geometry is relative to its parent, so its corner is mapped to the window
  // before the two rectangles are compared.
  const QRect ok_in_window(ok->mapTo(&window, QPoint(0, 0)), ok->size());
  EXPECT_TRUE(window.rect().contains(ok_in_window));
  // A maximum above 0 means that the text is taller than its view. Without this check a text that
  // fits would pass the OK test too.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

TEST(WindowErrorReporter, WorkersErrorsOpenTheDialogOnlyWhileTheWindowExists) {
  WindowErrorReporter reporter;
  reporter.showErrorDialog("An error occurred (zelk-loop)", "lost", "#0");  // no window yet: nothing
  // Held by a unique_ptr so that the test can destroy the window while the reporter lives on.
  auto window = std::make_unique<QWidget>();
  window->resize(800, 600);
  window->show();
  reporter.setWindow(window.get());
  reporter.showErrorDialog("An error occurred (zelk-studio)", "gone", "#0 link");
  auto* dialog = window->findChild<QWidget*>("errorDialog");
  ASSERT_NE(dialog, nullptr);
  // The title differs from that of the call made before setWindow(), which shows that the earlier
  // error was dropped and not kept for later.
  EXPECT_EQ(dialog->findChild<StandardText*>("errorDialogTitle")->text(), "An error occurred (zelk-studio)");
  // No setWindow(nullptr) is called: the reporter has to notice the destruction by itself. The
  // call after it has no check and passes by returning without a crash.
  window.reset();
  EXPECT_EQ(reporter.window(), nullptr);
  reporter.showErrorDialog("An error occurred", "after", "#0");
}

class FeedbackTest : public ::testing::Test {
 protected:
  FeedbackTest() {
    window.resize(800, 600);
    // The window owns the widget as its child, so the raw pointer needs no delete.
    feedback = new FeedbackInfo(&window);
    feedback->setGeometry(0, 600 - 58, 58, 58);
    window.show();
  }
  // Looks the button up at each call instead of storing it, so call it while the panel is open.
  StandardTextButton* copyButton() const { return feedback->panel()->findChild<StandardTextButton*>("feedbackCopyButton"); }
  void open() { QTest::mouseClick(feedback->button(), Qt::LeftButton); }

  QWidget window;
  FeedbackInfo* feedback;
};

TEST_F(FeedbackTest, PanelSitsOnTheButtonAndCopiesTheAddress) {
  // The clipboard outlives a single test. Other text is put there first, or an address left by an
  // earlier test would start the button as already copied.
  QGuiApplication::clipboard()->setText("something else");
  open();
  ASSERT_TRUE(feedback->isPanelOpen());
  QWidget* panel = feedback->panel();
  EXPECT_EQ(panel->width(), 400);
  const QPoint button_bottom_left = feedback->button()->mapTo(&window, QPoint(0, feedback->button()->height()));
  EXPECT_EQ(panel->mapTo(&window, QPoint(0, panel->height())), button_bottom_left);
  EXPECT_EQ(panel->findChild<StandardText*>("feedbackAddressLine")->text(), "Email us at " + feedbackAddress());
  testing::saveScreenshot(window, "feedback_panel");

  StandardTextButton* copy = copyButton();
  EXPECT_EQ(copy->text(), "Copy address");
  EXPECT_TRUE(copy->isEnabled());
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), feedbackAddress());
  EXPECT_EQ(copy->text(), "Address copied");
  EXPECT_FALSE(copy->isEnabled());
}

TEST_F(FeedbackTest, AlreadyCopiedWhenTheClipboardHoldsTheAddress) {
  QGuiApplication::clipboard()->setText(feedbackAddress());
  open();
  EXPECT_EQ(copyButton()->text(), "Address copied");
  EXPECT_FALSE(copyButton()->isEnabled());
}

TEST_F(FeedbackTest, SendEmailOpensAMailAndCloses) {
  testing::UrlCapture capture({"mailto"});
  open();
  QTest::mouseClick(feedback->panel()->findChild<StandardTextButton*>("feedbackSendButton"), Qt::LeftButton);
  // The size is asserted first because the next line reads element 0.
  ASSERT_EQ(capture.opened.size(), 1);
  EXPECT_EQ(capture.opened[0], QUrl("mailto:" + feedbackAddress()));
  EXPECT_FALSE(feedback->isPanelOpen());
}

TEST_F(FeedbackTest, ATapOutsideOrTheCloseButtonCloses) {
  open();
  // The panel's parent takes the clicks beside it. The point (700, 100) is in that layer's
  // coordinates, to the right of the panel.
  QWidget* layer = feedback->panel()->parentWidget();
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(700, 100));
  EXPECT_FALSE(feedback->isPanelOpen());
  flushDeletes();
  open();
  QTest::mouseClick(feedback->panel()->findChild<CloseModalButton*>(), Qt::LeftButton);
  EXPECT_FALSE(feedback->isPanelOpen());
  flushDeletes();
  // A click inside the panel keeps it open.
  open();
  QTest::mouseClick(feedback->panel(), Qt::LeftButton, {}, QPoint(200, 20));
  EXPECT_TRUE(feedback->isPanelOpen());
}

TEST(ContextMenu, OneMenuAtATimeClosedByAnEntryWithAnAction) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  int identified = 0;
  // Both menus raise the same counter, so the final value of 1 also shows that replacing the first
  // menu ran nothing. The entry with an empty function is the disabled one.
  QWidget* first = showContextMenu(&window, {50, 50}, {{"Identify (blink lights)", std::nullopt, [&] { ++identified; }},
                                                       {"Reset smoke detector", std::nullopt, {}}});
  EXPECT_EQ(shownContextMenu(&window), first);
  QWidget* second = showContextMenu(&window, {80, 80}, {{"Identify (blink lights)", std::nullopt, [&] { ++identified; }},
                                                        {"Reset smoke detector", std::nullopt, {}}});
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(shownContextMenu(&window), second);
  testing::saveScreenshot(window, "context_menu");
  auto* disabled = second->findChild<ContextMenuButton*>("contextMenuEntry_Reset smoke detector");
  QTest::mouseClick(disabled, Qt::LeftButton);
  // A click on the entry without an action neither runs anything nor closes the menu.
  EXPECT_EQ(shownContextMenu(&window), second);
  QTest::mouseClick(second->findChild<ContextMenuButton*>("contextMenuEntry_Identify (blink lights)"), Qt::LeftButton);
  EXPECT_EQ(identified, 1);
  EXPECT_EQ(shownContextMenu(&window), nullptr);
  const ContextMenuButtonStyle& style = contextMenuButtonStyle();
  // name() gives "#616261" and leaves alpha out, so the check covers red, green and blue.
  EXPECT_EQ(style.hoverBackground.name(), QColor(0x61, 0x62, 0x61).name());
}

}  // namespace
}  // namespace smoke_manager
