#pragma once

// The names of a bus handler's sending side, for headers that only pass
// handles around; zelk_server/zelk_handler/handler.hpp defines them.

namespace zelk_server::zelk_handler::handler {

template <class Message>
class HandlerHandle;
struct Task;
struct ModuleTask;
using NetHandlerHandle = HandlerHandle<Task>;
using SerialHandlerHandle = HandlerHandle<ModuleTask>;

}  // namespace zelk_server::zelk_handler::handler
