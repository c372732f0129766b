/*
 * Tests the whole module table in a real window: scrolling, focus, accessibility, the gaps of
 * moved and removed modules, lingering bit columns, and the menu, keys and modal of a row. The
 * fixture holds the data and an order of ids. A test edits these and then calls notify for changed
 * values, or setInputs for a changed order or other columns. Since rows out of view have no
 * widget, many tests check what survives when a row's widget goes. A fake clock and an animation
 * driver stand in for time, and expectAgreement compares what assistive technology reads with data
 * and widgets.
 */
#include "widgets/module_table/module_table.hpp"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "styles/context_menu.hpp"
#include "styles/theme.hpp"
#include "support/fake_clock.hpp"
#include "support/test_animation_driver.hpp"
#include "ui/ui_support/accessibility.hpp"
#include "ui/ui_support/module_table_fixture.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/module_table/accessible_table.hpp"
#include "widgets/module_table/title_row.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {
namespace {

using std::chrono::milliseconds;
using testing::FakeCapabilities;
using testing::FakeRow;
using testing::FakeTable;
using testing::ModuleTableFixture;

// Holds a table in a shown, active window. The table gets pointers to the fixture's rows and
// widths, so the fixture must be declared before this object and outlive it. The table belongs to
// the window, which deletes it.
struct Shown {
  Shown(ModuleTableFixture& fixture, FakeTable::Inputs inputs, QSize size = {900, 300}) {
    window.resize(size);
    table = new FakeTable(&fixture.rows, &fixture.widths, std::move(inputs), &window);
    table->setGeometry(window.rect());
    window.show();
    // Qt gives keyboard focus to widgets of the active window, so without this the checks of
    // hasFocus and focusWidget could fail although the table works.
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
  }
  QWidget window;
  FakeTable* table;
};

// The colour expected when a translucent top colour is painted on an opaque base, computed for
// each channel. A channel of 0.5 under white at 0.1 becomes 0.5 * 0.9 + 1 * 0.1 = 0.55.
QColor over(const QColor& base, const QColor& top, double alpha) {
  return QColor::fromRgbF(static_cast<float>(base.redF() * (1 - alpha) + top.redF() * alpha),
                          static_cast<float>(base.greenF() * (1 - alpha) + top.greenF() * alpha),
                          static_cast<float>(base.blueF() * (1 - alpha) + top.blueF() * alpha));
}

TEST(ModuleTable, OnlyTheVisibleRowsExist) {
  testing::FakeClock fakeClock;
  ModuleTableFixture fixture;
  for (int i = 0; i < 200; ++i) fixture.add();
  Shown shown(fixture, fixture.inputs());
  // The bounds are loose on purpose of the layout: a 300-pixel window holds about a dozen rows of
  // 24 pixels less the header, far from the 200 in the list.
  const int visible = static_cast<int>(shown.table->rowWidgets().size());
  EXPECT_GT(visible, 5);
  EXPECT_LT(visible, 20);
  EXPECT_NE(shown.table->rowOf(fixture.order.front()), nullptr);
  EXPECT_EQ(shown.table->rowOf(fixture.order.back()), nullptr);
  shown.table->verticalBar()->setValue(shown.table->verticalBar()->maximum());
  // Rows that left the view may still wait for their deferred deletion, and findChildren below
  // would count them. Flushing first makes the count show that scrolling replaces rows instead of
  // piling them up.
  testing::flushDeletes();
  EXPECT_EQ(shown.table->rowOf(fixture.order.front()), nullptr);
  EXPECT_NE(shown.table->rowOf(fixture.order.back()), nullptr);
  EXPECT_EQ(static_cast<int>(shown.table->findChildren<ModuleRow*>().size()), visible);
}

// Assistive technology reads every row, also those scrolled out of view
// that have no row widget, with the texts the cells draw; a cell of a row
// that has gone no longer counts, and focusing a cell's row takes it into
// view.
TEST(ModuleTable, AssistiveTechnologyReadsEveryRowAndCell) {
  testing::FakeClock fakeClock;
  ModuleTableFixture fixture;
  for (int station = 1; station <= 60; ++station) {
    fixture.add({.cells = {{TextColumn::address, ValidCellContent::normal(QStringLiteral("00 : %1").arg(station))},
                           {TextColumn::watchdog, ValidCellContent{}}}});
  }
  // Three kinds of value are laid out in separate rows: an error in row 1, an unread bit in row 2,
  // and row 3 with no entry for its bit, which reads as "Not set".
  fixture.rows.rows.at(fixture.order[1]).cells[TextColumn::product] = ZelkCommunicationError::silent;
  fixture.rows.rows.at(fixture.order[2]).bits[PrimaryStatusBit::fireState] = std::optional<bool>();
  Shown shown(fixture, fixture.inputs({TextColumn::address, TextColumn::product, TextColumn::watchdog},
                                      {PrimaryStatusBit::fireState}));
  shown.table->setAccessibleName(QStringLiteral("Modules found"));
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(shown.table);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->role(), QAccessible::Table);
  EXPECT_EQ(table->text(QAccessible::Name), "Modules found");
  QAccessibleTableInterface* cells = table->tableInterface();
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(cells->rowCount(), 60);
  EXPECT_EQ(cells->columnCount(), 4);
  // The header counts as a row of its own: 4 columns times 60 + 1 rows gives 244 children. The
  // headers come first, so child 3 is the title of the fourth column.
  EXPECT_EQ(table->childCount(), 4 * 61);
  EXPECT_EQ(table->child(3)->role(), QAccessible::ColumnHeader);
  EXPECT_EQ(table->child(3)->text(QAccessible::Name), "Fire State");
  const auto text = [&](int row, int column) { return cells->cellAt(row, column)->text(QAccessible::Name).toStdString(); };
  EXPECT_EQ(text(0, 0), "00 : 1");
  EXPECT_EQ(text(0, 2), "(not read yet)");
  EXPECT_EQ(text(1, 1), "Silent Error");
  EXPECT_EQ(text(2, 3), "(not read yet)");
  EXPECT_EQ(text(3, 3), "Not set");
  ASSERT_EQ(shown.table->rowOf(fixture.order.back()), nullptr);
  QAccessibleInterface* last = cells->cellAt(59, 0);
  EXPECT_EQ(last->text(QAccessible::Name), "00 : 60");
  EXPECT_TRUE(last->state().offscreen);
  EXPECT_EQ(cells->rowDescription(59), "00 : 60");

  // Taken before the row gets its widget. The later comparison shows that this interface stays the
  // same, while that of the row's first cell is replaced.
  QAccessibleInterface* product = cells->cellAt(59, 1);
  // The focus action on a row out of view scrolls to it and creates its widget, which then takes
  // the focus.
  last->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  ModuleRow* row = shown.table->rowOf(fixture.order.back());
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->hasFocus());
  // Now that the row has a widget, its first cell is the widget's own
  // interface, which Qt names when the focus moves; the stand-in went.
  QAccessibleInterface* focused = cells->cellAt(59, 0);
  EXPECT_EQ(focused, QAccessible::queryAccessibleInterface(row));
  EXPECT_EQ(table->focusChild(), focused);
  // A client may still hold the old pointer, so it has to stay callable: it reports itself as
  // invalid and answers with an empty name.
  EXPECT_FALSE(last->isValid());
  EXPECT_EQ(last->text(QAccessible::Name), QString());
  EXPECT_TRUE(last->state().invalid);
  EXPECT_FALSE(focused->state().offscreen);
  EXPECT_TRUE(focused->state().selected);
  EXPECT_TRUE(focused->state().focused);
  EXPECT_EQ(cells->cellAt(59, 1), product);
  EXPECT_FALSE(product->state().offscreen);
  EXPECT_EQ(cells->selectedRows(), QList<int>{59});
  EXPECT_EQ(focused->text(QAccessible::Name), "00 : 60");
  // The focused object describes the rest of its row, as title and text for each column after the
  // first. The "x" is what a product cell reads when the test has stored nothing for it.
  EXPECT_EQ(focused->text(QAccessible::Description), "PRODUCT: x, WATCHDOG: (not read yet), Fire State: Not set");

  // The rows of a new build: the first one went, and answers nothing.
  QAccessibleInterface* first = cells->cellAt(0, 0);
  QAccessibleInterface* firstProduct = cells->cellAt(0, 1);
  // With the first id gone, each other row moves up by one: "00 : 2" becomes row 0, and the
  // focused row goes from 59 to 58 without losing its interface.
  fixture.order.erase(fixture.order.begin());
  shown.table->setInputs(fixture.inputs({TextColumn::address, TextColumn::product, TextColumn::watchdog},
                                        {PrimaryStatusBit::fireState}));
  EXPECT_FALSE(first->isValid());
  EXPECT_FALSE(firstProduct->isValid());
  EXPECT_EQ(firstProduct->text(QAccessible::Name), QString());
  // A cell whose row has gone has index -1, no actions and no headers, so a client cannot act on
  // the row that took its place.
  EXPECT_EQ(firstProduct->tableCellInterface()->rowIndex(), -1);
  EXPECT_TRUE(firstProduct->actionInterface()->actionNames().isEmpty());
  EXPECT_TRUE(firstProduct->tableCellInterface()->columnHeaderCells().isEmpty());
  EXPECT_EQ(cells->rowCount(), 59);
  EXPECT_EQ(text(0, 0), "00 : 2");
  EXPECT_EQ(focused->tableCellInterface()->rowIndex(), 58);
  EXPECT_EQ(table->focusChild(), focused);
}

// What assistive technology reads agrees with what the table shows: the rows
// in their order with the texts their widgets draw, one header per column,
// each cell at its own place, and the focus on the first cell of the
// focused row, which is the object Qt names when the focus moves.
void expectAgreement(const ModuleTableFixture& fixture, FakeTable& shown, const std::vector<TableColumnId>& columns) {
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&shown);
  QAccessibleTableInterface* cells = table->tableInterface();
  // A failed ASSERT returns from this helper and not from the test that called it, so the caller
  // goes on. It also requires the helper to return void.
  ASSERT_EQ(cells->rowCount(), static_cast<int>(fixture.order.size()));
  ASSERT_EQ(cells->columnCount(), static_cast<int>(columns.size()));
  // One header per column plus one cell per column and row: 3 columns and 30 rows give 3 * 31 =
  // 93.
  ASSERT_EQ(table->childCount(), cells->columnCount() * (cells->rowCount() + 1));
  for (int column = 0; column < cells->columnCount(); ++column) {
    QAccessibleInterface* header = table->child(column);
    EXPECT_EQ(header->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(header->text(QAccessible::Name), accessibleColumnTitle(columns[column]));
    EXPECT_EQ(cells->columnDescription(column), accessibleColumnTitle(columns[column]));
  }
  // The number of text columns turns a table column into a bit index below. With 3 text columns,
  // table column 4 is bit 4 - 3 = 1. This holds as long as the text columns stand before the bit
  // columns in the list passed in.
  const int texts = static_cast<int>(std::ranges::count_if(
      columns, [](const TableColumnId& column) { return std::holds_alternative<TextColumn>(column); }));
  for (int row = 0; row < cells->rowCount(); ++row) {
    const FakeRow& data = fixture.rows.rows.at(fixture.order[row]);
    ModuleRow* widget = shown.rowOf(fixture.order[row]);
    for (int column = 0; column < cells->columnCount(); ++column) {
      SCOPED_TRACE(::testing::Message() << "row " << row << ", column " << column);
      QAccessibleInterface* cell = cells->cellAt(row, column);
      ASSERT_NE(cell, nullptr);
      ASSERT_TRUE(cell->isValid());
      EXPECT_EQ(cell->parent(), table);
      // Goes from the cell to its index and back, so the numbering used by child and indexOfChild
      // has to agree.
      EXPECT_EQ(table->child(table->indexOfChild(cell)), cell);
      EXPECT_EQ(cell->tableCellInterface()->rowIndex(), row);
      EXPECT_EQ(cell->tableCellInterface()->columnIndex(), column);
      EXPECT_EQ(cell->tableCellInterface()->columnHeaderCells(), QList<QAccessibleInterface*>{table->child(column)});
      QString expected;
      if (const auto* text = std::get_if<TextColumn>(&columns[column])) {
        const auto found = data.cells.find(*text);
        // A cell that the test left out of the data is expected to read "x", and a left-out bit to
        // be false, the values the table shows for them.
        expected = textCellLook(found == data.cells.end() ? CellValue(ValidCellContent::normal("x")) : found->second).text;
        // Rows out of view have no widget; there the accessible text is compared with the data
        // alone.
        if (widget != nullptr) EXPECT_EQ(textCellLook(widget->shownCellValue(column)).text, expected);
      } else {
        const auto found = data.bits.find(std::get<PrimaryStatusBit>(columns[column]));
        expected = statusBitCellText(found == data.bits.end() ? StatusBitCellValue(std::optional<bool>(false))
                                                              : found->second);
        if (widget != nullptr) EXPECT_EQ(statusBitCellText(widget->shownBitValue(column - texts)), expected);
      }
      EXPECT_EQ(cell->text(QAccessible::Name), expected);
      // The first cell stands for the whole row widget, so its object is that widget, or null for
      // a row without one.
      if (column == 0) EXPECT_EQ(cell->object(), widget);
    }
  }
  auto* focused = qobject_cast<ModuleRow*>(QApplication::focusWidget());
  // Also taken when the focus is on the table itself or nowhere: then no cell may claim to be the
  // focused child.
  if (focused == nullptr) {
    EXPECT_EQ(table->focusChild(), nullptr);
    return;
  }
  const auto& keys = shown.rowKeys();
  // If the key is missing, find gives the end and the index is the number of keys, which the
  // ASSERT below catches before cellAt is called with it.
  const int row = static_cast<int>(std::ranges::find(keys, focused->key()) - keys.begin());
  ASSERT_LT(row, cells->rowCount());
  QAccessibleInterface* first = cells->cellAt(row, 0);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(focused), first);
  EXPECT_EQ(table->focusChild(), first);
  EXPECT_TRUE(first->state().focused);
  EXPECT_EQ(cells->selectedRows(), QList<int>{row});
}

TEST(ModuleTable, RowsCellsHeadersAndTheFocusAgreeAfterAReSortAColumnChangeAndANewSearch) {
  testing::FakeClock fakeClock;
  ModuleTableFixture fixture;
  const auto addRows = [&](int count, const QString& product) {
    for (int station = 1; station <= count; ++station) {
      // The fire bit is set at every third station, so rows differ and a cell that reads its
      // neighbour's data is noticed.
      fixture.add({.cells = {{TextColumn::address, ValidCellContent::normal(QStringLiteral("00 : %1").arg(station))},
                             {TextColumn::product, ValidCellContent::normal(product)}},
                   .bits = {{PrimaryStatusBit::fireState, std::optional<bool>(station % 3 == 0)}}});
    }
  };
  addRows(30, QStringLiteral("GZ5"));
  std::vector<TextColumn> texts{TextColumn::address, TextColumn::product};
  std::vector<PrimaryStatusBit> bits{PrimaryStatusBit::fireState};
  // Reads texts and bits anew on each call, so it follows the reassignment further down. Text
  // columns go first, as expectAgreement needs.
  const auto columns = [&] {
    std::vector<TableColumnId> all(texts.begin(), texts.end());
    all.insert(all.end(), bits.begin(), bits.end());
    return all;
  };
  Shown shown(fixture, fixture.inputs(texts, bits));
  QAccessibleTableInterface* cells = QAccessible::queryAccessibleInterface(shown.table)->tableInterface();
  cells->cellAt(3, 0)->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  ModuleRow* focused = shown.table->rowOf(fixture.order[3]);
  // The pointer is kept over the next setInputs, so the test also shows that the same widget goes
  // on serving the row after a re-sort.
  ASSERT_TRUE(focused != nullptr && focused->hasFocus());
  {
    SCOPED_TRACE("first build");
    expectAgreement(fixture, *shown.table, columns());
  }

  // Re-sorted: the focused row keeps the focus at its new place.
  std::ranges::rotate(fixture.order, fixture.order.end() - 2);
  shown.table->setInputs(fixture.inputs(texts, bits));
  ASSERT_TRUE(focused->hasFocus());
  {
    SCOPED_TRACE("re-sorted");
    expectAgreement(fixture, *shown.table, columns());
  }
  // The last two ids went to the front, which moves the row from 3 to 3 + 2 = 5.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(focused)->tableCellInterface()->rowIndex(), 5);

  // Other columns.
  texts = {TextColumn::address, TextColumn::watchdog, TextColumn::moduleId};
  bits = {PrimaryStatusBit::standBy, PrimaryStatusBit::fireState};
  shown.table->setInputs(fixture.inputs(texts, bits));
  {
    SCOPED_TRACE("other columns");
    expectAgreement(fixture, *shown.table, columns());
  }

  // A new search: other rows; the cells of the old ones answer nothing.
  QAccessibleInterface* oldCell = cells->cellAt(0, 1);
  const std::vector<SearchResultId> before = fixture.order;
  fixture.order.clear();
  // The new rows repeat the addresses "00 : 1" to "00 : 12", so it is the ids, not the addresses,
  // that tell them from the old rows.
  addRows(12, QStringLiteral("W26"));
  shown.table->setInputs(fixture.inputs(texts, bits));
  testing::flushDeletes();
  EXPECT_FALSE(oldCell->isValid());
  EXPECT_EQ(oldCell->text(QAccessible::Name), QString());
  for (const auto& gone : before) EXPECT_EQ(shown.table->rowOf(gone), nullptr);
  // The row that had the focus went with the old search, so a new one is focused for the last
  // comparison to cover the focus as well.
  cells->cellAt(5, 0)->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  ASSERT_NE(qobject_cast<ModuleRow*>(QApplication::focusWidget()), nullptr);
  {
    SCOPED_TRACE("new search");
    expectAgreement(fixture, *shown.table, columns());
  }
}

// A re-sort that moves the focused row far out of view brings it into view
// with the focus: the next key goes to it, and assistive technology names
// the object that the table lists there. A row that scrolls away or leaves
// the list leaves the focus in the table.
TEST(ModuleTable, TheFocusStaysOnItsRowAfterAReSortAndInTheTableWhenTheRowGoes) {
  testing::FakeClock fakeClock;
  ModuleTableFixture fixture;
  fixture.offers = {.modifyAddress = true};
  std::vector<SearchResultId> modified;
  // Records which row F2 reached. The id list then shows both that the key arrived and that it
  // went to the right row.
  fixture.onModify = [&](const SearchResultId& id, RowModalController<SearchResultId>&, std::function<void()>) {
    modified.push_back(id);
  };
  for (int station = 1; station <= 60; ++station) {
    fixture.add({.cells = {{TextColumn::address, ValidCellContent::normal(QStringLiteral("00 : %1").arg(station))}}});
  }
  const std::vector<TextColumn> texts{TextColumn::address, TextColumn::product};
  const std::vector<TableColumnId> columns(texts.begin(), texts.end());
  Shown shown(fixture, fixture.inputs(texts));
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(shown.table);
  QAccessibleTableInterface* cells = table->tableInterface();
  const SearchResultId id = fixture.order[2];
  shown.table->rowOf(id)->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(shown.table->rowOf(id)->hasFocus());
  // Sends the key to whatever widget has the focus, as a real key press would go, and not to a
  // chosen row. With no focus widget nothing is sent.
  const auto pressF2 = [&] {
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr) return;
    QTest::keyClick(target, Qt::Key_F2);
  };

  // Moved to the end of the list, far below the rows in view.
  testing::AccessibleEventLog events;
  // Rotating by 3 takes the ids 0, 1 and 2 to the end, so the row at index 2 becomes the last one,
  // 59.
  std::ranges::rotate(fixture.order, fixture.order.begin() + 3);
  shown.table->setInputs(fixture.inputs(texts));
  testing::flushDeletes();
  ModuleRow* row = shown.table->rowOf(id);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), row);
  EXPECT_TRUE(row->isVisible());
  EXPECT_FALSE(row->visibleRegion().isEmpty());
  // The table scrolled by itself to follow the focused row; the test did not touch the bar.
  EXPECT_EQ(shown.table->verticalBar()->value(), shown.table->verticalBar()->maximum());
  {
    SCOPED_TRACE("re-sorted");
    expectAgreement(fixture, *shown.table, columns);
  }
  // The focus never passed to another row on the way.
  for (QAccessibleInterface* target : events.targetsOf(QAccessible::Focus)) EXPECT_EQ(target, cells->cellAt(59, 0));
  pressF2();
  // Exactly one entry: the key reached the moved row and no other row answered.
  EXPECT_EQ(modified, std::vector<SearchResultId>{id});

  // The cases run in this order on one table. The second takes the id out of the list for good, so
  // a case that needs the row has to stand before it.
  struct Gone {
    const char* name;
    std::function<void()> away;
  } gone[] = {
      {"scrolled away", [&] { shown.table->verticalBar()->setValue(0); }},
      {"a new search without it",
       [&] {
         std::erase(fixture.order, id);
         shown.table->setInputs(fixture.inputs(texts));
       }},
  };
  for (const auto& c : gone) {
    SCOPED_TRACE(c.name);
    // Back on the row, in view.
    shown.table->verticalBar()->setValue(shown.table->verticalBar()->maximum());
    ASSERT_NE(shown.table->rowOf(id), nullptr);
    shown.table->rowOf(id)->setFocus(Qt::TabFocusReason);
    // Cleared after setFocus, so the log holds just what the row's going away causes.
    events.clear();
    c.away();
    testing::flushDeletes();
    EXPECT_EQ(shown.table->rowOf(id), nullptr);
    // The focus falls back to the table itself and not to a neighbouring row, so the next key
    // cannot act on another module.
    EXPECT_EQ(QApplication::focusWidget(), shown.table);
    // Either no focus event came at all or the last one names the table; both leave a screen
    // reader at the right object.
    EXPECT_TRUE(events.targetsOf(QAccessible::Focus).empty() ||
                events.targetsOf(QAccessible::Focus).back() == table);
    expectAgreement(fixture, *shown.table, columns);
    pressF2();
    // The one entry is from the key press before the loop: F2 on the table itself changes no
    // module.
    EXPECT_EQ(modified.size(), 1u);
  }
}

// A screen reader on a row hears what changes in it: the cell that reads
// anew, and the row's first cell, which has the focus and describes the row.
TEST(ModuleTable, ValueChangesOfTheFocusedRowAreAnnounced) {
  testing::FakeClock fakeClock;
  ModuleTableFixture fixture;
  for (int station = 1; station <= 4; ++station) fixture.add();
  Shown shown(fixture, fixture.inputs({TextColumn::address, TextColumn::product}, {PrimaryStatusBit::fireState}));
  QAccessibleTableInterface* cells = QAccessible::queryAccessibleInterface(shown.table)->tableInterface();
  cells->cellAt(2, 0)->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  // Started after the focus was set, so the events of that step are not in the log.
  testing::AccessibleEventLog events;

  fixture.rows.rows.at(fixture.order[2]).cells[TextColumn::product] = ZelkCommunicationError::silent;
  // The same change in a row without the focus. It must stay silent, which is why the lists below
  // hold cells of row 2 alone.
  fixture.rows.rows.at(fixture.order[1]).cells[TextColumn::product] = ZelkCommunicationError::silent;
  fixture.rows.notify();
  EXPECT_EQ(events.targetsOf(QAccessible::NameChanged), std::vector<QAccessibleInterface*>{cells->cellAt(2, 1)});
  // The changed cell gets a new name, while the row's first cell gets a new description, since it
  // describes the other columns.
  EXPECT_EQ(events.targetsOf(QAccessible::DescriptionChanged),
            std::vector<QAccessibleInterface*>{cells->cellAt(2, 0)});
  EXPECT_EQ(cells->cellAt(2, 0)->text(QAccessible::Description), "PRODUCT: Silent Error, Fire State: Not set");

  events.clear();
  fixture.rows.rows.at(fixture.order[2]).bits[PrimaryStatusBit::fireState] = std::optional<bool>(true);
  fixture.rows.notify();
  EXPECT_EQ(events.targetsOf(QAccessible::NameChanged), std::vector<QAccessibleInterface*>{cells->cellAt(2, 2)});
  EXPECT_EQ(cells->cellAt(2, 2)->text(QAccessible::Name), "Set");

  // A change time alone reads the same; a new build is told as a whole.
  events.clear();
  fixture.rows.rows.at(fixture.order[2]).changed[TextColumn::product] = fakeClock.now();
  fixture.rows.notify();
  shown.table->setInputs(fixture.inputs({TextColumn::address, TextColumn::product}, {PrimaryStatusBit::fireState}));
  // A new change time makes the cell flash but leaves its text alone, so there is nothing to read
  // out. The rebuild that follows is one event for the whole table.
  EXPECT_TRUE(events.targetsOf(QAccessible::NameChanged).empty());
  EXPECT_EQ(events.targetsOf(QAccessible::TableModelChanged).size(), 1u);
}

TEST(ModuleTable, EmptyTableShowsOnlyItsHeader) {
  ModuleTableFixture fixture;
  Shown shown(fixture, fixture.inputs());
  EXPECT_TRUE(shown.table->rowWidgets().empty());
  // The header stays usable without any rows, with the two columns of the fixture's default
  // inputs.
  EXPECT_EQ(shown.table->titleRow()->titleCells().size(), 2u);
}

TEST(ModuleTable, PlacesOfRows) {
  struct Case {
    int rows;
    // The place decides which ends of the bit bands are rounded. One row is both first and last
    // and has a value of its own for it; the rows inside share one value.
    std::vector<PositionInTable> places;
  } const cases[] = {
      {1, {PositionInTable::single}},
      {2, {PositionInTable::first, PositionInTable::last}},
      {4, {PositionInTable::first, PositionInTable::between, PositionInTable::between, PositionInTable::last}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    ModuleTableFixture fixture;
    for (int i = 0; i < c.rows; ++i) fixture.add();
    Shown shown(fixture, fixture.inputs());
    std::vector<PositionInTable> places;
    for (ModuleRow* row : shown.table->rowWidgets()) places.push_back(row->position());
    EXPECT_EQ(places, c.places);
  }
}

TEST(ModuleTable, MovedModuleLeavesAClosingGapAtItsOldPlace) {
  testing::FakeClock fakeClock;
  struct Case {
    const char* name;
    int from;
    int to;
    std::optional<int> placeholderAt;
  } const cases[] = {
      {"moved up: the old place moved down by one", 5, 2, 6},
      {"moved down", 2, 5, 2},
      {"same place: no gap", 3, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A driver of its own: Qt's animation timer jumps when one restarts.
    testing::TestAnimationDriver driver;
    ModuleTableFixture fixture;
    for (int i = 0; i < 8; ++i) fixture.add();
    Shown shown(fixture, fixture.inputs({TextColumn::address}, {PrimaryStatusBit::standBy}));
    // A copy, because the element itself is erased in the next step.
    const SearchResultId moved = fixture.order[c.from];
    fixture.order.erase(fixture.order.begin() + c.from);
    // The target index counts in the list without the moved row. From 5 to 2 gives 0 1 5 2 3 4 6
    // 7; the old place lies between 4 and 6, at entry 6. From 2 to 5 the rows before the old place
    // are unchanged, so the gap stays at 2.
    fixture.order.insert(fixture.order.begin() + c.to, moved);
    auto inputs = fixture.inputs({TextColumn::address}, {PrimaryStatusBit::standBy});
    // Tells the table which row moved and when; its former place has to come from the order the
    // table showed before.
    inputs.movedModule = MovedModule<SearchResultId>{moved, fakeClock.now()};
    shown.table->setInputs(inputs);
    // The moved row lights up, gap or not.
    ModuleRow* row = shown.table->rowOf(moved);
    ASSERT_NE(row, nullptr);
    EXPECT_LT(row->highlightValue(), 0.05);

    const auto& entries = shown.table->entries();
    // An entry built from nothing is the gap, as opposed to one that carries a row. It is searched
    // for by value, since the rows have widgets of their own.
    const auto placeholder = std::ranges::find(entries, TableEntry{});
    if (!c.placeholderAt) {
      EXPECT_EQ(placeholder, entries.end());
    } else {
      ASSERT_NE(placeholder, entries.end());
      EXPECT_EQ(placeholder - entries.begin(), *c.placeholderAt);
      DummyResultRow* gap = shown.table->dummyRow();
      EXPECT_EQ(gap->currentHeight(), rowHeight);
      EXPECT_TRUE(gap->drawsBars());
      driver.advanceBy(500);
      // The gap closes evenly over one second: half of the row height is left after 500 ms, and
      // nothing after 1020 ms.
      EXPECT_EQ(gap->currentHeight(), rowHeight / 2);
      driver.advanceBy(520);
      EXPECT_EQ(gap->currentHeight(), 0);
    }
    // In the case without a gap this is the sole advance, so it has to be longer than the
    // one-second highlight by itself.
    driver.advanceBy(1100);
    EXPECT_DOUBLE_EQ(row->highlightValue(), 1.0);
    EXPECT_EQ(row->backgroundColor(), row->baseColor());
  }
}

TEST(ModuleTable, RemovedModuleGapAndEdges) {
  testing::FakeClock fakeClock;
  struct Case {
    const char* name;
    int removed;
    bool placeholder;
    bool bars;
  } const cases[] = {
      {"in the middle", 2, true, true},
      {"at the top: no bars", 0, true, false},
      {"the last: its old index is not below the new count", 4, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleTableFixture fixture;
    for (int i = 0; i < 5; ++i) fixture.add();
    Shown shown(fixture, fixture.inputs({TextColumn::address}, {PrimaryStatusBit::standBy}));
    const SearchResultId removed = fixture.order[c.removed];
    fixture.order.erase(fixture.order.begin() + c.removed);
    auto inputs = fixture.inputs({TextColumn::address}, {PrimaryStatusBit::standBy});
    // The id is no longer in the order, which is how a removed module differs from a moved one.
    // There is no new row to light up, just the gap.
    inputs.movedModule = MovedModule<SearchResultId>{removed, fakeClock.now()};
    shown.table->setInputs(inputs);
    const auto& entries = shown.table->entries();
    const auto placeholder = std::ranges::find(entries, TableEntry{});
    // Five rows become four. The old index 2 is below 4 and leaves a gap; the old index 4 is not,
    // so the list just ends earlier.
    EXPECT_EQ(placeholder != entries.end(), c.placeholder);
    if (c.placeholder) {
      EXPECT_EQ(placeholder - entries.begin(), c.removed);
      EXPECT_EQ(shown.table->dummyRow()->drawsBars(), c.bars);
    }
    // The places skip the gap: the row after it is still counted right.
    const auto rows = shown.table->rowWidgets();
    EXPECT_EQ(rows.front()->position(), PositionInTable::first);
    EXPECT_EQ(rows.back()->position(), PositionInTable::last);
  }
}

TEST(ModuleTable, AppendedRowsKeepTheEndInViewOnlyWhenAtTheEnd) {
  for (const bool atEnd : {true, false}) {
    SCOPED_TRACE(atEnd ? "at the end" : "scrolled up");
    ModuleTableFixture fixture;
    for (int i = 0; i < 40; ++i) fixture.add();
    Shown shown(fixture, fixture.inputs());
    QScrollBar* bar = shown.table->verticalBar();
    // Scrolled up means 24 pixels from the top here, one row height, far from the end of the 40
    // rows.
    bar->setValue(atEnd ? bar->maximum() : 24);
    const int before = bar->value();
    for (int i = 0; i < 3; ++i) fixture.add();
    shown.table->setInputs(fixture.inputs());
    // Lets the pending layout finish, so the bar's new range is in place before it is read.
    QCoreApplication::processEvents();
    if (atEnd) {
      EXPECT_EQ(bar->value(), bar->maximum());
      EXPECT_NE(shown.table->rowOf(fixture.order.back()), nullptr);
    } else {
      EXPECT_EQ(bar->value(), before);
    }
  }
}

TEST(ModuleTable, LingeringBitColumnStaysForTheRestOfItsSecondAndIsNotCutOff) {
  testing::FakeClock fakeClock;
  ModuleTableFixture fixture;
  fixture.add();
  // The two changes are 400 and 100 ms old, so their columns have 600 and 900 ms left. The
  // different rests make the columns go one after the other.
  fixture.rows.bitChanges[PrimaryStatusBit::fireState] = fakeClock.now() - milliseconds{400};
  fixture.rows.bitChanges[PrimaryStatusBit::damper1Open] = fakeClock.now() - milliseconds{100};
  auto inputs = fixture.inputs({TextColumn::address, TextColumn::product}, {PrimaryStatusBit::standBy});
  inputs.keepChangedStatusBits = true;
  // Exactly as wide as the table would be without the lingering columns.
  const int without = 65 + 120 + 16 + 34 + 64 + 74;
  // The window is 373 pixels wide, which leaves no room for the two lingering columns. They must
  // make the table scroll and not be squeezed or cut.
  Shown shown(fixture, inputs, {without, 200});
  const auto& columns = shown.table->columns();
  EXPECT_EQ(columns.statusBitColumns, (std::vector{PrimaryStatusBit::standBy, PrimaryStatusBit::fireState,
                                                    PrimaryStatusBit::damper1Open}));
  EXPECT_EQ(columns.lingeringBits, (std::set{PrimaryStatusBit::fireState, PrimaryStatusBit::damper1Open}));
  ModuleRow* row = shown.table->rowWidgets().front();
  // Index 2 is the last of the three bit cells; it still has to end before the row's right-hand
  // margin.
  EXPECT_LE(row->statusBitCellRect(2).right(), row->width() - 1 - rowPrefixWidth);
  EXPECT_GT(shown.table->horizontalBar()->maximum(), 0);
  EXPECT_EQ(shown.table->horizontalBar()->height(), 12);
  EXPECT_TRUE(shown.table->horizontalBar()->isVisible());
  // The shown column stands in full; the lingering ones fade away.
  EXPECT_DOUBLE_EQ(row->bitBandOpacity(0), 1.0);
  // After 400 ms of its second the lingering band has 1 - 0.4 = 0.6 of its opacity left.
  EXPECT_NEAR(row->bitBandOpacity(1), 0.6, 0.01);

  // The first to expire goes first; the rebuild then waits for the other.
  fakeClock.advance(milliseconds{600});
  EXPECT_EQ(shown.table->columns().statusBitColumns,
            (std::vector{PrimaryStatusBit::standBy, PrimaryStatusBit::damper1Open}));
  // The damper column is now 100 + 600 + 300 = 1000 ms old, which ends its second. The table drops
  // it by itself, without a new setInputs.
  fakeClock.advance(milliseconds{300});
  EXPECT_EQ(shown.table->columns().statusBitColumns, (std::vector{PrimaryStatusBit::standBy}));
  EXPECT_EQ(shown.table->horizontalBar()->maximum(), 0);

  inputs.keepChangedStatusBits = false;
  fixture.rows.bitChanges[PrimaryStatusBit::fireState] = fakeClock.now();
  shown.table->setInputs(inputs);
  // A change at this very moment brings no column back once keepChangedStatusBits is off.
  EXPECT_EQ(shown.table->columns().statusBitColumns, (std::vector{PrimaryStatusBit::standBy}));
}

TEST(ModuleTable, StatusBitValuesReachTheirCells) {
  ModuleTableFixture fixture;
  fixture.add({.bits = {{PrimaryStatusBit::fireState, std::optional<bool>(true)},
                        {PrimaryStatusBit::sdSmokeDetected, std::optional<bool>{}},
                        {PrimaryStatusBit::damper1Error, ZelkCommunicationError::silent}}});
  const std::vector bits{PrimaryStatusBit::standBy, PrimaryStatusBit::fireState, PrimaryStatusBit::sdSmokeDetected,
                         PrimaryStatusBit::damper1Error};
  Shown shown(fixture, fixture.inputs({TextColumn::address}, bits));
  ModuleRow* row = shown.table->rowWidgets().front();
  // The index counts the bit columns alone. The stand-by bit is not in the row's data and shows as
  // false, while the unread bit at index 2 stays an empty optional.
  EXPECT_EQ(row->shownBitValue(0), StatusBitCellValue(std::optional<bool>(false)));
  EXPECT_EQ(row->shownBitValue(1), StatusBitCellValue(std::optional<bool>(true)));
  EXPECT_EQ(row->shownBitValue(2), StatusBitCellValue(std::optional<bool>{}));
  EXPECT_EQ(row->shownBitValue(3), StatusBitCellValue(ZelkCommunicationError::silent));
  // An error in a bit is enough to mark the row; its text cells are all in order.
  EXPECT_TRUE(row->hasErrors());
  // An error bit carries its explanation, not the open-settings hint.
  EXPECT_TRUE(row->statusBitZone(3)->tooltipKey().startsWith("error:"));
  EXPECT_EQ(row->indicatorZone()->width(), statusIndicatorWidth);
}

// --- rows

TEST(ModuleRow, BackgroundColours) {
  testing::FakeClock fakeClock;
  testing::TestAnimationDriver driver;
  const Theme& theme = appTheme();
  ModuleTableFixture fixture;
  fixture.offers.refreshData = true;
  fixture.add();
  fixture.add({.cells = {{TextColumn::product, ZelkCommunicationError::silent}}});
  Shown shown(fixture, fixture.inputs());
  ModuleRow* plain = shown.table->rowWidgets()[0];
  ModuleRow* failing = shown.table->rowWidgets()[1];
  const auto sample = [](ModuleRow* row) {
    const QImage image = testing::saveScreenshot(*row, "module_row");
    // The sample point is 80 pixels from the right edge at half height, in the free part of the
    // row beyond the two text columns.
    return image.pixelColor(row->width() - 80, rowHeight / 2);
  };
  EXPECT_TRUE(testing::isNear(sample(plain), theme.surfaceContainer, 3));
  EXPECT_TRUE(testing::isNear(sample(failing), QColor::fromRgba(0xFF81383B), 3));
  testing::enter(failing);
  // Hovering lays 10 percent white over the row's own base colour, so a failing row stays
  // recognisable as one.
  EXPECT_TRUE(testing::isNear(sample(failing), over(theme.errorContainer, Qt::white, 0.1), 3));
  EXPECT_TRUE(failing->menuButton()->isVisible());
  testing::saveScreenshot(shown.window, "module_rows_hovered_error");

  // A row built 0.3 s after its highlight time fades for the remaining 0.7 s.
  fixture.rows.rows.at(fixture.order[0]).highlight = fakeClock.now() - milliseconds{300};
  shown.table->setInputs(fixture.inputs());
  EXPECT_NEAR(plain->highlightValue(), 0.3, 0.02);
  driver.advanceBy(350);
  // The highlight runs on from its age: 0.3 + 0.35 = 0.65. The next 400 ms would make 1.05, and
  // the value stops at 1.
  EXPECT_NEAR(plain->highlightValue(), 0.65, 0.02);
  driver.advanceBy(400);
  EXPECT_DOUBLE_EQ(plain->highlightValue(), 1.0);
}

TEST(ModuleRow, MenuEntriesInOrderWithTheUnofferedDimmed) {
  ModuleTableFixture fixture;
  // The function test and the smoke detector reset are left out on purpose, to have unoffered
  // entries in the middle of the menu.
  fixture.offers = {.closeDff = true, .modifyAddress = true, .identify = true, .refreshData = true};
  fixture.add();
  Shown shown(fixture, fixture.inputs());
  ModuleRow* row = shown.table->rowWidgets().front();
  row->openContextMenu({40, 10});
  QWidget* menu = shownContextMenu(row);
  ASSERT_NE(menu, nullptr);
  std::vector<QString> labels;
  for (auto* entry : menu->findChildren<ContextMenuButton*>()) labels.push_back(entry->accessibleName());
  EXPECT_EQ(labels, (std::vector<QString>{"Close status / advanced settings", "Change address",
                                          "Identify (blink lights)", "Function test dampers", "Reset smoke detector",
                                          "Refresh data"}));
  EXPECT_TRUE(row->isMenuOpen());
  testing::saveScreenshot(shown.window, "module_row_menu");
  const auto entries = rowMenuEntries(row->capabilities());
  // In the order of the labels above. An unoffered entry keeps its place and has no action, so the
  // entries do not shift from row to row.
  const std::vector<bool> offered{true, true, true, false, false, true};
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].action.has_value(), offered[i]) << i;
  EXPECT_EQ(entries[1].shortcut, "F2");

  // Pressing an offered entry runs it and closes the menu.
  auto* close = menu->findChild<ContextMenuButton*>("contextMenuEntry_Close status / advanced settings");
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(*fixture.calls, std::vector<QString>{"closeDff"});
  // The menu goes by a deferred deletion, so it has to be flushed before the row can report that
  // it is closed.
  testing::flushDeletes();
  QCoreApplication::processEvents();
  EXPECT_EQ(shownContextMenu(row), nullptr);
  EXPECT_FALSE(row->isMenuOpen());
}

TEST(ModuleRow, TheHoverButtonOpensTheSameMenu) {
  ModuleTableFixture fixture;
  fixture.offers.refreshData = true;
  fixture.add();
  Shown shown(fixture, fixture.inputs());
  ModuleRow* row = shown.table->rowWidgets().front();
  EXPECT_FALSE(row->menuButton()->isVisible());
  testing::enter(row);
  ASSERT_TRUE(row->menuButton()->isVisible());
  // The pointer is now on the button and no longer on the bare row; the button must stay and take
  // the hover itself.
  testing::enter(row->menuButton());
  EXPECT_TRUE(row->menuButton()->isHovered());
  QTest::mouseClick(row->menuButton(), Qt::LeftButton);
  QWidget* menu = shownContextMenu(row);
  ASSERT_NE(menu, nullptr);
  // Six entries although just one is offered: the button leads to the same full list as the
  // context menu.
  EXPECT_EQ(menu->findChildren<ContextMenuButton*>().size(), 6u);
  testing::saveScreenshot(shown.window, "module_row_menu_button");
}

TEST(ModuleRow, OpenMenuKeepsItsActionsAfterTheRowIsGone) {
  ModuleTableFixture fixture;
  fixture.offers = {.openDff = true, .identify = true};
  for (int i = 0; i < 100; ++i) fixture.add();
  Shown shown(fixture, fixture.inputs());
  ModuleRow* row = shown.table->rowOf(fixture.order.front());
  row->openContextMenu({40, 10});
  QWidget* menu = shownContextMenu(row);
  // Both the offers and the row itself are taken away while the menu is open. The click below
  // still has to work, so the menu must hold the actions it had when it opened.
  fixture.capabilities.at(fixture.order.front())->setOffers({});
  shown.table->verticalBar()->setValue(shown.table->verticalBar()->maximum());
  testing::flushDeletes();
  ASSERT_EQ(shown.table->rowOf(fixture.order.front()), nullptr);
  // The capabilities went with their row, which rules out that the menu reaches its action through
  // them.
  ASSERT_EQ(fixture.capabilities.at(fixture.order.front()), nullptr);
  auto* identify = menu->findChild<ContextMenuButton*>("contextMenuEntry_Identify (blink lights)");
  ASSERT_NE(identify, nullptr);
  QTest::mouseClick(identify, Qt::LeftButton);
  EXPECT_EQ(*fixture.calls, std::vector<QString>{"identify"});
}

TEST(ModuleRow, ClickDoubleClickAndF2) {
  ModuleTableFixture fixture;
  fixture.offers = {.openDff = true, .modifyAddress = true};
  fixture.add();
  fixture.add();
  Shown shown(fixture, fixture.inputs());
  ModuleRow* row = shown.table->rowWidgets().front();
  const QPoint body(120, 12);
  QTest::mousePress(row, Qt::LeftButton, {}, body);
  QTest::mouseRelease(row, Qt::LeftButton, {}, body);
  EXPECT_TRUE(row->hasFocus());
  QTest::mousePress(row, Qt::LeftButton, {}, body);
  QTest::mouseRelease(row, Qt::LeftButton, {}, body);
  // A second click on a focused row takes the focus away again, so clicking works as a switch.
  EXPECT_FALSE(row->hasFocus());
  QTest::mouseDClick(row, Qt::LeftButton, {}, body);
  EXPECT_EQ(*fixture.calls, std::vector<QString>{"openDff"});

  row->setFocus();
  // The event is built and sent by hand so that its accepted flag can be read afterwards;
  // QTest::keyClick would not hand it back.
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QCoreApplication::sendEvent(row, &f2);
  EXPECT_TRUE(f2.isAccepted());
  EXPECT_EQ(fixture.calls->back(), "modifyAddress");
}

TEST(ModuleRow, F2IsConsumedAlsoWhenNotOfferedAndTablesWithoutCapabilitiesOfferNothing) {
  ModuleTableFixture fixture;
  // The rows get no capabilities at all here, which is different from capabilities that offer
  // nothing. Hover button, menu and F2 must cope with that.
  fixture.noCapabilities = true;
  fixture.add();
  Shown shown(fixture, fixture.inputs());
  ModuleRow* row = shown.table->rowWidgets().front();
  row->setFocus();
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QCoreApplication::sendEvent(row, &f2);
  EXPECT_TRUE(f2.isAccepted());
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QCoreApplication::sendEvent(row, &other);
  // Other keys stay unaccepted, so Qt passes them on to the parent widgets. F2 is taken even when
  // it has nothing to do.
  EXPECT_FALSE(other.isAccepted());
  testing::enter(row);
  EXPECT_FALSE(row->menuButton()->isVisible());
  row->openContextMenu({40, 10});
  EXPECT_EQ(shownContextMenu(row), nullptr);
  // A click still selects.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(120, 12));
  // The row already has the focus from setFocus above, so the first click takes it away and the
  // second gives it back.
  EXPECT_FALSE(row->hasFocus());
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(120, 12));
  EXPECT_TRUE(row->hasFocus());
}

TEST(ModuleRow, OpenSettingsHintAfterASecondWhileOffered) {
  testing::FakeClock fakeClock;
  ModuleTableFixture fixture;
  fixture.offers.openDff = true;
  const SearchResultId id = fixture.add();
  Shown shown(fixture, fixture.inputs());
  ModuleRow* row = shown.table->rowWidgets().front();
  CellZone* filler = row->fillerZone();
  ASSERT_NE(filler->tooltip(), nullptr);
  testing::hoverAt(filler, {10, 10}, QEvent::HoverEnter);
  fakeClock.advance(milliseconds{900});
  testing::hoverAt(filler, {10, 10});
  // At 900 ms the hint is still hidden; another 150 ms make 1050, past its delay of one second.
  // Each wait is followed by a hover event at the same place.
  EXPECT_FALSE(filler->tooltip()->isShown());
  fakeClock.advance(milliseconds{150});
  testing::hoverAt(filler, {10, 10});
  ASSERT_TRUE(filler->tooltip()->isShown());
  auto* text = filler->tooltip()->shownBox()->findChild<QLabel*>();
  EXPECT_EQ(text->text(), "Double click to open status / advanced settings");
  // Without openDff no hint.
  fixture.capabilities.at(id)->setOffers({});
  // Taking back the offer removes the tooltip at once, without a new setInputs.
  EXPECT_EQ(filler->tooltip(), nullptr);
}

TEST(ModuleRow, OneModalPerTableUnderItsRow) {
  ModuleTableFixture fixture;
  fixture.offers.modifyAddress = true;
  fixture.onModify = [](const SearchResultId& id, RowModalController<SearchResultId>& modals, auto) {
    auto* modal = new QWidget;
    modal->setObjectName("modal");
    modal->setFixedSize(200, 60);
    // The modal is created without a parent and handed over here; from then on the test does not
    // delete it.
    modals.openModal(modal, id);
  };
  fixture.add();
  fixture.add();
  Shown shown(fixture, fixture.inputs());
  const auto rows = shown.table->rowWidgets();
  (*rows[0]->capabilities().modifyAddress())();
  EXPECT_TRUE(rows[0]->isModalOpen());
  // A row with an open modal has the colour of a hovered row as its base, so it stands out while
  // the pointer is elsewhere.
  EXPECT_EQ(rows[0]->baseColor(), over(appTheme().surfaceContainer, Qt::white, 0.1));
  // QPointer turns null when the widget is deleted, which lets the test see that opening a second
  // modal destroys the first instead of hiding it.
  QPointer<QWidget> first = shown.table->modalController().modal();
  (*rows[1]->capabilities().modifyAddress())();
  testing::flushDeletes();
  EXPECT_FALSE(rows[0]->isModalOpen());
  EXPECT_TRUE(rows[1]->isModalOpen());
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(shown.table->modalController().id(), fixture.order[1]);
  // A press beside the modal closes it.
  QWidget* entry = rows[1]->modalEntry();
  // The point (5, 5) is in the entry around the 200 by 60 modal and must not lie on the modal
  // itself.
  QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(5, 5));
  testing::flushDeletes();
  EXPECT_FALSE(rows[1]->isModalOpen());
  EXPECT_EQ(shown.table->modalController().modal(), nullptr);
}

TEST(ModuleRow, ModalComesBackWithItsRow) {
  ModuleTableFixture fixture;
  fixture.offers.modifyAddress = true;
  fixture.onModify = [](const SearchResultId& id, RowModalController<SearchResultId>& modals, auto) {
    modals.openModal(new QWidget, id);
  };
  for (int i = 0; i < 100; ++i) fixture.add();
  Shown shown(fixture, fixture.inputs());
  (*shown.table->rowOf(fixture.order.front())->capabilities().modifyAddress())();
  QPointer<QWidget> modal = shown.table->modalController().modal();
  shown.table->verticalBar()->setValue(shown.table->verticalBar()->maximum());
  testing::flushDeletes();
  // The modal must not belong to the row widget, or it would be deleted with it. It is hidden
  // while its row is out of view, which keeps anything typed into it.
  EXPECT_FALSE(modal.isNull());
  EXPECT_FALSE(modal->isVisible());
  shown.table->verticalBar()->setValue(0);
  ModuleRow* back = shown.table->rowOf(fixture.order.front());
  ASSERT_NE(back, nullptr);
  // This is a new widget for the same id; the open modal is found again by that id.
  EXPECT_TRUE(back->isModalOpen());
  EXPECT_TRUE(modal->isVisible());
}

TEST(ModuleRow, FocusNextGoesForwardButBackFromTheLast) {
  ModuleTableFixture fixture;
  std::function<void()> focus_next_of_last;
  std::function<void()> focus_next_of_first;
  fixture.offers.modifyAddress = true;
  fixture.onModify = [&](const SearchResultId& id, RowModalController<SearchResultId>&, std::function<void()> next) {
    // Each row passes its own function for moving on, so the one of the first and the one of the
    // last row are kept apart. The middle row's is not needed.
    if (id == fixture.order.front()) focus_next_of_first = next;
    if (id == fixture.order.back()) focus_next_of_last = next;
  };
  for (int i = 0; i < 3; ++i) fixture.add();
  Shown shown(fixture, fixture.inputs());
  // Runs the action of all three rows; this does not open a modal here but fills the two functions
  // above.
  for (ModuleRow* row : shown.table->rowWidgets()) (*row->capabilities().modifyAddress())();
  focus_next_of_first();
  EXPECT_TRUE(shown.table->rowOf(fixture.order[1])->hasFocus());
  focus_next_of_last();
  // Both ends lead to the middle row: the first goes forward from 0 to 1, and the last has no next
  // row and goes back from 2 to 1.
  EXPECT_TRUE(shown.table->rowOf(fixture.order[1])->hasFocus());
}

TEST(ModuleTableGallery, EveryCellStateOnOnePage) {
  testing::FakeClock fakeClock;
  ModuleTableFixture fixture;
  fixture.offers = {.openDff = true, .modifyAddress = true, .identify = true, .refreshData = true};
  const std::vector bits{PrimaryStatusBit::standBy, PrimaryStatusBit::fireState, PrimaryStatusBit::sdServiceRequest};
  // The three rows share out the states for one picture: a set bit with a running update, an
  // unread product and an unread bit, and a service request in a row marked with dffOpen.
  fixture.add({.bits = {{PrimaryStatusBit::standBy, std::optional<bool>(true)}}, .updating = true,
               .statusReadAt = fakeClock.now()});
  fixture.add({.cells = {{TextColumn::product, ValidCellContent{}}}, .bits = {{PrimaryStatusBit::fireState,
                                                                              std::optional<bool>{}}}});
  fixture.add({.bits = {{PrimaryStatusBit::sdServiceRequest, std::optional<bool>(true)}}, .dffOpen = true});
  Shown shown(fixture, fixture.inputs({TextColumn::address, TextColumn::product}, bits), {700, 160});
  // Focused so that the saved picture shows the focus mark as well.
  shown.table->rowWidgets().front()->setFocus();
  QCoreApplication::processEvents();
  const QImage image = testing::saveScreenshot(shown.window, "module_table");
  EXPECT_EQ(shown.table->titleRow()->bitCells().size(), 3u);
  EXPECT_TRUE(image.width() > 0);
}

}  // namespace
}  // namespace smoke_manager
