// The capability table of the known module types, behind the capability
// tests of zelk/constants and the conversions of zelk/utils.
#pragma once

#include "zelk/types.hpp"

namespace smoke_manager {

// The unit of the 8-bit watchdog field; none: the type has no watchdog.
enum class WatchdogUnit { none, seconds, quarterSeconds };

struct DeviceCapabilities {
  bool statusBits;
  bool groupBit;
  bool identify;
  bool reversedIdentify;
  bool watchdog;
  bool moduleId;  // and centralId
  bool plc;
  bool serialNumber;
  ModuleKind kind;
  WatchdogUnit watchdogUnit;
};

const DeviceCapabilities& capabilitiesOf(zelk_client::KnownDeviceType type);

}  // namespace smoke_manager
