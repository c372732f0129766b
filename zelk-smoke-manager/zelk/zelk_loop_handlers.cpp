// The handlers of the requests that work on the bus, by request class. Each
// bus feature adds its own here.
#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {

ZelkLoopHandlers ZelkLoopHandlers::standard() {
  ZelkLoopHandlers handlers;
  return handlers;
}

}  // namespace smoke_manager::zelk_loop
