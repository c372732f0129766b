// The input checks that decide whether a connection may be started.
#pragma once

#include <QString>

#include <optional>

namespace smoke_manager {

// Four numbers from 0 to 255 joined by dots, each of at most three digits,
// leading zeros allowed; none is invalid.
bool isValidIpAddress(const std::optional<QString>& text);

// A whole number from 0 to 65535 written with ASCII digits only.
bool isValidPort(const QString& text);

// Present and not empty.
bool isValidSerialPort(const std::optional<QString>& text);

// The same checks as texts to show under a field; none when the input is valid.
std::optional<QString> ipAddressValidator(const std::optional<QString>& text);
std::optional<QString> portValidator(const QString& text);
std::optional<QString> serialPortValidator(const std::optional<QString>& text);
// Device type codes have exactly three characters.
std::optional<QString> deviceTypeValidator(const QString& text);

// A bus address: without allGroupsEnabled only the groups 0 and 61 to 63 and
// the addressable stations 1 to 59 count.
std::optional<QString> getAddressError(std::optional<int> group, std::optional<int> station,
                                       bool allGroupsEnabled = false);

}  // namespace smoke_manager
