#pragma once

// The JSON forms of the IPC types: lower camel case members in a fixed order,
// kebab case tags. The front end reads exactly these.

#include <nlohmann/json.hpp>

#include <string_view>

#include "zelk_studio_lib/ipc/types.hpp"

namespace zelk_studio_lib::ipc {

// {"group": 1, "station": 7}
nlohmann::ordered_json to_json(const ZelkAddr& addr);
// "central" or {"module": {"group": 1, "station": 7}}
nlohmann::ordered_json to_json(const ZelkUnit& unit);
// {"type": "net", "socketAddr": ...} or {"type": "serial", "serialPort": ..., "baudrate": n|null}
nlohmann::ordered_json to_json(const ZelkConnectionProps& connection);
// As above with a last member "zelkUnit": a ZelkUnit over a network bus, the
// bare ZelkAddr over a serial bus.
nlohmann::ordered_json to_json(const UnitConnectionProps& connection);
// {"mode": "dff", "dffJson": ..., "connection": ...} and so on.
nlohmann::ordered_json to_json(const WindowMode& mode);
// The mode's tag alone: "dev", "dff", "configurable-dff", ...
std::string_view mode_name(const WindowMode& mode);
// The members of its mode, then "serverAddress", "authToken", "allowUnreleased".
nlohmann::ordered_json to_json(const WindowConfig& config);

}  // namespace zelk_studio_lib::ipc
