#pragma once

// A first-come, first-served lock for coroutines of one thread. Waiters are
// resumed in the order in which they asked; the lock passes straight to the
// next waiter, so no later arrival can overtake it.

#include <coroutine>
#include <cstddef>
#include <list>
#include <utility>

#include "zelk_client/lifetime.hpp"

namespace zelk_client {

class AsyncMutex {
 public:
  // Held lock; releases on destruction, on every path out of the scope.
  class Lock {
   public:
    Lock() = default;
    explicit Lock(AsyncMutex* mutex) : mutex_(mutex) {}
    Lock(Lock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Lock& operator=(Lock&& other) noexcept;
    ~Lock() { release(); }
    void release();
    bool owns() const { return mutex_ != nullptr; }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  class Awaiter {
   public:
    explicit Awaiter(AsyncMutex& mutex) : mutex_(mutex) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiter);
    Lock await_resume();

   private:
    friend class AsyncMutex;
    AsyncMutex& mutex_;
    std::coroutine_handle<> waiter_;
    bool granted_ = false;
  };

  explicit AsyncMutex(Lifetime& lifetime);
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // co_await mutex.lock() gives a `Lock`; throws `Cancelled` once the
  // lifetime has ended.
  [[nodiscard]] Awaiter lock() { return Awaiter{*this}; }
  bool locked() const { return locked_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  void unlock();
  void cancelAll();

  Lifetime& lifetime_;
  Lifetime::Hook hook_;
  std::list<Awaiter*> waiters_;
  bool locked_ = false;
};

}  // namespace zelk_client
