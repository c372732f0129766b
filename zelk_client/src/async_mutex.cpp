/*
 * Passes a lock from coroutine to coroutine in the order they asked, without blocking a thread. A
 * free mutex is granted without suspending; otherwise the awaiter queues, and `unlock` resumes the
 * first one inside the releasing call. Once the lifetime has ended, a wait finishes in
 * `Cancelled`.
 */
#include "zelk_client/async_mutex.hpp"

namespace zelk_client {

AsyncMutex::Lock& AsyncMutex::Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    release();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Lock::release() {
  // The pointer is cleared before unlocking, because `unlock` may run the next holder's code; a
  // second release then does nothing.
  if (auto* mutex = std::exchange(mutex_, nullptr)) mutex->unlock();
}

AsyncMutex::AsyncMutex(Lifetime& lifetime) : lifetime_(lifetime), hook_(lifetime, [this] { cancelAll(); }) {}

bool AsyncMutex::Awaiter::await_suspend(std::coroutine_handle<> waiter) {
  if (mutex_.lifetime_.ended()) return false;
  if (!mutex_.locked_) {
    mutex_.locked_ = true;
    granted_ = true;
    return false;
  }
  waiter_ = waiter;
  mutex_.waiters_.push_back(this);
  return true;
}

AsyncMutex::Lock AsyncMutex::Awaiter::await_resume() {
  if (!granted_) throw Cancelled{};
  return Lock{&mutex_};
}

void AsyncMutex::unlock() {
  if (waiters_.empty() || lifetime_.ended()) {
    locked_ = false;
    return;
  }
  // The lock stays taken: it goes to the first waiter directly.
  Awaiter* next = waiters_.front();
  waiters_.pop_front();
  next->granted_ = true;
  next->waiter_.resume();
}

void AsyncMutex::cancelAll() {
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (Awaiter* waiter : waiters) waiter->waiter_.resume();
}

}  // namespace zelk_client
