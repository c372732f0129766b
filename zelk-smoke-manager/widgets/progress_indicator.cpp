/*
 * Draws a ring that shows a fraction as an arc with its percentage, or a turning quarter arc while
 * there is no value. setValue picks the mode by stopping or starting an endless animation, which
 * only triggers repaints; paintEvent reads the angle from it.
 */
#include "widgets/progress_indicator.hpp"

#include <QPainter>

#include <algorithm>

#include "styles/fonts.hpp"
#include "styles/theme.hpp"

namespace smoke_manager {

namespace {

constexpr int spin_period_ms = 1333;
constexpr double spin_arc_degrees = 90;

}  // namespace

// 0.256 gives "25.6%". Not clamped, unlike the arc: 1.2 reads "120.0%" beside a full ring.
QString progressText(double value) { return QString::number(value * 100, 'f', 1) + QLatin1Char('%'); }

StandardProgressIndicator::StandardProgressIndicator(std::optional<double> value, QWidget* parent)
    : QWidget(parent) {
  setFixedSize(side, side);
  spin_.setStartValue(0.0);
  spin_.setEndValue(360.0);
  spin_.setDuration(spin_period_ms);
  spin_.setLoopCount(-1);
  connect(&spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
  setValue(value);
}

void StandardProgressIndicator::setValue(std::optional<double> value) {
  // Compared before the new value is stored, so an unchanged one is not announced; no value is
  // announced as 0.
  if (value != value_) notifyAccessibleValue(this, value.value_or(0));
  value_ = value;
  if (value_) {
    // A running animation would go on repainting a ring that no longer turns.
    spin_.stop();
  } else if (spin_.state() != QAbstractAnimation::Running) {
    spin_.start();
  }
  update();
}

void StandardProgressIndicator::setRing(int diameter, int strokeWidth) {
  setFixedSize(diameter, diameter);
  stroke_ = strokeWidth;
  update();
}

QString StandardProgressIndicator::text() const { return value_ ? progressText(*value_) : QString(); }

void StandardProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Theme& theme = appTheme();
  const QRectF ring = QRectF(rect()).adjusted(stroke_ / 2.0, stroke_ / 2.0, -stroke_ / 2.0, -stroke_ / 2.0);
  painter.setPen(QPen(theme.surfaceContainer, stroke_, Qt::SolidLine, Qt::FlatCap));
  painter.drawEllipse(ring);
  painter.setPen(QPen(theme.primary, stroke_, Qt::SolidLine, Qt::FlatCap));
  // Qt's angles count counter-clockwise from three o'clock in sixteenths.
  constexpr int top = 90 * 16;
  if (value_) {
    const double fraction = std::clamp(*value_, 0.0, 1.0);
    // The negative span runs clockwise: 0.25 gives -1440 sixteenths, a quarter turn from the top.
    painter.drawArc(ring, top, -static_cast<int>(fraction * 360 * 16));
    painter.setFont(appFont(FontFamily::bold75, TextSize::small));
    painter.setPen(theme.text);
    painter.drawText(rect(), Qt::AlignCenter, text());
  } else {
    const double start = spin_.currentValue().toDouble();
    painter.drawArc(ring, top - static_cast<int>(start * 16), -static_cast<int>(spin_arc_degrees * 16));
  }
}

}  // namespace smoke_manager
