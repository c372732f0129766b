// Tooltips and the follower pop-up. Both tooltips are attached to an
// element (they watch its hover events) and show their box in the window's
// overlay layer; the box never takes the pointer.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "os/clock.hpp"

namespace smoke_manager {

class ClockTimer;

inline constexpr Milliseconds defaultTooltipWait{300};
inline constexpr int tooltipMaxTextWidth = 350;

// The tooltip box: on-surface, radius 4, 4 pixels of inner space.
class TooltipContent final : public QWidget {
  Q_OBJECT

 public:
  explicit TooltipContent(QWidget* content, QWidget* parent = nullptr);
  // A TooltipText as wide as its line, wrapped at 350 pixels.
  static TooltipContent* forText(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Builds a tooltip's content afresh each time it shows.
using TooltipBuilder = std::function<QWidget*()>;

// Shows its tooltip where the pointer rests on the element: the pointer must
// stay within 10 pixels of an anchor, which creeps after it at up to 20
// pixels a second, for the wait. Once shown the box stays where it appeared
// until the pointer leaves.
class CursorPositionTooltip final : public QObject {
  Q_OBJECT

 public:
  // A text tooltip; none for an empty text.
  CursorPositionTooltip(QWidget* element, const QString& text, Milliseconds wait = defaultTooltipWait);
  CursorPositionTooltip(QWidget* element, TooltipBuilder builder, Milliseconds wait = defaultTooltipWait);
  ~CursorPositionTooltip() override;

  void setText(const QString& text);
  void setBuilder(TooltipBuilder builder);
  bool isShown() const { return shown_ != nullptr; }
  QWidget* shownBox() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void handleHover(QPointF position);
  void showTooltip(QPointF position);
  void hideTooltip();

  QWidget* element_;
  TooltipBuilder builder_;
  Milliseconds wait_;
  ClockTimer* timer_;
  QPointer<QWidget> shown_;
  std::optional<TimePoint> wait_start_;
  std::optional<TimePoint> last_update_;
  std::optional<QPointF> anchor_;
  std::optional<QPointF> last_pointer_;
  QPointF pending_position_;
};

// Where the tooltip box of a cursor tooltip goes: 12 right and 24 below the
// pointer, moved left or up by exactly what would pass the area's edge.
QPoint tooltipPosition(QPointF pointer, QSize box, QSize area);

enum class TooltipSide { up, down, left, right };

// Shows its text on one side of the element, 8 pixels away, after the wait.
class StaticPositionTooltip final : public QObject {
  Q_OBJECT

 public:
  StaticPositionTooltip(QWidget* element, const QString& text, TooltipSide side,
                        Milliseconds wait = defaultTooltipWait);
  ~StaticPositionTooltip() override;

  bool isShown() const { return shown_ != nullptr; }
  QWidget* shownBox() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showTooltip();
  void hideTooltip();

  QWidget* element_;
  QString text_;
  TooltipSide side_;
  Milliseconds wait_;
  ClockTimer* timer_;
  QPointer<QWidget> shown_;
};

// A window-wide layer with a transparent surface that takes every tap and
// calls `close`, and `child` under the anchor (at its left plus xOffset), or
// above it when it would pass the bottom. The anchor's place is taken now.
// The caller inserts it with OverlayLayer::insertFullWindow and deletes it
// (normally from `close`).
QWidget* buildFollowerModalOverlay(std::function<void()> close, QWidget* anchor, QWidget* child, int xOffset = 0);

// Where the follower pop-up's child goes in an area of `area` size.
QPoint followerPosition(QRect anchor, QSize child, QSize area, int xOffset);

}  // namespace smoke_manager
