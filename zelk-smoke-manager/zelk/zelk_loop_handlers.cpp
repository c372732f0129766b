// The handlers of the requests that work on the bus, by request class. Each
// bus feature adds its own here.
#include "zelk/zelk_loop.hpp"

#include "zelk/address_change.hpp"
#include "zelk/module_commands.hpp"
#include "zelk/zelk_loop_central_handlers.hpp"
#include "zelk/zelk_loop_command_handlers.hpp"
#include "zelk/zelk_loop_hand_over.hpp"
#include "zelk/zelk_loop_ip_change_handlers.hpp"
#include "zelk/zelk_loop_search_handlers.hpp"
#include "zelk/zelk_loop_seq_addr_handlers.hpp"

namespace smoke_manager::zelk_loop {

namespace {

// The worker's bus, kept alive for the whole handler even when a
// reconnection replaces it meanwhile.
std::shared_ptr<zelk_client::Zelk> busOf(ZelkLoopWorker& worker) {
  auto bus = worker.bus();
  if (!bus) throw std::logic_error("ZELK Loop request served while the bus is closed");
  return bus;
}

ResponseSink sinkOf(ZelkLoopWorker& worker) {
  return [&worker](ZelkLoopResponse response) { worker.send(std::move(response)); };
}

OwedSink owedBy(ZelkLoopWorker& worker) {
  return [&worker](ZelkLoopResponse lastWord) { worker.owe(std::move(lastWord)); };
}

QCoro::Task<void> startGlobalTest(const ZelkLoopRequest&, ZelkLoopWorker& worker) {
  const auto bus = busOf(worker);
  worker.send(FinishedStartingGlobalFunctionTestResponse{co_await startGlobalFunctionTest(*bus, owedBy(worker))});
}

QCoro::Task<void> resetAllDetectors(const ZelkLoopRequest&, ZelkLoopWorker& worker) {
  const auto bus = busOf(worker);
  // A walk of the whole bus takes far longer than a close waits for it.
  co_await _handleResetDetectors(*bus, sinkOf(worker), [&worker] { return worker.disconnectionAsked(); },
                                 owedBy(worker));
}

QCoro::Task<void> setWatchdog(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const SetWatchdogRequest watchdog = *request.get_if<SetWatchdogRequest>();
  const auto bus = busOf(worker);
  co_await _handleSetWatchdog(watchdog, worker.centralDeviceType, *bus, sinkOf(worker), owedBy(worker));
}

QCoro::Task<void> resetOneDetector(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const ModuleIdentifier module = request.get_if<ResetSmokeDetectorRequest>()->module;
  const auto bus = busOf(worker);
  co_await resetSmokeDetector(*bus, module);
}

QCoro::Task<void> stopReversed(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const ModuleIdentifier module = request.get_if<StopReversedIdentifyingRequest>()->module;
  const auto bus = busOf(worker);
  co_await stopReversedIdentifying(*bus, module);
}

QCoro::Task<void> functionTest(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const FunctionTestRequest test = *request.get_if<FunctionTestRequest>();
  const auto bus = busOf(worker);
  // Cut before its start was answered, it is not known to run.
  worker.owe(FailedFunctionTestResponse{test.searchResultId, FunctionTestError::failedToStart});
  const std::optional<FunctionTestError> error = co_await startFunctionTest(*bus, test.module);
  if (error) worker.send(FailedFunctionTestResponse{test.searchResultId, *error});
}

QCoro::Task<void> modifyAddress(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const ModifyAddressRequest modify = *request.get_if<ModifyAddressRequest>();
  const auto bus = busOf(worker);
  // A change that fails with its child reports the address its module was
  // last confirmed at, and where the write under way may have put it.
  worker.send(co_await _handleModifyAddress(modify, *bus, worker.timers(), owedBy(worker)));
}

QCoro::Task<void> moduleExists(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const ModuleExistsRequest exists = *request.get_if<ModuleExistsRequest>();
  const auto bus = busOf(worker);
  const zelk_client::ZelkResult<bool> answer = co_await _moduleExists(exists.module, *bus);
  if (answer) {
    worker.send(ModuleExistsResponse{exists, *answer});
  } else {
    worker.send(ModuleExistsResponse{exists, answer.error()});
  }
}

}  // namespace

std::optional<ZelkLoopResponse> gatewayLossAnswer(const ZelkLoopRequest& request) {
  // A write of the address may have taken: a second run would look for the
  // module where it may no longer be. A change that got some way reports
  // that in place of this.
  if (const auto* modify = request.get_if<ModifyAddressRequest>()) {
    return ModifyAddressResponse{*modify, modify->module, modify->searchResultId,
                                 ZelkCommunicationError::zelkServerError};
  }
  // The change writes back what it wrote through the fresh child itself;
  // this is one that failed past that, at the old address.
  if (request.is<ChangeIpAddressRequest>()) {
    return ChangeIpAddressFailedResponse{ChangeIpAddressError::communication, std::nullopt};
  }
  return std::nullopt;
}

ZelkLoopHandlers ZelkLoopHandlers::standard() {
  ZelkLoopHandlers handlers;
  handlers.on<StartGlobalFunctionTestRequest>(startGlobalTest);
  handlers.on<ResetAllDetectorsRequest>(resetAllDetectors);
  handlers.on<SetWatchdogRequest>(setWatchdog);
  handlers.on<ResetSmokeDetectorRequest>(resetOneDetector);
  handlers.on<StopReversedIdentifyingRequest>(stopReversed);
  handlers.on<FunctionTestRequest>(functionTest);
  handlers.on<ModifyAddressRequest>(modifyAddress);
  handlers.on<ModuleExistsRequest>(moduleExists);
  addSeqAddrHandlers(handlers);
  addIpChangeHandlers(handlers);
  addHandOverHandlers(handlers);
  addCentralUnitHandlers(handlers);
  addSearchHandlers(handlers);
  addModuleCommandHandlers(handlers);
  return handlers;
}

}  // namespace smoke_manager::zelk_loop
