/*
 * Keeps time as a stored value and fires timers from advance(), in the caller's thread. Each timer
 * enters itself in the clock's list and leaves it when destroyed; start() notes a due time that
 * advance() compares with its end. Clock and timers may go in either order, because the clock
 * detaches those that remain.
 */
#include "support/fake_clock.hpp"

#include <algorithm>
#include <optional>

namespace smoke_manager::testing {

class FakeClock::Timer final : public ClockTimer {
 public:
  Timer(FakeClock& clock, QObject* owner) : ClockTimer(owner), clock_(&clock) { clock_->timers_.push_back(this); }
  ~Timer() override {
    if (clock_ != nullptr) std::erase(clock_->timers_, this);
  }

  // A timer whose clock has gone never fires again.
  void detach() {
    clock_ = nullptr;
    due_.reset();
  }
  void start(Milliseconds delay) override {
    if (clock_ != nullptr) due_ = clock_->now_ + delay;
  }
  void stop() override { due_.reset(); }
  bool isActive() const override { return due_.has_value(); }

  std::optional<TimePoint> due() const { return due_; }
  void fire() {
    // Cleared before the signal, so that a start() in a handler is kept.
    due_.reset();
    emit timeout();
  }

 private:
  FakeClock* clock_;
  std::optional<TimePoint> due_;
};

// A fixed, readable start so that times in failure messages are stable.
FakeClock::FakeClock() : now_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}), installed_(*this) {}

FakeClock::~FakeClock() {
  // Elements of a test may outlive its clock.
  for (Timer* timer : timers_) timer->detach();
}

ClockTimer* FakeClock::createTimer(QObject* owner) { return new Timer(*this, owner); }

void FakeClock::advance(Milliseconds step) {
  const TimePoint end = now_ + step;
  // Searches again after each firing, since handlers may change the timers. In a step of 25, a
  // timer due at 10 that restarts itself for 10 fires at 10 and 20. On equal times the one created
  // first wins.
  for (;;) {
    Timer* next = nullptr;
    for (Timer* timer : timers_) {
      if (timer->due() && *timer->due() <= end && (next == nullptr || *timer->due() < *next->due())) next = timer;
    }
    if (next == nullptr) break;
    now_ = std::max(now_, *next->due());
    next->fire();
  }
  now_ = end;
}

int FakeClock::activeTimers() const {
  return static_cast<int>(std::ranges::count_if(timers_, [](const Timer* timer) { return timer->isActive(); }));
}

}  // namespace smoke_manager::testing
