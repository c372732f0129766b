/*
 * Builds the JSON that describes a window's configuration to its page. The overloads work from the
 * outside in: a configuration writes its mode's members straight into its own object, and
 * connections, units and addresses become values inside it. A reader tells modes apart by "mode"
 * and connections by "type". Members keep the order in which they are added, and an absent
 * optional is written as null, so its key is still there.
 */
#include "zelk_studio_lib/ipc/json.hpp"

#include <type_traits>

namespace zelk_studio_lib::ipc {

namespace {

using Json = nlohmann::ordered_json;

// The most members a mode has ("mode" among them), and those a window's
// configuration adds.
constexpr std::size_t mode_members = 4;
// The smoke configurator sets the mode's maximum: "mode", "scp", "zelkCon" and "extract". Raise
// these counts when adding members; one too low still gives the right JSON, but brings back the
// copying that `object_for` avoids.
constexpr std::size_t config_members = 3;

// Both arms are spelled as `Json` because a number and a null have no common type for the
// conditional.
Json baudrate_json(const std::optional<std::uint16_t>& baudrate) {
    return baudrate ? Json(*baudrate) : Json(nullptr);
}

}  // namespace

Json to_json(const ZelkAddr& addr) {
    Json out = Json::object();
    out["group"] = addr.group;
    out["station"] = addr.station;
    return out;
}

// The two kinds differ in shape, not by a tag: group 0, station 3 gives {"module": {"group": 0,
// "station": 3}}, while the central unit is the plain string "central".
Json to_json(const ZelkUnit& unit) {
    if (const auto* module = std::get_if<ZelkUnitModule>(&unit)) {
        Json out = Json::object();
        out["module"] = to_json(module->addr);
        return out;
    }
    return "central";
}

Json to_json(const ZelkConnectionProps& connection) {
    Json out = Json::object();
    if (const auto* net = std::get_if<NetConnection>(&connection)) {
        out["type"] = "net";
        out["socketAddr"] = net->socket_addr;
        return out;
    }
    // `std::get` throws if the variant holds anything else, so a further kind of connection needs
    // its own branch before this line.
    const auto& serial = std::get<SerialConnection>(connection);
    out["type"] = "serial";
    out["serialPort"] = serial.serial_port;
    out["baudrate"] = baudrate_json(serial.baudrate);
    return out;
}

// "zelkUnit" depends on "type": for group 0, station 3 a net connection holds {"module": {"group":
// 0, "station": 3}}, a serial one {"group": 0, "station": 3}.
Json to_json(const UnitConnectionProps& connection) {
    Json out = Json::object();
    if (const auto* net = std::get_if<NetUnitConnection>(&connection)) {
        out["type"] = "net";
        out["socketAddr"] = net->socket_addr;
        out["zelkUnit"] = to_json(net->zelk_unit);
        return out;
    }
    const auto& serial = std::get<SerialUnitConnection>(connection);
    out["type"] = "serial";
    out["serialPort"] = serial.serial_port;
    out["baudrate"] = baudrate_json(serial.baudrate);
    // Over a serial bus the unit is always a module: no "module" wrapper.
    out["zelkUnit"] = to_json(serial.zelk_unit);
    return out;
}

std::string_view mode_name(const WindowMode& mode) {
    return std::visit(
        [](const auto& m) -> std::string_view {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, mode::Dev>) return "dev";
            else if constexpr (std::is_same_v<T, mode::Dff>) return "dff";
            else if constexpr (std::is_same_v<T, mode::ConfigurableDff>) return "configurable-dff";
            else if constexpr (std::is_same_v<T, mode::Cfg>) return "cfg";
            else if constexpr (std::is_same_v<T, mode::ConfigurableCfg>) return "configurable-cfg";
            else if constexpr (std::is_same_v<T, mode::SmokeConfigurator>) return "smoke-configurator";
            else if constexpr (std::is_same_v<T, mode::ModbusHelper>) return "modbus-helper";
            else {
                // A mode added to the variant without a branch above stops the build here instead
                // of being named "log".
                static_assert(std::is_same_v<T, mode::Log>);
                return "log";
            }
        },
        mode);
}

namespace {

// The mode's members, added to `out`.
void add_members(Json& out, const WindowMode& mode) {
    out["mode"] = mode_name(mode);
    // Dev and the Modbus helper match no branch and get "mode" alone. There is no final assertion
    // as in `mode_name`, so a new mode with data of its own must be added here by hand.
    std::visit(
        [&out](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, mode::Dff>) {
                out["dffJson"] = Json(m.dff_json);
                out["connection"] = to_json(m.connection);
            } else if constexpr (std::is_same_v<T, mode::ConfigurableDff>) {
                out["dffJson"] = Json(m.dff_json);
            } else if constexpr (std::is_same_v<T, mode::Cfg>) {
                out["cfgText"] = m.cfg_text;
                out["connection"] = to_json(m.connection);
            } else if constexpr (std::is_same_v<T, mode::ConfigurableCfg>) {
                out["cfgText"] = m.cfg_text;
            } else if constexpr (std::is_same_v<T, mode::SmokeConfigurator>) {
                out["scp"] = m.scp ? Json(*m.scp) : Json(nullptr);
                out["zelkCon"] = m.zelk_con ? to_json(*m.zelk_con) : Json(nullptr);
                out["extract"] = m.extract;
            } else if constexpr (std::is_same_v<T, mode::Log>) {
                out["connection"] = to_json(m.connection);
            }
        },
        mode);
}

// An object with room for `members` members. An ordered object's members
// are copied, not moved, when it grows: a form or text of megabytes would
// be copied once more with each growth after it.
Json object_for(std::size_t members) {
    Json out = Json::object();
    // `ordered_json` keeps its members in a vector, which is why room can be reserved. This sets
    // capacity only: the object is still empty, and a mode with fewer members is fine.
    out.get_ref<Json::object_t&>().reserve(members);
    return out;
}

}  // namespace

Json to_json(const WindowMode& mode) {
    Json out = object_for(mode_members);
    add_members(out, mode);
    return out;
}

// The result is flat, with "mode" and "serverAddress" side by side, so a mode must not use one of
// the three names added here. At most 4 + 3 = 7 members share the reserved room.
Json to_json(const WindowConfig& config) {
    Json out = object_for(mode_members + config_members);
    add_members(out, config.mode);
    out["serverAddress"] = config.server_address;
    out["authToken"] = config.auth_token;
    out["allowUnreleased"] = config.allow_unreleased;
    return out;
}

}  // namespace zelk_studio_lib::ipc
