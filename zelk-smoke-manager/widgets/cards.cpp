/*
 * Paints the rounded panels that hold other widgets, and the thin lines that divide content. The
 * form card builds its title and child inside one content widget and hands that to the base card,
 * which lays it out edge to edge and paints the background. The overlay card stands apart, with
 * its own border, shadow and size limits, and a close button that floats over the layout and is
 * placed on each resize. Colours are read from the theme at paint time, so a repaint is enough to
 * pick up a changed theme.
 */
#include "widgets/cards.hpp"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "styles/theme.hpp"
#include "widgets/buttons.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {

namespace {

constexpr double base_radius = 6;
constexpr int form_inset_x = 12;
constexpr int form_inset_y = 8;
constexpr int form_title_gap = 8;
constexpr int form_child_indent = 8;
constexpr double overlay_radius = 8;
constexpr int overlay_shadow_alpha = 51;
constexpr int overlay_shadow_blur = 12;
constexpr int close_button_inset = 6;
constexpr double divider_thickness = 0.5;

}  // namespace

// The child may be null, for a subclass that builds its content in its own constructor and calls
// setChild() afterwards.
BaseCard::BaseCard(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (child != nullptr) setChild(child);
}

// Needs a non-null child. A second call adds another widget below the first instead of replacing
// it.
void BaseCard::setChild(QWidget* child) {
  child->setParent(this);
  layout()->addWidget(child);
}

void BaseCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), base_radius, base_radius);
  painter.fillPath(card, appTheme().card);
}

FormCard::FormCard(const QString& title, QWidget* child, const Options& options, QWidget* parent)
    : BaseCard(nullptr, parent) {
  setFixedHeight(options.height);
  auto* content = new QWidget(this);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(form_inset_x, form_inset_y, form_inset_x, form_inset_y);
  column->setSpacing(form_title_gap);
  title_ = new FatTitleText(title, !options.plainTitle, options.disabled, content);
  title_->setObjectName(QStringLiteral("formCardTitle"));
  // Keeps the title no wider than its text, so that the tooltip attached to it does not answer
  // over the empty rest of the line.
  title_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  column->addWidget(title_, 0, Qt::AlignLeft);
  if (!options.titleTooltip.isEmpty()) title_tooltip_ = new CursorPositionTooltip(title_, options.titleTooltip);
  auto* child_row = new QVBoxLayout;
  // The indent applies on the left and right, on top of the card's own inset: 12 + 8 = 20 pixels
  // from each edge.
  const int indent = options.indentChild ? form_child_indent : 0;
  child_row->setContentsMargins(indent, 0, indent, 0);
  child->setParent(content);
  child_row->addWidget(child);
  column->addLayout(child_row);
  // The card height is fixed; the stretch takes up what is left over and holds title and child at
  // the top.
  column->addStretch(1);
  setChild(content);
}

void FormCard::setDisabledLook(bool disabled) { title_->setDisabledLook(disabled); }

OverlayCard::OverlayCard(QWidget* child, const Options& options, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("overlayCard"));
  auto* column = new QVBoxLayout(this);
  column->setSpacing(0);
  if (options.title) {
    titled_ = true;
    setAccessibleName(*options.title);
    // With a title the bottom padding is dropped, so the child reaches down to the card's lower
    // edge. Without one all four paddings apply.
    column->setContentsMargins(options.padding.left(), options.padding.top(), options.padding.right(), 0);
    auto* title = new FatTitleText(*options.title, true, false, this);
    title->setObjectName(QStringLiteral("overlayCardTitle"));
    column->addWidget(title);
  } else {
    column->setContentsMargins(options.padding);
  }
  child->setParent(this);
  // The stretch factor gives the child the height that the title does not use.
  column->addWidget(child, 1);

  if (options.constraints) {
    const SizeConstraints& limits = *options.constraints;
    // When the limits meet or cross, the maximum wins and the size becomes fixed: minimum 500 with
    // maximum 400 gives a width of 400. Height follows the same rule.
    if (limits.minWidth >= limits.maxWidth) {
      setFixedWidth(limits.maxWidth);
    } else {
      setMinimumWidth(limits.minWidth);
      setMaximumWidth(limits.maxWidth);
    }
    if (limits.minHeight >= limits.maxHeight) {
      setFixedHeight(limits.maxHeight);
    } else {
      setMinimumHeight(limits.minHeight);
      setMaximumHeight(limits.maxHeight);
    }
  }

  auto* shadow = new QGraphicsDropShadowEffect(this);
  // An alpha of 51 out of 255 is 20 percent black. With no offset the shadow spreads evenly around
  // the card.
  shadow->setColor(QColor(0, 0, 0, overlay_shadow_alpha));
  shadow->setBlurRadius(overlay_shadow_blur);
  shadow->setOffset(0, 0);
  setGraphicsEffect(shadow);

  if (options.close) {
    // The button is left out of the layout, so it takes no room from the title or child;
    // resizeEvent() gives it its position.
    close_button_ = new CloseModalButton(options.close, this);
    close_button_->raise();
  }
}

void OverlayCard::resizeEvent(QResizeEvent* event) {
  if (close_button_ != nullptr) {
    // Pins the button to the top right corner: in a card 400 wide, x is 400 - 6 - 32 = 362 and y
    // is 6.
    close_button_->move(width() - close_button_inset - close_button_->width(), close_button_inset);
    close_button_->raise();
  }
  QWidget::resizeEvent(event);
}

void OverlayCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Theme& theme = appTheme();
  QPainterPath card;
  // The half-pixel inset keeps the whole 1-pixel border inside the widget.
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), overlay_radius, overlay_radius);
  painter.fillPath(card, theme.surface);
  painter.setPen(QPen(theme.onSurface, 1));
  painter.drawPath(card);
}

StandardDivider::StandardDivider(DividerAxis axis, QMargins spacing, QWidget* parent)
    : QWidget(parent), axis_(axis), spacing_(spacing) {
  // Lets the pointer reach the widget underneath, since the divider covers its spacing as well as
  // the line.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (axis == DividerAxis::horizontal) {
    // Across the line the widget measures both margins plus one pixel: 4 above and 4 below gives a
    // height of 9. The margins along the line only shorten it, in paintEvent().
    setFixedHeight(spacing.top() + spacing.bottom() + 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setFixedWidth(spacing.left() + spacing.right() + 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
}

void StandardDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).marginsRemoved(QMarginsF(spacing_));
  // The strip is half a pixel thick, so at a device pixel ratio of 1 antialiasing draws it as one
  // row at about half strength.
  const QRectF line = axis_ == DividerAxis::horizontal
                          ? QRectF(area.left(), area.top(), area.width(), divider_thickness)
                          : QRectF(area.left(), area.top(), divider_thickness, area.height());
  painter.fillRect(line, appTheme().onSurface);
}

}  // namespace smoke_manager
