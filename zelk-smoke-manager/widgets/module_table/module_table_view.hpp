// The module table without its id type: header row and rows in one sideways
// scrolled area, rows made only for the visible range, the placeholder row
// that closes the gap of a moved module, and the status-bit columns that
// linger for a second. ModuleTable<Id, State> (module_table.hpp) is the
// typed front that screens use.
#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "widgets/module_table/row_source.hpp"

class QScrollArea;
class QScrollBar;

namespace smoke_manager {

class ClockTimer;
class ColumnWidthState;
class DummyResultRow;
class ModuleRow;
class ModuleTableView;
class TitleRow;

inline constexpr int rowHeight = 24;
inline constexpr int textColumnGap = 16;
inline constexpr int statusBitCellWidth = 34;
inline constexpr int statusIndicatorWidth = 64;
inline constexpr int rowPrefixWidth = 28;
// The background's inner space and border on both sides, the indicator
// column and the trailing blank.
inline constexpr int rowFrameWidth = 16 + 2 + 2 * rowPrefixWidth;
inline constexpr int scrollBarThickness = 12;
inline constexpr auto lingeringBitTime = std::chrono::seconds{1};

// One entry of the shown list: a row, or the placeholder at a moved
// module's old place.
struct TableEntry {
  std::optional<RowKey> row;  // none: the placeholder
  friend bool operator==(const TableEntry&, const TableEntry&) = default;
};

// The rows under the header, scrolled vertically; only rows in or near the
// view exist.
class RowsViewport final : public QAbstractScrollArea {
 public:
  explicit RowsViewport(ModuleTableView* table);

 protected:
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  ModuleTableView* table_;
};

class ModuleTableView : public QWidget {
  Q_OBJECT

 public:
  // One build of the table, with ids named by row keys.
  struct Build {
    std::vector<RowKey> rows;
    std::vector<PrimaryStatusBit> shownStatusBits;
    std::vector<TextColumn> textColumns;
    bool keepChangedStatusBits = false;
    std::function<std::optional<TimePoint>(PrimaryStatusBit)> bitChangeTime;
    std::optional<MovedRow> movedModule;
  };

  ModuleTableView(ObservableState* state, ColumnWidthState* widths, QWidget* parent = nullptr);
  ~ModuleTableView() override;

  ObservableState* state() const { return state_; }
  ColumnWidthState* columnWidths() const { return widths_; }
  const TableColumns& columns() const { return columns_; }
  const std::vector<RowKey>& rowKeys() const { return build_.rows; }
  const std::vector<TableEntry>& entries() const { return entries_; }
  std::optional<int> dummyIndex() const { return dummy_index_; }
  const std::optional<MovedRow>& movedModule() const { return moved_; }
  // What every row is wide: the widest content or the available width.
  int rowWidth() const;
  PositionInTable positionOf(int entryIndex) const;

  // The rows that exist now, in list order.
  std::vector<ModuleRow*> rowWidgets() const;
  ModuleRow* rowWidget(RowKey key) const;
  // The row that has the keyboard focus, if any.
  ModuleRow* focusedRow() const;
  DummyResultRow* dummyRow() const { return dummy_row_; }
  TitleRow* titleRow() const { return title_row_; }
  QScrollBar* horizontalBar() const;
  QScrollBar* verticalBar() const;
  RowModalControllerBase* existingModalController() const { return modal_controller_; }

  // Moves the focus from `row` to the next row, or to the one before when
  // it is the last.
  void focusNeighbour(ModuleRow* row);
  // Makes the entry's row exist and lie in view.
  ModuleRow* revealRow(int entryIndex);

  // Called by the rows.
  std::shared_ptr<RowSource> sourceFor(RowKey key) { return makeRowSource(key); }
  RowModalControllerBase& rowModalController() { return modalControllerBase(); }

 signals:
  // The moved module changed (rows observe it for their highlight).
  void movedModuleChanged();
  // After every build of the table.
  void rebuilt();

 protected:
  void setBuild(Build build);
  virtual std::shared_ptr<RowSource> makeRowSource(RowKey key) = 0;
  virtual RowModalControllerBase& modalControllerBase() = 0;
  void attachModalController(RowModalControllerBase* controller) { modal_controller_ = controller; }
  // Removes every row now; the typed front calls it before its reading
  // functions go.
  void destroyRows();

  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class RowsViewport;

  void buildProviders();
  void buildEntries();
  void layoutContent();
  void layoutRows();
  int entryTop(int index) const;
  int entryHeight(int index) const;
  int contentHeight() const;
  int availableWidth() const;

  ObservableState* state_;
  ColumnWidthState* widths_;
  Build build_;
  TableColumns columns_;
  std::vector<TableEntry> entries_;
  std::optional<MovedRow> moved_;
  std::optional<int> dummy_index_;
  ClockTimer* expiry_timer_;
  QScrollArea* sideways_;
  QWidget* content_;
  TitleRow* title_row_;
  RowsViewport* rows_;
  std::map<RowKey, ModuleRow*> row_widgets_;
  DummyResultRow* dummy_row_ = nullptr;
  RowModalControllerBase* modal_controller_ = nullptr;
  bool built_once_ = false;
  bool keep_focused_row_ = false;
};

}  // namespace smoke_manager
