#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/devices.hpp"
#include "zelk/errors.hpp"

namespace zelk::serial {

// What bus the port's adapter hangs on.
enum class PortKind : std::uint8_t { Usb, Pci, Bluetooth, Unknown };

struct UsbPortInfo {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial_number;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
};

// One serial port of the machine. `usb` is present exactly for USB ports.
struct PortInfo {
    std::string port_name;  // device path, e.g. /dev/ttyUSB0
    PortKind kind = PortKind::Unknown;
    std::optional<UsbPortInfo> usb;
};

using PortList = std::expected<std::vector<PortInfo>, errors::SerialError>;

// Where the port list comes from; tests pass their own instead of the machine's.
using PortSource = std::function<PortList()>;

// The machine's serial ports as udev lists them (subsystem "tty", real devices
// only: virtual consoles, ptys and UARTs without hardware are left out).
PortList system_ports();

// The names of the serial ports, in the order of the listing.
std::expected<std::vector<std::string>, errors::SerialError> available_port_names(
    const PortSource& source = system_ports);

// The central-unit type that an adapter stands for: the FT232R adapter is the
// Y65, any other USB adapter is unknown (""), a built-in port is the U58.
devices::DeviceType classify_port(const PortInfo& port);

// The type behind the named port; CentralUnreachable when the listing fails or
// has no port of that name. Blocks while the ports are listed.
std::expected<devices::DeviceType, errors::ZelkError> detect_port(std::string_view port_name,
                                                                  const PortSource& source = system_ports);

}  // namespace zelk::serial
