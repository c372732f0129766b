/*
 * Moves one number between 0 and 1 on a QVariantAnimation and reports it through signals; a run
 * starts from wherever the value stands, so turning round midway neither jumps nor takes the full
 * time.
 */
#include "widgets/info_bar/unit_animation.hpp"

#include <QVariantAnimation>

#include <cmath>

namespace smoke_manager {

UnitAnimation::UnitAnimation(std::chrono::milliseconds fullDuration, QObject* parent)
    : QObject(parent), full_(fullDuration), animation_(new QVariantAnimation(this)) {
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    // Setting the start or end value can emit valueChanged while the animation is stopped; this
    // check keeps those out of value_.
    if (animation_->state() != QAbstractAnimation::Running) return;
    value_ = value.toDouble();
    emit valueChanged(value_);
  });
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    value_ = target_;
    emit valueChanged(value_);
    emit reached(value_);
  });
}

bool UnitAnimation::isRunning() const { return animation_->state() == QAbstractAnimation::Running; }

void UnitAnimation::reset() {
  animation_->stop();
  value_ = 0;
  target_ = 0;
}

void UnitAnimation::runTo(double target) {
  if (isRunning() && target_ == target) return;
  animation_->stop();
  target_ = target;
  if (value_ == target) return;
  // With a full duration of 200 ms, going from 0.25 to 1 takes 150 ms.
  const int duration = static_cast<int>(std::lround(static_cast<double>(full_.count()) * std::abs(target - value_)));
  if (duration <= 0) {
    value_ = target;
    emit valueChanged(value_);
    emit reached(value_);
    return;
  }
  animation_->setStartValue(value_);
  animation_->setEndValue(target);
  animation_->setDuration(duration);
  animation_->start();
}

}  // namespace smoke_manager
