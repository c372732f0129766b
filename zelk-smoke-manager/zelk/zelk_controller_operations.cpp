// The controller's operations for the screens: each checks its
// preconditions, updates the state at once and sends one request.
#include <algorithm>

#include "zelk/zelk_controller.hpp"

namespace smoke_manager {

namespace lm = zelk_loop_messages;
namespace sm = zelk_studio_messages;

// --- search and sequential addressing

void ZelkController::_clearSearchState() {
  state_.clearSearchResults();
  sendToLoop(lm::ClearSearchResultDependantRequests{}, "_clearSearchState");
}

void ZelkController::startSearch(int startGroup, int startStation, int endGroup, int endStation) {
  _clearSearchState();
  const std::vector<ParameterField> shown = state_.parameterFields();
  sendToLoop(lm::SearchRequest{startGroup, startStation, endGroup, endStation,
                               std::set<ParameterField>(shown.begin(), shown.end()),
                               state_.statusBitMode() != StatusBitMode::disabled, settings_.allGroupsEnabled()},
             "startSearch");
  state_.setSearchingStatus(ProcessStatus::ongoing);
}

void ZelkController::stopSearch() {
  state_.setSearchingStatus(ProcessStatus::stopping);
  sendToLoop(lm::StopSearchRequest{}, "stopSearch");
}

void ZelkController::startSeqAddr(GroupStation first) {
  _clearSearchState();
  state_.clearSeqAddrResults();
  state_.setSeqAddrStatus(ProcessStatus::ongoing);
  state_.setSeqAddrAddress(first);
  state_.clearSequenceLeftUnfinished(WriteSequence::seqAddr);
  sendToLoop(lm::SeqAddrRequest{state_.seqAddrAddress()}, "startSeqAddr");
}

void ZelkController::setSeqAddrAddress(GroupStation address) {
  state_.setSeqAddrAddress(address);
  if (state_.seqAddrStatus() == ProcessStatus::ongoing) sendToLoop(lm::UpdateSeqAddrRequest{address}, "setSeqAddrAddress");
}

void ZelkController::stopSeqAddr() {
  state_.setSeqAddrStatus(ProcessStatus::stopping);
  sendToLoop(lm::StopSeqAddrRequest{}, "stopSeqAddr");
}

// --- module commands

void ZelkController::identify(const SearchResultId& id) {
  const SearchResult* result = state_.getSearchResult(id);
  if (!result) return;
  sendToLoop(lm::IdentifyRequest{identifierOf(*result), id}, "identify");
  state_.setIdentifyingModule(id);
}

void ZelkController::stopIdentifying() { sendToLoop(lm::StopIdentifyingRequest{}, "stopIdentifying"); }

void ZelkController::stopReversedIdentifying(const SearchResultId& id) {
  const FoundSearchResult* found = state_.getFoundSearchResult(id);
  if (!found) return;
  const ModuleIdentifier module = found->identifier;
  state_.updateResultStatusBits(id, {{ExtendedStatusBit::isIdentifying, StatusBitValue(false)}});
  sendToLoop(lm::StopReversedIdentifyingRequest{module}, "stopReversedIdentifying");
}

void ZelkController::runFunctionTest(const SearchResultId& id) {
  const FoundSearchResult* found = state_.getFoundSearchResult(id);
  if (!found) return;
  const ModuleIdentifier module = found->identifier;
  state_.updateIsFunctionTesting(id, true);
  if (_functionTestTimer == nullptr) {
    _functionTestTimer = clock().createTimer(this);
    QObject::connect(_functionTestTimer, &ClockTimer::timeout, this, [this] { _functionTestTimeout(); });
    _functionTestTimer->start(function_test_poll_interval);
  }
  sendToLoop(lm::FunctionTestRequest{module, id}, "runFunctionTest");
}

void ZelkController::_functionTestTimeout() {
  const TimePoint now = clock().now();
  for (const SearchResultId& id : state_.functionTestingModules()) {
    const FoundSearchResult* found = state_.getFoundSearchResult(id);
    if (!found) {
      // Double-addressed during its test: its bits cannot be read any more.
      state_.dropFunctionTestingModule(id);
      continue;
    }
    const auto bit = found->statusBitValues.find(PrimaryStatusBit::functionTest);
    if (bit == found->statusBitValues.end() || !std::holds_alternative<ZelkCommunicationError>(bit->second)) continue;
    if (!found->functionTestChangedAt || !(*found->functionTestChangedAt + function_test_limit < now)) continue;
    const ObservableState::NotifyScope scope(state_);
    state_.updateIsFunctionTesting(id, false);
    state_.setFunctionTestError(FunctionTestError::timeout);
  }
  ClockTimer* fired = std::exchange(_functionTestTimer, nullptr);
  if (fired) fired->deleteLater();
  const auto testing = state_.functionTestingModules();
  if (testing.empty()) return;
  _functionTestTimer = clock().createTimer(this);
  QObject::connect(_functionTestTimer, &ClockTimer::timeout, this, [this] { _functionTestTimeout(); });
  _functionTestTimer->start(function_test_poll_interval);
  if (state_.isReadingFunctionTestStatus()) return;
  std::vector<lm::ModuleEntry> modules;
  for (const SearchResultId& id : state_.defaultSearchResultsOrder()) {
    if (std::find(testing.begin(), testing.end(), id) == testing.end()) continue;
    if (const SearchResult* result = state_.getSearchResult(id)) modules.emplace_back(identifierOf(*result), id);
  }
  sendToLoop(lm::FunctionTestStatusRequest{std::move(modules)}, "_functionTestTimeout");
  state_.setIsReadingFunctionTestStatus(true);
}

void ZelkController::resetSmokeDetector(const SearchResultId& id) {
  const FoundSearchResult* found = state_.getFoundSearchResult(id);
  if (!found) return;
  sendToLoop(lm::ResetSmokeDetectorRequest{found->identifier}, "resetSmokeDetector");
}

void ZelkController::resetAllDetectors() {
  {
    const ObservableState::NotifyScope scope(state_);
    state_.setResetDetectorsProgress(0);
    state_.setDetectorsLeftInAlarm(std::nullopt);
    state_.setIsResettingDetectors(true);
  }
  sendToLoop(lm::ResetAllDetectorsRequest{}, "resetAllDetectors");
}

void ZelkController::setAllWatchdogs(int seconds) {
  // Sent first: without a bus worker the run never starts, and the dialog
  // must not wait for it in its progress view, which has no way out.
  sendToLoop(lm::SetWatchdogRequest{seconds}, "setAllWatchdogs");
  const ObservableState::NotifyScope scope(state_);
  state_.setSettingWatchdogStatus(ProcessStatus::ongoing);
  state_.setSetWatchdogProgress(0);
  state_.setSetWatchdogError(std::nullopt);
  state_.setWatchdogsSet(0);
  state_.clearSequenceLeftUnfinished(WriteSequence::watchdogs);
}

void ZelkController::clearSetWatchdogState() {
  const ObservableState::NotifyScope scope(state_);
  state_.setSettingWatchdogStatus(ProcessStatus::notStarted);
  state_.setSetWatchdogProgress(0);
  state_.setSetWatchdogError(std::nullopt);
  state_.setWatchdogsSet(0);
}

void ZelkController::startGlobalFunctionTest() {
  {
    const ObservableState::NotifyScope scope(state_);
    state_.setIsStartingGlobalFunctionTest(true);
    state_.clearSequenceLeftUnfinished(WriteSequence::globalFunctionTest);
  }
  sendToLoop(lm::StartGlobalFunctionTestRequest{}, "startGlobalFunctionTest");
}

// --- central unit, addresses, CFG

void ZelkController::changeIpAddress(const QString& newIpAddress) {
  {
    const ObservableState::NotifyScope scope(state_);
    state_.setIsChangingIpAddress(true);
    state_.clearSequenceLeftUnfinished(WriteSequence::ipChange);
  }
  sendToLoop(lm::ChangeIpAddressRequest{newIpAddress}, "changeIpAddress");
}

void ZelkController::modifyResultAddress(const SearchResultId& id, std::optional<int> newGroup,
                                         std::optional<int> newStation, QObject* context,
                                         std::function<void(ModifyAddressResult)> done) {
  const SearchResult* result = state_.getSearchResult(id);
  if (!result) throw zelk_client::InternalError("modifyResultAddress needs an existing search result");
  lm::ModifyAddressRequest request{identifierOf(*result), id, newStation, newGroup};
  if (!_loopSendPort) throw zelk_client::InternalError("modifyResultAddress needs a connection to the bus worker");
  _pendingRequests.emplace(request.sequenceNumber.value, Pending{context, context != nullptr, std::move(done)});
  state_.clearSequenceLeftUnfinished(WriteSequence::addressChange);
  sendToLoop(std::move(request), "modifyResultAddress");
}

void ZelkController::moduleExists(const ModuleIdentifier& module, QObject* context,
                                  std::function<void(ModuleExistsResult)> done) {
  lm::ModuleExistsRequest request{module};
  if (!_loopSendPort) throw zelk_client::InternalError("moduleExists needs a connection to the bus worker");
  _pendingRequests.emplace(request.sequenceNumber.value, Pending{context, context != nullptr, std::move(done)});
  sendToLoop(std::move(request), "moduleExists");
}

void ZelkController::uploadCfg(const QString& path, const lm::CfgTarget& target) {
  state_.setIsUploadingCfg(true);
  sendToLoop(lm::UploadCfgRequest{target, path}, "uploadCfg");
}

// --- desktop-program windows

std::optional<zelk_client::NetworkConnectionConfig> ZelkController::configuratorNetwork() const {
  // The configurator edits the stored configuration of the smoke-control
  // central unit, which it reaches only over the network.
  const auto& info = state_.centralUnitInfo();
  const auto* net = _connectionConfig ? std::get_if<zelk_client::NetworkConnectionConfig>(&*_connectionConfig) : nullptr;
  if (info && info->deviceType && info->deviceType->known() == zelk_client::KnownDeviceType::nq8 && net) return *net;
  return std::nullopt;
}

void ZelkController::openSmokeConfigurator() {
  // During an IP change neither address is sure to reach the unit.
  if (state_.smokeConfiguratorOpen() || state_.isChangingIpAddress()) return;
  std::optional<zelk_client::NetworkConnectionConfig> network = configuratorNetwork();
  if (!network) network = changedNetwork_;
  sendToStudio(sm::OpenSmokeConfiguratorRequest{network});
  configuratorOpenedWith_ = network;
  configuratorOpening_ = true;
  closeConfiguratorWhenOpened_ = false;
  state_.setSmokeConfiguratorOpen(true);
}

void ZelkController::openModbusHelper() {
  if (state_.modbusHelperOpen()) return;
  sendToStudio(sm::OpenModbusHelperRequest{});
  state_.setModbusHelperOpen(true);
}

void ZelkController::_openDff(const DffTarget& target) {
  if (state_.dffIsOpen(target)) return;
  const DffId id = DffId::create();
  if (const auto* result_id = std::get_if<SearchResultId>(&target)) {
    const FoundSearchResult* found = state_.getFoundSearchResult(*result_id);
    if (!found) return;
    lm::OpenDffRequest request{id, found->device.deviceType, found->device.variant, found->device.option,
                               found->plcVersion, found->identifier};
    state_.addDff(id, target);
    sendToLoop(std::move(request), "openSearchResultDff");
    return;
  }
  const auto& info = state_.centralUnitInfo();
  if (!info) throw zelk_client::InternalError("openCentralUnitDff needs the central unit information");
  lm::OpenDffRequest request{id, info->deviceType, std::nullopt, std::nullopt, std::nullopt, CurrentCentralUnit{}};
  state_.addDff(id, target);
  sendToLoop(std::move(request), "openCentralUnitDff");
}

void ZelkController::openSearchResultDff(const SearchResultId& id) { _openDff(id); }
void ZelkController::openCentralUnitDff() { _openDff(CurrentCentralUnit{}); }

void ZelkController::closeSearchResultDff(const SearchResultId& id) {
  const auto dff = state_.getDffId(id);
  if (!dff) return;
  sendToLoop(lm::CloseDffRequest{*dff}, "closeSearchResultDff");
}

void ZelkController::closeCentralUnitDff() {
  const auto dff = state_.getDffId(CurrentCentralUnit{});
  if (!dff) return;
  sendToLoop(lm::CloseDffRequest{*dff}, "closeCentralUnitDff");
}

void ZelkController::closeDffs() {
  state_.setIsClosingAllDffs(true);
  if (_loopSendPort) sendToLoop(lm::CloseAllDffsRequest{}, "closeDffs");
}

// --- columns and status bits

void ZelkController::setParameterField(ParameterField field, bool shown) {
  if (state_.getParameterField(field) == shown) return;
  state_.setParameterField(field, shown);
  if (field == ParameterField::serialNumber || field == ParameterField::fwVersion) return;
  if (!shown) {
    sendToLoop(lm::StopReadingParamFieldRequest{field}, "setParameterField");
    return;
  }
  std::vector<lm::ModuleEntry> modules;
  for (const SearchResultId& id : state_.defaultSearchResultsOrder()) {
    modules.emplace_back(identifierOf(*state_.getSearchResult(id)), id);
  }
  sendToLoop(lm::ReadParamFieldRequest{field, std::move(modules)}, "setParameterField");
}

void ZelkController::setStatusBitMode(StatusBitMode mode) {
  const StatusBitMode current = state_.statusBitMode();
  if (mode == current) return;
  if (current == StatusBitMode::disabled) {
    _sendStatusBitUpdatingRequest();
  } else if (mode == StatusBitMode::disabled) {
    sendToLoop(lm::StopStatusBitUpdatingRequest{}, "setStatusBitMode");
  }
  state_.setStatusBitMode(mode);
}

}  // namespace smoke_manager
