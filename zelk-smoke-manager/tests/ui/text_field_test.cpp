#include "widgets/text_field.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "input/text_validators.hpp"
#include "styles/theme.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

struct IpField {
  QWidget window;
  std::vector<QString> changes;
  std::vector<QString> submits;
  StandardTextField* field = nullptr;

  IpField() {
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
  QTest::keyClicks(f.field->lineEdit(), "1");
  ASSERT_TRUE(f.field->shownError());
  EXPECT_EQ(f.field->height(), StandardTextField::fieldHeight);
  EXPECT_EQ(f.field->messageLine()->color(), appTheme().error);
  EXPECT_TRUE(f.field->messageLine()->isVisible());
  f.window.setAutoFillBackground(true);
  QPalette palette = f.window.palette();
  palette.setColor(QPalette::Window, appTheme().background);
  f.window.setPalette(palette);
  const QImage shot = testing::saveScreenshot(f.window, "text_field_error");
  EXPECT_TRUE(testing::anyPixelNear(shot, QRect(0, 50, 220, 19), appTheme().error, 60));
}

TEST(StandardTextField, EnterSubmitsAndEscapeDropsFocus) {
  IpField f;
  QTest::keyClicks(f.field->lineEdit(), "10.0.0.5");
  QTest::keyClick(f.field->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(f.submits, std::vector<QString>{"10.0.0.5"});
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
  EXPECT_FALSE(field->messageLine()->isVisible());
  EXPECT_FALSE(field->lineEdit()->isEnabled());
  EXPECT_EQ(field->lineEdit()->palette().color(QPalette::Disabled, QPalette::Text), QColor::fromRgba(0xFF929292));
}

}  // namespace
}  // namespace smoke_manager
