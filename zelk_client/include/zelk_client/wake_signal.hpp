#pragma once

// A broadcast wake-up: `fire()` resumes the coroutines that wait at that
// moment. It keeps no flag, so a firing that nobody waits for is lost.

#include <coroutine>
#include <cstddef>
#include <list>

#include "zelk_client/lifetime.hpp"

namespace zelk_client {

class WakeSignal {
 public:
  class Awaiter {
   public:
    explicit Awaiter(WakeSignal& signal) : signal_(signal) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiter);
    void await_resume() const;

   private:
    friend class WakeSignal;
    WakeSignal& signal_;
    std::coroutine_handle<> waiter_;
    bool woken_ = false;
  };

  explicit WakeSignal(Lifetime& lifetime);
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // co_await signal.wait(); throws `Cancelled` once the lifetime has ended.
  [[nodiscard]] Awaiter wait() { return Awaiter{*this}; }
  void fire();
  std::size_t waiting() const { return waiters_.size(); }

 private:
  void resumeAll(bool woken);

  Lifetime& lifetime_;
  Lifetime::Hook hook_;
  std::list<Awaiter*> waiters_;
};

}  // namespace zelk_client
