// Sequential addressing served by the loop worker.
#pragma once

#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {

// SeqAddrRequest: one run, cycle by cycle, until the range is used up or a
// request served before it arrives.
void addSeqAddrHandlers(ZelkLoopHandlers& handlers);

}  // namespace smoke_manager::zelk_loop
