#include "zelk_client/wake_signal.hpp"

#include <utility>

namespace zelk_client {

WakeSignal::WakeSignal(Lifetime& lifetime) : lifetime_(lifetime), hook_(lifetime, [this] { resumeAll(false); }) {}

bool WakeSignal::Awaiter::await_suspend(std::coroutine_handle<> waiter) {
  if (signal_.lifetime_.ended()) return false;
  waiter_ = waiter;
  signal_.waiters_.push_back(this);
  return true;
}

void WakeSignal::Awaiter::await_resume() const {
  if (!woken_) throw Cancelled{};
}

void WakeSignal::fire() {
  if (!lifetime_.ended()) resumeAll(true);
}

void WakeSignal::resumeAll(bool woken) {
  // Only those waiting now: a coroutine that waits again while this runs
  // waits for the next firing.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (Awaiter* waiter : waiters) {
    waiter->woken_ = woken;
    waiter->waiter_.resume();
  }
}

}  // namespace zelk_client
