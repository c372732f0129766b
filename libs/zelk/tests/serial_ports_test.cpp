#include "zelk/serial_ports.hpp"

#include <gtest/gtest.h>

namespace {

using zelk::devices::DeviceType;
using zelk::errors::SerialError;
using zelk::errors::ZelkError;
using zelk::serial::PortInfo;
using zelk::serial::PortKind;
using zelk::serial::UsbPortInfo;

PortInfo usb_port(std::string name, std::uint16_t vendor, std::uint16_t product, std::optional<std::string> text) {
    return {.port_name = std::move(name),
            .kind = PortKind::Usb,
            .usb = UsbPortInfo{.vendor_id = vendor,
                               .product_id = product,
                               .serial_number = std::nullopt,
                               .manufacturer = std::nullopt,
                               .product = std::move(text)}};
}

PortInfo plain_port(std::string name, PortKind kind) {
    return {.port_name = std::move(name), .kind = kind, .usb = std::nullopt};
}

// A machine with one port of every kind, in the order the platform lists them.
zelk::serial::PortList machine_ports() {
    return std::vector<PortInfo>{
        usb_port("/dev/ttyUSB0", 0x0403, 0x6001, "FT232R USB UART"),
        usb_port("/dev/ttyUSB1", 0x0403, 0x6001, "USB <-> Serial"),
        usb_port("/dev/ttyUSB2", 0x1234, 0x0001, "FT232R USB UART"),
        usb_port("/dev/ttyACM0", 0x2341, 0x0043, std::nullopt),
        usb_port("/dev/ttyUSB3", 0x0403, 0x6015, "FT231X USB UART"),
        plain_port("/dev/ttyS0", PortKind::Unknown),
        plain_port("/dev/ttyS4", PortKind::Pci),
        plain_port("/dev/rfcomm0", PortKind::Bluetooth),
    };
}

zelk::serial::PortList failing_listing() {
    return std::unexpected(SerialError{.category = SerialError::Category::Unknown,
                                       .io = std::make_error_code(std::errc::permission_denied),
                                       .description = "Unable to scan tty devices"});
}

TEST(SerialPorts, AdapterTellsTheCentralUnitType) {
    struct Case {
        const char* port;
        std::expected<DeviceType, ZelkError> type;
    } cases[] = {
        {"/dev/ttyUSB0", DeviceType::Y65},                        // the adapter by ids and text
        {"/dev/ttyUSB1", DeviceType::Y65},                        // its ids with another text
        {"/dev/ttyUSB2", DeviceType::Y65},                        // its text with other ids
        {"/dev/ttyACM0", DeviceType::from_code("")},              // another USB adapter
        {"/dev/ttyUSB3", DeviceType::from_code("")},              // same vendor, other product
        {"/dev/ttyS0", DeviceType::U58},                          // built-in port
        {"/dev/ttyS4", DeviceType::U58},                          // PCI card
        {"/dev/rfcomm0", DeviceType::U58},                        // Bluetooth
        {"/dev/ttyUSB9", std::unexpected(ZelkError::CentralUnreachable)},  // not listed
        {"/dev/ttyusb0", std::unexpected(ZelkError::CentralUnreachable)},  // names match exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(zelk::serial::detect_port(c.port, machine_ports), c.type);
    }
    EXPECT_EQ(zelk::serial::detect_port("/dev/ttyUSB0", failing_listing),
              std::unexpected(ZelkError::CentralUnreachable));
}

TEST(SerialPorts, NamesKeepTheListingOrderAndItsError) {
    auto names = zelk::serial::available_port_names(machine_ports);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyACM0",
                                                "/dev/ttyUSB3", "/dev/ttyS0", "/dev/ttyS4", "/dev/rfcomm0"}));

    auto failed = zelk::serial::available_port_names(failing_listing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().description, "Unable to scan tty devices");
}

TEST(SerialPorts, MachineListingHoldsOnlyDevices) {
    auto ports = zelk::serial::system_ports();
    ASSERT_TRUE(ports.has_value()) << ports.error().description;
    for (const auto& port : *ports) {
        SCOPED_TRACE(port.port_name);
        EXPECT_TRUE(port.port_name.starts_with("/dev/"));
        EXPECT_EQ(port.usb.has_value(), port.kind == PortKind::Usb);
        // Consoles and ptys have no hardware behind them.
        EXPECT_NE(port.port_name, "/dev/console");
        EXPECT_FALSE(port.port_name.starts_with("/dev/pts/"));
    }
}

}  // namespace
