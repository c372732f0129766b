/*
 * Writes connections, units and window modes as text in the style of Rust's debug output, with
 * named fields in braces and optionals as Some(...) or None. The `describe` overloads call each
 * other from the mode inward to the connection, the unit and its address. Field names are in snake
 * case, unlike the keys of the JSON sent to pages. Forms and configuration texts are included
 * whole, so a result can be as large as they are.
 */
#include "zelk_studio_lib/ipc/record.hpp"

#include <type_traits>

#include "zelk_studio_lib/utils.hpp"

namespace zelk_studio_lib::ipc {

namespace {

using utils::debug_quoted;

// A rate of 9600 gives "Some(9600)", a missing one "None".
std::string describe_baudrate(const std::optional<std::uint16_t>& baudrate) {
    return baudrate ? "Some(" + std::to_string(*baudrate) + ")" : "None";
}

// `describe_value` runs only when there is a value. Callers pass a lambda because the overloaded
// name `describe` alone would not tell the compiler which function is meant.
template <typename T, typename F>
std::string describe_optional(const std::optional<T>& value, F describe_value) {
    return value ? "Some(" + describe_value(*value) + ")" : "None";
}

}  // namespace

std::string describe(const ZelkAddr& addr) {
    return "ZelkAddr { group: " + std::to_string(addr.group) + ", station: " + std::to_string(addr.station) + " }";
}

// The wrapper names the kind: group 0, station 3 gives "Module(ZelkAddr { group: 0, station: 3
// })".
std::string describe(const ZelkUnit& unit) {
    if (const auto* module = std::get_if<ZelkUnitModule>(&unit)) {
        return "Module(" + describe(module->addr) + ")";
    }
    return "Central";
}

std::string describe(const ZelkConnectionProps& connection) {
    if (const auto* net = std::get_if<NetConnection>(&connection)) {
        return "Net { socket_addr: " + debug_quoted(net->socket_addr) + " }";
    }
    const auto& serial = std::get<SerialConnection>(connection);
    return "Serial { serial_port: " + debug_quoted(serial.serial_port) +
           ", baudrate: " + describe_baudrate(serial.baudrate) + " }";
}

std::string describe(const UnitConnectionProps& connection) {
    if (const auto* net = std::get_if<NetUnitConnection>(&connection)) {
        return "Net { socket_addr: " + debug_quoted(net->socket_addr) + ", zelk_unit: " + describe(net->zelk_unit) +
               " }";
    }
    // The serial unit is a bare address, so its text has no "Module(...)" around it, unlike a
    // module reached over the net.
    const auto& serial = std::get<SerialUnitConnection>(connection);
    return "Serial { serial_port: " + debug_quoted(serial.serial_port) +
           ", baudrate: " + describe_baudrate(serial.baudrate) + ", zelk_unit: " + describe(serial.zelk_unit) + " }";
}

std::string describe(const WindowMode& mode) {
    // The lambda states its return type because `std::visit` needs the same one from each branch,
    // and some return a literal while others build a string.
    return std::visit(
        [](const auto& m) -> std::string {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, mode::Dev>) {
                return "Dev";
            } else if constexpr (std::is_same_v<T, mode::Dff>) {
                // The form is written as compact JSON without surrounding quotes, whereas a
                // configuration text goes through `debug_quoted`.
                return "Dff { dff_json: " + m.dff_json.dump() + ", connection: " + describe(m.connection) + " }";
            } else if constexpr (std::is_same_v<T, mode::ConfigurableDff>) {
                return "ConfigurableDff { dff_json: " + m.dff_json.dump() + " }";
            } else if constexpr (std::is_same_v<T, mode::Cfg>) {
                return "Cfg { cfg_text: " + debug_quoted(m.cfg_text) + ", connection: " + describe(m.connection) + " }";
            } else if constexpr (std::is_same_v<T, mode::ConfigurableCfg>) {
                return "ConfigurableCfg { cfg_text: " + debug_quoted(m.cfg_text) + " }";
            } else if constexpr (std::is_same_v<T, mode::SmokeConfigurator>) {
                return "SmokeConfigurator { scp: " +
                       describe_optional(m.scp, [](const std::string& s) { return debug_quoted(s); }) +
                       ", zelk_con: " +
                       describe_optional(m.zelk_con, [](const ZelkConnectionProps& c) { return describe(c); }) +
                       ", extract: " + (m.extract ? "true" : "false") + " }";
            } else if constexpr (std::is_same_v<T, mode::ModbusHelper>) {
                return "ModbusHelper";
            } else {
                // Keeps the last branch for the log mode alone: a new mode without its own branch
                // fails to compile.
                static_assert(std::is_same_v<T, mode::Log>);
                return "Log { connection: " + describe(m.connection) + " }";
            }
        },
        mode);
}

}  // namespace zelk_studio_lib::ipc
