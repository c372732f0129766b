/*
 * Checks the rules that step forward and back through the addresses offered to modules. Offers run
 * through stations 1 to 59 of group 0 and then of groups 61, 62 and 63.
 */
#include "zelk/seq_addr_address.hpp"

#include <gtest/gtest.h>

namespace smoke_manager {
namespace {

// Stations from 59 up count as the end of their group, so 62:60 gives 63:1. Groups below 61 lead
// on to 61:1, and group 63 has no successor.
TEST(SeqAddrAddress, NextAddressAfterTheOneTaken) {
  struct Case {
    GroupStation taken;
    std::optional<GroupStation> next;
  } cases[] = {
      {{0, 1}, GroupStation{0, 2}},   {{0, 58}, GroupStation{0, 59}}, {{0, 59}, GroupStation{61, 1}},
      {{5, 59}, GroupStation{61, 1}}, {{60, 59}, GroupStation{61, 1}}, {{61, 59}, GroupStation{62, 1}},
      {{62, 60}, GroupStation{63, 1}}, {{0, 63}, GroupStation{61, 1}}, {{63, 58}, GroupStation{63, 59}},
      {{63, 59}, std::nullopt},       {{63, 63}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.taken));
    EXPECT_EQ(nextSeqAddrAddress(c.taken.first, c.taken.second), c.next);
  }
}

// From 61:1 the way back is 0:59, not 60:59.
TEST(SeqAddrAddress, PreviousAddressSkipsTheGroupsThatAreNeverOffered) {
  struct Case {
    GroupStation shown;
    std::optional<GroupStation> previous;
  } cases[] = {
      {{0, 2}, GroupStation{0, 1}},   {{0, 1}, std::nullopt},          {{61, 1}, GroupStation{0, 59}},
      {{62, 1}, GroupStation{61, 59}}, {{63, 1}, GroupStation{62, 59}}, {{61, 30}, GroupStation{61, 29}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shown));
    EXPECT_EQ(previousSeqAddrAddress(c.shown.first, c.shown.second), c.previous);
  }
}

}  // namespace
}  // namespace smoke_manager
