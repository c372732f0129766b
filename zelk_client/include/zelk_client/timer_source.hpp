#pragma once

// The timers of one worker: pauses and periodic ticks. Production code uses
// `QtTimerSource`; tests give a fake that runs on virtual time.

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include "zelk_client/lifetime.hpp"

namespace zelk_client {

class TimerSource {
 public:
  // A started timer; destroying it stops it.
  class Timer {
   public:
    virtual ~Timer() = default;
  };
  using Callback = std::function<void()>;

  class SleepAwaiter {
   public:
    SleepAwaiter(TimerSource& timers, std::chrono::milliseconds delay) : timers_(timers), delay_(delay) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiter);
    void await_resume();

   private:
    void wake(bool elapsed);

    TimerSource& timers_;
    std::chrono::milliseconds delay_;
    std::coroutine_handle<> waiter_;
    std::unique_ptr<Timer> timer_;
    std::unique_ptr<Lifetime::Hook> hook_;
    bool elapsed_ = false;
  };

  explicit TimerSource(Lifetime& lifetime) : lifetime_(lifetime) {}
  virtual ~TimerSource() = default;
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;

  // Calls `callback` once after `delay`.
  [[nodiscard]] virtual std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, Callback callback) = 0;
  // Calls `callback` every `period`, the first time one period from now.
  [[nodiscard]] virtual std::unique_ptr<Timer> every(std::chrono::milliseconds period, Callback callback) = 0;

  // co_await timers.sleep(delay); throws `Cancelled` when the lifetime ends.
  [[nodiscard]] SleepAwaiter sleep(std::chrono::milliseconds delay) { return SleepAwaiter{*this, delay}; }

  Lifetime& lifetime() const { return lifetime_; }

  // The time that stopwatches read: the steady clock, or the virtual time of
  // a fake source.
  virtual std::chrono::steady_clock::time_point clockNow() const { return std::chrono::steady_clock::now(); }

 private:
  Lifetime& lifetime_;
};

// Timers of the thread that creates the source.
class QtTimerSource : public TimerSource {
 public:
  explicit QtTimerSource(Lifetime& lifetime);
  ~QtTimerSource() override;

  std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, Callback callback) override;
  std::unique_ptr<Timer> every(std::chrono::milliseconds period, Callback callback) override;

  class Host;

 private:
  std::shared_ptr<Host> host_;
};

}  // namespace zelk_client
