// What the app knows of its bus connection and of every operation running on
// it. Only the controller writes it; the screens read it and rebuild when it
// notifies.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "os/clock.hpp"
#include "os/dff_types.hpp"
#include "os/settings_store.hpp"
#include "state_management/observable_state.hpp"
#include "zelk/central_unit_types.hpp"
#include "zelk/types.hpp"
#include "zelk/write_sequence.hpp"

namespace smoke_manager {

// A device window belongs to a search result or to the central unit.
using DffTarget = std::variant<SearchResultId, CurrentCentralUnit>;

struct ConnectionErrorInfo {
  ConnectionError error;
  std::optional<ZelkCommunicationError> detail;
  friend bool operator==(const ConnectionErrorInfo&, const ConnectionErrorInfo&) = default;
};

// Why setting the watchdogs failed: the module (none: the central unit) and
// the bus error, each when known.
struct SetWatchdogErrorInfo {
  std::optional<GroupStation> address;
  std::optional<ZelkCommunicationError> error;
  friend bool operator==(const SetWatchdogErrorInfo&, const SetWatchdogErrorInfo&) = default;
};

// Where a search ended because the bus could not be asked there.
struct SearchUnaskedAddress {
  GroupStation address;
  ZelkCommunicationError error;
  friend bool operator==(const SearchUnaskedAddress&, const SearchUnaskedAddress&) = default;
};

// An address where the last reset of detectors reset no detector that may
// be in alarm there, and why.
struct DetectorLeftInAlarm {
  GroupStation address;
  ZelkCommunicationError error;
  friend bool operator==(const DetectorLeftInAlarm&, const DetectorLeftInAlarm&) = default;
};

// What the last reset of detectors left: the detectors it did not reset,
// and the address it could not ask, where it ended, or where a close or a
// Disconnect stopped it.
struct DetectorsLeftInAlarm {
  std::vector<DetectorLeftInAlarm> notReset;
  std::optional<DetectorLeftInAlarm> endedAt;
  std::optional<GroupStation> stoppedAt{};
  friend bool operator==(const DetectorsLeftInAlarm&, const DetectorsLeftInAlarm&) = default;
};

// What a write sequence that ended without a close left unfinished, in the
// words the closing window would say.
struct SequenceLeftUnfinished {
  WriteSequence sequence;
  QString text;
  friend bool operator==(const SequenceLeftUnfinished&, const SequenceLeftUnfinished&) = default;
};

struct RemovedSeqAddrResult {
  SeqAddrResultId id;
  TimePoint time;
  friend bool operator==(const RemovedSeqAddrResult&, const RemovedSeqAddrResult&) = default;
};

// Station numbers per group, both in the order the results came.
using FoundZelkAddresses = std::vector<std::pair<int, std::vector<int>>>;

inline constexpr auto seq_addr_cooldown = std::chrono::seconds{5};

class ZelkState : public ObservableState {
  Q_OBJECT

 public:
  explicit ZelkState(std::shared_ptr<SettingsStore> store, QObject* parent = nullptr);

  // --- connection
  ZelkConnectionStatus connectionStatus() const { return connectionStatus_; }
  void setConnectionStatus(ZelkConnectionStatus value) { setIfChanged(connectionStatus_, value); }
  const std::optional<ConnectionErrorInfo>& connectionError() const { return connectionError_; }
  void setConnectionError(std::optional<ConnectionErrorInfo> value) { setIfChanged(connectionError_, value); }
  bool isBlocked() const;
  // Resets everything bound to the connection, notifying once.
  void onDisconnect();

  // --- central unit
  const std::optional<CentralUnitInfo>& centralUnitInfo() const { return centralUnitInfo_; }
  // Every new information counts as a change.
  void setCentralUnitInfo(std::optional<CentralUnitInfo> value);
  bool hasReadCentralUnitInfo() const { return hasReadCentralUnitInfo_; }
  void setHasReadCentralUnitInfo(bool value) { setIfChanged(hasReadCentralUnitInfo_, value); }
  bool isScanningCentralUnitZelkAddr() const { return isScanningCentralUnitZelkAddr_; }
  void setIsScanningCentralUnitZelkAddr(bool value) { setIfChanged(isScanningCentralUnitZelkAddr_, value); }
  // A field with a value is set, one with none removed; a configuration
  // replaces the held one. Nothing without held information.
  void updateCentralUnitInfo(const std::optional<std::map<CentralUnitField, std::optional<QString>>>& stringFields,
                             const std::optional<std::map<CentralUnitField, std::optional<bool>>>& boolFields,
                             const std::optional<Nq8Config>& nq8Config);

  // --- search results
  ProcessStatus searchingStatus() const { return searchingStatus_; }
  void setSearchingStatus(ProcessStatus value) { setIfChanged(searchingStatus_, value); }
  const std::optional<ModuleIdentifier>& searchingAt() const { return searchingAt_; }
  void setSearchingAt(std::optional<ModuleIdentifier> value);
  // Held with the results it leaves incomplete.
  const std::optional<SearchUnaskedAddress>& searchUnasked() const { return searchUnasked_; }
  void setSearchUnasked(std::optional<SearchUnaskedAddress> value) { setIfChanged(searchUnasked_, value); }

  void addSearchResult(SearchResult result);
  void clearSearchResults();
  std::size_t searchResultsLength() const { return searchResults_.size(); }
  // The live result, valid until the next change of the results.
  const SearchResult* getSearchResult(const SearchResultId& id) const;
  const FoundSearchResult* getFoundSearchResult(const SearchResultId& id) const;
  std::optional<SearchResultId> getSearchResultIdFromAddress(GroupStation address) const;
  bool hasResultWithAddress(int group, int station) const;
  FoundZelkAddresses foundZelkAddresses() const;
  // The ids in address order, live.
  const std::vector<SearchResultId>& defaultSearchResultsOrder() const { return defaultSearchResultsOrder_; }

  void updateResultModuleIdentifier(const SearchResultId& id, const ModuleIdentifier& identifier);
  void updateResultDoubleAddressing(const SearchResultId& id, bool doubleAddressed);
  void updateResultDeviceType(const SearchResultId& id, const ModuleDevice& device);
  void updateResultPlcVersion(const SearchResultId& id, const std::optional<Version>& version);
  void updateResultStatusBits(const SearchResultId& id, const std::map<StatusBit, std::optional<StatusBitValue>>& values);
  void updateResultParamFields(const SearchResultId& id,
                               const std::map<ParameterField, std::optional<ParamFieldValue>>& values);
  void updateIsFunctionTesting(const SearchResultId& id, bool running);
  // Ends the test of an id whose result is no longer a found one, which
  // updateIsFunctionTesting leaves alone; notifies when it was under test.
  void dropFunctionTestingModule(const SearchResultId& id);

  // --- module-table columns
  StatusBitMode statusBitMode() const { return statusBitMode_; }
  // Saves the mode's name under "statusBitMode".
  void setStatusBitMode(StatusBitMode mode);
  std::vector<ParameterField> parameterFields() const { return parameterFields_; }
  bool getParameterField(ParameterField field) const;
  void setParameterField(ParameterField field, bool shown);
  std::vector<PrimaryStatusBit> statusBits() const { return statusBits_; }
  void setStatusBits(const std::vector<PrimaryStatusBit>& bits);
  std::optional<TimePoint> getStatusBitChangeTime(PrimaryStatusBit bit) const;

  // --- identification and function tests
  const std::optional<SearchResultId>& identifyingModule() const { return identifyingModule_; }
  void setIdentifyingModule(std::optional<SearchResultId> value) { setIfChanged(identifyingModule_, value); }
  std::vector<SearchResultId> functionTestingModules() const { return functionTestingModules_; }
  const std::optional<FunctionTestError>& functionTestError() const { return functionTestError_; }
  // Always notifies and stamps the error time.
  void setFunctionTestError(std::optional<FunctionTestError> value);
  const std::optional<TimePoint>& functionTestErrorTime() const { return functionTestErrorTime_; }
  // Set and cleared by the controller without notifying.
  bool isReadingFunctionTestStatus() const { return isReadingFunctionTestStatus_; }
  void setIsReadingFunctionTestStatus(bool value) { isReadingFunctionTestStatus_ = value; }
  bool isStartingGlobalFunctionTest() const { return isStartingGlobalFunctionTest_; }
  void setIsStartingGlobalFunctionTest(bool value) { setIfChanged(isStartingGlobalFunctionTest_, value); }

  // --- watchdogs
  ProcessStatus settingWatchdogStatus() const { return settingWatchdogStatus_; }
  void setSettingWatchdogStatus(ProcessStatus value) { setIfChanged(settingWatchdogStatus_, value); }
  double setWatchdogProgress() const { return setWatchdogProgress_; }
  void setSetWatchdogProgress(double value) { setIfChanged(setWatchdogProgress_, value); }
  int watchdogsSet() const { return watchdogsSet_; }
  void setWatchdogsSet(int value) { setIfChanged(watchdogsSet_, value); }
  const std::optional<SetWatchdogErrorInfo>& setWatchdogError() const { return setWatchdogError_; }
  void setSetWatchdogError(std::optional<SetWatchdogErrorInfo> value) { setIfChanged(setWatchdogError_, value); }

  // --- IP address change
  bool isChangingIpAddress() const { return isChangingIpAddress_; }
  void setIsChangingIpAddress(bool value) { setIfChanged(isChangingIpAddress_, value); }
  const std::optional<TimePoint>& changeIpAddressSuccessTime() const { return changeIpAddressSuccessTime_; }
  void setChangeIpAddressSuccessTime(std::optional<TimePoint> value) { setIfChanged(changeIpAddressSuccessTime_, value); }
  const std::optional<ChangeIpAddressError>& changeIpAddressError() const { return changeIpAddressError_; }
  // With the EEPROM parameters whose old value the failed change could not
  // confirm.
  void setChangeIpAddressError(std::optional<ChangeIpAddressError> value, std::vector<int> unconfirmedWriteBacks = {});
  const std::optional<TimePoint>& changeIpAddressErrorTime() const { return changeIpAddressErrorTime_; }
  const std::vector<int>& changeIpAddressUnconfirmedWriteBacks() const { return changeIpAddressUnconfirmed_; }

  // --- CFG upload, detectors, desktop-program windows
  bool isUploadingCfg() const { return isUploadingCfg_; }
  void setIsUploadingCfg(bool value) { setIfChanged(isUploadingCfg_, value); }
  bool isResettingDetectors() const { return isResettingDetectors_; }
  void setIsResettingDetectors(bool value) { setIfChanged(isResettingDetectors_, value); }
  double resetDetectorsProgress() const { return resetDetectorsProgress_; }
  void setResetDetectorsProgress(double value) { setIfChanged(resetDetectorsProgress_, value); }
  // What the last reset left; none after a complete one and while one runs.
  const std::optional<DetectorsLeftInAlarm>& detectorsLeftInAlarm() const { return detectorsLeftInAlarm_; }
  void setDetectorsLeftInAlarm(std::optional<DetectorsLeftInAlarm> value) { setIfChanged(detectorsLeftInAlarm_, value); }
  // What the last write sequence that left units unfinished left; kept
  // through a Disconnect until a sequence of its kind runs again.
  const std::optional<SequenceLeftUnfinished>& sequenceLeftUnfinished() const { return sequenceLeftUnfinished_; }
  void setSequenceLeftUnfinished(std::optional<SequenceLeftUnfinished> value) {
    setIfChanged(sequenceLeftUnfinished_, value);
  }
  // A sequence of this kind starts: what the last one left is its to say.
  void clearSequenceLeftUnfinished(WriteSequence sequence) {
    if (sequenceLeftUnfinished_ && sequenceLeftUnfinished_->sequence == sequence) setSequenceLeftUnfinished(std::nullopt);
  }
  bool modbusHelperOpen() const { return modbusHelperOpen_; }
  void setModbusHelperOpen(bool value) { setIfChanged(modbusHelperOpen_, value); }
  bool smokeConfiguratorOpen() const { return smokeConfiguratorOpen_; }
  void setSmokeConfiguratorOpen(bool value) { setIfChanged(smokeConfiguratorOpen_, value); }

  // --- DFF windows
  // The target must have no window yet.
  void addDff(const DffId& id, const DffTarget& target);
  void removeDff(const DffId& id);
  std::optional<DffTarget> getDffModule(const DffId& id) const;
  std::optional<DffId> getDffId(const DffTarget& target) const;
  bool dffIsOpen(const DffTarget& target) const { return getDffId(target).has_value(); }
  bool anyDffOpen() const { return !openDffs_.empty(); }
  std::size_t openDffsCount() const { return openDffs_.size(); }
  bool isClosingAllDffs() const { return isClosingAllDffs_; }
  void setIsClosingAllDffs(bool value) { setIfChanged(isClosingAllDffs_, value); }
  const std::optional<DffError>& dffError() const { return dffError_; }
  // Always notifies and stamps the error time.
  void setDffError(std::optional<DffError> value);
  const std::optional<TimePoint>& dffErrorTime() const { return dffErrorTime_; }
  const std::optional<DffParts>& dffErrorTarget() const { return dffErrorTarget_; }
  void setDffErrorTarget(std::optional<DffParts> value);

  // --- sequential addressing
  ProcessStatus seqAddrStatus() const { return seqAddrStatus_; }
  // finished also starts the cooldown.
  void setSeqAddrStatus(ProcessStatus value);
  const std::optional<TimePoint>& seqAddrCooldownEnd() const { return seqAddrCooldownEnd_; }
  GroupStation seqAddrAddress() const { return seqAddrAddress_; }
  void setSeqAddrAddress(GroupStation value) { setIfChanged(seqAddrAddress_, value); }
  // Why the run offers nothing now: the bus could not be reached. None
  // while it answers, and when no run goes on.
  const std::optional<ZelkCommunicationError>& seqAddrWaitingFor() const { return seqAddrWaitingFor_; }
  void setSeqAddrWaitingFor(std::optional<ZelkCommunicationError> value) { setIfChanged(seqAddrWaitingFor_, value); }
  void addSeqAddrResult(const SeqAddrInfo& info);
  void updateSeqAddrResult(const SeqAddrResultId& id, const SeqAddrInfo::Device& result);
  void removeSeqAddrResult(const SeqAddrResultId& id);
  void clearSeqAddrResults();
  std::optional<SeqAddrInfo> getSeqAddrResult(const SeqAddrResultId& id) const;
  std::optional<SeqAddrResultId> getSeqAddrResultIdFromAddress(GroupStation address) const;
  std::vector<SeqAddrResultId> seqAddrResultsOrder() const { return seqAddrResultsOrder_; }
  const std::optional<RemovedSeqAddrResult>& lastRemovedSeqAddrResult() const { return lastRemovedSeqAddrResult_; }
  const std::optional<SeqAddrResultId>& lastSeqAddrResultId() const { return lastSeqAddrResultId_; }

 private:
  SearchResult* findResult(const SearchResultId& id);
  FoundSearchResult* findFound(const SearchResultId& id);
  void _insertSearchResultIdInDefaultOrder(const SearchResultId& id);
  SeqAddrInfo* findSeqAddr(const SeqAddrResultId& id);
  void eraseSeqAddr(const SeqAddrResultId& id);

  std::shared_ptr<SettingsStore> store_;
  std::vector<std::pair<DffId, DffTarget>> openDffs_;
  bool isClosingAllDffs_ = false;
  std::optional<TimePoint> dffErrorTime_;
  std::optional<DffError> dffError_;
  std::optional<DffParts> dffErrorTarget_;
  std::optional<FunctionTestError> functionTestError_;
  std::optional<TimePoint> functionTestErrorTime_;
  bool isReadingFunctionTestStatus_ = false;
  bool isUploadingCfg_ = false;
  ZelkConnectionStatus connectionStatus_ = ZelkConnectionStatus::notConnected;
  StatusBitMode statusBitMode_;
  std::optional<ConnectionErrorInfo> connectionError_;
  // In insertion order, each with its result.
  std::vector<SearchResultId> searchResultIds_;
  std::unordered_map<SearchResultId, SearchResult> searchResults_;
  std::vector<SearchResultId> defaultSearchResultsOrder_;
  ProcessStatus searchingStatus_ = ProcessStatus::notStarted;
  ProcessStatus settingWatchdogStatus_ = ProcessStatus::notStarted;
  double setWatchdogProgress_ = 0;
  int watchdogsSet_ = 0;
  std::optional<SetWatchdogErrorInfo> setWatchdogError_;
  bool isChangingIpAddress_ = false;
  std::optional<TimePoint> changeIpAddressSuccessTime_;
  std::optional<TimePoint> changeIpAddressErrorTime_;
  std::optional<ChangeIpAddressError> changeIpAddressError_;
  std::vector<int> changeIpAddressUnconfirmed_;
  std::optional<SearchResultId> identifyingModule_;
  std::vector<SearchResultId> functionTestingModules_;
  std::optional<ModuleIdentifier> searchingAt_;
  std::optional<SearchUnaskedAddress> searchUnasked_;
  std::optional<CentralUnitInfo> centralUnitInfo_;
  bool hasReadCentralUnitInfo_ = false;
  bool isScanningCentralUnitZelkAddr_ = false;
  std::vector<ParameterField> parameterFields_{ParameterField::watchdog, ParameterField::moduleId};
  std::vector<PrimaryStatusBit> statusBits_;
  std::map<PrimaryStatusBit, TimePoint> statusBitChangeTimes_;
  ProcessStatus seqAddrStatus_ = ProcessStatus::notStarted;
  std::optional<TimePoint> seqAddrCooldownEnd_;
  std::vector<std::pair<SeqAddrResultId, SeqAddrInfo>> seqAddrResults_;
  std::vector<SeqAddrResultId> seqAddrResultsOrder_;
  GroupStation seqAddrAddress_{0, 1};
  std::optional<ZelkCommunicationError> seqAddrWaitingFor_;
  std::optional<RemovedSeqAddrResult> lastRemovedSeqAddrResult_;
  std::optional<SeqAddrResultId> lastSeqAddrResultId_;
  bool modbusHelperOpen_ = false;
  bool smokeConfiguratorOpen_ = false;
  double resetDetectorsProgress_ = 0;
  std::optional<DetectorsLeftInAlarm> detectorsLeftInAlarm_;
  std::optional<SequenceLeftUnfinished> sequenceLeftUnfinished_;
  bool isResettingDetectors_ = false;
  bool isStartingGlobalFunctionTest_ = false;
};

}  // namespace smoke_manager
