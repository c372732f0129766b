// A value between 0 and 1 that runs forward to 1 or backward to 0 from
// wherever it stands, at the speed of its full duration, as the movements
// of the info bar need: a slide-in that is half done finishes in half the
// time.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QVariantAnimation;

namespace smoke_manager {

class UnitAnimation final : public QObject {
  Q_OBJECT

 public:
  UnitAnimation(std::chrono::milliseconds fullDuration, QObject* parent = nullptr);

  double value() const { return value_; }
  bool isRunning() const;
  void forward() { runTo(1); }
  void reverse() { runTo(0); }
  // Back to 0 at once, without telling anyone.
  void reset();

 signals:
  void valueChanged(double value);
  // Ran to its end (1) or to its start (0).
  void reached(double value);

 private:
  void runTo(double target);

  std::chrono::milliseconds full_;
  QVariantAnimation* animation_;
  double value_ = 0;
  double target_ = 0;
};

}  // namespace smoke_manager
