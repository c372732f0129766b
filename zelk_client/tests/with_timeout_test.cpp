/*
 * Drives withTimeout with a fake clock and hand-fired signals, so a test decides whether the task
 * or the limit comes first. A small coroutine awaits the call and stores what it returns in a
 * variable the test inspects between steps. A limit that runs out yields an empty result while the
 * task goes on; a result or an exception that comes in time reaches the awaiting caller.
 */
#include "zelk_client/with_timeout.hpp"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "support/fake_timer_source.hpp"
#include "zelk_client/wake_signal.hpp"

namespace zelk_client {
namespace {

using namespace std::chrono_literals;
using testing::FakeTimerSource;

// An exchange that ends when `answer` fires.
QCoro::Task<int> slowAnswer(WakeSignal& answer, bool& finished) {
  co_await answer.wait();
  finished = true;
  co_return 42;
}

// The outer optional stays empty until withTimeout returns; the inner one is its result, empty
// after a time-out. Tests must therefore check `got` before they read `*got`.
QCoro::Task<void> callWithLimit(TimerSource& timers, QCoro::Task<int> task, std::optional<std::optional<int>>& got) {
  got = co_await withTimeout(timers, std::move(task), 5000ms);
}

TEST(WithTimeout, TimeOutLeavesTheTaskRunning) {
  Lifetime lifetime;
  FakeTimerSource timers(lifetime);
  WakeSignal answer(lifetime);
  bool finished = false;
  std::optional<std::optional<int>> got;

  callWithLimit(timers, slowAnswer(answer, finished), got);
  timers.advance(4999ms);
  EXPECT_FALSE(got);
  timers.advance(1ms);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_FALSE(finished);

  // The exchange still takes place; its result is dropped.
  answer.fire();
  EXPECT_TRUE(finished);
  EXPECT_EQ(timers.pending(), 0u);
}

TEST(WithTimeout, AnswerWithinTheLimitStopsTheTimer) {
  Lifetime lifetime;
  FakeTimerSource timers(lifetime);
  WakeSignal answer(lifetime);
  bool finished = false;
  std::optional<std::optional<int>> got;

  callWithLimit(timers, slowAnswer(answer, finished), got);
  answer.fire();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 42);
  EXPECT_EQ(timers.pending(), 0u);
  EXPECT_EQ(timers.requested(), (std::vector<std::chrono::milliseconds>{5000ms}));
}

QCoro::Task<int> immediate() { co_return 7; }

QCoro::Task<int> failing(WakeSignal& go) {
  co_await go.wait();
  throw std::runtime_error("refused");
}

QCoro::Task<void> catchFailure(TimerSource& timers, QCoro::Task<int> task, bool& caught) {
  try {
    co_await withTimeout(timers, std::move(task), 100ms);
  } catch (const std::runtime_error&) {
    caught = true;
  }
}

TEST(WithTimeout, ImmediateResultAndFailureReachTheCaller) {
  Lifetime lifetime;
  FakeTimerSource timers(lifetime);
  WakeSignal go(lifetime);
  std::optional<std::optional<int>> got;
  bool caught = false;

  callWithLimit(timers, immediate(), got);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 7);
  // A task that is already finished needs no limit, so no timer is requested.
  EXPECT_TRUE(timers.requested().empty());

  catchFailure(timers, failing(go), caught);
  // The exception is thrown only now, after withTimeout has begun to wait, and still reaches the
  // catch above.
  go.fire();
  EXPECT_TRUE(caught);
}

}  // namespace
}  // namespace zelk_client
