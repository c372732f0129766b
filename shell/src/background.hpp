#pragma once

// Work that runs off the main thread and may still run when the event loop
// has ended: a file read that hangs, a DFF conversion, a save under way. The
// end of the process gives it a short while and then does not wait for it.

#include <chrono>
#include <functional>

namespace zelk_studio_lib::background {

// Runs `job` on a thread of its own, counted until it returns.
void run_detached(std::function<void()> job);

// Waits until the global pool's tasks and the detached jobs have ended, at
// most `limit`; false when some still run.
bool wait_until_idle(std::chrono::milliseconds limit);

}  // namespace zelk_studio_lib::background
