#pragma once

// The loop worker's central-unit requests: the information read and its
// refresh (with the address scan of a network bus), the stepwise reading of
// the stored configuration, and the 5-second poll.

#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {

void addCentralUnitHandlers(ZelkLoopHandlers& handlers);

// The poll body: the configuration head and the bus status, while the bus
// is open and the central unit's address is known.
QCoro::Task<void> pollCentralUnit(ZelkLoopWorker& worker);

}  // namespace smoke_manager::zelk_loop
