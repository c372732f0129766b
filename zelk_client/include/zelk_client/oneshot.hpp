#pragma once

// A completion that happens once and may be awaited by several coroutines;
// an await after the completion returns at once. A second completion is a
// broken invariant.

#include <coroutine>
#include <list>
#include <optional>
#include <type_traits>
#include <utility>

#include "zelk_client/lifetime.hpp"
#include "zelk_client/zelk_exceptions.hpp"

namespace zelk_client {

template <typename T = void>
class Oneshot {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  class Awaiter {
   public:
    explicit Awaiter(Oneshot& oneshot) : oneshot_(oneshot) {}
    bool await_ready() {
      if (oneshot_.value_) {
        oneshot_completed_ = true;
        oneshot_value_ = oneshot_.value_;
      }
      return oneshot_completed_;
    }
    bool await_suspend(std::coroutine_handle<> waiter) {
      if (oneshot_.lifetime_.ended()) return false;
      waiter_ = waiter;
      oneshot_.waiters_.push_back(this);
      return true;
    }
    auto await_resume() const {
      if (!oneshot_completed_) throw Cancelled{};
      if constexpr (!std::is_void_v<T>) return *oneshot_value_;
    }

   private:
    friend class Oneshot;
    Oneshot& oneshot_;
    std::coroutine_handle<> waiter_;
    // Taken at the completion: a waiter may outlive the object it waited on.
    bool oneshot_completed_ = false;
    std::optional<Stored> oneshot_value_;
  };

  explicit Oneshot(Lifetime& lifetime) : lifetime_(lifetime), hook_(lifetime, [this] { cancelAll(); }) {}
  Oneshot(const Oneshot&) = delete;
  Oneshot& operator=(const Oneshot&) = delete;

  // co_await oneshot.wait(); throws `Cancelled` once the lifetime has ended
  // before the completion.
  [[nodiscard]] Awaiter wait() { return Awaiter{*this}; }
  bool completed() const { return value_.has_value(); }

  template <typename... Args>
  void complete(Args&&... args) {
    if (value_) throw InternalError("a one-shot completion was completed twice");
    value_.emplace(std::forward<Args>(args)...);
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (Awaiter* waiter : waiters) {
      waiter->oneshot_completed_ = true;
      waiter->oneshot_value_ = value_;
    }
    for (Awaiter* waiter : waiters) waiter->waiter_.resume();
  }

 private:
  void cancelAll() {
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (Awaiter* waiter : waiters) waiter->waiter_.resume();
  }

  Lifetime& lifetime_;
  Lifetime::Hook hook_;
  std::optional<Stored> value_;
  std::list<Awaiter*> waiters_;
};

}  // namespace zelk_client
