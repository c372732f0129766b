/*
 * Draws and drives four kinds of button on top of QAbstractButton, which supplies the click signal
 * and the pressed state. The text and icon buttons are enabled exactly when they hold an action,
 * so setAction() also sets their focus policy and cursor. A click, from mouse or keyboard, ends in
 * the clicked signal, whose handler runs the stored action or, for a link, opens the address.
 * Colours are not cached: each paint works them out from the current state, so a change of hover,
 * focus or action has to be followed by update().
 */
#include "widgets/buttons.hpp"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QUrl>

#include "styles/theme.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {

namespace {

constexpr int text_padding_x = 16;
constexpr int text_padding_y = 2;
constexpr int outline_width = 1;
constexpr double small_radius = 4;
constexpr double medium_radius = 6;
// A disabled active button is filled with disabledGrey, so its label needs a colour of its own to
// stay readable.
const QColor disabled_active_label = QColor::fromRgba(0xFF414141);
constexpr int icon_button_padding = 8;
constexpr int close_glyph = 24;

// The icon is a character of an icon font, drawn as centred text, so its size is a font size in
// pixels.
void drawGlyph(QPainter& painter, const QRect& box, IconGlyph icon, int pixels, const QColor& color) {
  painter.setFont(appFont(icon.family, pixels));
  painter.setPen(color);
  painter.drawText(box, Qt::AlignCenter, QString(QChar(icon.code)));
}

}  // namespace

// Maps a state to colours without touching a widget. Disabled outranks active, active outranks
// outlined, and a button that is none of these is plain text. For example, outlined and hovered
// gives an onPrimary label on a primary fill with no outline; at rest the same button has an
// onSurface label and outline with no fill.
TextButtonColors textButtonColors(const TextButtonState& state) {
  const Theme& theme = appTheme();
  TextButtonColors colors{.label = theme.onSurface, .fill = Qt::transparent, .outline = Qt::transparent};
  // Hover and keyboard focus share one look.
  const bool lit = state.hovered || state.focused;
  if (state.disabled) {
    colors.label = state.active ? disabled_active_label : disabledGrey;
  } else if (state.active) {
    colors.label = theme.onPrimary;
  } else if (state.outlined) {
    colors.label = lit || state.pressed ? theme.onPrimary : theme.onSurface;
  } else {
    // A plain button never gets a fill, so the label colour alone shows press and hover.
    colors.label = state.pressed ? theme.primaryContainer : lit ? theme.primary : theme.onSurface;
  }
  const bool filled_kind = state.active || state.outlined;
  // A disabled button takes the resting branch even when hovered or pressed, so it does not light
  // up.
  if (state.disabled || !(state.pressed || lit)) {
    if (state.active) {
      colors.fill = state.disabled ? disabledGrey : theme.onSurface;
    } else if (state.outlined) {
      colors.outline = state.disabled ? disabledGrey : theme.onSurface;
    }
  } else if (filled_kind) {
    // Active and outlined buttons look alike here: the outline gives way to a fill.
    colors.fill = state.pressed ? theme.primaryContainer : theme.primary;
  }
  return colors;
}

StandardTextButton::StandardTextButton(const QString& label, ButtonAction action, const Options& options,
                                       QWidget* parent)
    : QAbstractButton(parent), options_(options) {
  setText(label);
  setAccessibleName(label);
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!action_) return;
    // The copy keeps the callable alive while it runs, even if the action calls setAction() and so
    // replaces action_.
    const auto action = action_;
    action();
  });
  // Goes through the setter so that enabled state, focus policy and cursor match the action from
  // the start.
  setAction(std::move(action));
}

void StandardTextButton::setLabel(const QString& label) {
  setText(label);
  setAccessibleName(label);
  // sizeHint() depends on the text width, so the layout has to be told to ask again.
  updateGeometry();
  update();
}

void StandardTextButton::setAction(ButtonAction action) {
  action_ = std::move(action);
  applyEnabled();
}

// The active look changes colours but not the size, so a repaint is enough.
void StandardTextButton::setActive(bool active) {
  options_.active = active;
  update();
}

void StandardTextButton::applyEnabled() {
  const bool enabled = static_cast<bool>(action_);
  setEnabled(enabled);
  // Focus comes by the traversal keys only, as on other desktop buttons.
  setFocusPolicy(enabled ? Qt::TabFocus : Qt::NoFocus);
  if (enabled) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
    // Otherwise a button disabled under the pointer would come back lit when enabled again, even
    // if the pointer had left.
    hovered_ = false;
  }
  update();
}

// Shared by sizeHint() and paintEvent(), so that the text is measured in the font it is drawn in.
QFont StandardTextButton::labelFont() const {
  return options_.size == ButtonSize::small ? appFont(FontFamily::roman55, TextSize::mediumMinus)
                                            : appFont(FontFamily::medium65, TextSize::mediumPlus);
}

// The disabled flag comes from the missing action, not from isEnabled().
TextButtonColors StandardTextButton::currentColors() const {
  return textButtonColors({.disabled = !action_,
                           .active = options_.active,
                           .outlined = options_.outlined,
                           .hovered = hovered_,
                           .focused = hasFocus(),
                           .pressed = isDown()});
}

// Adds padding and outline on both sides: a label 50 wide and 18 high gives 50 + 2 * 17 = 84 by 18
// + 2 * 3 = 24.
QSize StandardTextButton::sizeHint() const {
  const QFontMetrics metrics(labelFont());
  return {metrics.horizontalAdvance(text()) + 2 * (text_padding_x + outline_width),
          metrics.height() + 2 * (text_padding_y + outline_width)};
}

void StandardTextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TextButtonColors colors = currentColors();
  const double radius = options_.size == ButtonSize::small ? small_radius : medium_radius;
  // The half-pixel inset puts the 1-pixel outline on pixel centres, which keeps it sharp and
  // inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, radius, radius);
  // The fill goes first so that it covers neither outline nor label. Transparent colours simply
  // leave no mark.
  painter.fillPath(shape, colors.fill);
  painter.setPen(QPen(colors.outline, outline_width));
  painter.drawPath(shape);
  painter.setFont(labelFont());
  painter.setPen(colors.label);
  painter.drawText(rect(), Qt::AlignCenter, text());
}

void StandardTextButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void StandardTextButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// Makes Return and Enter press the button. Going through click() takes the same path as the mouse;
// without an action the key is left to the base class.
void StandardTextButton::keyPressEvent(QKeyEvent* event) {
  if (action_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// Focus changes the colours, so both focus handlers ask for a repaint.
void StandardTextButton::focusInEvent(QFocusEvent* event) {
  update();
  QAbstractButton::focusInEvent(event);
}

void StandardTextButton::focusOutEvent(QFocusEvent* event) {
  update();
  QAbstractButton::focusOutEvent(event);
}

StandardIconButton::StandardIconButton(IconGlyph icon, ButtonAction action, const QString& tooltip, int iconSize,
                                       QWidget* parent)
    : QAbstractButton(parent), icon_(icon), icon_size_(iconSize) {
  setAttribute(Qt::WA_Hover);
  // The button has no text, so its tooltip doubles as the name for assistive technology.
  setAccessibleName(tooltip);
  tooltip_ = new CursorPositionTooltip(this, tooltip);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!action_) return;
    const auto action = action_;
    action();
  });
  setAction(std::move(action));
}

void StandardIconButton::setAction(ButtonAction action) {
  action_ = std::move(action);
  const bool enabled = static_cast<bool>(action_);
  setEnabled(enabled);
  setFocusPolicy(enabled ? Qt::TabFocus : Qt::NoFocus);
  if (enabled) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
  }
  update();
}

// The order of the tests is the priority: a missing action beats a press, and a press beats hover
// or focus.
QColor StandardIconButton::iconColor() const {
  const Theme& theme = appTheme();
  if (!action_) return disabledGrey;
  if (isDown()) return theme.primaryContainer;
  if (hovered_ || hasFocus()) return theme.primary;
  return theme.icon;
}

// Padding on all sides makes a square: the default icon of 24 gives 24 + 2 * 8 = 40.
QSize StandardIconButton::sizeHint() const {
  return {icon_size_ + 2 * icon_button_padding, icon_size_ + 2 * icon_button_padding};
}

void StandardIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  drawGlyph(painter, rect(), icon_, icon_size_, iconColor());
}

void StandardIconButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void StandardIconButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void StandardIconButton::mousePressEvent(QMouseEvent* event) {
  // A press takes the focus for the time of the press only.
  if (action_ && event->button() == Qt::LeftButton) setFocus(Qt::MouseFocusReason);
  QAbstractButton::mousePressEvent(event);
}

void StandardIconButton::mouseReleaseEvent(QMouseEvent* event) {
  // The base handler comes first because it emits clicked and so runs the action. The action may
  // move the focus elsewhere, which is why hasFocus() is asked afterwards.
  QAbstractButton::mouseReleaseEvent(event);
  if (hasFocus()) clearFocus();
  update();
}

void StandardIconButton::keyPressEvent(QKeyEvent* event) {
  if (action_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

QString linkButtonText(const QString& address) {
  static const QRegularExpression scheme(QStringLiteral("^https?://(www\\.)?"));
  QString shown = address;
  return shown.remove(scheme);
}

// Only the visible text is shortened. The click opens the full address_, which still has its
// scheme.
LinkButton::LinkButton(const QString& address, QWidget* parent) : QAbstractButton(parent), address_(address) {
  setText(linkButtonText(address));
  setAccessibleName(text());
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  connect(this, &QAbstractButton::clicked, this, [this] { QDesktopServices::openUrl(QUrl(address_)); });
}

QColor LinkButton::textColor() const {
  const Theme& theme = appTheme();
  if (isDown()) return theme.primaryContainer;
  if (hovered_) return theme.primary;
  return theme.secondary;
}

QSize LinkButton::sizeHint() const {
  const QFontMetrics metrics(appFont(FontFamily::light45, TextSize::medium));
  return {metrics.horizontalAdvance(text()) + 1, metrics.height()};
}

// The font matches the one in sizeHint() except for the underline, which does not alter the text
// width.
void LinkButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QFont underlined = appFont(FontFamily::light45, TextSize::medium);
  underlined.setUnderline(true);
  painter.setFont(underlined);
  painter.setPen(textColor());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void LinkButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void LinkButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

CloseModalButton::CloseModalButton(ButtonAction action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
  setObjectName(QStringLiteral("closeModalButton"));
  setAccessibleName(QStringLiteral("Close"));
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFixedSize(side, side);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!action_) return;
    // Running the action may destroy this button along with its card. The local copy does not
    // depend on the member, so the callable outlives it.
    const auto action = action_;
    action();
  });
}

// There is no focus colour, since the button never accepts focus.
QColor CloseModalButton::iconColor() const {
  const Theme& theme = appTheme();
  if (isDown()) return theme.primaryContainer;
  if (hovered_) return theme.primary;
  return theme.onSurface;
}

void CloseModalButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A 24-pixel glyph centred in the 32-pixel square leaves about 4 pixels on each side.
  drawGlyph(painter, rect(), {FontFamily::materialIcons, icons::close}, close_glyph, iconColor());
}

void CloseModalButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CloseModalButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace smoke_manager
