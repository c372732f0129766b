/*
 * Turns mouse input on the title bar into WindowControl calls and paints the bar and its buttons
 * by hand. TitleBar lays a WindowDragArea, which holds the caption, beside three CaptionButtons
 * and connects their clicks to the control. A click only asks the control for a change; the
 * maximise button's glyph follows when maximizedChanged arrives. WindowDragArea accepts a null
 * control, while TitleBar uses it from its constructor on and needs a real one.
 */
#include "widgets/window.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>

#include "styles/theme.hpp"
#include "widgets/text.hpp"
#include "window/window_control.hpp"

namespace smoke_manager {

namespace {

constexpr int caption_indent = 16;
constexpr QSize caption_button_size{46, TitleBar::barHeight};
constexpr int caption_glyph = 10;
const QColor close_hover_red = QColor::fromRgba(0xFFE81123);

}  // namespace

WindowDragArea::WindowDragArea(WindowControl* control, QWidget* parent) : QWidget(parent), control_(control) {}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
  // Only a left press arms a drag. The point is in this widget's coordinates, the same ones the
  // move handler compares with.
  if (event->button() == Qt::LeftButton) press_position_ = event->position().toPoint();
  QWidget::mousePressEvent(event);
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event) {
  // The drag starts where a pan would: once the pointer has moved far enough.
  if (press_position_ && (event->position().toPoint() - *press_position_).manhattanLength() >=
                             QApplication::startDragDistance()) {
    // Disarmed before the drag starts, so further moves of the same press cannot start a second
    // one. The distance tested is |dx| + |dy|: with a start distance of 10, a move of 6 right and
    // 4 down is enough.
    press_position_.reset();
    if (control_ != nullptr) control_->startDrag();
  }
  QWidget::mouseMoveEvent(event);
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent* event) {
  press_position_.reset();
  QWidget::mouseReleaseEvent(event);
}

// Does not call the base handler, because QWidget's version forwards to mousePressEvent, which
// would arm a drag again.
void WindowDragArea::mouseDoubleClickEvent(QMouseEvent* event) {
  press_position_.reset();
  if (event->button() == Qt::LeftButton && control_ != nullptr) control_->toggleMaximized();
}

CaptionButton::CaptionButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
  // A click must not take the keyboard focus from the window's content.
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(caption_button_size);
  // The button shows a drawn glyph and no text, so assistive tools depend on this name.
  setAccessibleName(kind == Kind::minimize ? QStringLiteral("Minimize")
                    : kind == Kind::close  ? QStringLiteral("Close")
                                           : QStringLiteral("Maximize"));
}

// Meant for the button that swaps between maximize and restore: a kind other than restore is named
// Maximize.
void CaptionButton::setKind(Kind kind) {
  kind_ = kind;
  setAccessibleName(kind == Kind::restore ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
  update();
}

QSize CaptionButton::sizeHint() const { return caption_button_size; }

void CaptionButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CaptionButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Theme& theme = appTheme();
  // Caption buttons on a dark bar: light glyphs, a light wash on hover, a
  // stronger one while pressed; close turns red.
  QColor background = Qt::transparent;
  QColor glyph = theme.onSurface;
  // Tested first, so a hovered or pressed close button never reaches the white washes below.
  if (kind_ == Kind::close && (hovered_ || isDown())) {
    background = isDown() ? close_hover_red.lighter(120) : close_hover_red;
    glyph = Qt::white;
  } else if (isDown()) {
    background = QColor(255, 255, 255, 0x33);
  } else if (hovered_) {
    background = QColor(255, 255, 255, 0x1A);
  }
  // While the button is idle this fill is transparent and the colour painted by the title bar
  // shows through.
  painter.fillRect(rect(), background);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(glyph, 1.0));
  // Taken on a QRectF to keep the true middle: a 46 by 32 button gives (23, 16), where the integer
  // QRect would give (22, 15). The glyph box then runs from (18, 11) to (28, 21).
  const QPointF centre = QRectF(rect()).center();
  const double half = caption_glyph / 2.0;
  const QRectF box(centre.x() - half, centre.y() - half, caption_glyph, caption_glyph);
  switch (kind_) {
    case Kind::minimize: painter.drawLine(QPointF(box.left(), centre.y()), QPointF(box.right(), centre.y())); break;
    // The half-pixel inset puts the one-pixel pen on pixel centres, so the antialiased outline
    // stays sharp and inside the box.
    case Kind::maximize: painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5)); break;
    case Kind::restore: {
      // With the box above, the front square spans (18.5, 13.5) to (25.5, 20.5). The polyline adds
      // the top and right edges of a square behind it, shifted 2 right and 2 up: (20.5, 11.5),
      // (27.5, 11.5), (27.5, 18.5).
      const QRectF front = box.adjusted(0.5, 2.5, -2.5, -0.5);
      painter.drawRect(front);
      painter.drawPolyline(QPolygonF{{front.left() + 2, front.top() - 2},
                                     {box.right() - 0.5, front.top() - 2},
                                     {box.right() - 0.5, front.bottom() - 2}});
      break;
    }
    case Kind::close:
      painter.drawLine(box.topLeft(), box.bottomRight());
      painter.drawLine(box.topRight(), box.bottomLeft());
      break;
  }
}

// For example, "1.2.0-beta" comes back whole and "1.2.0" gives an empty string.
QString titleBarCaption(const QString& version) {
  static const QRegularExpression pre_release(QStringLiteral("-.*"));
  return pre_release.match(version).hasMatch() ? version : QString();
}

TitleBar::TitleBar(WindowControl* control, QWidget* parent) : QWidget(parent), control_(control) {
  setObjectName(QStringLiteral("titleBar"));
  setFixedHeight(barHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* drag_area = new WindowDragArea(control, this);
  drag_area->setObjectName(QStringLiteral("titleBarDragArea"));
  auto* caption_row = new QHBoxLayout(drag_area);
  // The indent is a margin inside the drag area, so the window can be dragged by it as well.
  caption_row->setContentsMargins(caption_indent, 0, 0, 0);
  // The version is read once, here, so it must be set on the application before the title bar is
  // built.
  caption_ = new StandardText(titleBarCaption(QCoreApplication::applicationVersion()),
                              {.size = TextSize::medium, .color = appTheme().primary}, drag_area);
  caption_->setObjectName(QStringLiteral("titleBarCaption"));
  caption_row->addWidget(caption_);
  caption_row->addStretch();
  row->addWidget(drag_area, 1);

  auto* minimize = new CaptionButton(CaptionButton::Kind::minimize, this);
  minimize->setObjectName(QStringLiteral("minimizeButton"));
  maximize_ = new CaptionButton(CaptionButton::Kind::maximize, this);
  maximize_->setObjectName(QStringLiteral("maximizeButton"));
  auto* close = new CaptionButton(CaptionButton::Kind::close, this);
  close->setObjectName(QStringLiteral("closeButton"));
  row->addWidget(minimize);
  row->addWidget(maximize_);
  row->addWidget(close);

  connect(minimize, &QAbstractButton::clicked, this, [this] {
    if (control_->isMinimized()) {
      control_->restore();
    } else {
      control_->minimize();
    }
  });
  connect(maximize_, &QAbstractButton::clicked, this, [this] {
    // Asks the control at the time of the click instead of trusting the kind the button shows.
    if (control_->isMaximized()) {
      control_->unmaximize();
    } else {
      control_->maximize();
    }
  });
  connect(close, &QAbstractButton::clicked, this, [this] { control_->close(); });
  connect(control_, &WindowControl::maximizedChanged, this, [this] { updateMaximizeButton(); });
  // The signal tells only of changes, so the state the window already has is read once here.
  updateMaximizeButton();
}

QString TitleBar::caption() const { return caption_->text(); }

void TitleBar::updateMaximizeButton() {
  maximize_->setKind(control_->isMaximized() ? CaptionButton::Kind::restore : CaptionButton::Kind::maximize);
}

void TitleBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), appTheme().surface);
}

}  // namespace smoke_manager
