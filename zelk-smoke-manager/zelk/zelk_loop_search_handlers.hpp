#pragma once

// The loop worker's search and the readings that keep its results current:
// the field readings, the refresh of one result and the status polling.

#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {

void addSearchHandlers(ZelkLoopHandlers& handlers);

// Status polling spreads one second over the modules of its list.
inline constexpr auto statusPollCycle = std::chrono::seconds{1};

}  // namespace smoke_manager::zelk_loop
