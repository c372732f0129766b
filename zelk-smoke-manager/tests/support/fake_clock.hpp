// A clock whose time moves only when a test says so; its timers fire in the
// order of their due times while advance() passes them.
#pragma once

#include <vector>

#include "os/clock.hpp"

namespace smoke_manager::testing {

class FakeClock final : public Clock {
 public:
  FakeClock();
  ~FakeClock() override;

  TimePoint now() const override { return now_; }
  ClockTimer* createTimer(QObject* owner) override;

  // Moves time on by `step`, firing every timer that falls due on the way.
  void advance(Milliseconds step);
  // The number of timers running now.
  int activeTimers() const;

 private:
  class Timer;
  friend class Timer;
  TimePoint now_;
  std::vector<Timer*> timers_;
  ScopedClock installed_;
};

}  // namespace smoke_manager::testing
