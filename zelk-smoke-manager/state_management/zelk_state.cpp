#include "state_management/zelk_state.hpp"

#include <algorithm>
#include <set>

#include "zelk/utils.hpp"

namespace smoke_manager {

namespace {

const QString status_bit_mode_key = QStringLiteral("statusBitMode");

bool isRunning(ProcessStatus status) { return status == ProcessStatus::ongoing || status == ProcessStatus::stopping; }

bool sameAddress(const ModuleIdentifier& identifier, GroupStation address) {
  return identifier.groupAddress == address.first && identifier.stationAddress == address.second;
}

}  // namespace

ZelkState::ZelkState(std::shared_ptr<SettingsStore> store, QObject* parent)
    : ObservableState(parent),
      store_(std::move(store)),
      statusBitMode_(enumFromName<StatusBitMode>(store_->getString(status_bit_mode_key).value_or(QString()))
                         .value_or(StatusBitMode::all)) {}

// --- connection

bool ZelkState::isBlocked() const {
  return connectionStatus_ != ZelkConnectionStatus::connected || !openDffs_.empty() || isRunning(seqAddrStatus_) ||
         isRunning(searchingStatus_) || isChangingIpAddress_ || isRunning(settingWatchdogStatus_) ||
         isUploadingCfg_ || isResettingDetectors_ || isStartingGlobalFunctionTest_;
}

void ZelkState::onDisconnect() {
  const NotifyScope scope(*this);
  connectionStatus_ = ZelkConnectionStatus::notConnected;
  searchingStatus_ = ProcessStatus::notStarted;
  seqAddrStatus_ = ProcessStatus::notStarted;
  seqAddrCooldownEnd_.reset();
  centralUnitInfo_.reset();
  isChangingIpAddress_ = false;
  connectionError_.reset();
  hasReadCentralUnitInfo_ = false;
  seqAddrAddress_ = {0, 1};
  seqAddrWaitingFor_.reset();

  seqAddrResults_.clear();
  seqAddrResultsOrder_.clear();
  lastSeqAddrResultId_.reset();
  lastRemovedSeqAddrResult_.reset();
  isReadingFunctionTestStatus_ = false;

  settingWatchdogStatus_ = ProcessStatus::notStarted;
  setWatchdogProgress_ = 0;
  setWatchdogError_.reset();
  watchdogsSet_ = 0;

  isClosingAllDffs_ = false;
  dffError_.reset();
  dffErrorTime_.reset();
  dffErrorTarget_.reset();
  openDffs_.clear();

  isUploadingCfg_ = false;
  isResettingDetectors_ = false;
  resetDetectorsProgress_ = 0;
  // Kept: a Disconnect that stopped a reset leaves its detectors in alarm
  // until the next reset, and what another sequence left holds as long.
  isStartingGlobalFunctionTest_ = false;
  isScanningCentralUnitZelkAddr_ = false;

  clearSearchResults();
}

// --- central unit

void ZelkState::setCentralUnitInfo(std::optional<CentralUnitInfo> value) {
  if (!value && !centralUnitInfo_) return;
  centralUnitInfo_ = std::move(value);
  notifyListeners();
}

void ZelkState::updateCentralUnitInfo(
    const std::optional<std::map<CentralUnitField, std::optional<QString>>>& stringFields,
    const std::optional<std::map<CentralUnitField, std::optional<bool>>>& boolFields,
    const std::optional<Nq8Config>& nq8Config) {
  if (!centralUnitInfo_) return;
  if (stringFields) {
    for (const auto& [field, text] : *stringFields) {
      if (text) {
        centralUnitInfo_->stringFields[field] = *text;
      } else {
        centralUnitInfo_->stringFields.erase(field);
      }
    }
  }
  if (boolFields) {
    for (const auto& [field, flag] : *boolFields) {
      if (flag) {
        centralUnitInfo_->boolFields[field] = *flag;
      } else {
        centralUnitInfo_->boolFields.erase(field);
      }
    }
  }
  if (nq8Config) centralUnitInfo_->nq8Config = *nq8Config;
  notifyListeners();
}

// --- search results

void ZelkState::setSearchingAt(std::optional<ModuleIdentifier> value) { setIfChanged(searchingAt_, std::move(value)); }

SearchResult* ZelkState::findResult(const SearchResultId& id) {
  const auto found = searchResults_.find(id);
  return found == searchResults_.end() ? nullptr : &found->second;
}

FoundSearchResult* ZelkState::findFound(const SearchResultId& id) {
  SearchResult* result = findResult(id);
  return result ? std::get_if<FoundSearchResult>(result) : nullptr;
}

const SearchResult* ZelkState::getSearchResult(const SearchResultId& id) const {
  return const_cast<ZelkState*>(this)->findResult(id);
}

const FoundSearchResult* ZelkState::getFoundSearchResult(const SearchResultId& id) const {
  return const_cast<ZelkState*>(this)->findFound(id);
}

void ZelkState::_insertSearchResultIdInDefaultOrder(const SearchResultId& id) {
  auto& order = defaultSearchResultsOrder_;
  const ModuleIdentifier& address = identifierOf(searchResults_.at(id));
  auto addressAt = [&](std::size_t position) -> const ModuleIdentifier& {
    return identifierOf(searchResults_.at(order[position]));
  };
  if (order.empty() || compareAddresses(address, addressAt(order.size() - 1)) >= 0) {
    order.push_back(id);
    return;
  }
  if (compareAddresses(address, addressAt(0)) <= 0) {
    order.insert(order.begin(), id);
    return;
  }
  std::size_t low = 0;
  std::size_t high = order.size() - 1;
  while (low != high) {
    const std::size_t mid = (low + high + 1) / 2;
    if (compareAddresses(address, addressAt(mid)) < 0) {
      high = mid - 1;
    } else {
      low = mid;
    }
  }
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(low + 1), id);
}

void ZelkState::addSearchResult(SearchResult result) {
  const SearchResultId id = SearchResultId::create();
  searchResults_.emplace(id, std::move(result));
  searchResultIds_.push_back(id);
  _insertSearchResultIdInDefaultOrder(id);
  notifyListeners();
}

void ZelkState::clearSearchResults() {
  searchResults_.clear();
  searchResultIds_.clear();
  defaultSearchResultsOrder_.clear();
  functionTestingModules_.clear();
  statusBits_.clear();
  identifyingModule_.reset();
  searchUnasked_.reset();
  notifyListeners();
}

std::optional<SearchResultId> ZelkState::getSearchResultIdFromAddress(GroupStation address) const {
  for (const SearchResultId& id : searchResultIds_) {
    if (sameAddress(identifierOf(searchResults_.at(id)), address)) return id;
  }
  return std::nullopt;
}

bool ZelkState::hasResultWithAddress(int group, int station) const {
  return getSearchResultIdFromAddress({group, station}).has_value();
}

FoundZelkAddresses ZelkState::foundZelkAddresses() const {
  FoundZelkAddresses addresses;
  for (const SearchResultId& id : searchResultIds_) {
    const ModuleIdentifier& identifier = identifierOf(searchResults_.at(id));
    auto group = std::find_if(addresses.begin(), addresses.end(),
                              [&](const auto& entry) { return entry.first == identifier.groupAddress; });
    if (group == addresses.end()) group = addresses.insert(addresses.end(), {identifier.groupAddress, {}});
    if (std::find(group->second.begin(), group->second.end(), identifier.stationAddress) == group->second.end()) {
      group->second.push_back(identifier.stationAddress);
    }
  }
  return addresses;
}

void ZelkState::updateResultModuleIdentifier(const SearchResultId& id, const ModuleIdentifier& identifier) {
  SearchResult* result = findResult(id);
  if (!result) return;
  ModuleIdentifier& current =
      std::visit([](auto& kind) -> ModuleIdentifier& { return kind.identifier; }, *result);
  if (current == identifier && current.presumedDevice == identifier.presumedDevice) return;
  const bool moved =
      current.groupAddress != identifier.groupAddress || current.stationAddress != identifier.stationAddress;
  current = identifier;
  if (moved) {
    std::erase(defaultSearchResultsOrder_, id);
    _insertSearchResultIdInDefaultOrder(id);
  }
  notifyListeners();
}

void ZelkState::updateResultDoubleAddressing(const SearchResultId& id, bool doubleAddressed) {
  SearchResult* result = findResult(id);
  if (!result) return;
  const ModuleIdentifier identifier = identifierOf(*result);
  if (auto* double_addressed = std::get_if<DoubleAddressedSearchResult>(result)) {
    if (doubleAddressed) {
      double_addressed->detectedAt = clock().now();
    } else {
      *result = FoundSearchResult{identifier, {}, {}, {}, {}, {}, {}, {}, {}};
    }
  } else {
    if (!doubleAddressed) return;
    *result = DoubleAddressedSearchResult{identifier, clock().now()};
  }
  notifyListeners();
}

void ZelkState::updateResultDeviceType(const SearchResultId& id, const ModuleDevice& device) {
  FoundSearchResult* found = findFound(id);
  if (!found) return;
  found->device = device;
  found->deviceReadAt = clock().now();
  notifyListeners();
}

void ZelkState::updateResultPlcVersion(const SearchResultId& id, const std::optional<Version>& version) {
  FoundSearchResult* found = findFound(id);
  if (!found || found->plcVersion == version) return;
  found->plcVersion = version;
  notifyListeners();
}

void ZelkState::updateResultStatusBits(const SearchResultId& id,
                                       const std::map<StatusBit, std::optional<StatusBitValue>>& values) {
  FoundSearchResult* found = findFound(id);
  if (!found) return;
  for (const auto& [bit, value] : values) {
    if (value) {
      found->statusBitValues.insert_or_assign(bit, *value);
    } else {
      found->statusBitValues.erase(bit);
    }
  }
  found->statusBitsReadAt = clock().now();
  notifyListeners();
}

void ZelkState::updateResultParamFields(const SearchResultId& id,
                                        const std::map<ParameterField, std::optional<ParamFieldValue>>& values) {
  FoundSearchResult* found = findFound(id);
  if (!found) return;
  const TimePoint now = clock().now();
  for (const auto& [field, value] : values) {
    if (value) {
      found->paramFieldValues.insert_or_assign(field, *value);
    } else {
      found->paramFieldValues.erase(field);
    }
    found->paramFieldReadAt.insert_or_assign(field, now);
  }
  notifyListeners();
}

void ZelkState::updateIsFunctionTesting(const SearchResultId& id, bool running) {
  FoundSearchResult* found = findFound(id);
  if (!found) return;
  found->functionTestChangedAt = clock().now();
  const bool present =
      std::find(functionTestingModules_.begin(), functionTestingModules_.end(), id) != functionTestingModules_.end();
  if (running && !present) functionTestingModules_.push_back(id);
  if (!running) std::erase(functionTestingModules_, id);
  notifyListeners();
}

void ZelkState::dropFunctionTestingModule(const SearchResultId& id) {
  if (std::erase(functionTestingModules_, id) > 0) notifyListeners();
}

// --- module-table columns

void ZelkState::setStatusBitMode(StatusBitMode mode) {
  if (mode == statusBitMode_) return;
  store_->setString(status_bit_mode_key, enumName(mode));
  statusBitMode_ = mode;
  notifyListeners();
}

bool ZelkState::getParameterField(ParameterField field) const {
  return std::find(parameterFields_.begin(), parameterFields_.end(), field) != parameterFields_.end();
}

void ZelkState::setParameterField(ParameterField field, bool shown) {
  if (getParameterField(field) == shown) return;
  if (shown) {
    parameterFields_.push_back(field);
  } else {
    std::erase(parameterFields_, field);
  }
  notifyListeners();
}

void ZelkState::setStatusBits(const std::vector<PrimaryStatusBit>& bits) {
  const std::set<PrimaryStatusBit> current(statusBits_.begin(), statusBits_.end());
  const std::set<PrimaryStatusBit> next(bits.begin(), bits.end());
  if (current == next) return;
  if (isRunning(searchingStatus_)) {
    statusBitChangeTimes_.clear();
  } else {
    const TimePoint now = clock().now();
    std::vector<PrimaryStatusBit> changed;
    std::set_symmetric_difference(current.begin(), current.end(), next.begin(), next.end(),
                                  std::back_inserter(changed));
    for (const PrimaryStatusBit bit : changed) statusBitChangeTimes_[bit] = now;
  }
  statusBits_.clear();
  for (const PrimaryStatusBit bit : bits) {
    if (std::find(statusBits_.begin(), statusBits_.end(), bit) == statusBits_.end()) statusBits_.push_back(bit);
  }
  notifyListeners();
}

std::optional<TimePoint> ZelkState::getStatusBitChangeTime(PrimaryStatusBit bit) const {
  const auto found = statusBitChangeTimes_.find(bit);
  if (found == statusBitChangeTimes_.end()) return std::nullopt;
  return found->second;
}

// --- errors that notify every time

void ZelkState::setFunctionTestError(std::optional<FunctionTestError> value) {
  functionTestError_ = value;
  functionTestErrorTime_ = clock().now();
  notifyListeners();
}

void ZelkState::setChangeIpAddressError(std::optional<ChangeIpAddressError> value,
                                        std::vector<int> unconfirmedWriteBacks) {
  changeIpAddressError_ = value;
  changeIpAddressUnconfirmed_ = std::move(unconfirmedWriteBacks);
  changeIpAddressErrorTime_ = clock().now();
  notifyListeners();
}

void ZelkState::setDffError(std::optional<DffError> value) {
  dffError_ = value;
  dffErrorTime_ = clock().now();
  notifyListeners();
}

void ZelkState::setDffErrorTarget(std::optional<DffParts> value) {
  dffErrorTarget_ = std::move(value);
  notifyListeners();
}

// --- DFF windows

void ZelkState::addDff(const DffId& id, const DffTarget& target) {
  // The controller asks only for a target without a window; a second one
  // would break the two-way map.
  if (dffIsOpen(target)) throw zelk_client::InternalError("A DFF window is already recorded for this target");
  openDffs_.emplace_back(id, target);
  notifyListeners();
}

void ZelkState::removeDff(const DffId& id) {
  std::erase_if(openDffs_, [&](const auto& entry) { return entry.first == id; });
  notifyListeners();
}

std::optional<DffTarget> ZelkState::getDffModule(const DffId& id) const {
  for (const auto& [dff, target] : openDffs_) {
    if (dff == id) return target;
  }
  return std::nullopt;
}

std::optional<DffId> ZelkState::getDffId(const DffTarget& target) const {
  for (const auto& [dff, entry] : openDffs_) {
    if (entry == target) return dff;
  }
  return std::nullopt;
}

// --- sequential addressing

void ZelkState::setSeqAddrStatus(ProcessStatus value) {
  if (value == seqAddrStatus_) return;
  seqAddrStatus_ = value;
  if (value == ProcessStatus::finished) seqAddrCooldownEnd_ = clock().now() + seq_addr_cooldown;
  // Only a running run waits for the bus.
  if (value != ProcessStatus::ongoing && value != ProcessStatus::stopping) seqAddrWaitingFor_.reset();
  notifyListeners();
}

SeqAddrInfo* ZelkState::findSeqAddr(const SeqAddrResultId& id) {
  for (auto& [entry, info] : seqAddrResults_) {
    if (entry == id) return &info;
  }
  return nullptr;
}

void ZelkState::eraseSeqAddr(const SeqAddrResultId& id) {
  std::erase_if(seqAddrResults_, [&](const auto& entry) { return entry.first == id; });
  std::erase(seqAddrResultsOrder_, id);
}

void ZelkState::addSeqAddrResult(const SeqAddrInfo& info) {
  if (const auto existing = getSeqAddrResultIdFromAddress({info.group, info.station})) eraseSeqAddr(*existing);
  const SeqAddrResultId id = SeqAddrResultId::create();
  seqAddrResults_.emplace_back(id, info);
  seqAddrResultsOrder_.push_back(id);
  std::sort(seqAddrResultsOrder_.begin(), seqAddrResultsOrder_.end(),
            [this](const SeqAddrResultId& a, const SeqAddrResultId& b) {
              const SeqAddrInfo& first = *findSeqAddr(a);
              const SeqAddrInfo& second = *findSeqAddr(b);
              return first.group * 64 + first.station < second.group * 64 + second.station;
            });
  lastSeqAddrResultId_ = id;
  notifyListeners();
}

void ZelkState::updateSeqAddrResult(const SeqAddrResultId& id, const SeqAddrInfo::Device& result) {
  SeqAddrInfo* info = findSeqAddr(id);
  if (!info) return;
  const TimePoint now = clock().now();
  if (info->device == result) {
    *info = info->updateWith(std::nullopt, std::nullopt, now);
  } else {
    *info = info->updateWith(result, now, now);
  }
  notifyListeners();
}

void ZelkState::removeSeqAddrResult(const SeqAddrResultId& id) {
  eraseSeqAddr(id);
  lastRemovedSeqAddrResult_ = RemovedSeqAddrResult{id, clock().now()};
  notifyListeners();
}

void ZelkState::clearSeqAddrResults() {
  seqAddrResults_.clear();
  seqAddrResultsOrder_.clear();
  lastSeqAddrResultId_.reset();
  notifyListeners();
}

std::optional<SeqAddrInfo> ZelkState::getSeqAddrResult(const SeqAddrResultId& id) const {
  for (const auto& [entry, info] : seqAddrResults_) {
    if (entry == id) return info;
  }
  return std::nullopt;
}

std::optional<SeqAddrResultId> ZelkState::getSeqAddrResultIdFromAddress(GroupStation address) const {
  for (const auto& [entry, info] : seqAddrResults_) {
    if (info.group == address.first && info.station == address.second) return entry;
  }
  return std::nullopt;
}

}  // namespace smoke_manager
