/*
 * Checks both timer sources: the Qt one against real time with some tolerance, the fake one
 * exactly on virtual time.
 */
#include "zelk_client/timer_source.hpp"

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

#include "support/fake_timer_source.hpp"
#include "support/run_task.hpp"

namespace zelk_client {
namespace {

using namespace std::chrono_literals;

QCoro::Task<bool> sleepFor(TimerSource& timers, std::chrono::milliseconds delay) {
  co_await timers.sleep(delay);
  co_return true;
}

TEST(QtTimerSource, SleepsAndTicksOnTheEventLoop) {
  Lifetime lifetime;
  QtTimerSource timers(lifetime);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(testing::runTask(sleepFor(timers, 30ms)), true);
  // Leaves 5 ms of slack for a timer that fires slightly early.
  EXPECT_GE(clock.elapsed(), 25);

  int ticks = 0;
  std::unique_ptr<TimerSource::Timer> ticker;
  // A tick may stop its own timer.
  ticker = timers.every(5ms, [&] {
    if (++ticks == 3) ticker.reset();
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks == 3; }, 2000));
  // Long enough for about six more ticks, so a timer that survived its own reset would show.
  QTest::qWait(30);
  EXPECT_EQ(ticks, 3);
}

TEST(FakeTimerSource, FiresInDueOrderOnVirtualTime) {
  Lifetime lifetime;
  testing::FakeTimerSource timers(lifetime);
  std::vector<int> fired;
  auto poll = timers.every(5000ms, [&] { fired.push_back(0); });
  auto pause = timers.singleShot(25ms, [&] { fired.push_back(25); });
  auto later = timers.singleShot(50ms, [&] { fired.push_back(50); });
  auto stopped = timers.singleShot(30ms, [&] { fired.push_back(30); });
  stopped.reset();

  timers.advance(10000ms);
  // The poll falls due at 5000 and 10000, and the end of the span counts, hence two zeros. The 30
  // is absent because its handle was dropped.
  EXPECT_EQ(fired, (std::vector<int>{25, 50, 0, 0}));
  EXPECT_EQ(timers.now(), 10000ms);
  EXPECT_EQ(timers.requested(), (std::vector<std::chrono::milliseconds>{5000ms, 25ms, 50ms, 30ms}));
  // Only the poll is left: the one-shots went when they fired, though their handles still exist.
  EXPECT_EQ(timers.pending(), 1u);
}

}  // namespace
}  // namespace zelk_client
