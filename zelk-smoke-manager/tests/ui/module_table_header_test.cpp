/*
 * Checks the table's title row: the texts and tooltips of its columns, resizing by dragging, and
 * the colours of the status-bit icons. Header builds a TitleRow in a window of its own from a set
 * of columns, and the tests then send pointer events to single title cells. A drag writes to the
 * shared ColumnWidthState, which is where the resulting widths are read. Tooltips and icon colours
 * follow a fake clock that the tests advance by hand.
 */
#include "widgets/module_table/title_row.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include "state_management/column_width_state.hpp"
#include "styles/theme.hpp"
#include "support/fake_clock.hpp"
#include "ui/ui_support/module_table_fixture.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {
namespace {

using std::chrono::milliseconds;

// Shows a title row alone, without a table below it. The row gets pointers to state and widths and
// is a child of window. Members are destroyed in reverse order, so declaring window after those
// two makes the row go before the objects it points to.
struct Header {
  explicit Header(TableColumns columns) {
    window.resize(1200, 60);
    row = new TitleRow(&state, &widths, &window);
    row->rebuild(columns);
    row->setGeometry(0, 0, 1200, row->sizeHint().height());
    window.show();
    QCoreApplication::processEvents();
  }
  TitleCell* cell(TextColumn column) const {
    for (TitleCell* cell : row->titleCells()) {
      if (cell->column() == column) return cell;
    }
    // Null when the column is not shown. The tests use the result without a check, so they may ask
    // just for columns they passed in.
    return nullptr;
  }
  testing::FakeRows state;
  ColumnWidthState widths;
  QWidget window;
  TitleRow* row;
};

TEST(ModuleTableHeader, TitlesAndDescriptions) {
  const std::vector all{TextColumn::address,  TextColumn::product,   TextColumn::watchdog,
                        TextColumn::moduleId, TextColumn::centralId, TextColumn::plc,
                        TextColumn::serialNumber, TextColumn::fwVersion, TextColumn::time, TextColumn::fireCell};
  const std::vector<QString> titles{"ADDRESS",      "PRODUCT",  "WATCHDOG", "MODULE ID", "CENTRAL ID",
                                    "PROGRAM (PLC)", "SERIAL NUMBER", "FIRMWARE", "TIME", "FIRE CELL"};
  // The two lists run in parallel: a column added to one needs its title at the same index in the
  // other.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(columnTitle(all[i]), titles[i]);
  EXPECT_EQ(columnDescription(TextColumn::address), "The module's ZELK address.");
  EXPECT_EQ(columnDescription(TextColumn::plc), "The PLC-program that is stored in and runs on the damper module");
  EXPECT_EQ(columnDescription(TextColumn::fireCell), std::nullopt);
  EXPECT_EQ(statusBitTitle(PrimaryStatusBit::sdCableBreakPrev), "SD - Cable Break (Previous)");
  EXPECT_EQ(statusBitGlyph(PrimaryStatusBit::damper2Open), u'\uE808');

  Header header({.textColumns = all});
  // A column without a description gets no tooltip object at all, not an empty tooltip.
  EXPECT_EQ(header.cell(TextColumn::fireCell)->tooltip(), nullptr);
  EXPECT_NE(header.cell(TextColumn::product)->tooltip(), nullptr);
  testing::saveScreenshot(header.window, "module_table_header_all_columns");
}

TEST(ModuleTableHeader, DragClampsAndTheAddressColumnStaysFixed) {
  Header header({.textColumns = {TextColumn::address, TextColumn::product}});
  TitleCell* product = header.cell(TextColumn::product);
  const QPoint handle = product->handleRect().center();
  testing::enter(product);
  EXPECT_TRUE(product->isHighlighted());
  QTest::mousePress(product, Qt::LeftButton, {}, handle);
  // Far past the right limit, and out of the cell: the highlight stays.
  QTest::mouseMove(product, handle + QPoint(600, 0));
  testing::hoverLeave(product);
  // The width stops at 500 however far the pointer goes, and the highlight lasts until the button
  // is released, even with the pointer outside the cell.
  EXPECT_EQ(header.widths.get(TextColumn::product), 500);
  EXPECT_TRUE(product->isHighlighted());
  // Back again: it follows at once.
  QTest::mouseMove(product, handle + QPoint(550, 0));
  // Each move adds its own step to the clamped width: from +600 to +550 is -50, so 500 - 50 = 450.
  // The pointer does not first have to travel back over the distance beyond the limit.
  EXPECT_EQ(header.widths.get(TextColumn::product), 450);
  QTest::mouseMove(product, handle + QPoint(-900, 0));
  // The lower limit is 20, reached here by one step of -1450.
  EXPECT_EQ(header.widths.get(TextColumn::product), 20);
  QTest::mouseRelease(product, Qt::LeftButton, {}, handle + QPoint(-900, 0));
  EXPECT_FALSE(product->isHighlighted());

  TitleCell* address = header.cell(TextColumn::address);
  testing::enter(address);
  EXPECT_FALSE(address->isHighlighted());
  QTest::mousePress(address, Qt::LeftButton, {}, address->handleRect().center());
  QTest::mouseMove(address, address->handleRect().center() + QPoint(100, 0));
  QTest::mouseRelease(address, Qt::LeftButton, {}, address->handleRect().center() + QPoint(100, 0));
  // The same press, move and release leaves the address column at 65, and its cursor stays a plain
  // arrow so that nothing suggests a handle.
  EXPECT_EQ(header.widths.get(TextColumn::address), 65);
  EXPECT_EQ(address->cursor().shape(), Qt::ArrowCursor);
}

TEST(ModuleTableHeader, NoBitColumnsNoSecondPill) {
  Header header({.textColumns = {TextColumn::address}});
  EXPECT_FALSE(header.row->showsBitPill());
  EXPECT_FALSE(header.row->bitPillRect().isValid());
  const QImage image = testing::saveScreenshot(header.window, "module_table_header_no_bits");
  // Looks at a strip that starts 10 pixels right of the text pill, where a second pill would have
  // its icons.
  EXPECT_FALSE(testing::anyPixelNear(image, QRect(header.row->textPillRect().right() + 10, 0, 200, 20),
                                     appTheme().onSurface, 10));
}

TEST(ModuleTableHeader, BitIconColours) {
  testing::FakeClock fakeClock;
  const QColor secondary = appTheme().secondary;
  EXPECT_EQ(secondary, QColor::fromRgba(0xFF3D95D1));
  struct Case {
    const char* name;
    bool keep;
    bool lingering;
    // The age of the bit's last change, or nothing when no change time is known. Each case counts
    // it back from the current fake time, so the advances in an earlier case do no harm.
    std::optional<milliseconds> age;
    QColor colour;
  } const cases[] = {
      {"just set in auto mode", true, false, milliseconds{500}, secondary},
      {"set 2 s ago", true, false, milliseconds{2000}, appTheme().onPrimary},
      {"lingering", true, true, milliseconds{500}, QColor::fromRgba(0xFF757575)},
      {"other mode", false, false, milliseconds{500}, appTheme().onPrimary},
      {"no change time", true, false, std::nullopt, appTheme().onPrimary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableColumns columns{.textColumns = {TextColumn::address}, .statusBitColumns = {PrimaryStatusBit::fireState},
                         .keepChangedStatusBits = c.keep};
    if (c.lingering) columns.lingeringBits.insert(PrimaryStatusBit::fireState);
    const std::optional<TimePoint> changed =
        c.age ? std::optional(fakeClock.now() - *c.age) : std::optional<TimePoint>{};
    columns.bitChangeTime = [changed](PrimaryStatusBit) { return changed; };
    Header header(columns);
    ASSERT_EQ(header.row->bitCells().size(), 1u);
    StatusBitTitleCell* cell = header.row->bitCells().front();
    EXPECT_EQ(cell->iconColor(), c.colour);
    if (c.colour == secondary) {
      // Two seconds after the change it turns back.
      fakeClock.advance(milliseconds{1490});
      // The age is now 500 + 1490 = 1990 ms, just inside the two seconds; the next 20 ms take it
      // to 2010 and past them.
      EXPECT_EQ(cell->iconColor(), secondary);
      fakeClock.advance(milliseconds{20});
      EXPECT_EQ(cell->iconColor(), appTheme().onPrimary);
    }
  }
}

TEST(ModuleTableHeader, BitTitleAboveAndDescriptionAtThePointer) {
  testing::FakeClock fakeClock;
  Header header({.textColumns = {TextColumn::address}, .statusBitColumns = {PrimaryStatusBit::standBy}});
  StatusBitTitleCell* cell = header.row->bitCells().front();
  testing::hoverAt(cell, {10, 10}, QEvent::HoverEnter);
  fakeClock.advance(milliseconds{110});
  EXPECT_TRUE(cell->titleTooltip()->isShown());
  // The two tooltips have different delays: after 110 ms the title is up but the description is
  // not. That one is expected at 110 + 400 = 510 ms, once another hover event has arrived.
  EXPECT_FALSE(cell->descriptionTooltip()->isShown());
  fakeClock.advance(milliseconds{400});
  testing::hoverAt(cell, {10, 10});
  EXPECT_TRUE(cell->descriptionTooltip()->isShown());
  testing::saveScreenshot(header.window, "module_table_header_bit_tooltips");
}

}  // namespace
}  // namespace smoke_manager
