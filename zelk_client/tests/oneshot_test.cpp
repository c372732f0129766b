/*
 * Checks that a Oneshot hands one value to waiters before and after completion, and that it can be
 * completed only once.
 */
#include "zelk_client/oneshot.hpp"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace zelk_client {
namespace {

QCoro::Task<void> awaitValue(Oneshot<std::string>& oneshot, std::optional<std::string>& got) {
  got = co_await oneshot.wait();
}

TEST(Oneshot, GivesTheValueToEveryWaiterEarlyOrLate) {
  Lifetime lifetime;
  Oneshot<std::string> oneshot(lifetime);
  std::optional<std::string> first;
  std::optional<std::string> second;
  std::optional<std::string> after;

  awaitValue(oneshot, first);
  awaitValue(oneshot, second);
  EXPECT_FALSE(first);
  oneshot.complete("bus released");
  // This waiter comes after completion, and no further complete() follows, so the value must have
  // been kept for it.
  awaitValue(oneshot, after);

  EXPECT_EQ(first, "bus released");
  EXPECT_EQ(second, "bus released");
  EXPECT_EQ(after, "bus released");
}

TEST(Oneshot, SecondCompletionIsABrokenInvariant) {
  Lifetime lifetime;
  Oneshot<> oneshot(lifetime);
  oneshot.complete();
  // The refused second call must leave the first completion standing.
  EXPECT_THROW(oneshot.complete(), InternalError);
  EXPECT_TRUE(oneshot.completed());
}

}  // namespace
}  // namespace zelk_client
