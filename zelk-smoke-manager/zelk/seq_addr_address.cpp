#include "zelk/seq_addr_address.hpp"

#include <algorithm>

namespace smoke_manager {

namespace {
constexpr int last_addressable_station = 59;
constexpr int first_addressing_group = 61;
constexpr int last_group = 63;
}  // namespace

std::optional<GroupStation> nextSeqAddrAddress(int group, int station) {
  if (station + 1 <= last_addressable_station) return GroupStation{group, station + 1};
  const int next_group = std::max(group + 1, first_addressing_group);
  if (next_group > last_group) return std::nullopt;
  return GroupStation{next_group, 1};
}

std::optional<GroupStation> previousSeqAddrAddress(int group, int station) {
  if (station - 1 >= 1) return GroupStation{group, station - 1};
  int previous_group = group - 1;
  if (previous_group < 0) return std::nullopt;
  // The groups between 0 and 61 are never offered.
  if (previous_group < first_addressing_group) previous_group = 0;
  return GroupStation{previous_group, last_addressable_station};
}

}  // namespace smoke_manager
