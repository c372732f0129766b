#pragma once

// The record notation of the IPC types in log lines: the type or variant
// name, then the fields by their snake-case names in braces, e.g.
// Serial { serial_port: "COM3", baudrate: None, zelk_unit: ZelkAddr { group: 1, station: 7 } }

#include <string>

#include "zelk_studio_lib/ipc/types.hpp"

namespace zelk_studio_lib::ipc {

std::string describe(const ZelkAddr& addr);                   // ZelkAddr { group: 1, station: 7 }
std::string describe(const ZelkUnit& unit);                   // Central, Module(ZelkAddr { ... })
std::string describe(const ZelkConnectionProps& connection);  // Net { socket_addr: "..." }
std::string describe(const UnitConnectionProps& connection);  // ... with zelk_unit last
// Dff { dff_json: <the JSON text>, connection: ... }, Dev, ...
std::string describe(const WindowMode& mode);

}  // namespace zelk_studio_lib::ipc
