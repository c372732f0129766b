#include "zelk/zelk_loop_command_handlers.hpp"

#include "zelk/module_commands.hpp"
#include "zelk/zelk_loop_bus.hpp"

namespace smoke_manager::zelk_loop {

namespace {

// Blinks once a cycle until something more urgent or another
// identification waits, or a module that reports its identification says
// it has stopped.
QCoro::Task<void> identify(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const IdentifyRequest identifying = *request.get_if<IdentifyRequest>();
  for (;;) {
    if (worker.shouldYield(request, true)) break;
    if (!worker.queue().empty() && worker.queue().first().is<IdentifyRequest>()) break;
    const auto bus = openBusOf(worker);
    if (!co_await identifyOnce(*bus, identifying.module)) break;
    co_await worker.timers().sleep(identifyPeriod);
  }
  worker.send(StoppedIdentifyingResponse{identifying.searchResultId});
}

QCoro::AsyncGenerator<ZelkLoopResponse> functionTestStatus(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const FunctionTestStatusRequest status = *request.get_if<FunctionTestStatusRequest>();
  for (const auto& [module, id] : status.modules) {
    const auto bus = openBusOf(worker);
    co_yield StatusBitUpdateResponse{id, co_await readFunctionTestStatus(*bus, module)};
  }
  co_yield FunctionTestStatusFinishedResponse{};
}

}  // namespace

void addModuleCommandHandlers(ZelkLoopHandlers& handlers) {
  handlers.on<IdentifyRequest>(identify);
  handlers.onSplit<FunctionTestStatusRequest>(functionTestStatus);
}

}  // namespace smoke_manager::zelk_loop
