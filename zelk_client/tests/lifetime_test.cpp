/*
 * Checks that ending a lifetime wakes whatever is suspended on it and that no coroutine frame is
 * left behind. Each coroutine counts its frame in the shared Worker and raises `ran_on` only if
 * its await returns normally, so a cancelled one shows up as a vanished frame with no further
 * progress. The tests drive this without an event loop.
 */
#include "zelk_client/lifetime.hpp"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <chrono>

#include "support/fake_timer_source.hpp"
#include "zelk_client/async_mutex.hpp"
#include "zelk_client/oneshot.hpp"
#include "zelk_client/wake_signal.hpp"
#include "zelk_client/with_timeout.hpp"

namespace zelk_client {
namespace {

using namespace std::chrono_literals;
using testing::FakeTimerSource;

// Counts the coroutine frames alive: a local in each frame.
struct FrameCount {
  explicit FrameCount(int& alive) : alive_(alive) { ++alive_; }
  ~FrameCount() { --alive_; }
  int& alive_;
};

// `lifetime` must stay the first member: the others take it in their initialisers, and reverse
// destruction lets it outlive them.
struct Worker {
  Lifetime lifetime;
  FakeTimerSource timers{lifetime};
  AsyncMutex mutex{lifetime};
  WakeSignal wake{lifetime};
  Oneshot<int> result{lifetime};
  int alive = 0;
  int cancelled = 0;
  int ran_on = 0;
};

QCoro::Task<void> holdLock(Worker& w) {
  // Declared before the first await, so the frame is counted while suspended and uncounted however
  // it ends.
  FrameCount frame(w.alive);
  auto lock = co_await w.mutex.lock();
  co_await w.wake.wait();
  ++w.ran_on;
}

QCoro::Task<void> queueForLock(Worker& w) {
  FrameCount frame(w.alive);
  try {
    auto lock = co_await w.mutex.lock();
    ++w.ran_on;
  } catch (const Cancelled&) {
    ++w.cancelled;
    // Rethrown so that the task still ends as cancelled after being counted.
    throw;
  }
}

QCoro::Task<void> awaitResult(Worker& w) {
  FrameCount frame(w.alive);
  co_await w.result.wait();
  ++w.ran_on;
}

QCoro::Task<void> pause(Worker& w) {
  FrameCount frame(w.alive);
  co_await w.timers.sleep(1000ms);
  ++w.ran_on;
}

QCoro::Task<int> hungExchange(Worker& w) {
  FrameCount frame(w.alive);
  co_await w.wake.wait();
  co_return 1;
}

QCoro::Task<void> limitedCall(Worker& w) {
  FrameCount frame(w.alive);
  co_await withTimeout(w.timers, hungExchange(w), 5000ms);
  ++w.ran_on;
}

// Awaits a task that waits: the cancellation travels up the chain.
QCoro::Task<void> nested(Worker& w) {
  FrameCount frame(w.alive);
  co_await awaitResult(w);
  ++w.ran_on;
}

TEST(Lifetime, EndResumesEveryWaiterAndLeavesNoFrame) {
  Worker w;
  holdLock(w);
  queueForLock(w);
  queueForLock(w);
  awaitResult(w);
  pause(w);
  limitedCall(w);
  nested(w);
  // One lock holder, two queued, one awaiting the result and one pausing make 5; limitedCall with
  // hungExchange adds 2, nested with its inner awaitResult 2 more.
  EXPECT_EQ(w.alive, 9);

  w.lifetime.end();
  EXPECT_EQ(w.alive, 0);
  EXPECT_EQ(w.cancelled, 2);
  EXPECT_EQ(w.ran_on, 0);
  // Both the sleep and the time limit must have withdrawn their timers.
  EXPECT_EQ(w.timers.pending(), 0u);

  // After the end nothing waits any more: every await gives up at once.
  holdLock(w);
  awaitResult(w);
  pause(w);
  EXPECT_EQ(w.alive, 0);
  EXPECT_EQ(w.ran_on, 0);
}

TEST(Lifetime, HookGoneBeforeTheEndDoesNotRun) {
  Lifetime lifetime;
  int runs = 0;
  { Lifetime::Hook hook(lifetime, [&] { ++runs; }); }
  Lifetime::Hook kept(lifetime, [&] { ++runs; });
  lifetime.end();
  // The second end must not run the kept hook again, so the count stays at 1.
  lifetime.end();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(lifetime.ended());
}

}  // namespace
}  // namespace zelk_client
