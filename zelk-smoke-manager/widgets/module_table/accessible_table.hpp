// The module table as assistive technology reads it: a table whose rows are
// the table's modules (every one, also those scrolled out of view, which
// have no row widget) and whose cells give the texts the rows show, under
// one header cell per column. The rows are painted, so the cells are
// interfaces of their own, made when first asked for; the first cell of a
// row that has a widget is that widget's own interface, so that the focus,
// which lands on the row widget, names a cell the table lists.
#pragma once

#include <QAccessibleWidget>
#include <QPointer>

#include <map>
#include <optional>
#include <variant>

#include "widgets/module_table/cell_content.hpp"
#include "widgets/module_table/row_source.hpp"

namespace smoke_manager {

class ModuleRow;
class ModuleTableView;

// A column of the table: a text column or a status-bit column.
using TableColumnId = std::variant<TextColumn, PrimaryStatusBit>;

// The text a screen reader gives a status-bit cell.
QString statusBitCellText(const StatusBitCellValue& value);
// What a cell of the table reads: the texts of the text cells as drawn,
// the status bits in words.
QString accessibleCellText(const RowSource& source, const TableColumnId& column);
QString accessibleColumnTitle(const TableColumnId& column);
// What a row's first cell tells besides its own text: the other cells of
// the row, each after its column title.
QString accessibleRowDescription(const RowSource& source, const std::vector<TableColumnId>& columns);

// The interface of a row widget: the first cell of its row.
QAccessibleInterface* makeRowWidgetInterface(ModuleRow* row);
// Tells assistive technology that a cell of the row of `key` reads anew, and
// that the row's first cell, which describes the row, does too.
void notifyAccessibleCellChanged(ModuleTableView* table, RowKey key, const TableColumnId& column);

class AccessibleModuleTable final : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit AccessibleModuleTable(ModuleTableView* table);
  ~AccessibleModuleTable() override;

  ModuleTableView* table() const;
  std::vector<TableColumnId> columnIds() const;
  std::optional<int> rowIndexOf(RowKey key) const;
  std::optional<int> columnIndexOf(const TableColumnId& column) const;
  // The cell of a row key (0: the header) and a column, made once.
  QAccessibleInterface* cellFor(RowKey key, const TableColumnId& column) const;

  QAccessible::Role role() const override { return QAccessible::Table; }
  QString text(QAccessible::Text t) const override;
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* focusChild() const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  void* interface_cast(QAccessible::InterfaceType t) override;

  // QAccessibleTableInterface
  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override;
  int columnCount() const override;
  int rowCount() const override;
  QString columnDescription(int column) const override;
  QString rowDescription(int row) const override;
  int selectedCellCount() const override;
  QList<QAccessibleInterface*> selectedCells() const override;
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override;
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override;
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int row) const override;
  bool selectRow(int row) override;
  bool selectColumn(int) override { return false; }
  bool unselectRow(int) override { return false; }
  bool unselectColumn(int) override { return false; }
  void modelChange(QAccessibleTableModelChangeEvent*) override {}

 private:
  std::optional<int> focusedRow() const;
  void forgetGoneCells() const;

  // (row key, column) → registered cell; row key 0 names the header.
  mutable std::map<std::pair<RowKey, int>, QAccessible::Id> cells_;
};

}  // namespace smoke_manager
