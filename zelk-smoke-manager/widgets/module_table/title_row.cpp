/*
 * Draws the table's heading as two pills, one with text titles that can be widened by dragging and
 * one with status-bit icons. Column widths live in the shared ColumnWidthState: a drag writes to
 * it, and on its changed signal the cells take their new size and the row places them again.
 * TitleRow::rebuild() replaces only the group of cells whose column list differs, then hands the
 * change times to the bit cells, which time their own highlight. The size hint, the layout and the
 * painting all work from the same two pill rectangles.
 */
#include "widgets/module_table/title_row.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "state_management/column_width_state.hpp"
#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/module_table/module_table_view.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {

namespace {

constexpr int pill_height = 20;
// Half of pill_height, which gives the text pill fully round ends; the bit pill is 34 high and
// keeps straight sides between its corners.
constexpr int pill_radius = 10;
constexpr int lead_space = 14;
constexpr int text_pill_start_space = 16;
constexpr int text_pill_end_space = 18;
constexpr int pill_gap = 32;
constexpr int bit_pill_inner_x = 4;
constexpr int bit_pill_inner_y = 2;
constexpr int bit_cell_height = 30;
constexpr int space_below = 2;
constexpr int handle_bar_width = 4;
constexpr int status_icon_pixels = 30;
constexpr Milliseconds title_tooltip_wait{500};
constexpr Milliseconds bit_title_wait{100};

const QString module_text_description = QStringLiteral(
    "A free to use text-field that is stored in the module. It can be created or changed in status / advanced "
    "settings.");

// The pointers refer to string literals, which live as long as the program, so the struct can be
// returned by value. The glyph is a code point in the statusBitIcons font.
struct BitTexts {
  const char* title;
  const char* description;
  char16_t glyph;
};

BitTexts bitTexts(PrimaryStatusBit bit) {
  switch (bit) {
    case PrimaryStatusBit::standBy:
      return {"Stand By", "Module in ok state. Flag ignores damper fault and smoke detector service alarm.", 0xE802};
    case PrimaryStatusBit::fireState:
      return {"Fire State", "Either external cause, local smoke detected or over-temperature.", 0xE80A};
    case PrimaryStatusBit::functionTest:
      return {"Function Test", "Exercise of the dampers to check for damper fault. Clears error flag if ok.", 0xE80B};
    case PrimaryStatusBit::sdStandBy: return {"SD - Stand by", "Smoke Detector in normal state. No errors.", 0xE801};
    case PrimaryStatusBit::sdSmokeDetected: return {"SD - Smoke Detected", "Smoke Detector in fire state.", 0xE800};
    case PrimaryStatusBit::sdCableBreak:
      return {"SD - Cable Break", "Cable break on Smoke Detector loop.", 0xE80E};
    case PrimaryStatusBit::sdCableBreakPrev:
      return {"SD - Cable Break (Previous)",
              "Latched flag set by cable break on smoke detector loop. Can be cleared in status / advanced settings.",
              0xE80D};
    case PrimaryStatusBit::sdServiceRequest:
      return {"SD - Service Request", "Smoke Detector is dirty. Needs service.", 0xE80F};
    case PrimaryStatusBit::overTemperature:
      return {"Over Temperature",
              "Limit value is defined in status / advanced settings. Used for connected temp-sensor.", 0xE80C};
    case PrimaryStatusBit::damper1Open:
      return {"Damper 1 - Open", "Digital input for damper end switch (Ch. 1).", 0xE805};
    case PrimaryStatusBit::damper1Closed:
      return {"Damper 1 - Closed", "Digital input for damper end switch (Ch. 1).", 0xE803};
    case PrimaryStatusBit::damper1Error:
      return {"Damper 1 - Error", "Damper fault (Ch. 1), caused by e.g. timed out opening/closing.", 0xE804};
    case PrimaryStatusBit::damper2Open:
      return {"Damper 2 - Open", "Digital input for damper end switch (Ch. 2).", 0xE808};
    case PrimaryStatusBit::damper2Closed:
      return {"Damper 2 - Closed", "Digital input for damper end switch (Ch. 2).", 0xE806};
    case PrimaryStatusBit::damper2Error:
      return {"Damper 2 - Error", "Damper fault (Ch. 2), caused by e.g. timed out opening/closing.", 0xE807};
  }
  // A bit without a case gets empty texts and glyph 0.
  return {"", "", 0};
}

QColor primaryContainerOrPrimary() {
  // An invalid colour means that the theme sets no primaryContainer.
  return appTheme().primaryContainer.isValid() ? appTheme().primaryContainer : appTheme().primary;
}

// The resize handle: only its cursor; presses go to the cell.
class ResizeHandle final : public QWidget {
 public:
  explicit ResizeHandle(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SplitHCursor);
    // QWidget ignores presses it does not handle, and Qt then offers them to the parent in the
    // parent's coordinates. TitleCell therefore checks handleRect() itself.
    setAttribute(Qt::WA_NoSystemBackground);
  }
};

}  // namespace

QString columnTitle(TextColumn column) {
  switch (column) {
    case TextColumn::address: return QStringLiteral("ADDRESS");
    case TextColumn::product: return QStringLiteral("PRODUCT");
    case TextColumn::watchdog: return QStringLiteral("WATCHDOG");
    case TextColumn::moduleId: return QStringLiteral("MODULE ID");
    case TextColumn::centralId: return QStringLiteral("CENTRAL ID");
    case TextColumn::plc: return QStringLiteral("PROGRAM (PLC)");
    case TextColumn::serialNumber: return QStringLiteral("SERIAL NUMBER");
    case TextColumn::fwVersion: return QStringLiteral("FIRMWARE");
    case TextColumn::time: return QStringLiteral("TIME");
    case TextColumn::fireCell: return QStringLiteral("FIRE CELL");
  }
  return {};
}

// No description means that the title gets no tooltip, as with fireCell.
std::optional<QString> columnDescription(TextColumn column) {
  switch (column) {
    case TextColumn::address: return QStringLiteral("The module's ZELK address.");
    case TextColumn::product: return QStringLiteral("The module's product name (article ID in parenthesis).");
    case TextColumn::watchdog:
      return QStringLiteral(
          "The time a module will wait at communication interruption before entering fire state.");
    case TextColumn::moduleId:
    case TextColumn::centralId: return module_text_description;
    case TextColumn::plc: return QStringLiteral("The PLC-program that is stored in and runs on the damper module");
    case TextColumn::serialNumber:
      return QStringLiteral("A number stored in each module which can be used to uniquely identify the module.");
    case TextColumn::fwVersion: return QStringLiteral("The low-level software version of the module.");
    case TextColumn::time: return QStringLiteral("When the module was addressed.");
    case TextColumn::fireCell: return std::nullopt;
  }
  return std::nullopt;
}

QString statusBitTitle(PrimaryStatusBit bit) { return QString::fromUtf8(bitTexts(bit).title); }
QString statusBitDescription(PrimaryStatusBit bit) { return QString::fromUtf8(bitTexts(bit).description); }
char16_t statusBitGlyph(PrimaryStatusBit bit) { return bitTexts(bit).glyph; }

// --- text-column titles

TitleCell::TitleCell(TextColumn column, ColumnWidthState* widths, QWidget* parent)
    : QWidget(parent), column_(column), widths_(widths) {
  setObjectName(QStringLiteral("title_") + enumName(column));
  if (!fixed()) {
    auto* handle = new ResizeHandle(this);
    // applyWidth() finds the handle by this name, so the two strings must stay equal. In a fixed
    // column the search finds nothing and is skipped.
    handle->setObjectName(QStringLiteral("resizeHandle"));
  }
  if (const auto description = columnDescription(column)) {
    tooltip_ = std::make_unique<CursorPositionTooltip>(this, *description, title_tooltip_wait);
  }
  connect(widths_, &ColumnWidthState::changed, this, &TitleCell::applyWidth);
  // The signal reports only later changes, so the first size is set by hand.
  applyWidth();
}

TitleCell::~TitleCell() = default;

QSize TitleCell::sizeHint() const {
  // The stored width may have a fraction and is rounded up, so 80.3 gives the text 81 pixels,
  // between the leading space and the handle.
  return {titleCellSpace + static_cast<int>(std::ceil(widths_->get(column_))) + titleHandleWidth, pill_height};
}

// Serves both as the handle widget's geometry and as the hit test for a press, so the cursor shape
// and the draggable area agree.
QRect TitleCell::handleRect() const { return {width() - titleHandleWidth, 0, titleHandleWidth, pill_height}; }

void TitleCell::applyWidth() {
  resize(sizeHint());
  if (auto* handle = findChild<QWidget*>(QStringLiteral("resizeHandle"))) handle->setGeometry(handleRect());
  update();
}

void TitleCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (isHighlighted()) {
    painter.fillRect(rect(), primaryContainerOrPrimary());
    // A bar at the right end, over the highlight, marks where to drag.
    painter.fillRect(QRect(width() - handle_bar_width, 0, handle_bar_width, pill_height), appTheme().surface);
  }
  const QFont font = appFont(FontFamily::bold75, TextSize::small);
  painter.setFont(font);
  painter.setPen(appTheme().surface);
  // The text box ends where the handle begins, so a long title is shortened before it reaches the
  // handle.
  const QRect title_box(titleCellSpace, 0, static_cast<int>(std::ceil(widths_->get(column_))), pill_height);
  painter.drawText(title_box, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font).elidedText(columnTitle(column_), Qt::ElideRight, title_box.width()));
}

void TitleCell::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (fixed()) return;
  hovered_ = true;
  update();
}

void TitleCell::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (fixed()) return;
  hovered_ = false;
  update();
}

void TitleCell::mousePressEvent(QMouseEvent* event) {
  // Other presses go to the base class, which ignores them, so the widgets around the cell can
  // still act on them.
  if (fixed() || event->button() != Qt::LeftButton || !handleRect().contains(event->position().toPoint())) {
    QWidget::mousePressEvent(event);
    return;
  }
  dragging_ = true;
  // Global coordinates keep the measure steady while the drag changes the cell's own size.
  drag_x_ = event->globalPosition().x();
  event->accept();
  update();
}

void TitleCell::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  const double x = event->globalPosition().x();
  // Only the step since the last move is added: a press at 300 followed by moves to 304 and 303
  // adds 4 and then takes away 1, a net 3.
  const double moved = x - drag_x_;
  // Updated even when the step is not applied, so that movement over a hidden cell does not arrive
  // later as one jump.
  drag_x_ = x;
  if (moved != 0 && isVisible()) widths_->set(column_, widths_->get(column_) + moved);
  event->accept();
}

void TitleCell::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  dragging_ = false;
  // The pointer may have left the cell while dragging.
  hovered_ = rect().contains(mapFromGlobal(event->globalPosition().toPoint()));
  event->accept();
  update();
}

// --- status-bit titles

StatusBitTitleCell::StatusBitTitleCell(PrimaryStatusBit bit, QWidget* parent)
    : QWidget(parent), bit_(bit), timer_(clock().createTimer(this)) {
  setObjectName(QStringLiteral("bitTitle_") + enumName(bit));
  resize(sizeHint());
  // The cell has two tooltips: the short title at a fixed place above it after 100 ms, and the
  // longer description at the cursor after 500 ms.
  description_tooltip_ =
      std::make_unique<CursorPositionTooltip>(this, statusBitDescription(bit), title_tooltip_wait);
  title_tooltip_ = std::make_unique<StaticPositionTooltip>(this, statusBitTitle(bit), TooltipSide::up, bit_title_wait);
  // Ends the highlight of a new column without waiting for another rebuild().
  connect(timer_, &ClockTimer::timeout, this, [this] {
    recently_added_ = false;
    update();
  });
}

StatusBitTitleCell::~StatusBitTitleCell() = default;

void StatusBitTitleCell::rebuild(bool keepChangedStatusBits, bool recentlyChanged,
                                 std::optional<TimePoint> changeTime) {
  // The row calls this at each state change, so equal input returns early and leaves a running
  // timer alone. built_ lets the first call through even if its input equals the initial values.
  if (built_ && keepChangedStatusBits == keep_ && recentlyChanged == recently_changed_ && changeTime == change_time_) {
    return;
  }
  built_ = true;
  keep_ = keepChangedStatusBits;
  recently_changed_ = recentlyChanged;
  change_time_ = changeTime;
  handleAnimation();
  update();
}

void StatusBitTitleCell::handleAnimation() {
  // Stopping first keeps a timer from an earlier change from ending the new highlight too soon.
  timer_->stop();
  recently_added_ = false;
  // A column on its way out does not count as added, so recently_changed_ and recently_added_ are
  // not both set after this.
  if (!keep_ || !change_time_ || recently_changed_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock().now() - *change_time_);
  // A change time in the future or past the limit gives no highlight.
  if (elapsed < std::chrono::microseconds{0} || elapsed >= recentlyAddedBitTime) return;
  recently_added_ = true;
  // Runs only for what is left of the span: if 2 s of a 5 s span had passed, it would run 3 s.
  // Rounding up to whole milliseconds, 1.2 ms to 2 ms for example, keeps it from firing before the
  // span is over.
  timer_->start(std::chrono::ceil<Milliseconds>(recentlyAddedBitTime - elapsed));
}

QColor StatusBitTitleCell::iconColor() const {
  // Without keepChangedStatusBits the icon keeps the plain colour. Otherwise grey marks a
  // lingering column, since the row passes its lingering state as recentlyChanged, and the
  // secondary colour a newly added one.
  if (!keep_ || (!recently_changed_ && !recently_added_)) return appTheme().onPrimary;
  if (recently_changed_) return disabledGrey;
  return appTheme().secondary;
}

void StatusBitTitleCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(appFont(FontFamily::statusBitIcons, status_icon_pixels));
  painter.setPen(iconColor());
  painter.drawText(rect(), Qt::AlignCenter, QString(QChar(statusBitGlyph(bit_))));
}

// --- the row

TitleRow::TitleRow(ObservableState* state, ColumnWidthState* widths, QWidget* parent)
    : QWidget(parent), widths_(widths) {
  setObjectName(QStringLiteral("titleRow"));
  connect(widths_, &ColumnWidthState::changed, this, &TitleRow::layoutCells);
  // The state may be null; the bit cells are then refreshed only by rebuild().
  if (state) connect(state, &ObservableState::changed, this, &TitleRow::refreshBitCells);
}

void TitleRow::rebuild(const TableColumns& columns) {
  // Both comparisons need the old columns_, so they come before the assignment.
  const bool texts_differ = columns.textColumns != columns_.textColumns || title_cells_.empty();
  const bool bits_differ = columns.statusBitColumns != columns_.statusBitColumns;
  // Taken over even when no cell is replaced, because the lingering bits and the change-time
  // function may differ while the column lists are equal.
  columns_ = columns;
  if (texts_differ) {
    for (TitleCell* cell : title_cells_) {
      // deleteLater() keeps the old cell alive until the event loop runs again, so it is hidden
      // now. A direct delete would be fatal if the rebuild came from one of the cell's own events.
      cell->hide();
      cell->deleteLater();
    }
    title_cells_.clear();
    for (TextColumn column : columns_.textColumns) {
      auto* cell = new TitleCell(column, widths_, this);
      // A child added to a parent that is already visible stays hidden until it is shown.
      cell->show();
      title_cells_.push_back(cell);
    }
  }
  if (bits_differ) {
    for (StatusBitTitleCell* cell : bit_cells_) {
      cell->hide();
      cell->deleteLater();
    }
    bit_cells_.clear();
    for (PrimaryStatusBit bit : columns_.statusBitColumns) {
      auto* cell = new StatusBitTitleCell(bit, this);
      cell->show();
      bit_cells_.push_back(cell);
    }
  }
  refreshBitCells();
  layoutCells();
  // Tells a surrounding layout to ask for sizeHint() again, as the number of cells may have
  // changed.
  updateGeometry();
}

// Asks for the change times anew each time, since the function's answers can change without a new
// TableColumns. Cells whose input is the same do nothing.
void TitleRow::refreshBitCells() {
  for (StatusBitTitleCell* cell : bit_cells_) {
    cell->rebuild(columns_.keepChangedStatusBits, columns_.lingeringBits.contains(cell->bit()),
                  columns_.changeTimeOf(cell->bit()));
  }
}

QSize TitleRow::sizeHint() const {
  // Without status bits the height is 20 + 2 = 22; with them it is 30 + 4 + 2 = 36.
  const int pills = bit_cells_.empty() ? pill_height : bit_cell_height + 2 * bit_pill_inner_y;
  // With no bit cells bitPillRect() is invalid, and the text pill then sets the width.
  const int width = bitPillRect().isValid() ? bitPillRect().right() + 1 : textPillRect().right() + 1;
  return {width, pills + space_below};
}

QRect TitleRow::textPillRect() const {
  int width = text_pill_start_space + text_pill_end_space;
  for (TitleCell* cell : title_cells_) width += cell->sizeHint().width();
  const int pills = bit_cells_.empty() ? pill_height : bit_cell_height + 2 * bit_pill_inner_y;
  // The text pill stands on the same bottom line as the taller bit pill: its top is at 34 - 20 =
  // 14 with status bits and at 0 without.
  return {lead_space, pills - pill_height, width, pill_height};
}

QRect TitleRow::bitPillRect() const {
  if (bit_cells_.empty()) return {};
  const QRect text = textPillRect();
  const int width = 2 * bit_pill_inner_x + statusBitCellWidth * static_cast<int>(bit_cells_.size());
  // Follows the text pill, so widening a text column moves it. A text pill 234 wide ends at 14 +
  // 234 = 248, and this one then begins at 280.
  return {text.right() + 1 + pill_gap, 0, width, bit_cell_height + 2 * bit_pill_inner_y};
}

void TitleRow::layoutCells() {
  const QRect text = textPillRect();
  int x = text.left() + text_pill_start_space;
  for (TitleCell* cell : title_cells_) {
    // Uses the size hint and not the cell's present size: this slot is connected before the cells
    // exist, so at a width change it runs before their applyWidth().
    cell->setGeometry(QRect(QPoint(x, text.top()), cell->sizeHint()));
    x += cell->sizeHint().width();
  }
  const QRect bits = bitPillRect();
  x = bits.left() + bit_pill_inner_x;
  for (StatusBitTitleCell* cell : bit_cells_) {
    cell->setGeometry(x, bits.top() + bit_pill_inner_y, statusBitCellWidth, bit_cell_height);
    x += statusBitCellWidth;
  }
  update();
}

void TitleRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(appTheme().primary);
  // Each pill is drawn here as one piece, so only its outer ends are round. The cells are children
  // and paint their titles and icons on top.
  painter.drawRoundedRect(textPillRect(), pill_radius, pill_radius);
  if (!bit_cells_.empty()) {
    painter.setBrush(appTheme().onSurface);
    painter.drawRoundedRect(bitPillRect(), pill_radius, pill_radius);
  }
}

}  // namespace smoke_manager
