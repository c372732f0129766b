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

}  // namespace smoke_manager
