#include "zelk/utils.hpp"

#include <QLocale>

#include "zelk/device_capabilities.hpp"

namespace smoke_manager {

namespace {

// Absent types count as seconds (for display); unknown types have none.
WatchdogUnit watchdogUnitOf(const OptionalDeviceType& type) {
  if (!type) return WatchdogUnit::seconds;
  if (!type->isKnown()) return WatchdogUnit::none;
  return capabilitiesOf(*type->known()).watchdogUnit;
}

constexpr std::int64_t quarters_per_second = 4;

}  // namespace

ModuleKind getModuleKind(const OptionalDeviceType& type) {
  if (!type || !type->isKnown()) return ModuleKind::Unknown;
  return capabilitiesOf(*type->known()).kind;
}

ParamFieldValue watchdogValueToSeconds(const WatchdogReading& value, const OptionalDeviceType& type) {
  const WatchdogUnit unit = watchdogUnitOf(type);
  if (unit == WatchdogUnit::none) return ZelkCommunicationError::invalidValue;
  if (const auto* error = std::get_if<ZelkCommunicationError>(&value)) return *error;
  const std::int64_t raw = std::get<std::int64_t>(value);
  if (unit == WatchdogUnit::seconds) return QString::number(raw);
  if (raw % quarters_per_second == 0) return QString::number(raw / quarters_per_second);
  // Quarters are exact in binary, so the shortest text is the exact one.
  return QLocale::c().toString(static_cast<double>(raw) / quarters_per_second, 'f', QLocale::FloatingPointShortest);
}

std::expected<std::int64_t, QString> watchdogToParameterValue(std::int64_t seconds, const OptionalDeviceType& type) {
  // Only the table's types convert; an absent type is refused here.
  if (type && type->isKnown()) {
    switch (capabilitiesOf(*type->known()).watchdogUnit) {
      case WatchdogUnit::seconds: return seconds;
      case WatchdogUnit::quarterSeconds: return seconds * quarters_per_second;
      case WatchdogUnit::none: break;
    }
  }
  return std::unexpected(QStringLiteral("Device does not support watchdog"));
}

std::expected<ParamFieldValue, QString> mapPartialParameterToString(const WatchdogReading& value,
                                                                    ParameterField field,
                                                                    const ModuleIdentifier& identifier) {
  if (field != ParameterField::watchdog) {
    return std::unexpected(QStringLiteral("Unimplemented partial parameter: ") + toString(field));
  }
  OptionalDeviceType type;
  if (identifier.presumedDevice) type = identifier.presumedDevice->deviceType;
  return watchdogValueToSeconds(value, type);
}

QString intToAddressStrPart(std::int64_t part) { return QString::number(part).rightJustified(2, u'0'); }

QString toAddressStr(std::int64_t group, std::int64_t station, bool dense) {
  return intToAddressStrPart(group) + (dense ? QStringLiteral(":") : QStringLiteral(" : ")) +
         intToAddressStrPart(station);
}

QString stIdToAddressStr(const ModuleIdentifier& identifier, bool dense) {
  return toAddressStr(identifier.groupAddress, identifier.stationAddress, dense);
}

int compareAddresses(const ModuleIdentifier& a, const ModuleIdentifier& b) {
  if (a.groupAddress != b.groupAddress) return a.groupAddress < b.groupAddress ? -1 : 1;
  if (a.stationAddress != b.stationAddress) return a.stationAddress < b.stationAddress ? -1 : 1;
  return 0;
}

}  // namespace smoke_manager
