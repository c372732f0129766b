#include "zelk_client/wake_signal.hpp"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

namespace zelk_client {
namespace {

QCoro::Task<void> countWakes(WakeSignal& signal, int& wakes, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    co_await signal.wait();
    ++wakes;
  }
}

TEST(WakeSignal, WakesOnlyThoseWaitingAtTheFiring) {
  Lifetime lifetime;
  WakeSignal signal(lifetime);
  int early = 0;
  int late = 0;

  // Nobody waits yet: this firing is lost.
  signal.fire();
  countWakes(signal, early, 3);
  EXPECT_EQ(early, 0);

  signal.fire();
  EXPECT_EQ(early, 1);
  countWakes(signal, late, 1);
  // One firing wakes both, and the first, waiting again at once, is not
  // woken a second time by the same firing.
  signal.fire();
  EXPECT_EQ(early, 2);
  EXPECT_EQ(late, 1);
  EXPECT_EQ(signal.waiting(), 1u);

  lifetime.end();
  EXPECT_EQ(signal.waiting(), 0u);
  EXPECT_EQ(early, 2);
}

}  // namespace
}  // namespace zelk_client
