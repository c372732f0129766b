/*
 * Folds read outcomes into per-address module records and renders the records as JSON. A value is
 * not applicable, not yet read, read at some time, or failed at some time. update_module applies
 * one outcome to the map, either an enquiry reply or a PLC string. The conditions and times it
 * leaves behind also steer the agent: a variant or option marked not read asks for a PLC string
 * read, and the time of the device type decides when an address is enquired again.
 */
#include "zelk_server/zelk_agent/state.hpp"

#include <fmt/format.h>

#include "zelk/devices.hpp"
#include "zelk/internal_error.hpp"
#include "zelk_server/api_error.hpp"

namespace zelk_server::zelk_agent {

namespace chrono = std::chrono;
using json = nlohmann::ordered_json;

Time system_now() { return chrono::time_point_cast<chrono::nanoseconds>(chrono::system_clock::now()); }

std::string format_time(Time time) {
    // Flooring rounds towards the past, so times before 1970 also give a time of day and a
    // fraction that are not negative.
    const auto day = chrono::floor<chrono::days>(time);
    const chrono::year_month_day date{day};
    const chrono::hh_mm_ss clock{chrono::floor<chrono::seconds>(time - day)};
    const auto nanos = (time - chrono::floor<chrono::seconds>(time)).count();
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    // The fraction gets as few groups of three digits as hold it exactly: 500'000'000 ns gives
    // ".500", 1'500'000 ns gives ".001500", 1 ns gives ".000000001", and a whole second gives no
    // fraction.
    if (nanos == 0) {
    } else if (nanos % 1'000'000 == 0) {
        text += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        text += fmt::format(".{:06}", nanos / 1'000);
    } else {
        text += fmt::format(".{:09}", nanos);
    }
    text += 'Z';
    return text;
}

namespace {

json value_json(const DeviceType& value) { return value.fmt(); }
json value_json(const FirmwareVersion& value) { return value.fmt(); }
json value_json(std::uint8_t value) { return value; }
json value_json(std::uint16_t value) { return value; }
json value_json(std::uint64_t value) { return value; }

template <class T>
json data_value_json(const DataValue<T>& value) {
    // The conditions without a time become plain strings, the others objects with a time, so a
    // consumer can tell them apart by JSON type and then by the "value" or "error" key.
    return std::visit(
        [](const auto& v) -> json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, NotApplicable>) {
                return "notApplicable";
            } else if constexpr (std::is_same_v<V, NotRead>) {
                return "none";
            } else if constexpr (std::is_same_v<V, Reading<T>>) {
                json object = json::object();
                object["value"] = value_json(v.value);
                object["time"] = format_time(v.time);
                return object;
            } else {
                json object = json::object();
                object["error"] = api_error::serialize_problem(v.error);
                object["time"] = format_time(v.time);
                return object;
            }
        },
        static_cast<const std::variant<NotApplicable, NotRead, Reading<T>, ReadError>&>(value));
}

}  // namespace

json to_json(const DataValue<DeviceType>& value) { return data_value_json(value); }
json to_json(const DataValue<FirmwareVersion>& value) { return data_value_json(value); }
json to_json(const DataValue<std::uint8_t>& value) { return data_value_json(value); }
json to_json(const DataValue<std::uint16_t>& value) { return data_value_json(value); }
json to_json(const DataValue<std::uint64_t>& value) { return data_value_json(value); }

// For these types an Identity answer leaves variant, option and PLC version marked as not read,
// which makes the agent fetch the PLC string. Adding a type here therefore adds bus reads.
bool has_plc_designation(const DeviceType& type) {
    return type == DeviceType::GZ3 || type == DeviceType::GZ4 || type == DeviceType::GZ5 ||
           type == DeviceType::GZ6 || type == DeviceType::GV8;
}

json ModuleInfo::to_json() const {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    json object = json::object();
    object["deviceType"] = zelk_agent::to_json(device_type);
    object["fwVer"] = zelk_agent::to_json(fw_ver);
    object["variant"] = zelk_agent::to_json(variant);
    object["option"] = zelk_agent::to_json(option);
    object["plcVer"] = zelk_agent::to_json(plc_ver);
    object["serialNr"] = zelk_agent::to_json(serial_nr);
    return object;
}

json AgentState::to_json() const {
    json object = json::object();
    object["active"] = active;
    json records = json::object();
    for (const auto& [addr, info] : modules) {
        records[addr.fmt()] = info.to_json();
    }
    object["modules"] = std::move(records);
    return object;
}

std::string AgentState::serialize() const {
    try {
        // Unknown type texts come from the bus; never let a stray byte stop a publish.
        return to_json().dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        throw zelk::InternalError("Could not serialize state");
    }
}

namespace {

template <class T>
Reading<T> reading(T value, const Clock& now) {
    // The clock is called per value, so fields of one record can carry slightly different times.
    return Reading<T>{std::move(value), now()};
}

ModuleInfo record_from(const ModuleTypeInfo::Extended& info, const Clock& now) {
    ModuleInfo record;
    record.device_type = reading(info.device_type, now);
    record.fw_ver = reading(info.fw_ver, now);
    record.variant = reading(info.variant, now);
    // An absent option or PLC version keeps the default of ModuleInfo. identity_type stays unset
    // as well, so same_module falls back to the device type.
    if (info.option) {
        record.option = reading(*info.option, now);
    }
    if (info.plc_ver) {
        record.plc_ver = reading(*info.plc_ver, now);
    }
    record.serial_nr = reading(info.serial_nr, now);
    return record;
}

ModuleInfo record_from(const ModuleTypeInfo::Identity& info, const Clock& now) {
    ModuleInfo record;
    record.device_type = reading(info.device_type, now);
    record.fw_ver = reading(info.version, now);
    if (has_plc_designation(info.device_type)) {
        record.variant = NotRead{};
        record.option = NotRead{};
        record.plc_ver = NotRead{};
    }
    // Kept apart from device_type, which apply_plc_string may replace with the type from the
    // designation.
    record.identity_type = info.device_type;
    return record;
}

// Whether an Identity answer says nothing new about the module: the same
// type as its last Identity answer and the same firmware version.
bool same_module(const ModuleInfo& record, const ModuleTypeInfo::Identity& info) {
    const auto* type = record.device_type.reading();
    const auto* version = record.fw_ver.reading();
    // A record whose last enquiry failed has no type reading, so the next answer builds a fresh
    // record.
    if (!type || !version || version->value != info.version) {
        return false;
    }
    // If a module identifies as GZ4 and its string says GZ5, device_type becomes GZ5 while
    // identity_type stays GZ4. Comparing with GZ5 would make the next GZ4 answer look like a new
    // module and cause its string to be read again.
    const DeviceType& known_type = record.identity_type ? *record.identity_type : type->value;
    return known_type == info.device_type;
}

void apply_enquiry(ZelkAddr addr, std::expected<ModuleTypeInfo, ZelkError> reply, ModuleMap& modules,
                   const Clock& now) {
    if (!reply) {
        // A failed enquiry replaces the whole record, so values from earlier reads are dropped.
        // The error carries a time, which lets the address wait its turn like one that answered.
        ModuleInfo record;
        record.device_type = ReadError{reply.error(), now()};
        modules[addr] = std::move(record);
        return;
    }
    if (const auto* extended = std::get_if<ModuleTypeInfo::Extended>(&reply->info)) {
        modules[addr] = record_from(*extended, now);
        return;
    }
    const auto& identity = std::get<ModuleTypeInfo::Identity>(reply->info);
    const auto found = modules.find(addr);
    if (found != modules.end() && same_module(found->second, identity)) {
        // Updating in place keeps variant, option and PLC version; a rebuilt record would mark
        // them as not read after each enquiry. The fresh time moves the address to the back of the
        // enquiry order. The type reading exists because same_module has checked it.
        ModuleInfo& record = found->second;
        // The designation's type, when one was read, stays the type shown.
        record.device_type = reading(record.device_type.reading()->value, now);
        record.fw_ver = reading(identity.version, now);
        return;
    }
    modules[addr] = record_from(identity, now);
}

void apply_plc_string(ZelkAddr addr, std::expected<std::string, ZelkError> text, ModuleMap& modules,
                      const Clock& now) {
    const auto found = modules.find(addr);
    if (found == modules.end()) {
        // A string adds details to a known module, so it does not create a record of its own.
        return;
    }
    ModuleInfo& record = found->second;
    if (!text) {
        // Replacing the not-read marks takes the module out of next_scan_addr. The string is not
        // requested again until an enquiry builds a new record.
        record.variant = ReadError{text.error(), now()};
        record.option = ReadError{text.error(), now()};
        return;
    }
    const auto designation = zelk::devices::parse_designation(*text);
    if (!designation) {
        // A text that is no designation also ends the wait for variant and option, and the type
        // from the enquiry stays.
        record.variant = NotApplicable{};
        record.option = NotApplicable{};
        return;
    }
    record.device_type = reading(designation->device_type, now);
    record.variant = reading(designation->variant, now);
    record.option = reading(designation->number, now);
    if (designation->version) {
        record.plc_ver = reading(*designation->version, now);
    } else {
        // Must be set explicitly, since an Identity answer left this field marked as not read.
        record.plc_ver = NotApplicable{};
    }
}

}  // namespace

// Takes the reading by value so that reply and text can be moved out of it. Only the record at the
// reading's own address can change.
void update_module(ModuleReading reading, ModuleMap& modules, const Clock& now) {
    if (auto* enquiry = std::get_if<ModuleReading::Enquiry>(&reading.outcome)) {
        apply_enquiry(reading.zelk_addr, std::move(enquiry->reply), modules, now);
    } else {
        apply_plc_string(reading.zelk_addr, std::move(std::get<ModuleReading::PlcString>(reading.outcome).text),
                         modules, now);
    }
}

}  // namespace zelk_server::zelk_agent
