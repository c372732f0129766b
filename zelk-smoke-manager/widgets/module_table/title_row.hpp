// The header row of the module table: the titles of the text columns with
// their resize handles on the primary pill, and the status-bit icons on a
// second pill when bits are shown.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "os/clock.hpp"
#include "widgets/module_table/row_source.hpp"

namespace smoke_manager {

class ClockTimer;
class ColumnWidthState;
class CursorPositionTooltip;
class StaticPositionTooltip;

inline constexpr int titleHandleWidth = 10;
inline constexpr int titleCellSpace = 6;
inline constexpr auto recentlyAddedBitTime = std::chrono::seconds{2};

QString columnTitle(TextColumn column);
// None for the fire-cell column.
std::optional<QString> columnDescription(TextColumn column);
QString statusBitTitle(PrimaryStatusBit bit);
QString statusBitDescription(PrimaryStatusBit bit);
char16_t statusBitGlyph(PrimaryStatusBit bit);

class TitleCell final : public QWidget {
  Q_OBJECT

 public:
  TitleCell(TextColumn column, ColumnWidthState* widths, QWidget* parent);
  ~TitleCell() override;

  TextColumn column() const { return column_; }
  bool isHovered() const { return hovered_; }
  bool isDragging() const { return dragging_; }
  bool isHighlighted() const { return hovered_ || dragging_; }
  QRect handleRect() const;
  CursorPositionTooltip* tooltip() const { return tooltip_.get(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool fixed() const { return column_ == TextColumn::address; }
  void applyWidth();

  TextColumn column_;
  ColumnWidthState* widths_;
  bool hovered_ = false;
  bool dragging_ = false;
  double drag_x_ = 0;
  std::unique_ptr<CursorPositionTooltip> tooltip_;
};

class StatusBitTitleCell final : public QWidget {
  Q_OBJECT

 public:
  StatusBitTitleCell(PrimaryStatusBit bit, QWidget* parent);
  ~StatusBitTitleCell() override;

  // The inputs of one build; the animation runs again when they differ.
  void rebuild(bool keepChangedStatusBits, bool recentlyChanged, std::optional<TimePoint> changeTime);
  PrimaryStatusBit bit() const { return bit_; }
  bool isRecentlyAdded() const { return recently_added_; }
  QColor iconColor() const;
  QSize sizeHint() const override { return {34, 30}; }
  StaticPositionTooltip* titleTooltip() const { return title_tooltip_.get(); }
  CursorPositionTooltip* descriptionTooltip() const { return description_tooltip_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void handleAnimation();

  PrimaryStatusBit bit_;
  bool keep_ = false;
  bool recently_changed_ = false;
  std::optional<TimePoint> change_time_;
  bool built_ = false;
  bool recently_added_ = false;
  ClockTimer* timer_;
  std::unique_ptr<StaticPositionTooltip> title_tooltip_;
  std::unique_ptr<CursorPositionTooltip> description_tooltip_;
};

class TitleRow final : public QWidget {
  Q_OBJECT

 public:
  // The bit titles follow the state's change times between builds.
  TitleRow(ObservableState* state, ColumnWidthState* widths, QWidget* parent);

  // The table's build: its column lists and keep flag.
  void rebuild(const TableColumns& columns);
  const std::vector<TitleCell*>& titleCells() const { return title_cells_; }
  const std::vector<StatusBitTitleCell*>& bitCells() const { return bit_cells_; }
  bool showsBitPill() const { return !bit_cells_.empty(); }
  QRect textPillRect() const;
  QRect bitPillRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void layoutCells();
  void refreshBitCells();

  ColumnWidthState* widths_;
  TableColumns columns_;
  std::vector<TitleCell*> title_cells_;
  std::vector<StatusBitTitleCell*> bit_cells_;
};

}  // namespace smoke_manager
