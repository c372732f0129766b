#include "zelk/zelk_loop_central_handlers.hpp"

#include "zelk/central_unit_info.hpp"
#include "zelk/nq8_config_reader.hpp"
#include "zelk/zelk_loop_bus.hpp"

namespace smoke_manager::zelk_loop {

namespace {

bool isNq8(const std::optional<ZelkDeviceType>& type) {
  return type && *type == ZelkDeviceType(zelk_client::KnownDeviceType::nq8);
}

std::optional<Nq8Config> copyOf(const std::shared_ptr<Nq8Config>& config) {
  if (!config) return std::nullopt;
  return *config;
}

// Keeps what was read; true while the central unit's address is unknown on
// a network bus.
bool store(ZelkLoopWorker& worker, const CentralUnitReading& reading) {
  worker.centralDeviceType = reading.info.deviceType;
  worker.storedConfiguration = reading.nq8Config;
  worker.scanning = worker.isNetwork() && !reading.info.centralAddress;
  return worker.scanning;
}

// A read builds the configuration afresh; a refresh keeps one whose head
// has not changed, so its reading resumes where it stopped.
QCoro::Task<CentralUnitReading> readInfo(ZelkLoopWorker& worker, bool refresh) {
  const auto bus = openBusOf(worker);
  co_return co_await _handleReadCentralUnitInfo(*bus, refresh ? worker.storedConfiguration : nullptr);
}

QCoro::Task<void> serveCentralUnitInfo(ZelkLoopWorker& worker, bool refresh) {
  CentralUnitReading reading = co_await readInfo(worker, refresh);
  const bool scanning = store(worker, reading);
  if (isNq8(worker.centralDeviceType) && worker.storedConfiguration &&
      !worker.storedConfiguration->finishedReading()) {
    // Served once nothing more urgent waits; the running request goes first.
    worker.queue().add(ReadNq8ConfigRequest{});
  }
  worker.send(CentralUnitInfoResponse{reading.info, scanning});
  if (!scanning) co_return;

  const auto bus = openBusOf(worker);
  const std::optional<int> station = co_await _scanForCentralZelkAddr(*bus, worker.centralAddressScanOrder());
  if (station) {
    reading = co_await readInfo(worker, refresh);
    store(worker, reading);
  }
  // The worker's own flag stays set while the address is unknown, which
  // keeps the poll off.
  worker.send(CentralUnitInfoResponse{reading.info, false});
}

QCoro::Task<void> readCentralUnitInfo(const ZelkLoopRequest&, ZelkLoopWorker& worker) {
  co_await serveCentralUnitInfo(worker, false);
}

QCoro::Task<void> refreshCentralUnit(const ZelkLoopRequest&, ZelkLoopWorker& worker) {
  co_await serveCentralUnitInfo(worker, true);
}

// One entry a step; a pre-empted reading goes on with the configuration the
// worker holds when it is served again.
QCoro::AsyncGenerator<ZelkLoopResponse> readNq8Config(const ZelkLoopRequest&, ZelkLoopWorker& worker) {
  const std::shared_ptr<Nq8Config> config = worker.storedConfiguration;
  if (!config) co_return;
  while ((config->nextComListParam || !config->userLogicParams.empty()) && !config->failedToFinish) {
    const auto bus = openBusOf(worker);
    co_await readNq8ConfigPart(*bus, *config);
    co_yield Nq8ConfigUpdateResponse{*config};
  }
}

}  // namespace

QCoro::Task<void> pollCentralUnit(ZelkLoopWorker& worker) {
  const auto bus = worker.bus();
  if (!bus || !bus->connected() || worker.scanning) co_return;
  if (isNq8(worker.centralDeviceType)) {
    auto config = co_await checkNq8ConfigHead(*bus, worker.storedConfiguration);
    // A CFG upload, a device window or an IP change closed the bus between
    // two reads: the head says nothing about the configuration then.
    if (!bus->connected()) co_return;
    worker.storedConfiguration = config;
    if (config && !config->finishedReading() && config->runFlag) {
      worker.removeRequests<ReadNq8ConfigRequest>();
      worker.enqueue(ReadNq8ConfigRequest{});
    }
    worker.send(Nq8ConfigUpdateResponse{copyOf(config)});
  }
  const auto status = co_await bus->readBusStatus();
  if (!status) co_return;
  worker.send(CentralUnitStatusResponse{{
      {CentralUnitField::doubleAddressing, status->doubleAddressing},
      {CentralUnitField::shortedToGround, status->shortedToGround},
      {CentralUnitField::shortedToAC, status->shortedToAC},
      {CentralUnitField::shortedToDC, status->shortedToDC},
  }});
}

void addCentralUnitHandlers(ZelkLoopHandlers& handlers) {
  handlers.on<ReadCentralUnitInfoRequest>(readCentralUnitInfo);
  handlers.on<RefreshCentralUnitRequest>(refreshCentralUnit);
  handlers.onSplit<ReadNq8ConfigRequest>(readNq8Config);
  handlers.pollCentralUnit = pollCentralUnit;
}

}  // namespace smoke_manager::zelk_loop
