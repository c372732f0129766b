#pragma once

// The values that travel between the shell and the front end, and the window
// configuration built from a command line. Plain owned data.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace zelk_studio_lib::ipc {

// A module's bus address (never a broadcast form).
struct ZelkAddr {
  std::uint8_t group = 0;
  std::uint8_t station = 0;
  friend bool operator==(const ZelkAddr&, const ZelkAddr&) = default;
};

struct ZelkUnitCentral {
  friend bool operator==(const ZelkUnitCentral&, const ZelkUnitCentral&) = default;
};
struct ZelkUnitModule {
  ZelkAddr addr;
  friend bool operator==(const ZelkUnitModule&, const ZelkUnitModule&) = default;
};
// The target unit on a network bus: the central unit or a module.
using ZelkUnit = std::variant<ZelkUnitCentral, ZelkUnitModule>;

// How a bus is reached. The command line passes the texts on unchanged; the
// default port and baud rate are applied by the API server.
struct NetConnection {
  std::string socket_addr;
  friend bool operator==(const NetConnection&, const NetConnection&) = default;
};
struct SerialConnection {
  std::string serial_port;
  std::optional<std::uint16_t> baudrate;
  friend bool operator==(const SerialConnection&, const SerialConnection&) = default;
};
using ZelkConnectionProps = std::variant<NetConnection, SerialConnection>;

// One unit on one bus; over a serial bus always a module.
struct NetUnitConnection {
  std::string socket_addr;
  ZelkUnit zelk_unit;
  friend bool operator==(const NetUnitConnection&, const NetUnitConnection&) = default;
};
struct SerialUnitConnection {
  std::string serial_port;
  std::optional<std::uint16_t> baudrate;
  ZelkAddr zelk_unit;
  friend bool operator==(const SerialUnitConnection&, const SerialUnitConnection&) = default;
};
using UnitConnectionProps = std::variant<NetUnitConnection, SerialUnitConnection>;

namespace mode {
struct Dev {
  friend bool operator==(const Dev&, const Dev&) = default;
};
struct Dff {
  nlohmann::json dff_json;
  UnitConnectionProps connection;
  friend bool operator==(const Dff&, const Dff&) = default;
};
struct ConfigurableDff {
  nlohmann::json dff_json;
  friend bool operator==(const ConfigurableDff&, const ConfigurableDff&) = default;
};
struct Cfg {
  std::string cfg_text;
  UnitConnectionProps connection;
  friend bool operator==(const Cfg&, const Cfg&) = default;
};
struct ConfigurableCfg {
  std::string cfg_text;
  friend bool operator==(const ConfigurableCfg&, const ConfigurableCfg&) = default;
};
struct SmokeConfigurator {
  std::optional<std::string> scp;
  std::optional<ZelkConnectionProps> zelk_con;
  bool extract = false;
  friend bool operator==(const SmokeConfigurator&, const SmokeConfigurator&) = default;
};
struct ModbusHelper {
  friend bool operator==(const ModbusHelper&, const ModbusHelper&) = default;
};
struct Log {
  UnitConnectionProps connection;
  friend bool operator==(const Log&, const Log&) = default;
};
}  // namespace mode

// What a window shows, with the data of its mode.
using WindowMode = std::variant<mode::Dev, mode::Dff, mode::ConfigurableDff, mode::Cfg,
                                mode::ConfigurableCfg, mode::SmokeConfigurator,
                                mode::ModbusHelper, mode::Log>;

// The configuration of one window, stored under its label before it is built.
struct WindowConfig {
  WindowMode mode;
  std::string server_address;
  std::string auth_token;
  bool allow_unreleased = false;
  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

}  // namespace zelk_studio_lib::ipc
