/*
 * Answers what a module type can do from one table of capabilities, and maps status bits and
 * parameter fields to where they are read and shown. The capability tests all go through knownOr,
 * which settles absent and unknown types with a fixed answer before the table is consulted. The
 * table itself therefore only deals with known types.
 */
#include "zelk/constants.hpp"

#include "zelk/device_capabilities.hpp"

namespace smoke_manager {

using zelk_client::KnownDeviceType;

namespace {

// One-letter names keep the rows below readable as a table. The initialisers are positional, so
// the order of the fields in DeviceCapabilities must not change without changing every row.
constexpr bool y = true;
constexpr bool n = false;

constexpr DeviceCapabilities general_without_watchdog{n, n, n, n, n, n, n, n, ModuleKind::General, WatchdogUnit::none};
constexpr DeviceCapabilities io_quarter_seconds{n, n, n, n, y, y, n, n, ModuleKind::IO, WatchdogUnit::quarterSeconds};

}  // namespace

// Returns a reference to constants with static lifetime, so callers may keep it. A new device type
// needs a case here; without one it falls through to the general entry at the end.
const DeviceCapabilities& capabilitiesOf(KnownDeviceType type) {
  // Fields: status bits, group bit, identify, reversed identify, watchdog, moduleId and centralId, plc,
  // serialNumber, kind, watchdog unit.
  static constexpr DeviceCapabilities gz3{y, y, y, n, n, n, n, n, ModuleKind::General, WatchdogUnit::none};
  static constexpr DeviceCapabilities gz4{y, y, y, n, y, n, y, n, ModuleKind::Damper, WatchdogUnit::seconds};
  static constexpr DeviceCapabilities gz5{y, y, y, n, y, y, y, n, ModuleKind::Damper, WatchdogUnit::seconds};
  static constexpr DeviceCapabilities gz6{y, y, y, y, y, y, y, y, ModuleKind::Damper, WatchdogUnit::seconds};
  static constexpr DeviceCapabilities gv9{y, n, y, n, y, n, n, n, ModuleKind::Damper, WatchdogUnit::seconds};
  static constexpr DeviceCapabilities gv8{n, y, n, n, y, y, n, n, ModuleKind::IO, WatchdogUnit::quarterSeconds};
  static constexpr DeviceCapabilities p49{n, y, y, n, y, y, y, y, ModuleKind::IO, WatchdogUnit::quarterSeconds};
  static constexpr DeviceCapabilities w91{n, n, n, n, y, n, n, n, ModuleKind::IO, WatchdogUnit::quarterSeconds};
  static constexpr DeviceCapabilities w86{n, n, n, n, n, n, n, n, ModuleKind::IO, WatchdogUnit::none};
  // The watchdog flag and the watchdog unit are separate columns: this row names a unit while the
  // flag is off, so moduleSupportsParamField answers false for its watchdog.
  static constexpr DeviceCapabilities nq8{n, n, n, n, n, n, n, n, ModuleKind::General, WatchdogUnit::seconds};
  switch (type) {
    case KnownDeviceType::gz3: return gz3;
    case KnownDeviceType::gz4: return gz4;
    case KnownDeviceType::gz5: return gz5;
    case KnownDeviceType::gz6: return gz6;
    case KnownDeviceType::gv9: return gv9;
    case KnownDeviceType::gv8: return gv8;
    case KnownDeviceType::p49: return p49;
    // These types share one row: a watchdog counted in quarter seconds and a module id, but no
    // status bits, group bit, identification, plc or serial number.
    case KnownDeviceType::w26:
    case KnownDeviceType::w38:
    case KnownDeviceType::w63: return io_quarter_seconds;
    case KnownDeviceType::w91: return w91;
    case KnownDeviceType::w86: return w86;
    case KnownDeviceType::nq8: return nq8;
    case KnownDeviceType::p47:
    case KnownDeviceType::nw6:
    case KnownDeviceType::nw7:
    case KnownDeviceType::y64:
    case KnownDeviceType::y65:
    case KnownDeviceType::j14:
    case KnownDeviceType::j15:
    case KnownDeviceType::j61:
    case KnownDeviceType::u58: return general_without_watchdog;
  }
  return general_without_watchdog;
}

namespace {

// Unknown and absent types answer before the table is looked at: they are
// given every capability but the group bit.
template <typename Test>
bool knownOr(const OptionalDeviceType& type, bool unknown_answer, Test test) {
  // The order of the two checks matters: isKnown() may only be asked once the optional holds a
  // type, and known() is only dereferenced after isKnown().
  if (!type || !type->isKnown()) return unknown_answer;
  return test(capabilitiesOf(*type->known()));
}

}  // namespace

bool isStatusBitCompatible(const OptionalDeviceType& type) {
  return knownOr(type, true, [](const DeviceCapabilities& c) { return c.statusBits; });
}

bool isGroupCompatible(const OptionalDeviceType& type) {
  return knownOr(type, false, [](const DeviceCapabilities& c) { return c.groupBit; });
}

bool isIdentifyCompatible(const OptionalDeviceType& type) {
  return knownOr(type, true, [](const DeviceCapabilities& c) { return c.identify; });
}

bool isReversedIdentifyCompatible(const OptionalDeviceType& type) {
  return knownOr(type, true, [](const DeviceCapabilities& c) { return c.reversedIdentify; });
}

bool moduleSupportsParamField(const OptionalDeviceType& type, ParameterField field) {
  return knownOr(type, true, [field](const DeviceCapabilities& c) {
    switch (field) {
      case ParameterField::watchdog: return c.watchdog;
      case ParameterField::moduleId:
      // Both ids rest on the single moduleId flag, so a type supports the two together or neither.
      case ParameterField::centralId: return c.moduleId;
      case ParameterField::plc: return c.plc;
      case ParameterField::serialNumber: return c.serialNumber;
      // The firmware version does not depend on the table: it is supported for every type.
      case ParameterField::fwVersion: return true;
    }
    return true;
  });
}

zelk_client::BitReadConfig<StatusBit> statusBitReadConfig(const StatusBit& bit) {
  const StatusBitLocation location = locationOf(bit);
  return {location.parameter, location.bit, bit};
}

const std::vector<zelk_client::BitReadConfig<StatusBit>>& primaryStatusBitReadConfigs() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const auto configs = [] {
    std::vector<zelk_client::BitReadConfig<StatusBit>> all;
    // The index is cast straight to the enumeration. This holds only while the names follow the
    // declaration order and the values count up from 0 without gaps.
    for (std::size_t i = 0; i < EnumText<PrimaryStatusBit>::names.size(); ++i) {
      all.push_back(statusBitReadConfig(static_cast<PrimaryStatusBit>(i)));
    }
    return all;
  }();
  return configs;
}

TextColumn parameterFieldToTextColumn(ParameterField field) {
  switch (field) {
    case ParameterField::watchdog: return TextColumn::watchdog;
    case ParameterField::moduleId: return TextColumn::moduleId;
    case ParameterField::centralId: return TextColumn::centralId;
    case ParameterField::plc: return TextColumn::plc;
    case ParameterField::serialNumber: return TextColumn::serialNumber;
    case ParameterField::fwVersion: return TextColumn::fwVersion;
  }
  return TextColumn::watchdog;
}

std::optional<ParameterField> textColumnToParameterField(TextColumn column) {
  for (const ParameterField field : availableParamFields) {
    // The reverse direction searches through the forward map, so the two cannot disagree. A new
    // field must also be added to availableParamFields, or its column is not found here. Columns
    // that belong to no parameter field give none.
    if (parameterFieldToTextColumn(field) == column) return field;
  }
  return std::nullopt;
}

}  // namespace smoke_manager
