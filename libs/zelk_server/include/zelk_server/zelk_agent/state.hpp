#pragma once

// What a bus's module agent knows about the modules of its bus: per address
// six values, each absent for the module, not read yet, read (with the time)
// or failed (with the bus error and the time); how a finished read changes
// them; and the JSON form sent to the agent WebSocket's clients.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "zelk/devices.hpp"
#include "zelk/errors.hpp"
#include "zelk/selectors.hpp"

namespace zelk_server::zelk_agent {

using zelk::devices::DeviceType;
using zelk::devices::FirmwareVersion;
using zelk::devices::ModuleTypeInfo;
using zelk::errors::ZelkError;
using zelk::selectors::ZelkAddr;

// A moment in UTC with nanosecond precision, from the system clock.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;
using Clock = std::function<Time()>;
Time system_now();

// RFC 3339 in UTC: 2024-05-01T12:00:00Z, with .120, .000120 or .000000120
// when the fraction needs 3, 6 or 9 digits.
std::string format_time(Time time);

struct NotApplicable {
    bool operator==(const NotApplicable&) const = default;
};
struct NotRead {
    bool operator==(const NotRead&) const = default;
};
template <class T>
struct Reading {
    T value;
    Time time;
    bool operator==(const Reading&) const = default;
};
struct ReadError {
    ZelkError error;
    Time time;
    bool operator==(const ReadError& other) const { return error == other.error && time == other.time; }
};

// One value of a module: NotApplicable (the module has no such value),
// NotRead ("none": not read yet), Reading or ReadError.
template <class T>
struct DataValue : std::variant<NotApplicable, NotRead, Reading<T>, ReadError> {
    using Base = std::variant<NotApplicable, NotRead, Reading<T>, ReadError>;
    using Base::Base;

    // A friend, so that a Reading or ReadError compares with a value directly.
    friend bool operator==(const DataValue& a, const DataValue& b) {
        return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    }

    bool is_not_applicable() const { return std::holds_alternative<NotApplicable>(*this); }
    bool is_not_read() const { return std::holds_alternative<NotRead>(*this); }
    const Reading<T>* reading() const { return std::get_if<Reading<T>>(this); }
    const ReadError* read_error() const { return std::get_if<ReadError>(this); }
    // The time of a reading or of an error.
    std::optional<Time> time() const {
        if (auto r = reading()) {
            return r->time;
        }
        if (auto e = read_error()) {
            return e->time;
        }
        return std::nullopt;
    }
};

nlohmann::ordered_json to_json(const DataValue<DeviceType>& value);
nlohmann::ordered_json to_json(const DataValue<FirmwareVersion>& value);
nlohmann::ordered_json to_json(const DataValue<std::uint8_t>& value);
nlohmann::ordered_json to_json(const DataValue<std::uint16_t>& value);
nlohmann::ordered_json to_json(const DataValue<std::uint64_t>& value);

// Device types whose variant, option and PLC version come from the PLC
// program designation stored in the module.
bool has_plc_designation(const DeviceType& type);

struct ModuleInfo {
    DataValue<DeviceType> device_type = NotApplicable{};
    DataValue<FirmwareVersion> fw_ver = NotApplicable{};
    DataValue<std::uint8_t> variant = NotApplicable{};
    DataValue<std::uint16_t> option = NotApplicable{};
    DataValue<FirmwareVersion> plc_ver = NotApplicable{};
    DataValue<std::uint64_t> serial_nr = NotApplicable{};

    // Not sent to clients: the type the module itself gave in its last
    // Identity answer. A designation may name another type in device_type;
    // later enquiries compare against this one, so that such a module is
    // not rebuilt and read again on every sweep.
    std::optional<DeviceType> identity_type;

    // "deviceType", "fwVer", "variant", "option", "plcVer", "serialNr".
    nlohmann::ordered_json to_json() const;

    bool operator==(const ModuleInfo&) const = default;
};

// Ordered by address, which is the scan order of the agent.
using ModuleMap = std::map<ZelkAddr, ModuleInfo>;

struct AgentState {
    bool active = false;
    ModuleMap modules;

    // {"active":...,"modules":{"00:01":{...},...}}
    nlohmann::ordered_json to_json() const;
    // The compact text of to_json().
    std::string serialize() const;

    bool operator==(const AgentState&) const = default;
};

// The outcome of one of the agent's reads.
struct ModuleReading {
    struct Enquiry {
        std::expected<ModuleTypeInfo, ZelkError> reply;
    };
    struct PlcString {
        std::expected<std::string, ZelkError> text;
    };

    ZelkAddr zelk_addr;
    std::variant<Enquiry, PlcString> outcome;
};

// Folds one reading into the map; bus errors become ReadError values.
// Every value set takes the clock when it is set.
void update_module(ModuleReading reading, ModuleMap& modules, const Clock& now = system_now);

}  // namespace zelk_server::zelk_agent
