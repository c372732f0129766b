#pragma once

// The loop worker's identification of a module and its reading of the
// modules under function test.

#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {

void addModuleCommandHandlers(ZelkLoopHandlers& handlers);

// The blink command is renewed this often while an identification runs.
inline constexpr auto identifyPeriod = std::chrono::seconds{1};

}  // namespace smoke_manager::zelk_loop
