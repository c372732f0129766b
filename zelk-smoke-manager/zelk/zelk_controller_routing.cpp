// The controller's routing of the loop worker's answers other than the
// connection ones, and the routines that the routing uses.
#include <algorithm>
#include <set>

#include "zelk/constants.hpp"
#include "zelk/ip_address_change.hpp"
#include "zelk/seq_addr_address.hpp"
#include "zelk/utils.hpp"
#include "zelk/zelk_controller.hpp"

namespace smoke_manager {

namespace lm = zelk_loop_messages;
namespace sm = zelk_studio_messages;

namespace {

bool isSearching(ProcessStatus status) { return status == ProcessStatus::ongoing || status == ProcessStatus::stopping; }

bool readsTrue(const StatusBitValue& value) {
  const bool* flag = std::get_if<bool>(&value);
  return flag != nullptr && *flag;
}

}  // namespace

// --- central unit

void ZelkController::handle(const lm::CentralUnitInfoResponse& response) {
  const ObservableState::NotifyScope scope(state_);
  state_.setCentralUnitInfo(response.info);
  state_.setHasReadCentralUnitInfo(true);
  if (state_.isScanningCentralUnitZelkAddr() && !response.scanning && response.info.centralAddress) {
    scanOrder_.addFoundAddress(response.info.centralAddress->stationAddress);
  }
  state_.setIsScanningCentralUnitZelkAddr(response.scanning);
}

void ZelkController::handle(const lm::CentralUnitStatusResponse& response) {
  const auto& info = state_.centralUnitInfo();
  if (!info || info->boolFields == response.status) return;
  std::map<CentralUnitField, std::optional<bool>> fields(response.status.begin(), response.status.end());
  state_.updateCentralUnitInfo(std::nullopt, fields, std::nullopt);
}

void ZelkController::handle(const lm::Nq8ConfigUpdateResponse& response) {
  const auto& info = state_.centralUnitInfo();
  if (!info) return;
  if (!info->nq8Config && !response.config) return;
  state_.updateCentralUnitInfo(std::nullopt, std::nullopt, response.config);
}

void ZelkController::handle(const lm::ChangeIpAddressFinishedResponse& response) {
  const ObservableState::NotifyScope scope(state_);
  followNewIpAddress(response.newIpAddress);
  form_.setIpAddress(response.newIpAddress);
  state_.updateCentralUnitInfo(std::map<CentralUnitField, std::optional<QString>>{{CentralUnitField::ipAddress,
                                                                                   response.newIpAddress}},
                               std::nullopt, std::nullopt);
  state_.setChangeIpAddressSuccessTime(clock().now());
  state_.setIsChangingIpAddress(false);
}

void ZelkController::handle(const lm::ChangeIpAddressFailedResponse& response) {
  const ObservableState::NotifyScope scope(state_);
  if (response.ipAddress) {
    followNewIpAddress(*response.ipAddress);
    // The disconnection that follows a failed reconnection takes the
    // connection and the central unit information with it.
    changedNetwork_ = configuratorNetwork();
    form_.setIpAddress(*response.ipAddress);
    state_.updateCentralUnitInfo(
        std::map<CentralUnitField, std::optional<QString>>{{CentralUnitField::ipAddress, *response.ipAddress}},
        std::nullopt, std::nullopt);
  }
  // A failed reconnection is reported by the disconnection that follows.
  if (response.error != ChangeIpAddressError::reconnection) {
    state_.setChangeIpAddressError(response.error, response.unconfirmedWriteBacks);
  }
  state_.setIsChangingIpAddress(false);
}

void ZelkController::followNewIpAddress(const QString& address) {
  // The windows opened from here (the configurator above all) must reach
  // the unit at its new address, not whatever now holds the old one.
  auto* network = _connectionConfig ? std::get_if<zelk_client::NetworkConnectionConfig>(&*_connectionConfig) : nullptr;
  if (network == nullptr) return;
  const zelk_client::NetworkConnectionConfig old = *network;
  const auto numbers = parseIpv4Address(address);
  network->ipAddress = numbers ? ipv4Text(*numbers) : address;
  // A configurator window of the old address goes before any other opens;
  // one still opening goes once it has.
  if (!state_.smokeConfiguratorOpen() || configuratorOpenedWith_ != old || *network == old) return;
  if (configuratorOpening_) {
    closeConfiguratorWhenOpened_ = true;
  } else {
    sendToStudio(sm::CloseSmokeConfiguratorRequest{old});
  }
}

// --- search and module data

void ZelkController::handle(const lm::SearchResultFoundResponse& response) {
  if (!isSearching(state_.searchingStatus())) return;
  const ObservableState::NotifyScope scope(state_);
  state_.addSearchResult(response.result);
  state_.setSearchingAt(identifierOf(response.result));
  if (const auto* found = std::get_if<FoundSearchResult>(&response.result)) _handleStatusChange(found->statusBitValues);
}

void ZelkController::handle(const lm::SearchResultNotFoundResponse& response) {
  if (!isSearching(state_.searchingStatus())) return;
  state_.setSearchingAt(response.module);
}

void ZelkController::handle(const lm::FinishedSearchingResponse& response) {
  {
    const ObservableState::NotifyScope scope(state_);
    if (response.unasked && isSearching(state_.searchingStatus())) {
      const ModuleIdentifier& module = response.unasked->module;
      state_.setSearchUnasked(
          SearchUnaskedAddress{{module.groupAddress, module.stationAddress}, response.unasked->error});
    }
    state_.setSearchingAt(std::nullopt);
    state_.setSearchingStatus(ProcessStatus::finished);
  }
  if (state_.statusBitMode() != StatusBitMode::disabled) _sendStatusBitUpdatingRequest();
}

void ZelkController::handle(const lm::EnquiryResponse& response) {
  const SearchResultId& id = response.searchResultId;
  const SearchResult* before = state_.getSearchResult(id);
  const bool was_double_addressed = before && std::holds_alternative<DoubleAddressedSearchResult>(*before);

  if (const auto* parts = std::get_if<zelk_client::ExtendedTypeEnquiryParts>(&response.enquiry)) {
    state_.updateResultDoubleAddressing(id, false);
    if (was_double_addressed && state_.statusBitMode() != StatusBitMode::disabled) _sendStatusBitUpdatingRequest(true);
    state_.updateResultDeviceType(id, ModuleDevice{parts->deviceType, parts->option, parts->variant});
    std::map<ParameterField, std::optional<ParamFieldValue>> fields{
        {ParameterField::fwVersion, ParamFieldValue(parts->fwVersion.toString())}};
    fields[ParameterField::serialNumber] =
        parts->serialNumber ? std::optional<ParamFieldValue>(QString::number(*parts->serialNumber)) : std::nullopt;
    state_.updateResultParamFields(id, fields);
    state_.updateResultPlcVersion(id, parts->plcVersion);
    if (const FoundSearchResult* found = state_.getFoundSearchResult(id); found && found->identifier.presumedDevice) {
      state_.updateResultModuleIdentifier(
          id, found->identifier.from({.presumedDevice = zelk_client::PresumedDevice{parts->deviceType, parts->fwVersion}}));
    }
    return;
  }

  const auto error = std::get<ZelkCommunicationError>(response.enquiry);
  if (error == ZelkCommunicationError::doubleAddressing) {
    state_.updateResultDoubleAddressing(id, true);
  } else {
    state_.updateResultDeviceType(id, ModuleDevice{});
    state_.updateResultPlcVersion(id, std::nullopt);
    state_.updateResultParamFields(id, {{ParameterField::serialNumber, ParamFieldValue(error)},
                                        {ParameterField::fwVersion, ParamFieldValue(error)}});
  }
  if (state_.statusBitMode() != StatusBitMode::disabled &&
      (error == ZelkCommunicationError::doubleAddressing) != was_double_addressed) {
    _sendStatusBitUpdatingRequest(true);
  }
}

void ZelkController::handle(const lm::ReadParameterFieldResponse& response) {
  state_.updateResultParamFields(response.searchResultId, {{response.field, response.value}});
}

void ZelkController::handle(const lm::StatusBitUpdateResponse& response) {
  std::map<PrimaryStatusBit, StatusBitValue> primary;
  for (const auto& [bit, value] : response.bits) {
    if (const auto* p = std::get_if<PrimaryStatusBit>(&bit)) primary.emplace(*p, value);
  }
  _handleFunctionTest(response.searchResultId, primary);
  std::map<StatusBit, std::optional<StatusBitValue>> values(response.bits.begin(), response.bits.end());
  state_.updateResultStatusBits(response.searchResultId, values);
  _handleStatusChange(response.bits);
}

void ZelkController::handle(const lm::WatchdogSetResponse& response) {
  const auto id = state_.getSearchResultIdFromAddress(response.module);
  if (!id) return;
  const WatchdogReading reading = std::visit([](const auto& value) { return WatchdogReading(value); }, response.value);
  state_.updateResultParamFields(*id, {{ParameterField::watchdog, watchdogValueToSeconds(reading, response.deviceType)}});
}

// --- module commands

void ZelkController::handle(const lm::FunctionTestStatusFinishedResponse&) {
  state_.setIsReadingFunctionTestStatus(false);
}

void ZelkController::handle(const lm::FailedFunctionTestResponse& response) {
  const ObservableState::NotifyScope scope(state_);
  state_.updateIsFunctionTesting(response.searchResultId, false);
  state_.setFunctionTestError(response.error);
}

void ZelkController::handle(const lm::FinishedStartingGlobalFunctionTestResponse&) {
  state_.setIsStartingGlobalFunctionTest(false);
}

void ZelkController::handle(const lm::StoppedIdentifyingResponse& response) {
  if (state_.identifyingModule() == response.searchResultId) state_.setIdentifyingModule(std::nullopt);
}

void ZelkController::handle(const lm::ResetDetectorsProgressResponse& response) {
  state_.setResetDetectorsProgress(response.progress);
}

void ZelkController::handle(const lm::FinishedResettingDetectorsResponse& response) {
  const ObservableState::NotifyScope scope(state_);
  if (auto left = detectorsLeftBy(response)) state_.setDetectorsLeftInAlarm(std::move(left));
  state_.setIsResettingDetectors(false);
}

void ZelkController::handle(const lm::SetWatchdogProgressResponse& response) {
  const ObservableState::NotifyScope scope(state_);
  state_.setSetWatchdogProgress(response.progress);
  state_.setWatchdogsSet(response.watchdogsSet);
}

void ZelkController::handle(const lm::SetWatchdogFailedResponse& response) {
  const ObservableState::NotifyScope scope(state_);
  state_.setSettingWatchdogStatus(ProcessStatus::finished);
  state_.setSetWatchdogProgress(0);
  state_.setSetWatchdogError(SetWatchdogErrorInfo{response.module, response.error});
}

void ZelkController::handle(const lm::SetWatchdogFinishedResponse&) {
  const ObservableState::NotifyScope scope(state_);
  state_.setSettingWatchdogStatus(ProcessStatus::finished);
  state_.setSetWatchdogProgress(0);
  state_.setSetWatchdogError(std::nullopt);
}

void ZelkController::handle(const lm::UploadCfgFinishedResponse&) { state_.setIsUploadingCfg(false); }

// --- sequential addressing and address changes

void ZelkController::handle(const lm::SeqAddrSearchResponse& response) {
  const auto id =
      state_.getSeqAddrResultIdFromAddress({response.module.groupAddress, response.module.stationAddress});
  if (!id) return;
  const auto* error = std::get_if<ZelkCommunicationError>(&response.result);
  if (error && *error == ZelkCommunicationError::silent) {
    state_.removeSeqAddrResult(*id);
    return;
  }
  const SeqAddrInfo::Device device =
      error ? SeqAddrInfo::Device(*error) : SeqAddrInfo::Device(std::get<ModuleDevice>(response.result));
  state_.updateSeqAddrResult(*id, device);
}

void ZelkController::handle(const lm::ModuleAddressedResponse& response) {
  const ObservableState::NotifyScope scope(state_);
  state_.addSeqAddrResult(response.info);
  state_.setSeqAddrAddress(nextSeqAddrAddress(response.info.group, response.info.station).value_or(GroupStation{0, 1}));
}

void ZelkController::handle(const lm::SeqAddrFinishedResponse&) { state_.setSeqAddrStatus(ProcessStatus::finished); }

void ZelkController::handle(const lm::SeqAddrWaitingResponse& response) {
  // A word of a run that has ended says nothing of the next one.
  if (state_.seqAddrStatus() != ProcessStatus::ongoing && state_.seqAddrStatus() != ProcessStatus::stopping) return;
  state_.setSeqAddrWaitingFor(response.reason);
}

void ZelkController::handle(const lm::ModifyAddressResponse& response) {
  const SearchResult* result = state_.getSearchResult(response.searchResultId);
  const std::optional<ModuleIdentifier> before =
      result ? std::optional<ModuleIdentifier>(identifierOf(*result)) : std::nullopt;
  state_.updateResultModuleIdentifier(response.searchResultId, response.newModule);
  if (const auto entry = _pendingRequests.find(response.request.sequenceNumber.value); entry != _pendingRequests.end()) {
    Pending pending = std::move(entry->second);
    _pendingRequests.erase(entry);
    if (!pending.guarded || pending.context) {
      std::get<std::function<void(ModifyAddressResult)>>(pending.done)(response.error);
    }
  }
  if (before != std::optional<ModuleIdentifier>(response.newModule) && state_.statusBitMode() != StatusBitMode::disabled) {
    _sendStatusBitUpdatingRequest(true);
  }
}

void ZelkController::handle(const lm::ModuleExistsResponse& response) {
  const auto entry = _pendingRequests.find(response.request.sequenceNumber.value);
  if (entry == _pendingRequests.end()) return;
  Pending pending = std::move(entry->second);
  _pendingRequests.erase(entry);
  if (!pending.guarded || pending.context) {
    std::get<std::function<void(ModuleExistsResult)>>(pending.done)(response.result);
  }
}

// --- DFF windows

void ZelkController::handle(const lm::DffClosedResponse& response) {
  if (const auto target = state_.getDffModule(response.dffId)) {
    if (const auto* id = std::get_if<SearchResultId>(&*target)) {
      refreshSearchResultData(*id);
    } else {
      refreshCentralUnitFields();
    }
  }
  _handleClosedDff(response.dffId);
}

void ZelkController::handle(const lm::DffErrorResponse& response) {
  const ObservableState::NotifyScope scope(state_);
  _handleClosedDff(response.dffId);
  state_.setDffError(response.error);
  state_.setDffErrorTarget(response.parts);
}

void ZelkController::handle(const lm::CloseAllDffsFinishedResponse&) { state_.setIsClosingAllDffs(false); }

// --- routines

void ZelkController::_sendStatusBitUpdatingRequest(bool update) {
  std::vector<lm::ModuleEntry> modules;
  for (const SearchResultId& id : state_.defaultSearchResultsOrder()) {
    const FoundSearchResult* found = state_.getFoundSearchResult(id);
    if (!found) continue;
    OptionalDeviceType type;
    if (found->identifier.presumedDevice) type = found->identifier.presumedDevice->deviceType;
    if (isStatusBitCompatible(type)) modules.emplace_back(found->identifier, id);
  }
  if (update) {
    sendToLoop(lm::UpdateStatusBitUpdatingRequest{std::move(modules)}, "_sendStatusBitUpdatingRequest");
  } else {
    sendToLoop(lm::StatusBitUpdatingRequest{std::move(modules), 0}, "_sendStatusBitUpdatingRequest");
  }
}

void ZelkController::_handleStatusChange(const std::map<StatusBit, StatusBitValue>& bits) {
  if (state_.statusBitMode() != StatusBitMode::auto_) return;
  if (std::all_of(bits.begin(), bits.end(),
                  [](const auto& entry) { return std::holds_alternative<ZelkCommunicationError>(entry.second); })) {
    return;
  }
  std::vector<PrimaryStatusBit> set_now;
  for (const auto& [bit, value] : bits) {
    const auto* primary = std::get_if<PrimaryStatusBit>(&bit);
    if (primary && readsTrue(value)) set_now.push_back(*primary);
  }
  const std::vector<PrimaryStatusBit> current = state_.statusBits();
  std::set<PrimaryStatusBit> candidates(current.begin(), current.end());
  for (const PrimaryStatusBit bit : set_now) candidates.erase(bit);
  for (const SearchResultId& id : state_.defaultSearchResultsOrder()) {
    const FoundSearchResult* found = state_.getFoundSearchResult(id);
    if (!found) continue;
    for (const auto& [bit, value] : found->statusBitValues) {
      const auto* primary = std::get_if<PrimaryStatusBit>(&bit);
      if (primary && readsTrue(value)) candidates.erase(*primary);
    }
  }
  std::vector<PrimaryStatusBit> next;
  for (const PrimaryStatusBit bit : current) {
    if (!candidates.contains(bit)) next.push_back(bit);
  }
  for (const PrimaryStatusBit bit : set_now) {
    if (std::find(next.begin(), next.end(), bit) == next.end()) next.push_back(bit);
  }
  state_.setStatusBits(next);
}

void ZelkController::_handleFunctionTest(const SearchResultId& id,
                                         const std::map<PrimaryStatusBit, StatusBitValue>& bits) {
  const auto testing = state_.functionTestingModules();
  if (std::find(testing.begin(), testing.end(), id) == testing.end()) return;
  const FoundSearchResult* found = state_.getFoundSearchResult(id);
  if (!found) {
    // It became double-addressed during the test; its test cannot end by
    // its bits any more.
    state_.dropFunctionTestingModule(id);
    return;
  }
  if (!found->functionTestChangedAt || *found->functionTestChangedAt > clock().now() - function_test_settling) return;
  const auto test_bit = bits.find(PrimaryStatusBit::functionTest);
  if (test_bit == bits.end() || std::holds_alternative<ZelkCommunicationError>(test_bit->second) ||
      readsTrue(test_bit->second)) {
    return;
  }
  auto reads_set = [&](PrimaryStatusBit bit) {
    const auto entry = bits.find(bit);
    return entry != bits.end() && readsTrue(entry->second);
  };
  const bool damper_error = reads_set(PrimaryStatusBit::damper1Error) || reads_set(PrimaryStatusBit::damper2Error);
  const ObservableState::NotifyScope scope(state_);
  state_.updateIsFunctionTesting(id, false);
  if (damper_error) state_.setFunctionTestError(FunctionTestError::timeout);
}

void ZelkController::refreshSearchResultData(const SearchResultId& id) {
  if (!_loopSendPort) return;
  const SearchResult* result = state_.getSearchResult(id);
  if (!result) return;
  std::vector<ParameterField> fields;
  for (const ParameterField field : {ParameterField::watchdog, ParameterField::moduleId, ParameterField::centralId,
                                     ParameterField::plc}) {
    if (state_.getParameterField(field)) fields.push_back(field);
  }
  sendToLoop(lm::RefreshSearchResultRequest{fields, state_.statusBitMode() != StatusBitMode::disabled, id,
                                            identifierOf(*result)},
             "refreshSearchResultData");
}

}  // namespace smoke_manager
