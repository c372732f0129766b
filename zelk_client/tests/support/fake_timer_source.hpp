#pragma once

// Timers on virtual time: nothing fires until the test advances the clock,
// and every delay asked for is recorded.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "zelk_client/timer_source.hpp"

namespace zelk_client::testing {

class FakeTimerSource : public TimerSource {
 public:
  explicit FakeTimerSource(Lifetime& lifetime);
  ~FakeTimerSource() override;

  std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, Callback callback) override;
  std::unique_ptr<Timer> every(std::chrono::milliseconds period, Callback callback) override;

  // Moves virtual time on, firing every timer that falls due on the way in
  // the order of their due times (equal times: the one started first).
  void advance(std::chrono::milliseconds by);
  // Advances to the next due timer and fires it; false when none is pending.
  bool fireNext();

  std::chrono::milliseconds now() const { return now_; }
  std::chrono::steady_clock::time_point clockNow() const override { return std::chrono::steady_clock::time_point{} + now_; }
  // Every delay and period asked for, in order.
  const std::vector<std::chrono::milliseconds>& requested() const { return requested_; }
  std::size_t pending() const;
  // Whether a one-shot timer falls due exactly `delay` from now: the code
  // under test waits on a pause of that length.
  bool waitsFor(std::chrono::milliseconds delay) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::chrono::milliseconds now_{0};
  std::vector<std::chrono::milliseconds> requested_;
  std::unique_ptr<Timer> start(std::chrono::milliseconds delay, Callback callback, bool periodic);
  bool fireDue(std::chrono::milliseconds until);
};

}  // namespace zelk_client::testing
