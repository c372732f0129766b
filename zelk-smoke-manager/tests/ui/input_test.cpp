/*
 * Drives the checkbox, radio, switch and dropdown widgets with simulated mouse clicks and checks
 * what they report and how they look. Each widget gets its value and a callback; the callback
 * appends to a vector that the test then reads. A click reports the wanted value without changing
 * the widget's own, so the test has to feed a new value back itself. An empty callback makes a
 * widget inert, which several tests check beside the working case.
 */
#include <QTest>

#include <gtest/gtest.h>

#include "styles/theme.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/input.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

TEST(StandardCheckbox, ClickAnywhereOnTheRowToggles) {
  std::vector<bool> changes;
  StandardCheckbox box("Watchdog", false, [&](bool value) { changes.push_back(value); });
  box.resize(box.sizeHint());
  box.show();
  EXPECT_EQ(box.width(), 150);
  QTest::mouseClick(&box, Qt::LeftButton, {}, box.label()->geometry().center());
  QTest::mouseClick(&box, Qt::LeftButton, {}, box.boxRect().center());
  // Both clicks report true because the box sends the opposite of its current value, and that
  // value stays false until setValue(true) below. After that the next click reports false.
  EXPECT_EQ(changes, (std::vector<bool>{true, true}));
  box.setValue(true);
  testing::enter(&box);
  EXPECT_EQ(box.boxFill(), appTheme().primary);
  EXPECT_EQ(box.boxOutline(), appTheme().primary);
  QTest::mouseClick(&box, Qt::LeftButton, {}, box.label()->geometry().center());
  EXPECT_EQ(changes.back(), false);
}

TEST(StandardCheckbox, WithoutOnChangeItIsGreyAndInert) {
  StandardCheckbox box("PLC", true, {});
  box.resize(box.sizeHint());
  box.show();
  QTest::mouseClick(&box, Qt::LeftButton, {}, box.boxRect().center());
  EXPECT_TRUE(box.value());
  EXPECT_EQ(box.label()->color(), disabledGrey);
  EXPECT_EQ(box.boxFill(), disabledGrey);
  EXPECT_EQ(box.focusPolicy(), Qt::NoFocus);
}

TEST(StandardRadio, RowAndCircleClickRules) {
  struct Case {
    const char* name;
    int groupValue;
    bool onCircle;
    bool reported;
  } const cases[] = {
      {"row of the selected button", 1, false, true},
      {"circle of the selected button", 1, true, false},
      {"row of another button", 2, false, true},
      {"circle of another button", 2, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QVariant> changes;
    StandardRadio radio("Auto", 1, c.groupValue, [&](const QVariant& value) { changes.push_back(value); }, {});
    radio.resize(radio.sizeHint());
    radio.show();
    // A row click lands 12 pixels from the right edge at half height, and must miss the circle for
    // the case to test the row.
    const QPoint where = c.onCircle ? radio.circleRect().center() : QPoint(radio.width() - 12, radio.height() / 2);
    QTest::mouseClick(&radio, Qt::LeftButton, {}, where);
    EXPECT_EQ(changes.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(changes[0], QVariant(1));
    }
  }
  // An invalid QVariant as the group value matches no button, so nothing is selected.
  StandardRadio none("All", 2, QVariant(), [](const QVariant&) {}, {});
  EXPECT_FALSE(none.isSelected());
  StandardRadio disabled("All", 2, 2, {}, {.width = 120, .tooltip = "Why"});
  EXPECT_EQ(disabled.circleColor(), disabledGrey);
  EXPECT_EQ(disabled.sizeHint().width(), 120);
  EXPECT_NE(disabled.tooltip(), nullptr);
}

TEST(StandardSwitch, TogglesThroughItsCallback) {
  std::vector<bool> changes;
  StandardSwitch on(true, [&](bool value) { changes.push_back(value); });
  on.show();
  EXPECT_EQ(on.height(), 20);
  EXPECT_EQ(on.thumbColor(), appTheme().primary);
  EXPECT_EQ(on.trackColor(), appTheme().primaryContainer);
  QTest::mouseClick(&on, Qt::LeftButton);
  EXPECT_EQ(changes, std::vector<bool>{false});
  StandardSwitch inert(false, {});
  inert.show();
  QTest::mouseClick(&inert, Qt::LeftButton);
  // The count is still 1 from the first switch; the click on the inert one added nothing.
  EXPECT_EQ(changes.size(), 1u);
}

TEST(StandardDropdownButton, SizesWithAndWithoutHelperAndChoosing) {
  QWidget window;
  window.setAutoFillBackground(true);
  window.resize(500, 400);
  std::vector<QVariant> chosen;
  const std::vector<StandardDropdownButton::Entry> rates{{4800, "4800"}, {9600, "9600"}};
  auto* plain = new StandardDropdownButton("Baud rate", rates, 4800, [&](const QVariant& v) { chosen.push_back(v); },
                                           {}, &window);
  auto* helped = new StandardDropdownButton("Serial port", {}, QVariant(), [](const QVariant&) {},
                                            "* Invalid serial port", &window);
  plain->move(20, 20);
  helped->move(200, 20);
  window.show();
  for (const StandardDropdownButton* dropdown : {plain, helped}) {
    // The height is 69 with or without a helper text, so a message that comes or goes does not
    // move what stands below.
    EXPECT_EQ(dropdown->height(), 69);
    EXPECT_EQ(dropdown->field()->size(), QSize(144, 45));
  }
  EXPECT_FALSE(plain->findChild<StandardText*>("dropdownHelper")->isVisible());
  auto* helper = helped->findChild<StandardText*>("dropdownHelper");
  EXPECT_TRUE(helper->isVisible());
  // The helper starts 8 pixels below the 45-pixel field, at y = 53.
  EXPECT_EQ(helper->pos(), QPoint(8, 45 + 8));
  EXPECT_EQ(plain->shownText(), "4800");

  QTest::mouseClick(plain->field(), Qt::LeftButton);
  ASSERT_NE(plain->openList(), nullptr);
  testing::saveScreenshot(window, "dropdown_open");
  auto* entry = plain->openList()->findChild<QWidget*>("dropdownEntry_9600");
  ASSERT_NE(entry, nullptr);
  QTest::mouseClick(entry, Qt::LeftButton);
  EXPECT_EQ(chosen, std::vector<QVariant>{QVariant(9600)});
  EXPECT_EQ(plain->openList(), nullptr);

  // Without a callback the field no longer opens its list, though it did a moment ago.
  plain->setOnChange({});
  QTest::mouseClick(plain->field(), Qt::LeftButton);
  EXPECT_EQ(plain->openList(), nullptr);
}

}  // namespace
}  // namespace smoke_manager
