/*
 * Follows a central unit field from data to display. centralUnitFieldValue picks a
 * CentralUnitValue out of the optional information, CentralUnitValueCell turns that into text and
 * colour, and its highlighter flashes when the value changes. FieldValue ties a cell to ZelkState.
 * Tests that check the fade create the fake clock and the animation driver first and move them by
 * hand, so strengths can be compared at known times.
 */
#include "widgets/setup/central_unit_values.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "os/settings_store.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "support/fake_clock.hpp"
#include "support/test_animation_driver.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

using std::chrono::milliseconds;

TEST(CentralUnitValues, FieldValuePerField) {
  CentralUnitInfo info;
  info.stringFields = {{CentralUnitField::ipAddress, "192.168.0.234"}, {CentralUnitField::busCurrent, "12 mA"}};
  info.boolFields = {{CentralUnitField::shortedToDC, true}, {CentralUnitField::doubleAddressing, false}};
  info.centralAddress = ModuleIdentifier(7, 0);
  // The copy keeps the stored address, so the DHCP case shows that the flag wins over a value that
  // is present.
  CentralUnitInfo dhcp = info;
  dhcp.dhcpActive = true;
  using Kind = CentralUnitValue::Kind;
  // A yes/no field without a value keeps its kind and just lacks the flag, even with no
  // information at all. The bus address is written group first: ModuleIdentifier(7, 0) is station
  // 7 in group 0 and reads 00 : 07.
  struct Case {
    const char* name;
    std::optional<CentralUnitInfo> info;
    CentralUnitField field;
    CentralUnitValue expected;
  } const cases[] = {
      {"ip", info, CentralUnitField::ipAddress, {.text = "192.168.0.234"}},
      {"ip with dhcp", dhcp, CentralUnitField::ipAddress, {.text = "Automatic (DHCP)"}},
      {"missing text", info, CentralUnitField::macAddress, {}},
      {"no information", std::nullopt, CentralUnitField::busCurrent, {}},
      {"bus address", info, CentralUnitField::zelkAddress, {.text = "00 : 07"}},
      {"bool", info, CentralUnitField::shortedToDC, {.kind = Kind::yesNo, .flag = true}},
      {"missing bool", info, CentralUnitField::shortedToAC, {.kind = Kind::yesNo}},
      {"double addressing", info, CentralUnitField::doubleAddressing,
       {.kind = Kind::yesNo, .flag = false, .doubleAddressing = true}},
      {"bool without information", std::nullopt, CentralUnitField::shortedToGround, {.kind = Kind::yesNo}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(centralUnitFieldValue(c.info, c.field), c.expected);
  }
}

// YES takes the error colour and NO the primary one. Double addressing that is false differs: it
// reads "Not detected" in the ordinary text colour.
TEST(CentralUnitValues, TextsAndColours) {
  testing::FakeClock fakeClock;
  // fromRgba reads alpha first: FF is opaque, then 75 for red, green and blue alike.
  const QColor grey = QColor::fromRgba(0xFF757575);
  struct Case {
    const char* name;
    CentralUnitValue value;
    QString text;
    QColor colour;
  } const cases[] = {
      {"unknown text", {}, "UNKNOWN", grey},
      {"text", {.text = "4800"}, "4800", appTheme().text},
      {"unknown bool", {.kind = CentralUnitValue::Kind::yesNo}, "UNKNOWN", grey},
      {"yes", {.kind = CentralUnitValue::Kind::yesNo, .flag = true}, "YES", appTheme().error},
      {"no", {.kind = CentralUnitValue::Kind::yesNo, .flag = false}, "NO", appTheme().primary},
      {"not detected", {.kind = CentralUnitValue::Kind::yesNo, .flag = false, .doubleAddressing = true},
       "Not detected", appTheme().text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cell for each case, because a reused one would see a change from the previous value
    // and flash.
    CentralUnitValueCell cell;
    cell.setValue(c.value);
    EXPECT_EQ(cell.text()->text(), c.text);
    EXPECT_EQ(cell.text()->color(), c.colour);
    EXPECT_TRUE(cell.text()->style().selectable);
    // Shown for the first time: no flash.
    EXPECT_EQ(cell.highlighter()->animator()->strength(), 0);
  }
}

// The timing checked here fits a hold of 50 ms and a fade of 300 ms: still full at 45 ms, about
// half after 150 ms of fading, and gone once the fade has run out.
TEST(CentralUnitValues, ChangeFlashesHoldsAndFades) {
  testing::FakeClock fakeClock;
  testing::TestAnimationDriver driver;
  auto* cell = CentralUnitValueCell::forBool(false, false);
  // The cell has no parent widget, so this owner is what deletes it.
  std::unique_ptr<CentralUnitValueCell> owner(cell);
  const auto strength = [&] { return cell->highlighter()->animator()->strength(); };
  cell->setValue({.kind = CentralUnitValue::Kind::yesNo, .flag = false});
  EXPECT_EQ(strength(), 0) << "the same value does not flash";

  cell->setValue({.kind = CentralUnitValue::Kind::yesNo, .flag = true});
  EXPECT_EQ(cell->text()->text(), "YES");
  EXPECT_EQ(strength(), 1);
  // At full strength the band is half transparent, 127 of 255, so the text stays readable.
  EXPECT_EQ(cell->highlighter()->bandColor().alpha(), 127);
  fakeClock.advance(milliseconds(45));
  EXPECT_EQ(strength(), 1) << "held";
  // Brings the clock to 51 ms after the change, just past the hold, before the driver runs the
  // fade.
  fakeClock.advance(milliseconds(6));
  driver.advanceBy(150);
  EXPECT_NEAR(strength(), 0.5, 0.05);
  fakeClock.advance(milliseconds(300));
  driver.advanceBy(200);
  EXPECT_EQ(strength(), 0);
}

TEST(CentralUnitValues, RebuildContinuesTheFlashAndFutureChangesShowNothing) {
  testing::FakeClock fakeClock;
  testing::TestAnimationDriver driver;
  FlashAnimator animator;
  const TimePoint change = clock().now();
  // A change 200 ms ago has used 50 ms of hold and 150 of the 300 ms fade, which gives 0.5. The
  // remaining 150 ms are covered by the 160 below.
  fakeClock.advance(milliseconds(200));
  animator.handle(change);
  EXPECT_NEAR(animator.strength(), 0.5, 0.01);
  driver.advanceBy(160);
  EXPECT_EQ(animator.strength(), 0);
  // A time that lies ahead, as after a clock change, must not flash; nor must one 400 ms old,
  // whose flash would already be over.
  animator.handle(clock().now() + milliseconds(100));
  EXPECT_EQ(animator.strength(), 0);
  animator.handle(clock().now() - milliseconds(400));
  EXPECT_EQ(animator.strength(), 0);
}

TEST(CentralUnitValues, FieldValueFollowsTheState) {
  testing::FakeClock fakeClock;
  QTemporaryDir folder;
  auto store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  ZelkState state{store};
  FieldValue value(&state, CentralUnitField::ipAddress);
  EXPECT_EQ(value.cell()->text()->text(), "UNKNOWN");
  CentralUnitInfo info;
  info.dhcpActive = true;
  state.setCentralUnitInfo(info);
  EXPECT_EQ(value.cell()->text()->text(), "Automatic (DHCP)");
  // UNKNOWN was already on display, so the first information counts as a change and flashes. The
  // fake clock stands still, so the strength is exactly 1.
  EXPECT_EQ(value.cell()->highlighter()->animator()->strength(), 1);
}

}  // namespace
}  // namespace smoke_manager
