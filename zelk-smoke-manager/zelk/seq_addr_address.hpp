// The address that sequential addressing offers after a module took one;
// the loop worker and the controller step by the same rule.
#pragma once

#include <optional>

#include "zelk/central_unit_types.hpp"

namespace smoke_manager {

// Station + 1 up to 59, then station 1 of the next group, which is at least
// 61; none after group 63. A station above 59 counts like 59.
std::optional<GroupStation> nextSeqAddrAddress(int group, int station);
// Station - 1 down to 1, then station 59 of the group before, where the
// groups 1 to 60 count as 0; none before group 0.
std::optional<GroupStation> previousSeqAddrAddress(int group, int station);

}  // namespace smoke_manager
