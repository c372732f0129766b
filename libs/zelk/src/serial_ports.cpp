/*
 * Lists the serial ports that udev reports and derives a device type from a port's USB identity.
 * system_ports walks the tty subsystem and passes each device through describe, which yields a
 * PortInfo or drops the device. available_port_names and detect_port take the listing as a
 * callable, so they work on whatever list it returns and ask for it anew on every call. No state
 * is kept between calls.
 */
#include "zelk/serial_ports.hpp"

#include <charconv>
#include <memory>

#include <libudev.h>

namespace zelk::serial {
namespace {

// The adapter that the Y65 central unit is built on.
constexpr std::string_view y65_product = "FT232R USB UART";
constexpr std::uint16_t y65_vendor_id = 0x0403;
constexpr std::uint16_t y65_product_id = 0x6001;

// One deleter serves all three handle types by overload. unique_ptr skips it for null, so the
// result of a failed udev call can be wrapped first and tested afterwards.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// Takes both the negative codes that udev returns and plain errno values: -22 and 22 both become
// 22, since the generic category counts in positive errno values.
errors::SerialError listing_error(std::string description, int code) {
    return {.category = errors::SerialError::Category::Unknown,
            .io = std::error_code{code < 0 ? -code : code, std::generic_category()},
            .description = std::move(description)};
}

// Copies the text because udev's string belongs to the device and goes away with it. A missing
// attribute becomes nullopt, which stays distinct from an empty one.
std::optional<std::string> attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string{value};
}

// Reads sysfs ids, which are hex without a prefix: "0403" gives 0x0403. Missing text, text without
// a leading hex digit and values beyond 16 bits all leave 0, because from_chars does not touch the
// value on failure.
std::uint16_t hex_id(const std::optional<std::string>& text) {
    std::uint16_t value = 0;
    if (text) {
        std::from_chars(text->data(), text->data() + text->size(), value, 16);
    }
    return value;
}

// Searches the whole chain of ancestors, not just the direct parent; the null devtype accepts any
// type within the subsystem.
bool has_parent_in(udev_device* device, const char* subsystem) {
    return udev_device_get_parent_with_subsystem_devtype(device, subsystem, nullptr) != nullptr;
}

// A serial-core UART reports type 0 when no chip answered at its address;
// the kernel still registers ttyS0..ttyS31 for them.
bool is_phantom_uart(udev_device* device) {
    // Devices without the attribute are not phantoms and pass this test.
    auto type = attribute(device, "type");
    return type && *type == "0";
}

std::optional<PortInfo> describe(udev_device* device) {
    const char* node = udev_device_get_devnode(device);
    // Consoles and ptys have no parent device; they are no serial ports.
    if (node == nullptr || udev_device_get_parent(device) == nullptr || is_phantom_uart(device)) {
        return std::nullopt;
    }
    PortInfo port{.port_name = node, .kind = PortKind::Unknown, .usb = std::nullopt};
    // The parents are owned by the child device; no unref.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        // USB has to be tested before PCI: a USB host controller usually sits on the PCI bus
        // itself, so a USB adapter would be found to have a pci ancestor too.
        port.kind = PortKind::Usb;
        port.usb = UsbPortInfo{.vendor_id = hex_id(attribute(usb, "idVendor")),
                               .product_id = hex_id(attribute(usb, "idProduct")),
                               .serial_number = attribute(usb, "serial"),
                               .manufacturer = attribute(usb, "manufacturer"),
                               .product = attribute(usb, "product")};
    } else if (has_parent_in(device, "pci")) {
        port.kind = PortKind::Pci;
    } else if (has_parent_in(device, "bluetooth")) {
        port.kind = PortKind::Bluetooth;
    }
    return port;
}

}  // namespace

PortList system_ports() {
    UdevPtr<udev> context{udev_new()};
    if (!context) {
        return std::unexpected(listing_error("Unable to open udev", ENOMEM));
    }
    UdevPtr<udev_enumerate> enumerate{udev_enumerate_new(context.get())};
    if (!enumerate) {
        return std::unexpected(listing_error("Unable to enumerate devices", ENOMEM));
    }
    // The filter must be in place before the scan, which collects the matching devices.
    if (int rc = udev_enumerate_add_match_subsystem(enumerate.get(), "tty"); rc < 0) {
        return std::unexpected(listing_error("Unable to filter tty devices", rc));
    }
    if (int rc = udev_enumerate_scan_devices(enumerate.get()); rc < 0) {
        return std::unexpected(listing_error("Unable to scan tty devices", rc));
    }
    std::vector<PortInfo> ports;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const char* syspath = udev_list_entry_get_name(entry);
        // The handle lives for one round of the loop. That is enough, as describe copies its
        // strings into the PortInfo.
        UdevPtr<udev_device> device{udev_device_new_from_syspath(context.get(), syspath)};
        if (!device) {
            continue;  // gone while we looked
        }
        if (auto port = describe(device.get())) {
            ports.push_back(std::move(*port));
        }
    }
    // An empty list is a success: having no ports is not an error.
    return ports;
}

std::expected<std::vector<std::string>, errors::SerialError> available_port_names(const PortSource& source) {
    auto ports = source();
    if (!ports) {
        return std::unexpected(std::move(ports.error()));
    }
    std::vector<std::string> names;
    names.reserve(ports->size());
    // The listing is local and dropped on return, so the names can be moved out of it.
    for (auto& port : *ports) {
        names.push_back(std::move(port.port_name));
    }
    return names;
}

devices::DeviceType classify_port(const PortInfo& port) {
    if (port.kind != PortKind::Usb) {
        return devices::DeviceType::from_code("U58");
    }
    // Either sign is enough: the product text, or the vendor and product ids together. An adapter
    // with a changed product text is still recognised by 0403:6001. The test of port.usb covers a
    // source that reports the USB kind without details.
    const bool ft232r = port.usb && ((port.usb->product && *port.usb->product == y65_product) ||
                                     (port.usb->vendor_id == y65_vendor_id && port.usb->product_id == y65_product_id));
    return devices::DeviceType::from_code(ft232r ? "Y65" : "");
}

// The name must equal the listed one exactly; with system_ports that is the device node, so
// "ttyUSB0" does not match "/dev/ttyUSB0". A failed listing and an unlisted name give the same
// error, and the listing's own description is dropped.
std::expected<devices::DeviceType, errors::ZelkError> detect_port(std::string_view port_name,
                                                                  const PortSource& source) {
    auto ports = source();
    if (!ports) {
        return std::unexpected(errors::ZelkError::CentralUnreachable);
    }
    for (const auto& port : *ports) {
        if (port.port_name == port_name) {
            return classify_port(port);
        }
    }
    return std::unexpected(errors::ZelkError::CentralUnreachable);
}

}  // namespace zelk::serial
