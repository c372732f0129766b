/*
 * Shows hover tooltips in the overlay layer and builds the modal pop-up that opens beside an
 * anchor. Both tooltip classes filter their element's hover events, start a timer, and put a box
 * into the layer when it fires; leaving or hiding the element stops the timer and deletes the box.
 * The cursor tooltip waits for the pointer to rest and opens near it, while the static one counts
 * from entry and opens at a fixed side. Positions are worked out in layer coordinates, after the
 * box has its final size.
 */
#include "widgets/tooltip.hpp"

#include <QEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

#include "styles/theme.hpp"
#include "widgets/text.hpp"
#include "window/overlay_layer.hpp"

namespace smoke_manager {

namespace {

constexpr int box_padding = 4;
constexpr double box_radius = 4;
constexpr double rest_radius = 10;
constexpr double creep_pixels_per_second = 20;
constexpr QPoint cursor_offset{12, 24};
constexpr int static_gap = 8;

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

QPoint elementToLayer(QWidget* element, QPointF position, OverlayLayer* layer) {
  return layer->mapFromWidget(element, position.toPoint());
}

}  // namespace

TooltipContent::TooltipContent(QWidget* content, QWidget* parent) : QWidget(parent) {
  // The box can appear under the pointer; if it took mouse events, the element would see the
  // pointer leave and the tooltip would close itself.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(box_padding, box_padding, box_padding, box_padding);
  // Keeps the box at exactly the content's size plus the padding.
  column->setSizeConstraint(QLayout::SetFixedSize);
  content->setParent(this);
  column->addWidget(content);
}

TooltipContent* TooltipContent::forText(const QString& text, QWidget* parent) {
  auto* label = new TooltipText(text);
  const int line_width = label->fontMetrics().horizontalAdvance(text);
  // A text that fits stays on one line at its natural size. A wider one is wrapped at the maximum
  // width, and its height is then asked for that width, since it depends on where the lines break.
  if (line_width > tooltipMaxTextWidth) {
    label->setWordWrap(true);
    label->setFixedWidth(tooltipMaxTextWidth);
    label->setFixedHeight(label->heightForWidth(tooltipMaxTextWidth));
  } else {
    label->setFixedSize(label->sizeHint());
  }
  return new TooltipContent(label, parent);
}

void TooltipContent::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), box_radius, box_radius);
  painter.fillPath(box, appTheme().onSurface);
}

CursorPositionTooltip::CursorPositionTooltip(QWidget* element, const QString& text, Milliseconds wait)
    : CursorPositionTooltip(element, TooltipBuilder{}, wait) {
  // Runs after the delegated constructor: an empty text leads to hideTooltip, which needs the
  // timer to exist.
  setText(text);
}

CursorPositionTooltip::CursorPositionTooltip(QWidget* element, TooltipBuilder builder, Milliseconds wait)
    : QObject(element), element_(element), builder_(std::move(builder)), wait_(wait) {
  element_->setAttribute(Qt::WA_Hover);
  element_->installEventFilter(this);
  timer_ = clock().createTimer(this);
  // Opens at the latest resting position, not at the one where the wait began.
  connect(timer_, &ClockTimer::timeout, this, [this] { showTooltip(pending_position_); });
}

// The box belongs to the overlay layer's side of the widget tree, so it does not go away with this
// object by itself.
CursorPositionTooltip::~CursorPositionTooltip() { delete shown_; }

void CursorPositionTooltip::setText(const QString& text) {
  if (text.isEmpty()) {
    setBuilder({});
  } else {
    setBuilder([text] { return TooltipContent::forText(text); });
  }
}

// A new builder is used the next time the tooltip opens; a box already on screen keeps its
// content. An empty builder hides it at once.
void CursorPositionTooltip::setBuilder(TooltipBuilder builder) {
  builder_ = std::move(builder);
  if (!builder_) hideTooltip();
}

bool CursorPositionTooltip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == element_) {
    switch (event->type()) {
      case QEvent::HoverEnter:
      case QEvent::HoverMove: handleHover(static_cast<QHoverEvent*>(event)->position()); break;
      case QEvent::HoverLeave:
      case QEvent::Leave:
      case QEvent::Hide: hideTooltip(); break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

// Decides whether the pointer is resting. An anchor marks the resting place, and the wait goes on
// while the pointer stays within 10 pixels of it; going further sets a new anchor and starts the
// full wait again.
void CursorPositionTooltip::handleHover(QPointF position) {
  if (!builder_) {
    hideTooltip();
    return;
  }
  // Once open, the tooltip stays where it is and does not follow the pointer.
  if (shown_) return;
  OverlayLayer* layer = OverlayLayer::of(element_);
  const QPointF pointer = elementToLayer(element_, position, layer);
  const TimePoint now = clock().now();
  timer_->stop();
  if (anchor_ && last_pointer_ && last_update_) {
    const double seconds = std::chrono::duration<double>(now - *last_update_).count();
    // The anchor creeps towards the previous pointer position at up to 20 pixels a second, so slow
    // drift still counts as rest. With the anchor at x 0, the last pointer at 6, the new one at 8
    // and 0.1 s passed, the step is 2 and the anchor moves to 2, which leaves a distance of 6.
    const double step = std::min(distance(*anchor_, pointer), creep_pixels_per_second * seconds);
    const double to_last = distance(*anchor_, *last_pointer_);
    // The check for zero avoids a division by zero when the anchor is already at the last pointer;
    // the inner minimum stops it from overshooting.
    if (to_last > 0) *anchor_ += (*last_pointer_ - *anchor_) * (std::min(step, to_last) / to_last);
  }
  if (anchor_ && distance(pointer, *anchor_) <= rest_radius) {
    // Only the rest of the original wait is left, as small moves must not extend it. The anchor
    // and wait_start_ are set and cleared together, so the start time exists here.
    const auto remaining = std::chrono::duration_cast<Milliseconds>(*wait_start_ + wait_ - now);
    if (remaining > Milliseconds::zero()) {
      last_pointer_ = pointer;
      last_update_ = now;
      pending_position_ = pointer;
      timer_->start(remaining);
    } else {
      showTooltip(pointer);
    }
    return;
  }
  wait_start_ = now;
  last_update_ = now;
  anchor_ = pointer;
  pending_position_ = pointer;
  timer_->start(wait_);
}

void CursorPositionTooltip::showTooltip(QPointF position) {
  if (!builder_ || shown_) return;
  OverlayLayer* layer = OverlayLayer::of(element_);
  QWidget* content = builder_();
  // A builder may return a finished tooltip box or any other widget; the latter is wrapped, so it
  // gets the same background and padding.
  if (auto* box = qobject_cast<TooltipContent*>(content)) {
    shown_ = box;
  } else {
    shown_ = new TooltipContent(content);
  }
  shown_->setAttribute(Qt::WA_TransparentForMouseEvents);
  shown_->setObjectName(QStringLiteral("cursorTooltip"));
  layer->insert(shown_);
  // The size has to be settled first, because the position is corrected by it at the layer's
  // edges.
  shown_->adjustSize();
  shown_->move(tooltipPosition(position, shown_->size(), layer->size()));
}

void CursorPositionTooltip::hideTooltip() {
  timer_->stop();
  delete shown_;
  // Forgetting the whole resting state makes the next hover begin with a full wait instead of
  // continuing an old one.
  wait_start_.reset();
  last_update_.reset();
  anchor_.reset();
  last_pointer_.reset();
}

// Puts the box below and to the right of the pointer and pushes it back by whatever sticks out.
// With the pointer at (100, 50), an 80 by 30 box and a 150 by 200 area, the corner starts at (112,
// 74), exceeds the right edge by 42 and ends at (70, 74).
QPoint tooltipPosition(QPointF pointer, QSize box, QSize area) {
  QPoint corner = pointer.toPoint() + cursor_offset;
  const int right_excess = corner.x() + box.width() - area.width();
  if (right_excess > 0) corner.rx() -= right_excess;
  const int bottom_excess = corner.y() + box.height() - area.height();
  if (bottom_excess > 0) corner.ry() -= bottom_excess;
  return corner;
}

StaticPositionTooltip::StaticPositionTooltip(QWidget* element, const QString& text, TooltipSide side,
                                             Milliseconds wait)
    : QObject(element), element_(element), text_(text), side_(side), wait_(wait) {
  element_->setAttribute(Qt::WA_Hover);
  element_->installEventFilter(this);
  timer_ = clock().createTimer(this);
  connect(timer_, &ClockTimer::timeout, this, [this] { showTooltip(); });
}

StaticPositionTooltip::~StaticPositionTooltip() { delete shown_; }

bool StaticPositionTooltip::eventFilter(QObject* watched, QEvent* event) {
  // With an empty text no hover starts the timer, so no empty box appears.
  if (watched == element_ && !text_.isEmpty()) {
    switch (event->type()) {
      case QEvent::HoverEnter:
        // Moves inside the element do not restart this wait; it runs from the moment of entry.
        if (!shown_ && !timer_->isActive()) timer_->start(wait_);
        break;
      case QEvent::HoverLeave:
      case QEvent::Leave:
      case QEvent::Hide: hideTooltip(); break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void StaticPositionTooltip::showTooltip() {
  if (shown_) return;
  OverlayLayer* layer = OverlayLayer::of(element_);
  shown_ = TooltipContent::forText(text_);
  shown_->setObjectName(QStringLiteral("staticTooltip"));
  layer->insert(shown_);
  shown_->adjustSize();
  const QRect element(layer->mapFromWidget(element_, QPoint(0, 0)), element_->size());
  const QSize box = shown_->size();
  QPoint corner;
  switch (side_) {
    case TooltipSide::right:
      // QRect::right() and bottom() name the last pixel inside, hence the extra 1. An element at x
      // 100 with width 50 has right() 149, so the box starts at 158, 8 pixels past its edge at
      // 150.
      corner = {element.right() + 1 + static_gap, element.center().y() - box.height() / 2};
      break;
    case TooltipSide::left:
      corner = {element.left() - static_gap - box.width(), element.center().y() - box.height() / 2};
      break;
    case TooltipSide::up:
      corner = {element.center().x() - box.width() / 2, element.top() - static_gap - box.height()};
      break;
    case TooltipSide::down:
      corner = {element.center().x() - box.width() / 2, element.bottom() + 1 + static_gap};
      break;
  }
  shown_->move(corner);
}

void StaticPositionTooltip::hideTooltip() {
  timer_->stop();
  delete shown_;
}

namespace {

// Takes every tap beside the pop-up; the pop-up's own frame swallows what
// its content leaves, so a click inside never closes it.
class FollowerModalOverlay final : public QWidget {
 public:
  FollowerModalOverlay(std::function<void()> close, QRect anchor, QWidget* child, int xOffset)
      : close_(std::move(close)), anchor_(anchor), x_offset_(xOffset) {
    setObjectName(QStringLiteral("followerModalOverlay"));
    frame_ = new PopupFrame(this);
    auto* column = new QVBoxLayout(frame_);
    column->setContentsMargins(0, 0, 0, 0);
    // The child passes to the frame, and the frame to the overlay, so deleting the overlay deletes
    // the content too.
    child->setParent(frame_);
    column->addWidget(child);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (close_) close_();
  }
  // The pop-up is placed here and not in the constructor, since the choice between above and below
  // needs the overlay's size. It is placed again whenever that size changes.
  void resizeEvent(QResizeEvent*) override {
    frame_->adjustSize();
    frame_->move(followerPosition(anchor_, frame_->size(), size(), x_offset_));
  }

 private:
  class PopupFrame final : public QWidget {
   public:
    using QWidget::QWidget;

   protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  };

  std::function<void()> close_;
  QRect anchor_;
  int x_offset_;
  PopupFrame* frame_;
};

}  // namespace

// Returns the overlay without a parent, so the caller has to insert it and owns it until then. The
// anchor's rectangle is measured once here; if the anchor moves later, the pop-up does not follow.
QWidget* buildFollowerModalOverlay(std::function<void()> close, QWidget* anchor, QWidget* child, int xOffset) {
  OverlayLayer* layer = OverlayLayer::of(anchor);
  const QRect anchor_rect(layer->mapFromWidget(anchor, QPoint(0, 0)), anchor->size());
  return new FollowerModalOverlay(std::move(close), anchor_rect, child, xOffset);
}

// Prefers the place below the anchor and goes above only if the child would pass the lower edge.
// With the anchor at y 500, 40 high, and a child of 100 in an area of 600, the sum of 640 is too
// much, so the child starts at 400; a sum of exactly 600 still fits below.
QPoint followerPosition(QRect anchor, QSize child, QSize area, int xOffset) {
  const int left = anchor.left() + xOffset;
  if (anchor.top() + anchor.height() + child.height() > area.height()) {
    return {left, anchor.top() - child.height()};
  }
  return {left, anchor.top() + anchor.height()};
}

}  // namespace smoke_manager
