// Conversions of module values, address texts and the order of addresses.
#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <variant>

#include "zelk/constants.hpp"

namespace smoke_manager {

ModuleKind getModuleKind(const OptionalDeviceType& type);

using WatchdogReading = std::variant<std::int64_t, ZelkCommunicationError>;

// The watchdog field as seconds text ("2.5" for 10 quarter seconds); an
// error read stays that error; invalidValue for a type without a watchdog.
ParamFieldValue watchdogValueToSeconds(const WatchdogReading& value, const OptionalDeviceType& type);

// The field value for a watchdog of that many seconds; refused with a text
// for a type without a watchdog.
std::expected<std::int64_t, QString> watchdogToParameterValue(std::int64_t seconds, const OptionalDeviceType& type);

// The shown text of a bit field read from a module; only the watchdog is
// read so, any other field is refused with a text.
std::expected<ParamFieldValue, QString> mapPartialParameterToString(const WatchdogReading& value,
                                                                    ParameterField field,
                                                                    const ModuleIdentifier& identifier);

// "07" for 7: two digits at least.
QString intToAddressStrPart(std::int64_t part);
// "00 : 01", or "00:01" when dense.
QString toAddressStr(std::int64_t group, std::int64_t station, bool dense = false);
QString stIdToAddressStr(const ModuleIdentifier& identifier, bool dense = false);

// By group, then station: negative, zero or positive.
int compareAddresses(const ModuleIdentifier& a, const ModuleIdentifier& b);

}  // namespace smoke_manager
