// The change of a network central unit's IP address served by the loop
// worker: the writes, then the bus closed and opened at the new address.
#pragma once

#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {

void addIpChangeHandlers(ZelkLoopHandlers& handlers);

}  // namespace smoke_manager::zelk_loop
