/*
 * Checks that the mutex serves callers in order, frees itself when a holder throws, and gives up
 * waiters when its lifetime ends. The coroutines start running when called and go on after their
 * task object is dropped, so plain calls set up the queue. No event loop runs: firing the signal
 * or ending the lifetime resumes them before the next expectation.
 */
#include "zelk_client/async_mutex.hpp"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "zelk_client/wake_signal.hpp"

namespace zelk_client {
namespace {

// Takes the lock, notes its turn, then holds the lock until `release` fires.
QCoro::Task<void> takeTurn(AsyncMutex& mutex, WakeSignal& release, std::vector<int>& turns, int who) {
  auto lock = co_await mutex.lock();
  turns.push_back(who);
  co_await release.wait();
}

TEST(AsyncMutex, ServesWaitersInTheOrderTheyAsked) {
  Lifetime lifetime;
  AsyncMutex mutex(lifetime);
  WakeSignal release(lifetime);
  std::vector<int> turns;

  for (int who = 1; who <= 4; ++who) takeTurn(mutex, release, turns, who);
  EXPECT_EQ(turns, (std::vector<int>{1}));
  // Four callers asked, and the holder does not count as waiting.
  EXPECT_EQ(mutex.waiting(), 3u);

  // A newcomer queues behind those already waiting.
  takeTurn(mutex, release, turns, 5);
  for (int round = 0; round < 4; ++round) release.fire();
  EXPECT_EQ(turns, (std::vector<int>{1, 2, 3, 4, 5}));

  // Each holder needs a fire of its own, and this fifth one is for number 5.
  release.fire();
  EXPECT_FALSE(mutex.locked());
}

QCoro::Task<void> failWhileHolding(AsyncMutex& mutex, WakeSignal& go) {
  auto lock = co_await mutex.lock();
  co_await go.wait();
  throw std::runtime_error("exchange failed");
}

QCoro::Task<void> noteWhenLocked(AsyncMutex& mutex, bool& got_it) {
  auto lock = co_await mutex.lock();
  got_it = true;
}

TEST(AsyncMutex, ReleasesWhenTheHolderFails) {
  Lifetime lifetime;
  AsyncMutex mutex(lifetime);
  WakeSignal go(lifetime);
  bool got_it = false;

  // Nobody awaits this task, so the exception stays stored in it and does not come out of
  // `go.fire()`. Unwinding the frame destroys `lock`, which hands the mutex on.
  auto failing = failWhileHolding(mutex, go);
  noteWhenLocked(mutex, got_it);
  EXPECT_FALSE(got_it);
  go.fire();
  EXPECT_TRUE(got_it);
  EXPECT_FALSE(mutex.locked());
}

QCoro::Task<void> lockAndNote(AsyncMutex& mutex, std::string& outcome) {
  try {
    auto lock = co_await mutex.lock();
    outcome = "locked";
  } catch (const Cancelled&) {
    outcome = "cancelled";
  }
}

TEST(AsyncMutex, EndedLifetimeCancelsWaitersAndLaterLocks) {
  Lifetime lifetime;
  AsyncMutex mutex(lifetime);
  WakeSignal release(lifetime);
  std::vector<int> turns;
  std::string queued;
  std::string late;

  // The holder is cancelled too, in its wait for `release`; its unwinding frees the lock, hence
  // the last expectation.
  takeTurn(mutex, release, turns, 1);
  lockAndNote(mutex, queued);
  lifetime.end();
  EXPECT_EQ(queued, "cancelled");

  lockAndNote(mutex, late);
  EXPECT_EQ(late, "cancelled");
  EXPECT_FALSE(mutex.locked());
}

}  // namespace
}  // namespace zelk_client
