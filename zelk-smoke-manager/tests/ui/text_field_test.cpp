/*
 * Drives StandardTextField with key and mouse events and checks what it shows and what it reports:
 * the filtered text, the change and submit callbacks, the error line, its height, its focus and
 * its suggestion list. Two helper structs each put a field into a shown window and record its
 * callbacks in vectors. Both activate the window before they focus the line edit, because a widget
 * in an inactive window does not get the keyboard focus. Changes to the suggestion list are read
 * only after settle() has let pending events and deletions run.
 */
#include "widgets/text_field.hpp"

#include <QApplication>
#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "input/text_validators.hpp"
#include "styles/theme.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

// A field with the address rules and validator in a window of its own. The window is the field's
// parent and deletes it. The callbacks capture `this`, so the struct must stay where it was
// constructed.
struct IpField {
  QWidget window;
  std::vector<QString> changes;
  std::vector<QString> submits;
  StandardTextField* field = nullptr;

  IpField() {
    // `field` is null until this constructor returns. If the error text is asked for that early,
    // the validator gets no text instead of a null pointer being followed.
    field = new StandardTextField(
        {.label = "IP-Address",
         .helperText = "Default: 192.168.0.234",
         .width = 220,
         .inputRules = ipAddressFormatters(),
         .onChanged = [this](const QString& text) { changes.push_back(text); },
         .onSubmitted = [this](const QString& text) { submits.push_back(text); },
         .errorText = [this] { return ipAddressValidator(field ? std::optional(field->text()) : std::nullopt); }},
        &window);
    window.resize(300, 120);
    window.show();
    QApplication::setActiveWindow(&window);
    field->lineEdit()->setFocus();
  }
};

TEST(StandardTextField, TypingRunsTheRulesAndReportsEachEdit) {
  IpField f;
  QTest::keyClicks(f.field->lineEdit(), "1921x681");
  // The `x` is dropped and the dots come from the rules: 192 is full, so the next 1 opens a second
  // group, which 6 and 8 fill to 168, and the last 1 starts the third. The caret must follow the
  // inserted dots to position 9, the end of the text.
  EXPECT_EQ(f.field->text(), "192.168.1");
  EXPECT_EQ(f.changes.back(), "192.168.1");
  EXPECT_EQ(f.field->lineEdit()->cursorPosition(), 9);
  EXPECT_EQ(f.field->shownError(), "* Invalid IP(v4) address");
  QTest::keyClicks(f.field->lineEdit(), ".5");
  EXPECT_EQ(f.field->shownError(), std::nullopt);
  EXPECT_EQ(f.field->messageLine()->text(), "Default: 192.168.0.234");
}

TEST(StandardTextField, KeepsItsHeightWithAndWithoutAnErrorLine) {
  IpField f;
  EXPECT_EQ(f.field->height(), StandardTextField::fieldHeight);
  EXPECT_EQ(f.field->width(), 220);
  // A single digit is an incomplete address, which brings up the error without any submit.
  QTest::keyClicks(f.field->lineEdit(), "1");
  ASSERT_TRUE(f.field->shownError());
  EXPECT_EQ(f.field->height(), StandardTextField::fieldHeight);
  EXPECT_EQ(f.field->messageLine()->color(), appTheme().error);
  EXPECT_TRUE(f.field->messageLine()->isVisible());
  // Paints the theme's background behind the field, so the picture shows the error text on the
  // colour it has in the app.
  f.window.setAutoFillBackground(true);
  QPalette palette = f.window.palette();
  palette.setColor(QPalette::Window, appTheme().background);
  f.window.setPalette(palette);
  const QImage shot = testing::saveScreenshot(f.window, "text_field_error");
  // The field was never moved from the window's origin, so this area is its own full width at y 50
  // to 68, where the message line is drawn.
  EXPECT_TRUE(testing::anyPixelNear(shot, QRect(0, 50, 220, 19), appTheme().error, 60));
}

TEST(StandardTextField, EnterSubmitsAndEscapeDropsFocus) {
  IpField f;
  QTest::keyClicks(f.field->lineEdit(), "10.0.0.5");
  QTest::keyClick(f.field->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(f.submits, std::vector<QString>{"10.0.0.5"});
  // Enter must keep the focus. Without this check the Escape step below could pass on a field that
  // had lost it already.
  ASSERT_TRUE(f.field->lineEdit()->hasFocus());
  QTest::keyClick(f.field->lineEdit(), Qt::Key_Escape);
  EXPECT_FALSE(f.field->lineEdit()->hasFocus());
  EXPECT_TRUE(f.field->labelFloats());  // it has content
}

TEST(StandardTextField, CompactHasNoLineAndDisabledIsGrey) {
  QWidget window;
  auto* field = new StandardTextField({.label = "Type", .helperText = "three letters", .width = 120,
                                       .enabled = false, .compact = true},
                                      &window);
  window.show();
  EXPECT_LT(field->height(), StandardTextField::fieldHeight);
  // The window is shown, so a false here means that the line itself is hidden, even though a
  // helper text was given.
  EXPECT_FALSE(field->messageLine()->isVisible());
  EXPECT_FALSE(field->lineEdit()->isEnabled());
  EXPECT_EQ(field->lineEdit()->palette().color(QPalette::Disabled, QPalette::Text), QColor::fromRgba(0xFF929292));
}

}  // namespace
}  // namespace smoke_manager

namespace smoke_manager {
namespace {

// A field that offers saved addresses, with a second line edit lower in the same window as a
// target for clicks beside the list. The window owns both widgets, and the list is already open
// after construction because the field takes the focus with an empty text.
struct SuggestingField {
  QWidget window;
  std::vector<QString> changes;
  StandardTextField* field = nullptr;
  QLineEdit* other = nullptr;

  explicit SuggestingField(const QStringList& saved) {
    field = new StandardTextField({.label = "IP Address",
                                   .width = 300,
                                   .inputRules = ipAddressFormatters(),
                                   .onChanged = [this](const QString& text) { changes.push_back(text); },
                                   .suggestions = Suggestions::fromList(saved)},
                                  &window);
    other = new QLineEdit(&window);
    other->setGeometry(10, 300, 100, 24);
    window.resize(400, 340);
    window.show();
    QApplication::setActiveWindow(&window);
    field->lineEdit()->setFocus();
    settle();
  }
  // processEvents() does not carry out deferred deletes, so a closed list could still be found
  // without the second step.
  static void settle() {
    QCoreApplication::processEvents();
    testing::flushDeletes();
  }
  // Recognises the rows by the prefix of their object names and reads each label from the
  // accessible name. A closed list gives an empty result, so tests that care about the difference
  // check the pointer too.
  QStringList shown() const {
    QStringList labels;
    if (!field->suggestionList()) return labels;
    for (const QWidget* row : field->suggestionList()->findChildren<QWidget*>()) {
      if (row->objectName().startsWith("suggestion_")) labels << row->accessibleName();
    }
    return labels;
  }
};

TEST(StandardTextField, SuggestionsFollowTheTypedTextInTheirStoredOrder) {
  SuggestingField f({"192.168.0.234", "10.0.0.5"});
  EXPECT_EQ(f.shown(), (QStringList{"192.168.0.234", "10.0.0.5"})) << "an empty text matches every address";
  const struct {
    const char* typed;
    QStringList shown;
  } cases[] = {
      {"105", {"10.0.0.5"}},
      {"2", {"192.168.0.234"}},
      {"0", {"192.168.0.234", "10.0.0.5"}},
      {"7", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Starts each case from an empty text; otherwise the new keys would be added to those of the
    // case before.
    f.field->lineEdit()->clear();
    QTest::keyClicks(f.field->lineEdit(), c.typed);
    f.settle();
    EXPECT_EQ(f.shown(), c.shown);
    EXPECT_EQ(f.field->suggestionList() != nullptr, !c.shown.isEmpty());
  }
}

TEST(StandardTextField, AClickedSuggestionBecomesTheTextAndTheListClosesWithTheFocus) {
  SuggestingField f({"192.168.0.234", "10.0.0.5"});
  QWidget* list = f.field->suggestionList();
  ASSERT_NE(list, nullptr);
  testing::saveScreenshot(f.window, "text_field_suggestions");
  // Under the box, at its left edge; two rows of 43 in a list 160 wide.
  const QPoint list_origin = list->mapTo(&f.window, QPoint(0, 0));
  // The field is a direct child of the window, so its x() is already in window coordinates, like
  // the mapped origin of the list.
  EXPECT_EQ(list_origin.x(), f.field->x());
  EXPECT_GE(list_origin.y(), f.field->y() + 40);
  auto* scroll = list->findChild<QWidget*>("suggestionScroll");
  EXPECT_EQ(scroll->size(), QSize(160, 86));

  auto* row = list->findChild<QWidget*>("suggestion_10.0.0.5");
  QTest::mouseClick(row, Qt::LeftButton);
  f.settle();
  EXPECT_EQ(f.field->text(), "10.0.0.5");
  EXPECT_EQ(f.field->lineEdit()->cursorPosition(), 8);
  EXPECT_EQ(f.changes.back(), "10.0.0.5");
  EXPECT_TRUE(f.field->lineEdit()->hasFocus()) << "a row takes no focus";
  // The list closes because a row was chosen, although the field still has the focus.
  EXPECT_EQ(f.field->suggestionList(), nullptr);

  // Leaves `10.0.0.`, an edit that opens the list again; the other address has too few zeros to
  // match.
  QTest::keyClick(f.field->lineEdit(), Qt::Key_Backspace);
  f.settle();
  EXPECT_EQ(f.shown(), QStringList{"10.0.0.5"});
  QTest::keyClick(f.field->lineEdit(), Qt::Key_Escape);
  f.settle();
  EXPECT_EQ(f.field->suggestionList(), nullptr);
}

TEST(StandardTextField, ALongListScrollsAndAClickBesideItReachesTheWindow) {
  QStringList saved;
  for (int i = 1; i <= 8; ++i) saved << QStringLiteral("10.0.0.%1").arg(i);
  SuggestingField f(saved);
  ASSERT_NE(f.field->suggestionList(), nullptr);
  auto* scroll = qobject_cast<QAbstractScrollArea*>(f.field->suggestionList()->findChild<QWidget*>("suggestionScroll"));
  // Half of 473 is 236.5, rounded up to 237. All eight rows would need 344, so the list has to
  // scroll.
  EXPECT_EQ(scroll->height(), 237) << "five and a half rows of 43";
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // The open list must not swallow a click elsewhere in the window.
  const QPoint beside = f.other->mapTo(&f.window, QPoint(5, 5));
  // childAt() returns the topmost child at the point, so a full-window layer under the list that
  // takes the mouse would be found here instead of the line edit.
  QWidget* hit = f.window.childAt(beside);
  EXPECT_EQ(hit, f.other);
}

}  // namespace
}  // namespace smoke_manager
