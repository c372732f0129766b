#include "zelk/zelk_loop_search_handlers.hpp"

#include "zelk/constants.hpp"
#include "zelk/module_probe.hpp"
#include "zelk/module_readers.hpp"
#include "zelk/utils.hpp"
#include "zelk/zelk_loop_bus.hpp"

namespace smoke_manager::zelk_loop {

namespace {

OptionalDeviceType typeOf(const ModuleIdentifier& module) {
  if (!module.presumedDevice) return std::nullopt;
  return module.presumedDevice->deviceType;
}

// Probes the range in address order; gives way after an address when a
// request that is served first waits. A search does not resume then; when
// its API fails it goes on at the address it stood at, on the fresh child.
// An address the bus could not be asked about ends it, named.
QCoro::Task<void> search(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const SearchRequest range = *request.get_if<SearchRequest>();
  for (const GroupStation& address : searchAddresses(range)) {
    SearchRequest rest = range;
    rest.startGroup = address.first;
    rest.startStation = address.second;
    worker.setRemainder(rest);
    const auto bus = openBusOf(worker);
    SearchProbeResponse probed = co_await probeSearchAddress(*bus, address, range);
    // Past an address it could not ask, the list would only look complete.
    if (auto* unasked = std::get_if<SearchUnasked>(&probed)) {
      worker.logger().warning(QStringLiteral("The search ends at %1: %2")
                                  .arg(toAddressStr(address.first, address.second), zelk_client::toString(unasked->error)));
      worker.send(FinishedSearchingResponse{*unasked});
      co_return;
    }
    if (auto* found = std::get_if<SearchResultFoundResponse>(&probed)) {
      worker.send(std::move(*found));
    } else {
      worker.send(std::get<SearchResultNotFoundResponse>(probed));
    }
    co_await worker.timers().sleep(splitItemPause);
    if (worker.shouldYield(request)) break;
  }
  worker.send(FinishedSearchingResponse{});
}

QCoro::AsyncGenerator<ZelkLoopResponse> readParamField(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const ReadParamFieldRequest read = *request.get_if<ReadParamFieldRequest>();
  for (const auto& [module, id] : read.modules) {
    const auto bus = openBusOf(worker);
    auto value = co_await _readParameterField(module, read.field, *bus);
    // A module without the field costs nothing and answers nothing.
    if (value) co_yield ReadParameterFieldResponse{id, read.field, *value};
  }
}

QCoro::AsyncGenerator<ZelkLoopResponse> refreshSearchResult(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const RefreshSearchResultRequest refresh = *request.get_if<RefreshSearchResultRequest>();
  if (refresh.runEnquiry) {
    const auto bus = openBusOf(worker);
    auto parts = co_await askModule(*bus, [&] { return bus->extendedTypeEnquiry(refresh.module); });
    const bool doubleAddressed = !parts && parts.error() == ZelkCommunicationError::doubleAddressing;
    if (parts) {
      co_yield EnquiryResponse{*parts, refresh.searchResultId};
    } else {
      co_yield EnquiryResponse{parts.error(), refresh.searchResultId};
    }
    if (doubleAddressed) co_return;
  }
  for (ParameterField field : refresh.fields) {
    const auto bus = openBusOf(worker);
    auto value = co_await _readParameterField(refresh.module, field, *bus);
    if (value) co_yield ReadParameterFieldResponse{refresh.searchResultId, field, *value};
  }
  if (refresh.readStatusBits && isStatusBitCompatible(typeOf(refresh.module))) {
    const auto bus = openBusOf(worker);
    co_yield StatusBitUpdateResponse{refresh.searchResultId, co_await _readStatusBits(*bus, refresh.module)};
  }
}

// Reads one module after the other, one second over the whole list, and
// gives way before a module; its continuation resumes at the module that
// was next.
QCoro::Task<void> statusBitUpdating(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const StatusBitUpdatingRequest polling = *request.get_if<StatusBitUpdatingRequest>();
  const auto& modules = polling.modules;
  std::size_t next = static_cast<std::size_t>(std::max(polling.startIndex, 0));
  while (!modules.empty()) {
    if (worker.shouldYield(request, true)) break;
    if (next >= modules.size()) next = 0;
    auto& timers = worker.timers();
    const auto started = timers.clockNow();
    worker.setRemainder(StatusBitUpdatingRequest{modules, static_cast<int>(next), polling.sequenceNumber});
    const auto bus = openBusOf(worker);
    const auto& [module, id] = modules[next];
    worker.send(StatusBitUpdateResponse{id, co_await _readStatusBits(*bus, module)});
    const auto share = std::chrono::microseconds{std::chrono::microseconds{statusPollCycle}.count() /
                                                 static_cast<std::int64_t>(modules.size())};
    const auto wait = share - std::chrono::duration_cast<std::chrono::microseconds>(timers.clockNow() - started);
    // Rounded up: polling never runs faster than its share per module.
    if (wait.count() > 0) co_await timers.sleep(std::chrono::ceil<std::chrono::milliseconds>(wait));
    ++next;
  }
  if (modules.empty()) co_return;
  if (!worker.queue().empty() && worker.queue().first().is<StatusBitUpdatingRequest>()) co_return;
  worker.enqueue(StatusBitUpdatingRequest{modules, static_cast<int>(next)});
}

}  // namespace

void addSearchHandlers(ZelkLoopHandlers& handlers) {
  handlers.on<SearchRequest>(search);
  handlers.onSplit<ReadParamFieldRequest>(readParamField);
  handlers.onSplit<RefreshSearchResultRequest>(refreshSearchResult);
  handlers.on<StatusBitUpdatingRequest>(statusBitUpdating);
}

}  // namespace smoke_manager::zelk_loop
