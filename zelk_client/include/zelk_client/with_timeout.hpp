#pragma once

// A time limit on a task that does not cancel it: when the limit runs out
// first the caller gets none at once, while the task runs on and its result
// is dropped.

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "zelk_client/lifetime.hpp"
#include "zelk_client/timer_source.hpp"

namespace zelk_client {

namespace detail {

template <typename T>
struct TimeoutRace {
  bool settled = false;
  bool timed_out = false;
  bool cancelled = false;
  std::optional<T> value;
  std::exception_ptr failure;
  std::coroutine_handle<> waiter;

  void settle() {
    settled = true;
    if (auto handle = std::exchange(waiter, nullptr)) handle.resume();
  }

  struct Awaiter {
    TimeoutRace& race;
    bool await_ready() const noexcept { return race.settled; }
    void await_suspend(std::coroutine_handle<> handle) { race.waiter = handle; }
    void await_resume() const noexcept {}
  };
};

template <typename T>
QCoro::Task<void> runRace(QCoro::Task<T> task, std::shared_ptr<TimeoutRace<T>> race) {
  try {
    T result = co_await task;
    if (!race->settled) {
      race->value.emplace(std::move(result));
      race->settle();
    }
  } catch (...) {
    if (!race->settled) {
      race->failure = std::current_exception();
      race->settle();
    }
  }
}

}  // namespace detail

// The task's result, or none when `limit` ran out first. An exception of the
// task reaches the caller only when the task ends within the limit.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(TimerSource& timers, QCoro::Task<T> task, std::chrono::milliseconds limit) {
  timers.lifetime().throwIfEnded();
  auto race = std::make_shared<detail::TimeoutRace<T>>();
  // Started first: a task that ends without waiting settles the race at once.
  // The runner is not kept; it frees itself when the task ends.
  detail::runRace(std::move(task), race);
  if (!race->settled) {
    auto timer = timers.singleShot(limit, [race] {
      if (race->settled) return;
      race->timed_out = true;
      race->settle();
    });
    Lifetime::Hook hook(timers.lifetime(), [race] {
      if (race->settled) return;
      race->cancelled = true;
      race->settle();
    });
    co_await typename detail::TimeoutRace<T>::Awaiter{*race};
  }
  if (race->cancelled) throw Cancelled{};
  if (race->failure) std::rethrow_exception(race->failure);
  if (race->timed_out) co_return std::nullopt;
  co_return std::move(race->value);
}

}  // namespace zelk_client
