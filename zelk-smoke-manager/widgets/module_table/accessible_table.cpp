/*
 * Builds the cells that assistive technology reads from the module table and keeps them matched to
 * rows that come, go and scroll. A cell is named by row key and column id; its index, text and
 * state are worked out from the table view at the moment of asking. Requests by position pass
 * through child and cellAt to cellFor, which hands out either the row widget's own interface or a
 * registered cell recorded in cells_. Which of the two stands for a row's first column depends on
 * whether the row has a widget just then, and isValid and cellFor must agree on that. Selection is
 * not stored: the row holding the keyboard focus counts as the selected one.
 */
#include "widgets/module_table/accessible_table.hpp"

#include <QStringList>

#include <algorithm>

#include "widgets/accessibility.hpp"
#include "zelk/error_texts.hpp"
#include "widgets/module_table/module_row.hpp"
#include "widgets/module_table/module_table_view.hpp"
#include "widgets/module_table/table_cells.hpp"
#include "widgets/module_table/title_row.hpp"

namespace smoke_manager {

namespace {

// Reserved for the header: a cell made for a module with this key would be taken for a column
// header.
constexpr RowKey header_key = 0;
// Status-bit columns after the text columns in the cache's column numbers.
constexpr int bit_column_base = 100;
// Cells kept beyond twice the present ones before the gone ones are dropped.
constexpr std::size_t forget_threshold = 256;

// Gives a column its number in the cells_ key. The number comes from the enumerator, not from the
// present position, so a cell keeps its place when columns are reordered. A text column with value
// 3 stays 3 and a status bit with value 3 becomes 103; text enumerators must stay below 100, or
// two columns would share one cell.
int columnNumber(const TableColumnId& column) {
  if (const auto* text = std::get_if<TextColumn>(&column)) return static_cast<int>(*text);
  return bit_column_base + static_cast<int>(std::get<PrimaryStatusBit>(column));
}

// One cell of the table, either made by cellFor for a key and column or made for a row widget. It
// stores no index, because sorting or searching moves rows while a screen reader may still hold
// the cell.
class AccessibleModuleCell final : public QAccessibleInterface,
                                   public QAccessibleTableCellInterface,
                                   public QAccessibleActionInterface {
 public:
  AccessibleModuleCell(ModuleTableView* table, RowKey key, TableColumnId column)
      : table_(table), key_(key), column_(column) {}
  // The row widget's own interface: the first cell of its row, whichever
  // column comes first.
  explicit AccessibleModuleCell(ModuleRow* row) : table_(row->table()), key_(row->key()), widget_(row) {}

  bool isHeader() const { return key_ == header_key && !standsForWidget(); }
  bool standsForWidget() const { return !column_.has_value(); }

  // Null once the table view is gone, or when the view is registered with another kind of
  // interface; callers have to check it.
  AccessibleModuleTable* tableInterface() const {
    if (!table_) return nullptr;
    return dynamic_cast<AccessibleModuleTable*>(QAccessible::queryAccessibleInterface(table_.data()));
  }
  // A row widget's interface has no column of its own and takes the one that is first now, so it
  // follows a change of the column order.
  std::optional<TableColumnId> columnId() const {
    if (column_) return column_;
    AccessibleModuleTable* table = tableInterface();
    if (table == nullptr) return std::nullopt;
    const auto ids = table->columnIds();
    if (ids.empty()) return std::nullopt;
    return ids.front();
  }
  // A header cell has no row, so an empty result alone does not mean that the cell has gone.
  std::optional<int> row() const {
    if (isHeader() || !table_) return std::nullopt;
    AccessibleModuleTable* table = tableInterface();
    return table ? table->rowIndexOf(key_) : std::nullopt;
  }
  std::optional<int> column() const {
    AccessibleModuleTable* table = tableInterface();
    const auto id = columnId();
    return table && id ? table->columnIndexOf(*id) : std::nullopt;
  }
  ModuleRow* rowWidget() const {
    if (standsForWidget()) return widget_;
    return table_ && !isHeader() ? table_->rowWidget(key_) : nullptr;
  }

  // Decides whether the cell still has a place in the table. At most one interface is valid for a
  // row's first column: while the row has a widget it is the widget's, otherwise the one from
  // cellFor. So a first-column cell turns invalid when its row scrolls into view and may become
  // valid again when the widget goes.
  bool isValid() const override {
    if (!table_ || !column() || (!isHeader() && !row())) return false;
    // A row widget that scrolled away goes later than its place.
    if (standsForWidget()) return widget_ && table_->rowWidget(key_) == widget_;
    // While the row has a widget, its first cell is that widget's.
    return isHeader() || column() != 0 || table_->rowWidget(key_) == nullptr;
  }
  // Null for cells made by cellFor. Qt therefore cannot tie their life to a widget, and
  // AccessibleModuleTable has to delete them.
  QObject* object() const override { return widget_; }
  QWindow* window() const override { return table_ ? table_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return tableInterface(); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return isHeader() ? QAccessible::ColumnHeader : QAccessible::Cell; }

  // A cell that has gone answers nothing.
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    // The column is present here, since isValid has just found its index.
    const auto id = columnId();
    if (isHeader()) return t == QAccessible::Name ? accessibleColumnTitle(*id) : QString();
    const std::shared_ptr<RowSource> source = table_->sourceFor(key_);
    if (!source) return {};
    if (t == QAccessible::Name) return accessibleCellText(*source, *id);
    if (t == QAccessible::Description && column() == 0) {
      // The first column's text is already the cell's name, so it is left out of the description.
      auto ids = tableInterface()->columnIds();
      ids.erase(ids.begin());
      return accessibleRowDescription(*source, ids);
    }
    return {};
  }

  QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    // A header cell cannot be focused or selected, so it carries none of the flags below.
    if (isHeader()) return state;
    state.selectable = true;
    state.focusable = true;
    ModuleRow* widget = rowWidget();
    if (widget == nullptr || !widget->isVisible()) state.offscreen = true;
    // Every cell of the focused row counts as selected, but only the first one as focused, in line
    // with focusChild.
    if (widget != nullptr && widget->hasFocus()) {
      state.selected = true;
      state.focused = column() == 0;
    }
    return state;
  }

  // The cell's place on the screen; empty for header cells and for rows without a widget, as
  // nothing is painted for them to measure.
  QRect rect() const override {
    ModuleRow* widget = rowWidget();
    const std::optional<int> index = column();
    if (widget == nullptr || !index || !table_ || !isValid()) return {};
    const int texts = static_cast<int>(table_->columns().textColumns.size());
    // Text columns come first in columnIds, so the rest are counted from their end: with 5 text
    // columns, column 6 is status-bit cell 1.
    const QRect cell = *index < texts ? widget->textCellRect(*index) : widget->statusBitCellRect(*index - texts);
    return QRect(widget->mapToGlobal(cell.topLeft()), cell.size());
  }

  // Header cells offer no actions, so callers get null for their action interface.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
    if (t == QAccessible::ActionInterface && !isHeader()) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  // QAccessibleTableCellInterface
  bool isSelected() const override { return state().selected; }
  QList<QAccessibleInterface*> columnHeaderCells() const override {
    AccessibleModuleTable* table = tableInterface();
    const auto id = columnId();
    if (isHeader() || table == nullptr || !id || !isValid()) return {};
    return {table->cellFor(header_key, *id)};
  }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  // Minus one marks a cell that has gone; indexOfChild relies on this. For rowIndex it is also the
  // answer of a header cell.
  int columnIndex() const override { return isValid() ? column().value_or(-1) : -1; }
  int rowIndex() const override { return isValid() ? row().value_or(-1) : -1; }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return tableInterface(); }

  // QAccessibleActionInterface: take the row into view and focus it, or
  // open its context menu, as the keyboard and the mouse do.
  QStringList actionNames() const override {
    if (!isValid()) return {};
    return {setFocusAction(), showMenuAction()};
  }
  void doAction(const QString& name) override {
    if (!isValid()) return;
    // Revealing gives the row a widget, which can make this very cell invalid if it stands for the
    // first column. From here on only the widget is used, and isValid is not asked again.
    ModuleRow* widget = reveal();
    if (widget == nullptr) return;
    if (name == setFocusAction()) {
      widget->setFocus(Qt::OtherFocusReason);
    } else if (name == showMenuAction()) {
      widget->setFocus(Qt::OtherFocusReason);
      // An accessibility action brings no pointer position, so the menu opens at the middle of the
      // row's body.
      widget->openContextMenu(widget->bodyRect().center());
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Finds the row among the table's entries and has the table bring it into view. The index passed
  // on is a place in entries(), whereas row() gives a place in rowKeys(); the two must not be
  // exchanged. Null for a header or a key no longer listed.
  ModuleRow* reveal() const {
    if (!table_ || isHeader()) return nullptr;
    const auto& entries = table_->entries();
    const auto at = std::ranges::find(entries, TableEntry{key_});
    if (at == entries.end()) return nullptr;
    return table_->revealRow(static_cast<int>(at - entries.begin()));
  }

  // Clears itself when the view is destroyed, since a cell can outlive it in the hands of a
  // client.
  QPointer<ModuleTableView> table_;
  RowKey key_;
  // None for the row widget's interface: the first column.
  std::optional<TableColumnId> column_;
  // Set only for a row widget's interface, and cleared when that widget is destroyed.
  QPointer<ModuleRow> widget_;
};

}  // namespace

// The error has to be ruled out first, because std::get throws when the variant holds the other
// alternative. An empty optional is a bit not read yet, which is kept apart from one that is not
// set.
QString statusBitCellText(const StatusBitCellValue& value) {
  if (const auto* error = std::get_if<ZelkCommunicationError>(&value)) return communicationErrorShortText(*error);
  const auto& flag = std::get<std::optional<bool>>(value);
  if (!flag) return QString::fromLatin1(notReadYetText);
  return *flag ? QStringLiteral("Set") : QStringLiteral("Not set");
}

QString accessibleCellText(const RowSource& source, const TableColumnId& column) {
  if (const auto* text = std::get_if<TextColumn>(&column)) return textCellLook(source.cellValue(*text)).text;
  return statusBitCellText(source.statusBitValue(std::get<PrimaryStatusBit>(column)));
}

QString accessibleColumnTitle(const TableColumnId& column) {
  if (const auto* text = std::get_if<TextColumn>(&column)) return columnTitle(*text);
  return statusBitTitle(std::get<PrimaryStatusBit>(column));
}

// Columns titled A and B that read 1 and 2 give "A: 1, B: 2"; no columns give an empty string.
QString accessibleRowDescription(const RowSource& source, const std::vector<TableColumnId>& columns) {
  QStringList parts;
  for (const TableColumnId& column : columns) {
    parts << accessibleColumnTitle(column) + QStringLiteral(": ") + accessibleCellText(source, column);
  }
  return parts.join(QStringLiteral(", "));
}

// Unlike cellFor, this does not record the interface in cells_, so forgetGoneCells and the table's
// destructor leave it alone.
QAccessibleInterface* makeRowWidgetInterface(ModuleRow* row) { return new AccessibleModuleCell(row); }

// Sends a name change for the cell, then a description change for the row's first cell. If the
// changed column is the first one, both events go to the same interface. Nothing is looked up or
// made when no one wants the events, and a key the table does not list sends none.
void notifyAccessibleCellChanged(ModuleTableView* table, RowKey key, const TableColumnId& column) {
  if (!accessibleEventsWanted() || table == nullptr) return;
  auto* interface = dynamic_cast<AccessibleModuleTable*>(QAccessible::queryAccessibleInterface(table));
  if (interface == nullptr) return;
  const std::optional<int> row = interface->rowIndexOf(key);
  if (!row) return;
  QAccessibleInterface* cell = interface->cellFor(key, column);
  QAccessibleEvent changed(cell, QAccessible::NameChanged);
  sendAccessibleEvent(changed);
  // The focus stays on the row's first cell, which reads out its row.
  QAccessibleInterface* first = interface->cellAt(*row, 0);
  if (first == nullptr) return;
  QAccessibleEvent described(first, QAccessible::DescriptionChanged);
  sendAccessibleEvent(described);
}

AccessibleModuleTable::AccessibleModuleTable(ModuleTableView* table) : QAccessibleWidget(table, QAccessible::Table) {}

// These cells belong to no QObject, so destroying the table widget would not remove them from Qt's
// cache.
AccessibleModuleTable::~AccessibleModuleTable() {
  for (const auto& [cell, id] : cells_) QAccessible::deleteAccessibleInterface(id);
}

// The cast holds because the constructor accepts nothing but a ModuleTableView.
ModuleTableView* AccessibleModuleTable::table() const { return static_cast<ModuleTableView*>(widget()); }

// Fixes the column order for the whole interface: text columns, then status bits. The rect method
// of the cells counts on it. The list is built anew on each call, so a change of columns shows at
// once.
std::vector<TableColumnId> AccessibleModuleTable::columnIds() const {
  std::vector<TableColumnId> ids;
  const TableColumns& columns = table()->columns();
  for (const TextColumn column : columns.textColumns) ids.emplace_back(column);
  for (const PrimaryStatusBit bit : columns.statusBitColumns) ids.emplace_back(bit);
  return ids;
}

std::optional<int> AccessibleModuleTable::rowIndexOf(RowKey key) const {
  const auto& keys = table()->rowKeys();
  const auto at = std::ranges::find(keys, key);
  if (at == keys.end()) return std::nullopt;
  return static_cast<int>(at - keys.begin());
}

std::optional<int> AccessibleModuleTable::columnIndexOf(const TableColumnId& column) const {
  const auto ids = columnIds();
  const auto at = std::ranges::find(ids, column);
  if (at == ids.end()) return std::nullopt;
  return static_cast<int>(at - ids.begin());
}

// Deletes recorded cells that are no longer valid, including first-column cells whose row now has
// a widget. The map entry goes together with the interface, because Qt may give a freed id to
// another interface.
void AccessibleModuleTable::forgetGoneCells() const {
  for (auto at = cells_.begin(); at != cells_.end();) {
    QAccessibleInterface* cell = QAccessible::accessibleInterface(at->second);
    if (cell != nullptr && cell->isValid()) {
      ++at;
      continue;
    }
    if (cell != nullptr) QAccessible::deleteAccessibleInterface(at->second);
    at = cells_.erase(at);
  }
}

// Returns the interface for a place and makes it if needed. Gone cells are swept only when many
// have gathered: 200 rows and 10 columns make 2010 children, so the limit is 2 * 2010 + 256 =
// 4276. A sweep leaves at most the 2010 present cells, so the next one is far off and most calls
// skip that cost.
QAccessibleInterface* AccessibleModuleTable::cellFor(RowKey key, const TableColumnId& column) const {
  // Must come before the lookup: a cell recorded while the row had no widget may still be in
  // cells_, but it is invalid now. The header is excluded, as it has no row widget.
  if (key != header_key && columnIndexOf(column) == 0) {
    if (ModuleRow* widget = table()->rowWidget(key)) return QAccessible::queryAccessibleInterface(widget);
  }
  // Rows and columns come and go with every search; their cells go with them.
  if (cells_.size() > 2 * static_cast<std::size_t>(childCount()) + forget_threshold) forgetGoneCells();
  const std::pair<RowKey, int> place{key, columnNumber(column)};
  // A recorded id whose interface has been deleted elsewhere falls through and is replaced below.
  if (const auto found = cells_.find(place); found != cells_.end()) {
    if (QAccessibleInterface* cell = QAccessible::accessibleInterface(found->second)) return cell;
  }
  auto* cell = new AccessibleModuleCell(table(), key, column);
  // Registering hands the cell to Qt's cache, which keeps it until its id is deleted; the id is
  // stored for that purpose.
  cells_[place] = QAccessible::registerAccessibleInterface(cell);
  return cell;
}

QString AccessibleModuleTable::text(QAccessible::Text t) const {
  if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return QStringLiteral("Modules");
  return QAccessibleWidget::text(t);
}

int AccessibleModuleTable::columnCount() const { return static_cast<int>(columnIds().size()); }

int AccessibleModuleTable::rowCount() const { return static_cast<int>(table()->rowKeys().size()); }

// Rows count from the first module, without the header; a position outside the table gives null.
QAccessibleInterface* AccessibleModuleTable::cellAt(int row, int column) const {
  const auto ids = columnIds();
  const auto& keys = table()->rowKeys();
  if (row < 0 || column < 0 || row >= static_cast<int>(keys.size()) || column >= static_cast<int>(ids.size())) {
    return nullptr;
  }
  return cellFor(keys[row], ids[column]);
}

// The header counts as one more row: 10 columns and 3 modules make 40 children.
int AccessibleModuleTable::childCount() const { return columnCount() * (rowCount() + 1); }

// Children run row by row with the header first. With 10 columns, index 3 is the header of column
// 3, and index 23 is row 23 / 10 - 1 = 1, column 3. indexOfChild must stay the exact reverse.
QAccessibleInterface* AccessibleModuleTable::child(int index) const {
  const int columns = columnCount();
  if (index < 0 || columns == 0 || index >= childCount()) return nullptr;
  if (index < columns) return cellFor(header_key, columnIds()[index]);
  return cellAt(index / columns - 1, index % columns);
}

// Reverses child: with 10 columns, row 1 and column 3 give (1 + 1) * 10 + 3 = 23. Cells that have
// gone and children of another parent give -1.
int AccessibleModuleTable::indexOfChild(const QAccessibleInterface* child) const {
  const auto* cell = child ? const_cast<QAccessibleInterface*>(child)->tableCellInterface() : nullptr;
  if (cell == nullptr || child->parent() != this) return -1;
  const int column = cell->columnIndex();
  if (column < 0) return -1;
  // Headers are settled before the row is read, since their rowIndex is -1 and would look like a
  // cell that has gone.
  if (child->role() == QAccessible::ColumnHeader) return column;
  const int row = cell->rowIndex();
  return row < 0 ? -1 : (row + 1) * columnCount() + column;
}

// Only a row with a widget can hold the focus, so rows scrolled out of view are passed over. The
// selection methods below all rest on this result.
std::optional<int> AccessibleModuleTable::focusedRow() const {
  const auto& keys = table()->rowKeys();
  for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
    if (ModuleRow* row = table()->rowWidget(keys[i]); row != nullptr && row->hasFocus()) return i;
  }
  return std::nullopt;
}

QAccessibleInterface* AccessibleModuleTable::focusChild() const {
  const std::optional<int> row = focusedRow();
  return row ? cellAt(*row, 0) : nullptr;
}

// Searches the row widgets for a point in screen coordinates. Header cells have an empty rect and
// are not found here.
QAccessibleInterface* AccessibleModuleTable::childAt(int x, int y) const {
  const QPoint point(x, y);
  const auto& keys = table()->rowKeys();
  for (int row = 0; row < static_cast<int>(keys.size()); ++row) {
    ModuleRow* widget = table()->rowWidget(keys[row]);
    if (widget == nullptr || !widget->isVisible()) continue;
    if (!QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()).contains(point)) continue;
    for (int column = 0; column < columnCount(); ++column) {
      QAccessibleInterface* cell = cellAt(row, column);
      if (cell != nullptr && cell->rect().contains(point)) return cell;
    }
    // The point lies in the row but between or beside its cells, so the row's first cell answers
    // for it.
    return cellAt(row, 0);
  }
  return nullptr;
}

void* AccessibleModuleTable::interface_cast(QAccessible::InterfaceType t) {
  if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
  return QAccessibleWidget::interface_cast(t);
}

QString AccessibleModuleTable::columnDescription(int column) const {
  const auto ids = columnIds();
  return column >= 0 && column < static_cast<int>(ids.size()) ? accessibleColumnTitle(ids[column]) : QString();
}

// A row is described by the name of its first cell, the same text that cell gives as its own.
QString AccessibleModuleTable::rowDescription(int row) const {
  QAccessibleInterface* cell = cellAt(row, 0);
  return cell ? cell->text(QAccessible::Name) : QString();
}

int AccessibleModuleTable::selectedCellCount() const { return focusedRow() ? columnCount() : 0; }

QList<QAccessibleInterface*> AccessibleModuleTable::selectedCells() const {
  QList<QAccessibleInterface*> cells;
  if (const std::optional<int> row = focusedRow()) {
    for (int column = 0; column < columnCount(); ++column) cells << cellAt(*row, column);
  }
  return cells;
}

int AccessibleModuleTable::selectedRowCount() const { return focusedRow() ? 1 : 0; }

QList<int> AccessibleModuleTable::selectedRows() const {
  if (const std::optional<int> row = focusedRow()) return {*row};
  return {};
}

// With no focused row the optional is empty and compares unequal to any number, so the answer is
// false.
bool AccessibleModuleTable::isRowSelected(int row) const { return focusedRow() == row; }

// Selecting means moving the focus, which also takes the selection from the row that had it. True
// says that the row exists and the action was requested, not that the focus arrived.
bool AccessibleModuleTable::selectRow(int row) {
  QAccessibleInterface* cell = cellAt(row, 0);
  if (cell == nullptr) return false;
  cell->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  return true;
}

}  // namespace smoke_manager
