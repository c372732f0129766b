#pragma once

// How many CFG write sequences of this process are under way, for whoever
// could take a writer's client away (the shell's windows) without pulling in
// the handler's types.

#include <cstddef>

namespace zelk_server::zelk_handler::handler {

// The CFG write sequences of this process that have begun and not ended
// (every write answered, or the sequence given up). Any thread may read it.
std::size_t cfg_writes_in_flight();

}  // namespace zelk_server::zelk_handler::handler
