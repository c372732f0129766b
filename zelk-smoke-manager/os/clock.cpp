/*
 * Backs the process-wide clock with system time and QTimer, and lets ScopedClock swap in another
 * through one shared pointer. A timer stays with the clock that created it, so a swap affects only
 * timers created afterwards.
 */
#include "os/clock.hpp"

#include <QTimer>

namespace smoke_manager {

namespace {

class QtClockTimer final : public ClockTimer {
 public:
  explicit QtClockTimer(QObject* owner) : ClockTimer(owner) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ClockTimer::timeout);
  }
  void start(Milliseconds delay) override { timer_.start(delay); }
  void stop() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::system_clock::now(); }
  ClockTimer* createTimer(QObject* owner) override { return new QtClockTimer(owner); }
};

Clock*& currentClock() {
  static SystemClock system_clock;
  static Clock* current = &system_clock;
  return current;
}

}  // namespace

Clock& clock() { return *currentClock(); }

// Each guard remembers the clock it displaced, so nested guards must go in the reverse order of
// their creation.
ScopedClock::ScopedClock(Clock& replacement) : previous_(currentClock()) { currentClock() = &replacement; }

ScopedClock::~ScopedClock() { currentClock() = previous_; }

void singleShot(Milliseconds delay, QObject* owner, std::function<void()> action) {
  ClockTimer* timer = clock().createTimer(owner);
  QObject::connect(timer, &ClockTimer::timeout, timer, [timer, action = std::move(action)] {
    // Deleted later, because the timer is still emitting the signal that runs this lambda.
    timer->deleteLater();
    // The action may destroy the owner and with it this connection.
    const auto run = action;
    run();
  });
  timer->start(delay);
}

}  // namespace smoke_manager
