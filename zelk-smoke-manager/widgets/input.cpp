/*
 * Draws and drives four form controls: a checkbox, a radio button, a switch and a drop-down. They
 * share one contract: user input passes the wanted value to the callback and leaves the control as
 * it is, and the new choice shows once the owner calls setValue or setGroupValue. An empty
 * callback means disabled, so it also decides focus, cursor and colours. The drop-down is split
 * into a field, which reads its state from StandardDropdownButton, and a list built anew at each
 * opening, whose entries report back through choose.
 */
#include "widgets/input.hpp"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"
#include "window/overlay_layer.hpp"

namespace smoke_manager {

namespace {

// The compact control's square: the usual 40 pixels, 15 less in height for
// the reduced density.
constexpr QSize control_area{40, 25};
constexpr int box_side = 18;
constexpr double box_radius = 3;
constexpr int box_outline = 2;
constexpr double row_radius = 4;
constexpr int label_space_after = 8;
constexpr int radio_outer = 16;
constexpr int radio_dot = 9;
// White at an alpha of 10 out of 255, about 4%, so it lightens whatever lies behind the row
// instead of covering it.
const QColor hover_wash(255, 255, 255, 10);

constexpr int switch_height = 20;
constexpr int switch_width = 40;
constexpr QSize track_size{34, 14};
// fromRgba reads 0xAARRGGBB, alpha first: the 0x4D of track_off is 77 out of 255, white at about
// 30%.
const QColor thumb_off = QColor::fromRgba(0xFFBDBDBD);
const QColor track_off = QColor::fromRgba(0x4DFFFFFF);
const QColor thumb_disabled = QColor::fromRgba(0xFF424242);
const QColor track_disabled = QColor::fromRgba(0x1AFFFFFF);

const QColor field_fill(255, 255, 255, 26);
constexpr double field_radius = 4;
constexpr int field_padding_x = 12;
constexpr int helper_offset = 8;
constexpr int list_entry_height = 36;

void paintRowHover(QPainter& painter, const QRect& row) {
  QPainterPath path;
  path.addRoundedRect(QRectF(row), row_radius, row_radius);
  painter.fillPath(path, hover_wash);
}

// Centres the control area vertically at the left edge of a row. The division drops the half
// pixel: a height of 40 gives y = 7, with 7 pixels above and 8 below.
QRect controlRect(int height) {
  return {0, (height - control_area.height()) / 2, control_area.width(), control_area.height()};
}

}  // namespace

StandardCheckbox::StandardCheckbox(const QString& label, bool value, std::function<void(bool)> onChange,
                                   QWidget* parent)
    : QWidget(parent), value_(value) {
  setAccessibleName(label);
  setFixedWidth(rowWidth);
  auto* row = new QHBoxLayout(this);
  // The left margin keeps the label clear of the 40 pixels in which paintEvent draws the box.
  row->setContentsMargins(control_area.width(), 0, label_space_after, 0);
  label_ = new StandardText(label, {.size = TextSize::medium}, this);
  row->addWidget(label_);
  row->addStretch();
  // Comes last because setOnChange recolours label_, which must exist by then.
  setOnChange(std::move(onChange));
}

// Shows a value decided by the owner. It does not call on_change_, so an owner may call it from
// within the callback without starting a loop.
void StandardCheckbox::setValue(bool value) {
  if (value_ == value) return;
  value_ = value;
  update();
  notifyAccessibleCheck(this);
}

QAccessible::State StandardCheckbox::accessibleState() const {
  return checkableState(value_, static_cast<bool>(on_change_));
}

void StandardCheckbox::accessiblePress() {
  // The copy keeps the callable alive while it runs, even if it calls setOnChange or destroys this
  // widget. The other input handlers below copy theirs for the same reason.
  const auto on_change = on_change_;
  if (on_change) on_change(!value_);
}

// Switches the whole control between enabled and disabled: an empty function takes it out of the
// tab order, drops the hand cursor and greys the label.
void StandardCheckbox::setOnChange(std::function<void(bool)> onChange) {
  on_change_ = std::move(onChange);
  setFocusPolicy(on_change_ ? Qt::TabFocus : Qt::NoFocus);
  if (on_change_) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  refreshLabel();
}

void StandardCheckbox::refreshLabel() {
  label_->setColor(on_change_ ? std::nullopt : std::optional<QColor>(disabledGrey));
  update();
}

QSize StandardCheckbox::sizeHint() const { return {rowWidth, std::max(control_area.height(), label_->sizeHint().height())}; }

QRect StandardCheckbox::boxRect() const {
  const QRect area = controlRect(height());
  // QRect::center() rounds down for an even width, hence the + 1: in the 40 pixel area the centre
  // is 19, so the box starts at 19 - 9 + 1 = 11 and has 11 pixels on either side.
  return {area.center().x() - box_side / 2 + 1, area.center().y() - box_side / 2 + 1, box_side, box_side};
}

QColor StandardCheckbox::boxFill() const {
  const Theme& theme = appTheme();
  if (!value_) return Qt::transparent;
  // Tested before the hover colour, so a disabled box stays grey under the mouse.
  if (isDisabled()) return disabledGrey;
  return hovered_ ? theme.primary : theme.onSurface;
}

QColor StandardCheckbox::boxOutline() const {
  if (isDisabled()) return disabledGrey;
  return hovered_ ? appTheme().primary : appTheme().onSurface;
}

void StandardCheckbox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovered_ && !isDisabled()) paintRowHover(painter, rect());
  // A pen paints half its width on either side of the path. Drawing the path 1 pixel inside the 18
  // pixel box makes the outer edge of the 2 pixel outline meet the box's edge.
  const QRectF box = QRectF(boxRect()).adjusted(box_outline / 2.0, box_outline / 2.0, -box_outline / 2.0,
                                                -box_outline / 2.0);
  QPainterPath shape;
  shape.addRoundedRect(box, box_radius, box_radius);
  if (value_) {
    painter.fillPath(shape, boxFill());
    // The outline takes the colour of the fill, so a ticked box reads as one solid shape of the
    // same outer size as an empty one.
    painter.setPen(QPen(boxFill(), box_outline));
    painter.drawPath(shape);
    QPen mark(appTheme().surface, 2);
    mark.setCapStyle(Qt::SquareCap);
    painter.setPen(mark);
    const QPointF origin = box.topLeft();
    const double s = box.width();
    // The tick is given in fractions of the inset box, so it scales with box_side. With s = 16 it
    // runs from (3.2, 8.3) down to (6.7, 11.5) and up to (12.8, 4.8).
    painter.drawPolyline(QPolygonF{origin + QPointF(0.2 * s, 0.52 * s), origin + QPointF(0.42 * s, 0.72 * s),
                                   origin + QPointF(0.8 * s, 0.3 * s)});
  } else {
    painter.setPen(QPen(boxOutline(), box_outline));
    painter.drawPath(shape);
  }
}

void StandardCheckbox::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void StandardCheckbox::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void StandardCheckbox::mousePressEvent(QMouseEvent* event) {
  // Pressing another button overwrites the flag, so a right press while the left button is held
  // cancels the click.
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

// Completes a click only if the press began here with the left button and the release is still
// inside the row; dragging off before letting go cancels it. The flag is cleared in either case,
// so one press gives at most one report.
void StandardCheckbox::mouseReleaseEvent(QMouseEvent* event) {
  const bool was_pressed = std::exchange(pressed_, false);
  event->accept();
  if (!was_pressed || !on_change_ || !rect().contains(event->position().toPoint())) return;
  const auto on_change = on_change_;
  on_change(!value_);
}

// One choice of a group: value is what this button stands for, groupValue what the group has
// chosen at present. Without a width in the options the row is left free to take its natural
// width.
StandardRadio::StandardRadio(const QString& label, QVariant value, QVariant groupValue,
                             std::function<void(const QVariant&)> onChange, const Options& options, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), group_value_(std::move(groupValue)), width_(options.width) {
  setAccessibleName(label);
  if (width_) setFixedWidth(*width_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(control_area.width(), 0, label_space_after, 0);
  label_ = new StandardText(label, {.size = TextSize::medium}, this);
  row->addWidget(label_);
  row->addStretch();
  if (!options.tooltip.isEmpty()) tooltip_ = new CursorPositionTooltip(this, options.tooltip);
  setOnChange(std::move(onChange));
}

// Has to be called on each button of the group when the choice moves, since a button knows nothing
// of its siblings. Assistive technology is told only if this button's own state flips: for a
// button with value 2, a group going from 1 to 3 repaints it but announces nothing.
void StandardRadio::setGroupValue(QVariant groupValue) {
  const bool was_selected = isSelected();
  group_value_ = std::move(groupValue);
  update();
  if (was_selected != isSelected()) notifyAccessibleCheck(this);
}

QAccessible::State StandardRadio::accessibleState() const {
  return checkableState(isSelected(), static_cast<bool>(on_change_));
}

// Reports value_ even when this button is already selected, so the callback must cope with a
// choice that changes nothing.
void StandardRadio::accessiblePress() {
  const auto on_change = on_change_;
  if (on_change) on_change(value_);
}

void StandardRadio::setOnChange(std::function<void(const QVariant&)> onChange) {
  on_change_ = std::move(onChange);
  setFocusPolicy(on_change_ ? Qt::TabFocus : Qt::NoFocus);
  if (on_change_) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  refreshLabel();
}

void StandardRadio::refreshLabel() {
  label_->setColor(on_change_ ? std::nullopt : std::optional<QColor>(disabledGrey));
  update();
}

// An invalid group value means that nothing is chosen. Without the isValid test, a button whose
// own value is invalid would count as selected, because two invalid QVariants compare equal.
bool StandardRadio::isSelected() const { return group_value_.isValid() && group_value_ == value_; }

QSize StandardRadio::sizeHint() const {
  // The same sum as the layout in the constructor: the control area, the label and the space after
  // it. Change the margins there and here together.
  const int natural = control_area.width() + label_->sizeHint().width() + label_space_after;
  return {width_.value_or(natural), std::max(control_area.height(), label_->sizeHint().height())};
}

// The full 40 by 25 control area, not just the 16 pixel ring drawn at its centre;
// mouseReleaseEvent uses it as the click area too.
QRect StandardRadio::circleRect() const { return controlRect(height()); }

QColor StandardRadio::circleColor() const {
  if (isDisabled()) return disabledGrey;
  return hovered_ ? appTheme().primary : appTheme().onSurface;
}

void StandardRadio::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovered_ && !isDisabled()) paintRowHover(painter, rect());
  const QPointF centre = QRectF(circleRect()).center();
  const QColor color = circleColor();
  painter.setPen(QPen(color, 2));
  painter.setBrush(Qt::NoBrush);
  // The radius is 8 - 1 = 7, so that the 2 pixel pen ends at 8 and the ring measures 16 pixels
  // across.
  painter.drawEllipse(centre, radio_outer / 2.0 - 1, radio_outer / 2.0 - 1);
  if (isSelected()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(centre, radio_dot / 2.0, radio_dot / 2.0);
  }
}

void StandardRadio::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void StandardRadio::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void StandardRadio::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
  event->accept();
}

// Follows the checkbox's rule for a click, with one difference by position: on an already selected
// button, a click on the control area is dropped, while one on the label still reports the value
// again.
void StandardRadio::mouseReleaseEvent(QMouseEvent* event) {
  const bool was_pressed = std::exchange(pressed_, false);
  event->accept();
  const QPoint position = event->position().toPoint();
  if (!was_pressed || !on_change_ || !rect().contains(position)) return;
  // The circle, as a radio button of its own, reports only a new choice.
  if (circleRect().contains(position) && isSelected()) return;
  const auto on_change = on_change_;
  on_change(value_);
}

StandardSwitch::StandardSwitch(bool value, std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent), value_(value), on_change_(std::move(onChange)) {
  setFixedSize(switch_width, switch_height);
  setFocusPolicy(on_change_ ? Qt::TabFocus : Qt::NoFocus);
  if (on_change_) setCursor(Qt::PointingHandCursor);
}

// Repaints even for an equal value, but tells assistive technology only about a real change.
void StandardSwitch::setValue(bool value) {
  const bool changed = value_ != value;
  value_ = value;
  update();
  if (changed) notifyAccessibleCheck(this);
}

QAccessible::State StandardSwitch::accessibleState() const {
  return checkableState(value_, static_cast<bool>(on_change_));
}

void StandardSwitch::accessiblePress() {
  const auto on_change = on_change_;
  if (on_change) on_change(!value_);
}

QSize StandardSwitch::sizeHint() const { return {switch_width, switch_height}; }

QColor StandardSwitch::thumbColor() const {
  // Disabled has one colour for both values, here and in trackColor, so only the thumb's position
  // still shows whether the switch is on.
  if (!on_change_) return thumb_disabled;
  return value_ ? appTheme().primary : thumb_off;
}

QColor StandardSwitch::trackColor() const {
  if (!on_change_) return track_disabled;
  return value_ ? appTheme().primaryContainer : track_off;
}

void StandardSwitch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Centred in the 40 by 20 widget, the 34 by 14 track leaves 3 pixels free on each side.
  const QRectF track((width() - track_size.width()) / 2.0, (height() - track_size.height()) / 2.0,
                     track_size.width(), track_size.height());
  painter.setPen(Qt::NoPen);
  painter.setBrush(trackColor());
  painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const double radius = switch_height / 2.0;
  // The thumb is as high as the widget, radius 10, so its centre lies at x = 10 when off and x =
  // 30 when on, and the circle just touches the widget's edge.
  const double x = value_ ? width() - radius : radius;
  painter.setBrush(thumbColor());
  painter.drawEllipse(QPointF(x, height() / 2.0), radius, radius);
}

void StandardSwitch::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!on_change_ || !rect().contains(event->position().toPoint())) return;
  const auto on_change = on_change_;
  on_change(!value_);
}

void StandardSwitch::keyPressEvent(QKeyEvent* event) {
  if (on_change_ && event->key() == Qt::Key_Space) {
    const auto on_change = on_change_;
    on_change(!value_);
    return;
  }
  // Keys not used here go on to QWidget, so that a parent still gets to see them.
  QWidget::keyPressEvent(event);
}

// The filled field: the label small above the current choice, and the
// drop-down arrow.
class DropdownField final : public QWidget, public AccessibleControl {
 public:
  // Runs inside the owner's constructor, so it may read just what is already set there; label_ is,
  // from the initialiser list. The callback and the open list are read later, at each paint or
  // query.
  explicit DropdownField(StandardDropdownButton* owner) : QWidget(owner), owner_(owner) {
    setObjectName(QStringLiteral("dropdownField"));
    setAccessibleName(owner->label_);
    setFixedSize(StandardDropdownButton::fieldSize);
  }

  QAccessible::Role accessibleRole() const override { return QAccessible::ComboBox; }
  QAccessible::State accessibleState() const override {
    QAccessible::State state;
    state.disabled = !owner_->on_change_;
    state.hasPopup = true;
    state.expandable = true;
    // The owner's open list is the one source for both flags, so expanded and collapsed cannot
    // contradict each other.
    state.expanded = owner_->openList() != nullptr;
    state.collapsed = owner_->openList() == nullptr;
    return state;
  }
  QString accessibleValue() const override { return owner_->shownText(); }
  bool canPress() const override { return static_cast<bool>(owner_->on_change_); }
  void accessiblePress() override { owner_->openMenu(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = appTheme();
    const bool enabled = static_cast<bool>(owner_->on_change_);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), field_radius, field_radius);
    painter.fillPath(box, field_fill);
    const QColor text_colour = enabled ? theme.text : disabledGrey;
    painter.setFont(appFont(FontFamily::light45, TextSize::small));
    painter.setPen(enabled ? theme.hint : disabledGrey);
    // The text starts at 12 and is width - 44 wide, so it ends at width - 32, exactly where the
    // arrow's box begins. The line of the choice below uses the same limits; the three must change
    // together.
    painter.drawText(QRect(field_padding_x, 4, width() - 2 * field_padding_x - 20, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     owner_->label_);
    painter.setFont(appFont(FontFamily::light45, TextSize::medium));
    painter.setPen(text_colour);
    // Taken after the font is set, since the ellipsis has to be worked out with the font that
    // draws the text.
    const QFontMetrics metrics(painter.font());
    painter.drawText(QRect(field_padding_x, 20, width() - 2 * field_padding_x - 20, 22), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(owner_->shownText(), Qt::ElideRight, width() - 2 * field_padding_x - 20));
    painter.setFont(appFont(FontFamily::materialIcons, 24));
    painter.drawText(QRect(width() - 32, 0, 28, height()), Qt::AlignCenter, QString(QChar(icons::arrowDropDown)));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    if (owner_->on_change_ && rect().contains(event->position().toPoint())) owner_->openMenu();
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Return and Enter are separate keys in Qt, the main one and the one on the keypad, so both
    // are listed.
    if (owner_->on_change_ && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                               event->key() == Qt::Key_Enter)) {
      owner_->openMenu();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  StandardDropdownButton* owner_;
};

namespace {

// One line of the open list. Its text and selected mark are fixed when it is built, which is
// enough because openMenu builds new entries each time; a choice goes out through the function it
// was given.
class DropdownEntry final : public QWidget, public AccessibleControl {
 public:
  DropdownEntry(const QString& text, bool selected, std::function<void()> choose)
      : text_(text), selected_(selected), choose_(std::move(choose)) {
    setObjectName(QStringLiteral("dropdownEntry_") + text);
    setAccessibleName(text);
    setFixedHeight(list_entry_height);
    setMinimumWidth(StandardDropdownButton::fieldSize.width());
    // Makes Qt send the hover events on which event() repaints; without them the highlight would
    // not follow the mouse.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
  }

  QAccessible::Role accessibleRole() const override { return QAccessible::ListItem; }
  QAccessible::State accessibleState() const override {
    QAccessible::State state;
    state.selectable = true;
    state.selected = selected_;
    return state;
  }
  bool canPress() const override { return true; }
  void accessiblePress() override {
    // Choosing closes the list this entry belongs to. The local copy also owns the QVariant
    // captured in openMenu's lambda, to which choose() holds a reference until the owner's
    // callback returns.
    const auto choose = choose_;
    choose();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The selected mark wins over hover: alpha 20 for the selected entry, whether hovered or not,
    // and 31 for another one under the mouse.
    if (underMouse() || selected_) painter.fillRect(rect(), QColor(255, 255, 255, selected_ ? 20 : 31));
    painter.setFont(appFont(FontFamily::light45, TextSize::medium));
    painter.setPen(appTheme().text);
    painter.drawText(rect().adjusted(field_padding_x, 0, -field_padding_x, 0), Qt::AlignLeft | Qt::AlignVCenter, text_);
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QWidget::event(event);
  }
  // Accepting the press keeps it from passing on to the parent widgets behind the entry.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    if (rect().contains(event->position().toPoint())) {
      const auto choose = choose_;
      choose();
    }
  }

 private:
  QString text_;
  bool selected_;
  std::function<void()> choose_;
};

class DropdownList final : public QWidget, public AccessibleControl {
 public:
  // Created without a parent and without entries; openMenu adds those in a layout, and this class
  // paints just the rounded background behind them.
  DropdownList() { setObjectName(QStringLiteral("dropdownList")); }
  QAccessible::Role accessibleRole() const override { return QAccessible::List; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), field_radius, field_radius);
    painter.fillPath(box, appTheme().surfaceContainer);
  }
};

}  // namespace

StandardDropdownButton::StandardDropdownButton(const QString& label, std::vector<Entry> entries, QVariant value,
                                               std::function<void(const QVariant&)> onChange,
                                               const QString& helperText, QWidget* parent)
    : QWidget(parent), label_(label), entries_(std::move(entries)), value_(std::move(value)) {
  setAccessibleName(label);
  setFixedHeight(columnHeight);
  setMinimumWidth(fieldSize.width());
  field_ = new DropdownField(this);
  field_->move(0, 0);
  helper_ = new StandardText(QString(), {.size = TextSize::small, .color = appTheme().hint}, this);
  helper_->setObjectName(QStringLiteral("dropdownHelper"));
  // One line under the field: a longer text ends in an ellipsis.
  TextStyle helper_style = helper_->style();
  helper_style.overflow = TextOverflow::ellipsis;
  helper_->setStyle(helper_style);
  helper_->move(helper_offset, fieldSize.height() + helper_offset);
  // Comes after the style and the position, because setHelperText measures the text as it will be
  // shown.
  setHelperText(helperText);
  setOnChange(std::move(onChange));
}

// Leaves value_ alone: if no new entry carries it, the field shows an empty choice. A list that is
// already open keeps the entries it was built with.
void StandardDropdownButton::setEntries(std::vector<Entry> entries) {
  entries_ = std::move(entries);
  field_->update();
}

// Announces the shown text, not the raw value, and does so at each call, even when the value stays
// the same.
void StandardDropdownButton::setValue(QVariant value) {
  value_ = std::move(value);
  field_->update();
  notifyAccessibleValue(field_, shownText());
}

void StandardDropdownButton::setHelperText(const QString& text) {
  helper_->setText(text);
  helper_->adjustSize();
  // adjustSize gives the text its natural width; this line then caps it at the right edge,
  // allowing for the 8 pixel indent. In a control 300 wide, with a field no wider than that, a 350
  // pixel text is cut to 292 and ends in the ellipsis. The cap uses the width at the time of the
  // call.
  helper_->resize(std::min(helper_->width(), std::max(width(), fieldSize.width()) - helper_offset), helper_->height());
  helper_->setVisible(!text.isEmpty());
}

void StandardDropdownButton::setOnChange(std::function<void(const QVariant&)> onChange) {
  on_change_ = std::move(onChange);
  field_->setFocusPolicy(on_change_ ? Qt::TabFocus : Qt::NoFocus);
  if (on_change_) {
    field_->setCursor(Qt::PointingHandCursor);
  } else {
    field_->unsetCursor();
    // A list left open would offer choices that nobody receives any more.
    closeMenu();
  }
  field_->update();
}

// The text of the first entry whose value equals value_, or an empty string if there is none; with
// duplicate values the earlier entry gives the text.
QString StandardDropdownButton::shownText() const {
  for (const Entry& entry : entries_) {
    if (entry.value == value_) return entry.text;
  }
  return {};
}

void StandardDropdownButton::openMenu() {
  // An open list is kept as it is, so a second press does not stack another one, and a disabled
  // control does not open.
  if (list_layer_ || !on_change_) return;
  auto* list = new DropdownList;
  list->setAccessibleName(label_);
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(0);
  for (const Entry& entry : entries_) {
    // The lambda holds its own copy, because setEntries may replace entries_ while the list is
    // open.
    const QVariant value = entry.value;
    column->addWidget(new DropdownEntry(entry.text, entry.value == value_, [this, value] { choose(value); }));
  }
  // The list is tied to field_ rather than to the whole column, which also contains the helper
  // text. closeMenu is handed over so that the overlay can end the list by the same path as a
  // choice does.
  list_layer_ = buildFollowerModalOverlay([this] { closeMenu(); }, field_, list);
  OverlayLayer::of(this)->insertFullWindow(list_layer_);
}

void StandardDropdownButton::closeMenu() {
  if (!list_layer_) return;
  list_layer_->hide();
  // Deleted later, not at once: the call may come from a click on an entry inside this layer,
  // whose handler is still running. Hiding makes it vanish immediately, and clearing the pointer
  // lets openMenu build a new list straight away.
  list_layer_->deleteLater();
  list_layer_ = nullptr;
}

void StandardDropdownButton::choose(const QVariant& value) {
  // Closes before reporting, so the callback finds the list gone and may change the entries,
  // disable the control or open the menu again. value_ stays as it is until the owner calls
  // setValue.
  closeMenu();
  if (!on_change_) return;
  const auto on_change = on_change_;
  on_change(value);
}

}  // namespace smoke_manager
