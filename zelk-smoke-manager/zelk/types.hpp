// The shared vocabulary of the loop worker, the controller and the state:
// enumerations, status bits, ids, search results and addressing records.
// Everything is a plain value that may be copied into a message between
// workers, except ModuleCapabilities, which lives on the GUI thread.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <variant>

#include "os/clock.hpp"
#include "state_management/observable_state.hpp"
#include "zelk/enum_text.hpp"
#include "zelk_client/zelk_exceptions.hpp"
#include "zelk_client/zelk_types.hpp"

namespace smoke_manager {

using zelk_client::ModuleIdentifier;
using zelk_client::Version;
using zelk_client::ZelkCommunicationError;
using zelk_client::ZelkDeviceType;

enum class ParameterField { watchdog, moduleId, centralId, plc, serialNumber, fwVersion };
ZELK_SM_ENUM_TEXT(ParameterField, "watchdog", "moduleId", "centralId", "plc", "serialNumber", "fwVersion");

enum class TextColumn { address, product, watchdog, moduleId, centralId, plc, serialNumber, fwVersion, time, fireCell };
ZELK_SM_ENUM_TEXT(TextColumn, "address", "product", "watchdog", "moduleId", "centralId", "plc", "serialNumber",
                  "fwVersion", "time", "fireCell");

// `auto` is a keyword in C++: the value is auto_, its text form "auto".
enum class StatusBitMode { disabled, auto_, all };
template <>
struct EnumText<StatusBitMode> {
  static constexpr std::string_view type = "StatusBitMode";
  static constexpr auto names = std::to_array<std::string_view>({"disabled", "auto", "all"});
};

enum class ProcessStatus { notStarted, ongoing, stopping, finished };
ZELK_SM_ENUM_TEXT(ProcessStatus, "notStarted", "ongoing", "stopping", "finished");

enum class FunctionTestError { onFire, failedToStart, timeout };
ZELK_SM_ENUM_TEXT(FunctionTestError, "onFire", "failedToStart", "timeout");

enum class FunctionTestStatus { isRunning, wasSuccessful, wasUnsuccessful };
ZELK_SM_ENUM_TEXT(FunctionTestStatus, "isRunning", "wasSuccessful", "wasUnsuccessful");

enum class ModuleKind { Unknown, Damper, IO, General };
ZELK_SM_ENUM_TEXT(ModuleKind, "Unknown", "Damper", "IO", "General");

enum class ConnectionError {
  connectionFailureNet,
  connectionFailureCom,
  reconnectionFailureCfg,
  reconnectionFailureChangeIp,
  reconnectionFailureDff,
  zelkServerError,
  unsupportedQuelmarDoskCentralUnit,
};
ZELK_SM_ENUM_TEXT(ConnectionError, "connectionFailureNet", "connectionFailureCom", "reconnectionFailureCfg",
                  "reconnectionFailureChangeIp", "reconnectionFailureDff", "zelkServerError",
                  "unsupportedQuelmarDoskCentralUnit");

enum class ConnectionMode { net, serialPort };
ZELK_SM_ENUM_TEXT(ConnectionMode, "net", "serialPort");

enum class ZelkConnectionStatus { notConnected, connecting, connected, disconnecting, error };
ZELK_SM_ENUM_TEXT(ZelkConnectionStatus, "notConnected", "connecting", "connected", "disconnecting", "error");

enum class ChangeIpAddressError { communication, write, reconnection };
ZELK_SM_ENUM_TEXT(ChangeIpAddressError, "communication", "write", "reconnection");

// The bits of the module status word (RAM parameter 32), in the order in
// which they are read and listed.
enum class PrimaryStatusBit {
  standBy,
  fireState,
  functionTest,
  sdStandBy,
  sdSmokeDetected,
  sdCableBreak,
  sdCableBreakPrev,
  sdServiceRequest,
  overTemperature,
  damper1Open,
  damper1Closed,
  damper1Error,
  damper2Open,
  damper2Closed,
  damper2Error,
};
ZELK_SM_ENUM_TEXT(PrimaryStatusBit, "standBy", "fireState", "functionTest", "sdStandBy", "sdSmokeDetected",
                  "sdCableBreak", "sdCableBreakPrev", "sdServiceRequest", "overTemperature", "damper1Open",
                  "damper1Closed", "damper1Error", "damper2Open", "damper2Closed", "damper2Error");

// Bit 12 of RAM parameter 31: the module is identifying itself.
enum class ExtendedStatusBit { isIdentifying };
ZELK_SM_ENUM_TEXT(ExtendedStatusBit, "isIdentifying");

using StatusBit = std::variant<PrimaryStatusBit, ExtendedStatusBit>;
QString toString(const StatusBit& bit);

// Where a status bit is read: a RAM parameter and a bit of it.
struct StatusBitLocation {
  int parameter = 0;
  int bit = 0;
  friend bool operator==(const StatusBitLocation&, const StatusBitLocation&) = default;
};
StatusBitLocation locationOf(const StatusBit& bit);

// The base of the ids of search results, addressing results and device
// windows. All kinds draw from one counter, so ids are unique in a run; two
// ids are equal when they are of the same kind and hold the same number.
class IncrementingId {
 public:
  std::int64_t value() const { return value_; }
  std::size_t hash() const { return std::hash<std::int64_t>{}(value_); }
  QString toString() const;

  friend bool operator==(const IncrementingId& a, const IncrementingId& b) {
    return a.kind_ == b.kind_ && a.value_ == b.value_;
  }
  friend bool operator<(const IncrementingId& a, const IncrementingId& b) {
    return a.kind_ != b.kind_ ? a.kind_ < b.kind_ : a.value_ < b.value_;
  }

 protected:
  IncrementingId(const char* kind, std::int64_t value) : kind_(kind), value_(value) {}
  static std::int64_t nextValue();

 private:
  std::string_view kind_;
  std::int64_t value_;
};

#define ZELK_SM_INCREMENTING_ID(Name)                                     \
  class Name : public IncrementingId {                                    \
   public:                                                                \
    /* An id of that number, as it travels in messages. */                \
    explicit Name(std::int64_t value) : IncrementingId(#Name, value) {}   \
    /* A new id, the counter's next number. */                            \
    static Name create() { return Name(nextValue()); }                    \
  }

ZELK_SM_INCREMENTING_ID(SearchResultId);
ZELK_SM_INCREMENTING_ID(SeqAddrResultId);
ZELK_SM_INCREMENTING_ID(DffId);

// The product as the extended enquiry and the program name gave it.
struct ModuleDevice {
  std::optional<ZelkDeviceType> deviceType;
  std::optional<std::int64_t> option;
  std::optional<std::int64_t> variant;
  friend bool operator==(const ModuleDevice&, const ModuleDevice&) = default;
};

using ParamFieldValue = std::variant<QString, ZelkCommunicationError>;
using StatusBitValue = std::variant<bool, ZelkCommunicationError>;

// A module that answered its type enquiry during a search.
struct FoundSearchResult {
  ModuleIdentifier identifier;
  std::map<ParameterField, ParamFieldValue> paramFieldValues;
  std::map<ParameterField, TimePoint> paramFieldReadAt;
  std::map<StatusBit, StatusBitValue> statusBitValues;
  std::optional<TimePoint> statusBitsReadAt;
  std::optional<TimePoint> functionTestChangedAt;
  ModuleDevice device;
  std::optional<TimePoint> deviceReadAt;
  std::optional<Version> plcVersion;
};

// An address at which two or more modules answered.
struct DoubleAddressedSearchResult {
  ModuleIdentifier identifier;
  std::optional<TimePoint> detectedAt;
};

using SearchResult = std::variant<FoundSearchResult, DoubleAddressedSearchResult>;
const ModuleIdentifier& identifierOf(const SearchResult& result);

// A module that sequential addressing gave an address. Never changed in
// place: updateWith makes the new record.
struct SeqAddrInfo {
  using Device = std::variant<ZelkCommunicationError, ModuleDevice>;

  SeqAddrInfo(int group, int station, Device device, TimePoint addressed_at)
      : group(group), station(station), device(std::move(device)), addressedAt(addressed_at),
        checkedAt(addressed_at), changedAt(addressed_at) {}

  // A copy with the device and its change time replaced where given, and
  // the check time always.
  SeqAddrInfo updateWith(const std::optional<Device>& new_device, std::optional<TimePoint> changed_at,
                         TimePoint checked_at) const;

  int group;
  int station;
  Device device;
  TimePoint addressedAt;
  TimePoint checkedAt;
  TimePoint changedAt;
};

// Marks the row of a module that just moved to another place in a table.
template <typename Id>
struct MovedModule {
  Id value;
  TimePoint time;
  friend bool operator==(const MovedModule&, const MovedModule&) = default;
  std::size_t hash() const {
    return value.hash() ^ (std::hash<TimePoint::rep>{}(time.time_since_epoch().count()) * 31);
  }
};

// What the context menu of one row of a module table offers.
class ModuleCapabilities : public ObservableState {
  Q_OBJECT

 public:
  using Action = std::function<void()>;
  using ObservableState::ObservableState;

  virtual std::optional<Action> openDff() const { return std::nullopt; }
  virtual std::optional<Action> closeDff() const { return std::nullopt; }
  virtual std::optional<Action> modifyAddress() const { return std::nullopt; }
  virtual std::optional<Action> identify() const { return std::nullopt; }
  virtual std::optional<Action> stopIdentifying() const { return std::nullopt; }
  virtual std::optional<Action> runFunctionTest() const { return std::nullopt; }
  virtual std::optional<Action> resetSmokeDetector() const { return std::nullopt; }
  virtual std::optional<Action> refreshData() const { return std::nullopt; }

  bool canUseContextMenu() const;
};

// The rows of the sequential-addressing table offer nothing.
class NoModuleCapabilities final : public ModuleCapabilities {
  Q_OBJECT

 public:
  using ModuleCapabilities::ModuleCapabilities;
};

}  // namespace smoke_manager

template <>
struct std::hash<smoke_manager::SearchResultId> {
  std::size_t operator()(const smoke_manager::SearchResultId& id) const { return id.hash(); }
};
template <>
struct std::hash<smoke_manager::SeqAddrResultId> {
  std::size_t operator()(const smoke_manager::SeqAddrResultId& id) const { return id.hash(); }
};
template <>
struct std::hash<smoke_manager::DffId> {
  std::size_t operator()(const smoke_manager::DffId& id) const { return id.hash(); }
};
template <typename Id>
struct std::hash<smoke_manager::MovedModule<Id>> {
  std::size_t operator()(const smoke_manager::MovedModule<Id>& moved) const { return moved.hash(); }
};
