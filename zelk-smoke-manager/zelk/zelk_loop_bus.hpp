#pragma once

// What the loop worker's handlers share.

#include <memory>
#include <stdexcept>

#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {

// The worker's bus, kept alive for the whole handler even when a
// reconnection replaces it meanwhile.
inline std::shared_ptr<zelk_client::Zelk> openBusOf(ZelkLoopWorker& worker) {
  auto bus = worker.bus();
  if (!bus) throw std::logic_error("ZELK Loop request served while the bus is closed");
  return bus;
}

}  // namespace smoke_manager::zelk_loop
