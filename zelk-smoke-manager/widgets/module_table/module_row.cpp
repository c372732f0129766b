/*
 * Draws one row of the module table and turns input on it into module commands. Values come from
 * the row's source: a state change runs refreshFromState(), which compares them with the copies
 * kept in the cell parts, while the table's rebuild() first matches those parts to the current
 * columns and then refreshes them by force. Painting works from the copies and the running
 * animations, and child zones laid over the same rectangles carry the tooltips. Commands come from
 * the capabilities, where an empty optional means that an action is not offered. A separate
 * placeholder widget shrinks to close a moved row's gap.
 */
#include "widgets/module_table/module_row.hpp"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "state_management/column_width_state.hpp"
#include "styles/context_menu.hpp"
#include "styles/theme.hpp"
#include "widgets/module_table/accessible_table.hpp"
#include "widgets/module_table/module_table_view.hpp"
#include "widgets/module_table/row_prefix.hpp"
#include "widgets/tooltip.hpp"
#include "window/overlay_layer.hpp"

namespace smoke_manager {

namespace {

constexpr int body_margin_y = 2;
constexpr int body_height = 20;
constexpr int body_padding_x = 8;
constexpr int body_border = 1;
constexpr double body_radius = 25.0 / 3.0;
constexpr int menu_button_side = 24;
constexpr int menu_icon_pixels = 18;
// Manhattan distance in pixels that a held pointer may drift: 5 right and 3 down still counts as a
// long press, 5 right and 4 down cancels it.
constexpr int long_press_slop = 8;
// The modal lies next to the address cell.
constexpr int modal_offset_after_address = 36;

// Mixes the colours channel by channel: alpha 0 gives base, 1 gives top, and white over black at
// 0.1 gives 0.1 in each channel. The alpha channels of both inputs are ignored, so the result is
// opaque.
QColor over(const QColor& base, const QColor& top, double alpha) {
  return QColor::fromRgbF(static_cast<float>(base.redF() * (1 - alpha) + top.redF() * alpha),
                          static_cast<float>(base.greenF() * (1 - alpha) + top.greenF() * alpha),
                          static_cast<float>(base.blueF() * (1 - alpha) + top.blueF() * alpha));
}

// The prefix keeps an error's tooltip key apart from the "text:" keys of ordinary cell tooltips.
QString errorKey(ZelkCommunicationError error) { return QStringLiteral("error:") + zelk_client::toString(error); }

// Rounds up to whole pixels, so a width of 80.2 takes 81. Cell layout, the modal's offset and the
// placeholder's bars share this rounding; a different one elsewhere would shift them against each
// other.
int columnWidth(ColumnWidthState* widths, TextColumn column) {
  return static_cast<int>(std::ceil(widths->get(column)));
}

}  // namespace

std::vector<RowMenuEntry> rowMenuEntries(const ModuleCapabilities& capabilities) {
  const auto open_dff = capabilities.openDff();
  const auto close_dff = capabilities.closeDff();
  const auto identify = capabilities.identify();
  const auto stop_identifying = capabilities.stopIdentifying();
  // A command that is not offered keeps its place with an empty action, so the number and order of
  // the entries do not depend on the module's state. Opening and closing the settings share one
  // entry, as do starting and stopping the blinking.
  return {
      {close_dff ? QStringLiteral("Close status / advanced settings") : QStringLiteral("Status / advanced settings"),
       {}, open_dff ? open_dff : close_dff},
      {QStringLiteral("Change address"), QStringLiteral("F2"), capabilities.modifyAddress()},
      {stop_identifying ? QStringLiteral("Stop identification blink") : QStringLiteral("Identify (blink lights)"),
       {}, identify ? identify : stop_identifying},
      {QStringLiteral("Function test dampers"), {}, capabilities.runFunctionTest()},
      {QStringLiteral("Reset smoke detector"), {}, capabilities.resetSmokeDetector()},
      {QStringLiteral("Refresh data"), {}, capabilities.refreshData()},
  };
}

// --- the menu button

RowMenuButton::RowMenuButton(std::function<void()> pressed, QWidget* parent)
    : QWidget(parent), pressed_(std::move(pressed)) {
  setObjectName(QStringLiteral("rowMenuButton"));
  setAccessibleName(QStringLiteral("Row menu"));
  setFixedSize(menu_button_side, menu_button_side);
  setCursor(Qt::PointingHandCursor);
}

void RowMenuButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(appFont(FontFamily::materialIcons, menu_icon_pixels));
  painter.setPen(hovered_ ? appTheme().primary : appTheme().onSurface);
  painter.drawText(rect(), Qt::AlignCenter, QString(QChar(icons::moreHorizontal)));
}

void RowMenuButton::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hovered_ = true;
  update();
}

void RowMenuButton::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hovered_ = false;
  update();
}

void RowMenuButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // The press ends here. Passed on to the row below, it would toggle the selection and start the
  // long-press timer.
  event->accept();
  if (pressed_) pressed_();
}

// --- the row

ModuleRow::ModuleRow(ModuleTableView* table, RowKey key, std::shared_ptr<RowSource> source, QWidget* parent)
    : QWidget(parent),
      table_(table),
      key_(key),
      source_(std::move(source)),
      indicator_flash_(new FlashAnimator(this)),
      highlight_(new QVariantAnimation(this)),
      long_press_(clock().createTimer(this)) {
  setObjectName(QStringLiteral("moduleRow"));
  // Without click focus in the policy, Qt does not focus the row on a press, which leaves
  // mousePressEvent() free to toggle the focus itself.
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  // The callback holds a guarded pointer, so a call that comes after the row is deleted does
  // nothing.
  capabilities_ = source_->buildCapabilities([self = QPointer(this)] {
    if (self) self->table_->focusNeighbour(self);
  });
  // Takes plain pointers to the source and the capabilities, so both must exist before this line.
  prefix_ = new RowPrefix(source_.get(), capabilities_.get(), this);
  indicator_zone_ = new CellZone(this);
  filler_zone_ = new CellZone(this);
  // The button is a child of the row, so its geometry is already in the row coordinates that
  // openContextMenu() expects.
  menu_button_ = new RowMenuButton([this] { openContextMenu(menu_button_->geometry().bottomLeft()); }, this);
  menu_button_->hide();

  highlight_->setStartValue(0.0);
  highlight_->setEndValue(1.0);
  connect(highlight_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  connect(indicator_flash_, &FlashAnimator::strengthChanged, this, qOverload<>(&QWidget::update));
  connect(table_->state(), &ObservableState::changed, this, &ModuleRow::refreshFromState);
  connect(table_, &ModuleTableView::movedModuleChanged, this, &ModuleRow::refreshBackground);
  // A change in what is offered can alter the menu button's visibility and the double-click hint
  // in the zones, but not the cell values, so no cell refresh is needed.
  connect(capabilities_.get(), &ModuleCapabilities::changed, this, [this] {
    prefix_->refresh(true);
    updateMenuButton();
    updateZones();
  });
  connect(&table_->rowModalController(), &ObservableState::changed, this, &ModuleRow::handleModal);
  connect(long_press_, &ClockTimer::timeout, this, [this] { openContextMenu(press_position_); });
}

// The entry was handed to the overlay layer, so the row takes it down itself and releases the
// controller's modal from it first.
ModuleRow::~ModuleRow() { removeModalEntry(); }

QRect ModuleRow::bodyRect() const {
  // The prefix width is left free on both sides. A row narrower than the two margins gets a body
  // of width 0 instead of a negative one.
  return {rowPrefixWidth, body_margin_y, std::max(0, width() - 2 * rowPrefixWidth), body_height};
}

// Adds up the widths and gaps of the columns before this one: with a first column 50 wide, the
// second cell starts at 50 plus the gap after the first. The columns are read from the table, not
// from cells_, so both must agree in order and number; makeParts() brings them back in step after
// a column change.
QRect ModuleRow::textCellRect(int columnIndex) const {
  int x = rowPrefixWidth + body_border + body_padding_x;
  const auto& columns = table_->columns().textColumns;
  for (int i = 0; i < columnIndex; ++i) x += columnWidth(table_->columnWidths(), columns[i]) + textColumnGap;
  return {x, body_margin_y, columnWidth(table_->columnWidths(), columns[columnIndex]), body_height};
}

QRect ModuleRow::statusIndicatorRect() const {
  const auto& columns = table_->columns().textColumns;
  int x = rowPrefixWidth + body_border + body_padding_x;
  // QRect::right() is the last pixel inside the rectangle, hence the + 1: a cell at x 10 with
  // width 5 has right() 14, and the indicator starts at 15. Without text columns it starts where
  // the first text cell would.
  if (!columns.empty()) x = textCellRect(static_cast<int>(columns.size()) - 1).right() + 1;
  return {x, 0, statusIndicatorWidth, rowHeight};
}

QRect ModuleRow::statusBitCellRect(int bitIndex) const {
  return {statusIndicatorRect().right() + 1 + statusBitCellWidth * bitIndex, 0, statusBitCellWidth, rowHeight};
}

// Brings the parts in line with the table's columns. A column that stays keeps its part, and with
// it the shown value, the running animation and the tooltip zone; new columns get fresh parts and
// the leftovers are removed.
void ModuleRow::makeParts() {
  const TableColumns& columns = table_->columns();
  std::vector<TextCellPart> cells;
  for (TextColumn column : columns.textColumns) {
    const auto old = std::ranges::find(cells_, column, &TextCellPart::column);
    if (old != cells_.end()) {
      cells.push_back(std::move(*old));
      // Moving a part copies its raw pointers, so they are cleared in the old one. Otherwise the
      // cleanup loop below would delete objects that the new vector uses.
      old->flash = nullptr;
      old->zone = nullptr;
      continue;
    }
    TextCellPart part{.column = column, .value = ValidCellContent{}, .changeTime = std::nullopt};
    part.flash = new FlashAnimator(this);
    connect(part.flash, &FlashAnimator::strengthChanged, this, qOverload<>(&QWidget::update));
    part.zone = new CellZone(this);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    part.zone->show();
    cells.push_back(std::move(part));
  }
  // A zone may be delivering the event that led here.
  for (TextCellPart& gone : cells_) {
    // Null for a part that was carried over, in which case the delete does nothing.
    delete gone.flash;
    if (gone.zone) {
      gone.zone->hide();
      gone.zone->deleteLater();
    }
  }
  cells_ = std::move(cells);

  std::vector<BitCellPart> bits;
  for (PrimaryStatusBit bit : columns.statusBitColumns) {
    // Status bits are carried over in the same way as the text cells above.
    const auto old = std::ranges::find(bits_, bit, &BitCellPart::bit);
    if (old != bits_.end()) {
      bits.push_back(std::move(*old));
      old->band = nullptr;
      old->zone = nullptr;
      continue;
    }
    BitCellPart part{.bit = bit, .value = std::optional<bool>{}, .changeTime = std::nullopt};
    // Gets no start value here, so its current value is still invalid; rebuild() recognises a new
    // band by that.
    part.band = new QVariantAnimation(this);
    part.band->setEndValue(1.0);
    connect(part.band, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    part.zone = new CellZone(this);
    part.zone->show();
    bits.push_back(std::move(part));
  }
  for (BitCellPart& gone : bits_) {
    delete gone.band;
    if (gone.zone) {
      gone.zone->hide();
      gone.zone->deleteLater();
    }
  }
  bits_ = std::move(bits);
}

// The parts must match the columns before bands, cells and zones are touched, since these index
// the parts and the table's columns side by side.
void ModuleRow::rebuild(PositionInTable position) {
  position_ = position;
  handleModal();
  // Has to be read before makeParts(), which fills both vectors.
  const bool first_build = cells_.empty() && bits_.empty();
  makeParts();
  // A new band starts fully shown unless its animation says otherwise.
  const TableColumns& columns = table_->columns();
  for (BitCellPart& part : bits_) {
    const bool keep = columns.keepChangedStatusBits;
    const std::optional<TimePoint> change = columns.changeTimeOf(part.bit);
    const bool fresh = part.band->state() == QAbstractAnimation::Stopped && !part.band->currentValue().isValid();
    part.lingering = columns.lingeringBits.contains(part.bit);
    // A band whose inputs are unchanged is left alone, so a rebuild for another reason does not
    // disturb an animation in progress.
    if (fresh || first_build || keep != part.keep || change != part.changeTime) {
      part.keep = keep;
      part.changeTime = change;
      part.band->stop();
      if (const auto start = statusBandStart(keep, change, clock().now())) {
        part.band->setStartValue(*start);
        // Runs just the remaining part of a one-second animation: a start of 0.25 leaves 750 ms.
        part.band->setDuration(static_cast<int>(std::lround((1 - *start) * 1000)));
        part.band->start();
      } else {
        // Nothing to animate: equal start and end values and a jump to the end set the band to 1.0
        // without running it. The value is valid from then on, so the next rebuild no longer takes
        // the band for a new one.
        part.band->setStartValue(1.0);
        part.band->setDuration(1);
        part.band->setCurrentTime(1);
      }
    }
  }
  refreshCells(true);
  refreshIndicator(true);
  prefix_->refresh(true);
  refreshBackground();
  // Called even if refreshBackground() has just done so. The start is worked out from the clock,
  // so a repeated call continues at the elapsed point instead of starting over.
  handleHighlight();
  updateMenuButton();
  updateZones();
  update();
}

// The cells go first, because refreshBackground() looks for errors in the values that
// refreshCells() has stored.
void ModuleRow::refreshFromState() {
  refreshCells(false);
  refreshIndicator(false);
  prefix_->refresh(false);
  refreshBackground();
}

void ModuleRow::refreshCells(bool force) {
  bool changed = force;
  // A screen reader on this row hears what it now reads differently; a
  // rebuild of the table is told as a whole.
  std::vector<TableColumnId> reread;
  const bool tell = !force && hasFocus();
  for (TextCellPart& part : cells_) {
    CellValue value = source_->cellValue(part.column);
    const std::optional<TimePoint> change = source_->cellChangeTime(part.column);
    // A new change time counts even if the value is equal, so that the flash gets to handle it.
    const bool differs = value != part.value || change != part.changeTime;
    if (!force && !differs) continue;
    // Compares with the old value, so it must come before the assignment below. Just the text
    // matters here; a change of tooltip alone is not reported.
    if (tell && textCellLook(value).text != textCellLook(part.value).text) reread.emplace_back(part.column);
    part.value = std::move(value);
    part.changeTime = change;
    part.flash->handle(change.value_or(TimePoint{}));
    changed = true;
  }
  for (BitCellPart& part : bits_) {
    StatusBitCellValue value = source_->statusBitValue(part.bit);
    // The change time is not looked at for bits, since rebuild() looks after the timing of their
    // bands.
    if (!force && value == part.value) continue;
    if (tell && statusBitCellText(value) != statusBitCellText(part.value)) reread.emplace_back(part.bit);
    part.value = std::move(value);
    changed = true;
  }
  if (changed) {
    updateZones();
    update();
  }
  // Sent last, when the parts hold their new values, so a listener that reads the row back does
  // not meet a half-updated one.
  for (const TableColumnId& column : reread) notifyAccessibleCellChanged(table_, key_, column);
}

void ModuleRow::refreshIndicator(bool force) {
  const bool updating = source_->isStatusUpdating();
  const std::optional<TimePoint> time = source_->statusUpdateTime();
  if (!force && updating == indicator_updating_ && time == indicator_time_) return;
  indicator_updating_ = updating;
  indicator_time_ = time;
  // A time is passed on only during an update; otherwise the default time point stands for none.
  indicator_flash_->handle(updating ? time.value_or(TimePoint{}) : TimePoint{});
  // The indicator's tooltip depends on whether an update is running.
  updateZones();
  update();
}

void ModuleRow::refreshBackground() {
  bool errors = false;
  for (const TextCellPart& part : cells_) errors = errors || std::holds_alternative<ZelkCommunicationError>(part.value);
  for (const BitCellPart& part : bits_) errors = errors || std::holds_alternative<ZelkCommunicationError>(part.value);
  std::optional<TimePoint> highlight = source_->highlightTime();
  if (const auto& moved = table_->movedModule(); moved && moved->key == key_) {
    // The later of the two times wins, so a move at second 12 replaces a highlight from second 10,
    // but not one from second 14.
    highlight = highlight ? std::max(*highlight, moved->time) : moved->time;
  }
  const bool highlight_changed = highlight != highlight_time_;
  if (errors == has_errors_ && !highlight_changed) return;
  has_errors_ = errors;
  highlight_time_ = highlight;
  // Runs after highlight_time_ is stored, because handleHighlight() reads it from there.
  if (highlight_changed) handleHighlight();
  update();
}

// Sets the highlight to the point that fits the time passed since highlight_time_, so a row built
// halfway through joins in there.
void ModuleRow::handleHighlight() {
  highlight_->stop();
  if (highlight_time_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(clock().now() - *highlight_time_);
    // A time ahead of the clock, or one at least rowHighlightTime old, falls through to the
    // finished state below.
    if (elapsed >= std::chrono::microseconds{0} && elapsed < rowHighlightTime) {
      // Elapsed seconds serve directly as progress from 0 to 1, which holds while rowHighlightTime
      // is one second: after 0.3 s the start is 0.3 and 700 ms remain. A different highlight time
      // would need a division here and another factor below.
      const double start = std::chrono::duration<double>(elapsed).count();
      highlight_->setStartValue(start);
      highlight_->setDuration(static_cast<int>(std::lround((1 - start) * 1000)));
      highlight_->start();
      update();
      return;
    }
  }
  // Puts the animation at 1.0, the value without highlight, without running it.
  highlight_->setStartValue(1.0);
  highlight_->setDuration(1);
  highlight_->setCurrentTime(1);
  update();
}

double ModuleRow::highlightValue() const {
  const QVariant value = highlight_->currentValue();
  return value.isValid() ? value.toDouble() : 1.0;
}

double ModuleRow::cellFlash(int columnIndex) const { return cells_[columnIndex].flash->strength(); }

double ModuleRow::bitBandOpacity(int bitIndex) const {
  const BitCellPart& part = bits_[bitIndex];
  const QVariant value = part.band->currentValue();
  // bandAlpha() works on a scale up to 255; the division turns its result into an opacity for the
  // painter.
  return bandAlpha(value.isValid() ? value.toDouble() : 1.0, part.lingering) / 255.0;
}

double ModuleRow::indicatorFlash() const { return indicator_flash_->strength(); }

QColor ModuleRow::baseColor() const {
  const Theme& theme = appTheme();
  QColor base = has_errors_ ? theme.errorContainer : theme.surfaceContainer;
  // Hover, open menu and open modal share one step of 10 % white; several at once do not lighten
  // the row further.
  if (hovered_ || menu_open_ || isModalOpen()) base = over(base, Qt::white, 0.1);
  return base;
}

// At 0 the row has the onSurface colour, at 0.5 an even mix, and at 1 its plain base colour.
QColor ModuleRow::backgroundColor() const { return over(appTheme().onSurface, baseColor(), highlightValue()); }

void ModuleRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards, so that the one-pixel focus border falls on whole pixels and is not
  // blurred over two.
  const QRectF body = QRectF(bodyRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(body, body_radius, body_radius);
  painter.fillPath(path, backgroundColor());
  if (hasFocus()) {
    QColor border = appTheme().onSurface;
    border.setAlpha(127);
    painter.setPen(QPen(border, body_border));
    painter.drawPath(path);
  }
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const int index = static_cast<int>(i);
    paintTextCell(painter, textCellRect(index), cells_[i].value, cells_[i].column == TextColumn::address,
                  cells_[i].flash->strength());
  }
  // Without status-bit columns the indicator is left out too, in step with updateZones(), which
  // hides its zone.
  if (bits_.empty()) return;
  paintStatusIndicator(painter, statusIndicatorRect(), indicator_updating_, indicator_flash_->strength());
  for (std::size_t i = 0; i < bits_.size(); ++i) {
    const int index = static_cast<int>(i);
    paintStatusBitCell(painter, statusBitCellRect(index), rowHeight, bits_[i].value, bits_[i].bit, position_,
                       hasFocus(), bitBandOpacity(index));
  }
}

// Lays the child widgets over the painted cells and picks each zone's tooltip. It has to run after
// a change of values, columns, width or capabilities, or the zones would no longer fit what is
// painted.
void ModuleRow::updateZones() {
  const bool offers_dff = capabilities_->openDff().has_value();
  // The double-click hint is the fallback for zones with nothing of their own to say. It is
  // cleared while the settings cannot be opened, so it does not announce a double click that does
  // nothing.
  const auto dff_hint = [&](CellZone* zone) {
    if (offers_dff) {
      zone->setTooltip(QStringLiteral("openDff"), [] { return TooltipContent::forText(openDffHint); },
                       openDffHintWait);
    } else {
      zone->setTooltip({}, {}, {});
    }
  };
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    TextCellPart& part = cells_[i];
    part.zone->setGeometry(textCellRect(static_cast<int>(i)));
    if (const auto* error = std::get_if<ZelkCommunicationError>(&part.value)) {
      // Copied for the lambda, which can run after the part's value has been replaced.
      const ZelkCommunicationError kind = *error;
      part.zone->setTooltip(errorKey(kind), [kind] { return buildCommunicationErrorTooltip(kind); }, cellTooltipWait);
    } else if (const auto& tooltip = std::get<ValidCellContent>(part.value).tooltip; tooltip && !tooltip->isEmpty()) {
      const QString text = *tooltip;
      part.zone->setTooltip(QStringLiteral("text:") + text, [text] { return TooltipContent::forText(text); },
                            cellTooltipWait);
    } else {
      dff_hint(part.zone);
    }
  }
  const bool has_bits = !bits_.empty();
  indicator_zone_->setVisible(has_bits);
  indicator_zone_->setGeometry(statusIndicatorRect());
  if (has_bits && indicator_updating_) {
    indicator_zone_->setTooltip(QStringLiteral("updating"),
                                [] { return TooltipContent::forText(statusIndicatorTooltip); },
                                statusIndicatorTooltipWait);
  } else {
    indicator_zone_->setTooltip({}, {}, {});
  }
  for (std::size_t i = 0; i < bits_.size(); ++i) {
    BitCellPart& part = bits_[i];
    part.zone->setGeometry(statusBitCellRect(static_cast<int>(i)));
    if (const auto* error = std::get_if<ZelkCommunicationError>(&part.value)) {
      const ZelkCommunicationError kind = *error;
      part.zone->setTooltip(errorKey(kind), [kind] { return buildCommunicationErrorTooltip(kind); }, cellTooltipWait);
    } else {
      dff_hint(part.zone);
    }
  }
  // The filler starts right after the last status bit, or after the last text cell without bits,
  // or at the body's content edge without either.
  const int filler_left = has_bits ? statusBitCellRect(static_cast<int>(bits_.size()) - 1).right() + 1
                          : cells_.empty() ? bodyRect().left() + body_border + body_padding_x
                                           : textCellRect(static_cast<int>(cells_.size()) - 1).right() + 1;
  const QRect body = bodyRect();
  filler_zone_->setGeometry(filler_left, 0, std::max(0, body.right() + 1 - filler_left), rowHeight);
  dff_hint(filler_zone_);
  prefix_->setGeometry(0, 0, rowPrefixWidth, rowHeight);
  // Leaves half the padding, 4 pixels, to the body's right edge: with the body ending at 500, the
  // button starts at 500 - 24 - 4 = 472.
  menu_button_->move(body.right() + 1 - menu_button_side - body_padding_x / 2, 0);
  // Zones created later by makeParts() stack above older siblings, so the button is lifted over
  // them to stay visible and clickable.
  menu_button_->raise();
}

void ModuleRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateZones();
}

void ModuleRow::updateMenuButton() { menu_button_->setVisible(hovered_ && capabilities_->canUseContextMenu()); }

void ModuleRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hovered_ = true;
  updateMenuButton();
  update();
}

void ModuleRow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hovered_ = false;
  updateMenuButton();
  update();
}

void ModuleRow::mousePressEvent(QMouseEvent* event) {
  // Presses beside the body or with another button go to the base class, which lets them travel on
  // to the parent.
  if (event->button() != Qt::LeftButton || !bodyRect().contains(event->position().toPoint())) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  // A click toggles the selection.
  if (hasFocus()) {
    clearFocus();
  } else {
    setFocus(Qt::MouseFocusReason);
  }
  // Kept both for measuring the drift and as the place where a long press opens the menu.
  press_position_ = event->position().toPoint();
  // The press has changed the selection by now, so a long press opens the menu in addition to
  // toggling.
  if (capabilities_->canUseContextMenu()) long_press_->start(longPressTime);
}

void ModuleRow::mouseMoveEvent(QMouseEvent* event) {
  if (long_press_->isActive() &&
      (event->position().toPoint() - press_position_).manhattanLength() > long_press_slop) {
    long_press_->stop();
  }
  QWidget::mouseMoveEvent(event);
}

void ModuleRow::mouseReleaseEvent(QMouseEvent* event) {
  // A release before longPressTime has passed keeps the menu closed.
  long_press_->stop();
  QWidget::mouseReleaseEvent(event);
}

// Qt delivers this event in place of the second press, so a double click toggles the selection
// once, by its first press.
void ModuleRow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !bodyRect().contains(event->position().toPoint())) {
    QWidget::mouseDoubleClickEvent(event);
    return;
  }
  event->accept();
  long_press_->stop();
  if (const auto open = capabilities_->openDff()) (*open)();
}

void ModuleRow::contextMenuEvent(QContextMenuEvent* event) {
  if (!bodyRect().contains(event->pos())) {
    QWidget::contextMenuEvent(event);
    return;
  }
  event->accept();
  openContextMenu(event->pos());
}

void ModuleRow::openContextMenu(QPoint position) {
  // Checked here for the menu button, the right click and the long press alike; the offer may also
  // have ended while the long-press timer was running.
  if (!capabilities_->canUseContextMenu()) return;
  std::vector<ContextMenuEntry> entries;
  // The entries carry copies of the actions, so an open menu keeps acting
  // for its module after this row and its capabilities are gone.
  for (RowMenuEntry& entry : rowMenuEntries(*capabilities_)) {
    entries.push_back({.label = entry.label,
                       .action = entry.action ? *entry.action : std::function<void()>{},
                       .shortcut = entry.shortcut});
  }
  QWidget* menu = showContextMenu(this, position, entries);
  // A guarded pointer that turns null when this menu is deleted. The delayed check below uses it
  // to tell a closed menu from a newer one that is open.
  menu_ = menu;
  setMenuOpen(true);
  connect(menu, &QObject::destroyed, this, [this] {
    // After the next frame; a menu this row opened meanwhile keeps the flag.
    QTimer::singleShot(0, this, [this] { setMenuOpen(!menu_.isNull()); });
  });
}

void ModuleRow::setMenuOpen(bool open) {
  if (open == menu_open_) return;
  menu_open_ = open;
  update();
}

void ModuleRow::keyPressEvent(QKeyEvent* event) {
  // A held F2 sends repeats, and these must not trigger the command again. The first press is
  // accepted even if no address change is offered.
  if (event->key() == Qt::Key_F2 && !event->isAutoRepeat()) {
    event->accept();
    if (const auto modify = capabilities_->modifyAddress()) (*modify)();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ModuleRow::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The border and the status-bit cells are painted differently with focus.
  update();
}

void ModuleRow::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

// Compares what the controller shows with what this row shows and acts on a difference, so
// repeated calls are harmless; rebuild() and the controller's change signal both come here.
void ModuleRow::handleModal() {
  RowModalControllerBase* controller = table_->existingModalController();
  if (!controller) return;
  const bool mine = controller->modalKey() == key_ && controller->modal();
  if (mine && !modal_entry_) {
    QWidget* modal = controller->modal();
    // An address column 60 pixels wide puts the modal at 60 + 36 = 96.
    const int offset = columnWidth(table_->columnWidths(), TextColumn::address) + modal_offset_after_address;
    QWidget* entry = buildFollowerModalOverlay(controller->closeModalCallback(), this, modal, offset);
    entry->setObjectName(QStringLiteral("rowModalOverlay"));
    shown_modal_ = modal;
    modal_entry_ = entry;
    // Selects the row that the modal belongs to.
    setFocus(Qt::OtherFocusReason);
    // Shown before the entry is sized, which sizes the card around it.
    modal->show();
    OverlayLayer::of(this)->insertFullWindow(entry);
    update();
  } else if (!mine && modal_entry_) {
    removeModalEntry();
  }
}

void ModuleRow::removeModalEntry() {
  // If the modal has been deleted, or no longer sits in this entry, it is left untouched; another
  // row may be showing it by then.
  if (shown_modal_ && modal_entry_ && modal_entry_->isAncestorOf(shown_modal_)) {
    // The modal belongs to the controller; it may show again under this
    // row when the row comes back into view.
    shown_modal_->hide();
    // Deleting a widget deletes its children, so the modal has to leave the entry before the entry
    // goes.
    shown_modal_->setParent(nullptr);
  }
  shown_modal_ = nullptr;
  if (modal_entry_) {
    modal_entry_->hide();
    // Deferred, because closing can begin in an event handler inside the entry itself.
    modal_entry_->deleteLater();
  }
  // Cleared at once: until the deferred deletion happens the guarded pointer would stay set, and
  // isModalOpen() would still report true.
  modal_entry_ = nullptr;
  update();
}

// --- the placeholder

DummyResultRow::DummyResultRow(ModuleTableView* table, QWidget* parent)
    : QWidget(parent), table_(table), closing_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("dummyResultRow"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  closing_->setStartValue(0.0);
  closing_->setEndValue(1.0);
  // Takes as long as the moved row's highlight, so a gap and a highlight that start together also
  // end together.
  closing_->setDuration(static_cast<int>(std::chrono::milliseconds(rowHighlightTime).count()));
  connect(closing_, &QVariantAnimation::valueChanged, this, [this] {
    emit heightChanged();
    update();
  });
}

void DummyResultRow::rebuild(const MovedRow& moved, bool drawBars) {
  draw_bars_ = drawBars;
  // Repeated builds for the same move let the closing run on; a different move starts it again
  // from full height.
  if (moved_ != moved) {
    moved_ = moved;
    closing_->stop();
    closing_->start();
    emit heightChanged();
  }
  update();
}

double DummyResultRow::value() const {
  const QVariant value = closing_->currentValue();
  return value.isValid() ? value.toDouble() : 0.0;
}

// With a row height of 24, a progress of 0.25 gives 18 pixels.
int DummyResultRow::currentHeight() const { return static_cast<int>(std::lround((1 - value()) * rowHeight)); }

void DummyResultRow::paintEvent(QPaintEvent*) {
  const TableColumns& columns = table_->columns();
  if (!draw_bars_ || columns.statusBitColumns.empty()) return;
  // Adds up the same parts as the status-bit cells of a real row, so the bars continue the bands
  // of the rows above and below.
  int x = rowPrefixWidth + statusIndicatorWidth + body_padding_x + body_border;
  for (TextColumn column : columns.textColumns) x += columnWidth(table_->columnWidths(), column);
  // n columns have n - 1 gaps between them; the lower bound keeps an empty list from counting as
  // -1.
  x += textColumnGap * std::max(0, static_cast<int>(columns.textColumns.size()) - 1);
  QPainter painter(this);
  const QColor bar = statusBitBandColor();
  for (std::size_t i = 0; i < columns.statusBitColumns.size(); ++i) {
    // Uses the widget's current height, so the bars shorten together with the gap.
    painter.fillRect(QRect(x + 7, 0, 20, height()), bar);
    x += statusBitCellWidth;
  }
}

}  // namespace smoke_manager
