// One row of the module table: the indicator column, the text and status-bit
// cells on a rounded background, selection by click, the settings window by
// double click, the change-address modal by F2 or from the context menu with
// the six module commands, and the row's share of the moved-module
// highlight. The placeholder row that closes a moved module's gap is here
// too.
#pragma once

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "widgets/accessibility.hpp"
#include "widgets/module_table/row_source.hpp"
#include "widgets/module_table/table_cells.hpp"

class QVariantAnimation;

namespace smoke_manager {

class ClockTimer;
class CursorPositionTooltip;
class ModuleTableView;
class RowPrefix;

inline constexpr auto rowHighlightTime = std::chrono::seconds{1};
inline constexpr auto longPressTime = Milliseconds{500};
inline const QString openDffHint = QStringLiteral("Double click to open status / advanced settings");

// The labels of the six menu entries, in their order.
struct RowMenuEntry {
  QString label;
  QString shortcut;
  std::optional<ModuleCapabilities::Action> action;
};
std::vector<RowMenuEntry> rowMenuEntries(const ModuleCapabilities& capabilities);

// The "…" button over a hovered row.
class RowMenuButton final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  explicit RowMenuButton(std::function<void()> pressed, QWidget* parent = nullptr);
  bool isHovered() const { return hovered_; }

  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  bool canPress() const override { return static_cast<bool>(pressed_); }
  void accessiblePress() override { pressed_(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void()> pressed_;
  bool hovered_ = false;
};

// Assistive technology reads a row widget as its row's first cell (see
// accessible_table.hpp).
class ModuleRow final : public QWidget {
  Q_OBJECT

 public:
  ModuleRow(ModuleTableView* table, RowKey key, std::shared_ptr<RowSource> source, QWidget* parent);
  ~ModuleRow() override;

  ModuleTableView* table() const { return table_; }
  RowKey key() const { return key_; }
  const RowSource& source() const { return *source_; }
  ModuleCapabilities& capabilities() const { return *capabilities_; }
  RowPrefix* prefix() const { return prefix_; }
  RowMenuButton* menuButton() const { return menu_button_; }

  // The table's build: new place, new columns.
  void rebuild(PositionInTable position);
  PositionInTable position() const { return position_; }

  bool isHovered() const { return hovered_; }
  bool isMenuOpen() const { return menu_open_; }
  bool isModalOpen() const { return modal_entry_ != nullptr; }
  bool hasErrors() const { return has_errors_; }
  QColor baseColor() const;
  QColor backgroundColor() const;
  double highlightValue() const;
  // The overlay entry that shows the modal, while it does.
  QWidget* modalEntry() const { return modal_entry_; }

  // Opens the context menu at `position` (row coordinates), when offered.
  void openContextMenu(QPoint position);

  // Where the text cells and status-bit cells lie, in row coordinates.
  QRect textCellRect(int columnIndex) const;
  QRect statusIndicatorRect() const;
  QRect statusBitCellRect(int bitIndex) const;
  QRect bodyRect() const;

  // What the cells show now (for drawing and tests).
  const CellValue& shownCellValue(int columnIndex) const { return cells_[columnIndex].value; }
  const StatusBitCellValue& shownBitValue(int bitIndex) const { return bits_[bitIndex].value; }
  double cellFlash(int columnIndex) const;
  double bitBandOpacity(int bitIndex) const;
  double indicatorFlash() const;
  // The tooltip zones over the cells.
  CellZone* textCellZone(int columnIndex) const { return cells_[columnIndex].zone; }
  CellZone* statusBitZone(int bitIndex) const { return bits_[bitIndex].zone; }
  CellZone* indicatorZone() const { return indicator_zone_; }
  CellZone* fillerZone() const { return filler_zone_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct TextCellPart {
    TextColumn column;
    CellValue value;
    std::optional<TimePoint> changeTime;
    FlashAnimator* flash = nullptr;
    CellZone* zone = nullptr;
  };
  struct BitCellPart {
    PrimaryStatusBit bit;
    StatusBitCellValue value;
    std::optional<TimePoint> changeTime;
    bool lingering = false;
    bool keep = false;
    QVariantAnimation* band = nullptr;
    CellZone* zone = nullptr;
  };

  void makeParts();
  void refreshFromState();
  void refreshCells(bool force);
  void refreshIndicator(bool force);
  void refreshBackground();
  void handleHighlight();
  void handleModal();
  void removeModalEntry();
  void updateZones();
  void updateMenuButton();
  void setMenuOpen(bool open);
  QString zoneTooltipKey(const CellZone* zone) const;

  ModuleTableView* table_;
  RowKey key_;
  std::shared_ptr<RowSource> source_;
  std::unique_ptr<ModuleCapabilities> capabilities_;
  PositionInTable position_ = PositionInTable::single;
  RowPrefix* prefix_;
  RowMenuButton* menu_button_;
  std::vector<TextCellPart> cells_;
  std::vector<BitCellPart> bits_;
  FlashAnimator* indicator_flash_;
  bool indicator_updating_ = false;
  std::optional<TimePoint> indicator_time_;
  CellZone* indicator_zone_;
  CellZone* filler_zone_;
  QVariantAnimation* highlight_;
  std::optional<TimePoint> highlight_time_;
  bool has_errors_ = false;
  bool hovered_ = false;
  bool menu_open_ = false;
  QPointer<QWidget> menu_;
  QPointer<QWidget> modal_entry_;
  QPointer<QWidget> shown_modal_;
  ClockTimer* long_press_;
  QPoint press_position_;
};

// The gap at a moved module's old place, closing from 24 to 0 pixels.
class DummyResultRow final : public QWidget {
  Q_OBJECT

 public:
  DummyResultRow(ModuleTableView* table, QWidget* parent);

  // A new moved module restarts the closing.
  void rebuild(const MovedRow& moved, bool drawBars);
  double value() const;
  int currentHeight() const;
  bool drawsBars() const { return draw_bars_; }

 signals:
  void heightChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ModuleTableView* table_;
  std::optional<MovedRow> moved_;
  bool draw_bars_ = false;
  QVariantAnimation* closing_;
};

}  // namespace smoke_manager
