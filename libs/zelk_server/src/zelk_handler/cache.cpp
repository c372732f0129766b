/*
 * Answers read tasks from stored replies and takes in new replies after an exchange. A task goes
 * through answer_from_cache or answer_task_from_cache: either its sender is used up and nothing
 * comes back, or the task is returned intact for the caller to run, and the resulting CacheUpdate
 * is then stored through update_cache or update_cache_net. Errors are stored and replayed like
 * values. Writes that may have changed several units drop the values they could have touched,
 * while type information stays. Nothing here takes a lock or reads the clock, so the caller guards
 * the cache and passes in the instant.
 */
#include "zelk_server/zelk_handler/cache.hpp"

#include <algorithm>
#include <type_traits>

namespace zelk_server::zelk_handler::handler {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// Compares exact types, so Op has to be the plain operation type, without const or a reference.
template <class Op, class... Candidates>
constexpr bool is_one_of = (std::is_same_v<Op, Candidates> || ...);

// The reads that a fresh stored result can answer.
template <class Op>
constexpr bool answerable = is_one_of<Op, TypeEnquire, ExtendedEnquire, ReadParam, ReadParamRange, TypeEnquireCentral,
                                      ReadCentralParam, ReadCentralParamRange>;

// A zero in either half of the word counts: 0x4100 and 0x0041 both match, 0x4142 does not.
bool has_zero_byte(std::uint16_t value) { return (value & 0xFF00) == 0 || (value & 0x00FF) == 0; }

// There are two layers in the result: nullopt means nothing usable is stored, while a returned
// Reply may itself carry a stored error.
template <class T>
std::optional<Reply<T>> fresh_copy(const std::optional<Cached<T>>& stored, MaxAge max_age, CacheInstant now) {
    if (!stored || !is_fresh(stored->stored_at, max_age, now)) {
        return std::nullopt;
    }
    return stored->result;
}

// On false the sender is untouched and the task can still go to the bus. On true the sender has
// been moved from, so the task must not be run again.
template <class T>
bool send_found(ReplySender<T>& tx, std::optional<Reply<T>> found) {
    if (!found) {
        return false;
    }
    // A requester that stopped waiting changes nothing: the task is done.
    std::move(tx).send(std::move(*found));
    return true;
}

// Module and central reads share the branches because both kinds of unit keep their replies in a
// UnitCache; the caller has already picked the right one.
template <class Op>
bool answer_op(Op& op, const UnitCache& unit, MaxAge max_age, CacheInstant now) {
    if constexpr (is_one_of<Op, TypeEnquire, TypeEnquireCentral>) {
        return send_found(op.tx, fresh_copy(unit.type_enquiry, max_age, now));
    } else if constexpr (is_one_of<Op, ExtendedEnquire>) {
        return send_found(op.tx, fresh_copy(unit.type_info, max_age, now));
    } else if constexpr (is_one_of<Op, ReadParam, ReadCentralParam>) {
        return send_found(op.tx, cached_param(unit, op.mem_type, op.param, max_age, now));
    } else if constexpr (is_one_of<Op, ReadParamRange, ReadCentralParamRange>) {
        return send_found(op.tx, cached_param_range(unit, op.mem_type, op.param_range.start, op.param_range.end,
                                                    op.stop_condition, max_age, now));
    } else {
        return false;
    }
}

// True when the task was answered (and its sender used up).
bool answer_module_task(ModuleTask& task, const ModuleCaches& module_caches, MaxAge max_age, CacheInstant now) {
    return std::visit(
        [&]<class Op>(Op& op) {
            // The check has to be made at compile time: an operation such as Disconnect has no
            // zelk_addr, so the lookup below would not compile for it.
            if constexpr (answerable<Op>) {
                auto unit = module_caches.find(op.zelk_addr);
                return unit != module_caches.end() && answer_op(op, unit->second, max_age, now);
            } else {
                return false;
            }
        },
        task);
}

void store_range(UnitCache& unit, MemType mem_type, ParamRange range, const Reply<std::vector<std::uint16_t>>& result,
                 CacheInstant now) {
    auto& values = unit.values(mem_type);
    if (!result) {
        // A failed range read marks each parameter in it: an error on 10 to 13 (end excluded) is
        // stored under 10, 11 and 12, and a later read of 11 alone is answered with that error
        // while it is fresh.
        for (std::uint32_t param = range.start; param < range.end; ++param) {
            values.insert_or_assign(static_cast<std::uint16_t>(param),
                                    Cached<std::uint16_t>{std::unexpected(result.error()), now});
        }
        return;
    }
    // A string read that stopped early returned fewer values: the rest of
    // the range keeps what it had.
    const std::size_t count = std::min(range.size(), result->size());
    // With a range of 100 to 108 and three values, 100, 101 and 102 are replaced, and 103 to 107
    // keep both their old results and their old times.
    for (std::size_t i = 0; i < count; ++i) {
        values.insert_or_assign(static_cast<std::uint16_t>(range.start + i), Cached<std::uint16_t>{(*result)[i], now});
    }
}

void store_in(UnitCache& unit, const TypeEnquiryResult& update, CacheInstant now) {
    unit.type_enquiry = Cached<std::string>{update.result, now};
}
// The central unit's text goes into the same field a module uses, which lets answer_op treat both
// enquiries alike.
void store_in(UnitCache& unit, const CentralTypeEnquiryResult& update, CacheInstant now) {
    unit.type_enquiry = Cached<std::string>{update.result, now};
}
void store_in(UnitCache& unit, const TypeInfoResult& update, CacheInstant now) {
    unit.type_info = Cached<zelk::devices::ModuleTypeInfo>{update.result, now};
}
// The constraint separates this template from the one for ranges below; without it the two would
// have the same signature and clash.
template <class Update>
    requires is_one_of<Update, ParamResult, CentralParamResult>
void store_in(UnitCache& unit, const Update& update, CacheInstant now) {
    unit.values(update.mem_type).insert_or_assign(update.param, Cached<std::uint16_t>{update.result, now});
}
template <class Update>
    requires is_one_of<Update, RangeResult, CentralRangeResult>
void store_in(UnitCache& unit, const Update& update, CacheInstant now) {
    store_range(unit, update.mem_type, update.param_range, update.result, now);
}

// These updates carry no zelk_addr, so they must be told apart before anything looks up a module
// entry.
template <class Update>
constexpr bool is_central_update = is_one_of<Update, CentralTypeEnquiryResult, CentralParamResult, CentralRangeResult>;

}  // namespace

// The limit itself is already too old: stored at 10 s with a maximum age of 5 s, a result serves
// until just before 15 s. With a maximum age of zero, a result stored at or before now is not
// used.
bool is_fresh(CacheInstant stored_at, MaxAge max_age, CacheInstant now) { return now < stored_at + max_age; }

std::optional<Reply<std::uint16_t>> cached_param(const UnitCache& unit, MemType mem_type, std::uint16_t param,
                                                 MaxAge max_age, CacheInstant now) {
    const auto& values = unit.values(mem_type);
    auto stored = values.find(param);
    if (stored == values.end() || !is_fresh(stored->second.stored_at, max_age, now)) {
        return std::nullopt;
    }
    return stored->second.result;
}

// Builds the range from single entries and gives up with nullopt at the first missing or stale
// one, so a range is not answered in part. A fresh stored error answers the whole range with that
// error, and an empty range gives an empty list without any lookup.
std::optional<Reply<std::vector<std::uint16_t>>> cached_param_range(const UnitCache& unit, MemType mem_type,
                                                                    std::uint16_t start, std::uint16_t end,
                                                                    StopCondition stop_condition, MaxAge max_age,
                                                                    CacheInstant now) {
    std::vector<std::uint16_t> values;
    for (std::uint32_t param = start; param < end; ++param) {
        auto stored = cached_param(unit, mem_type, static_cast<std::uint16_t>(param), max_age, now);
        if (!stored) {
            return std::nullopt;
        }
        if (!*stored) {
            return Reply<std::vector<std::uint16_t>>{std::unexpected(stored->error())};
        }
        values.push_back(**stored);
        // The word holding the zero byte is kept as the last value. If 5 holds 0x4142 and 6 holds
        // 0x4300, a read of 5 to 9 returns those two, even when 7 and 8 are not stored.
        if (stop_condition == StopCondition::NullByte && has_zero_byte(**stored)) {
            break;
        }
    }
    return values;
}

std::optional<ModuleTask> answer_from_cache(ModuleTask task, const ModuleCaches& module_caches, MaxAge max_age,
                                            CacheInstant now) {
    if (answer_module_task(task, module_caches, max_age, now)) {
        return std::nullopt;
    }
    return task;
}

std::optional<Task> answer_task_from_cache(Task task, const HandlerCache& cache, MaxAge max_age, CacheInstant now) {
    const bool answered = std::visit(
        [&]<class Op>(Op& op) {
            // A ModuleTask is a variant inside the Task variant and is unpacked a second time, by
            // address; the other answerable operations concern the central unit and need no
            // address.
            if constexpr (std::is_same_v<Op, ModuleTask>) {
                return answer_module_task(op, cache.module_caches, max_age, now);
            } else if constexpr (answerable<Op>) {
                return answer_op(op, cache.central, max_age, now);
            } else {
                return false;
            }
        },
        task);
    if (answered) {
        return std::nullopt;
    }
    return task;
}

void update_cache(CacheUpdate update, ModuleCaches& module_caches, CacheInstant now) {
    std::visit(
        [&]<class Update>(const Update& stored) {
            // ModuleCaches has no place for the central unit, so its updates are dropped here. For
            // a module, operator[] creates the entry the first time a result arrives.
            if constexpr (!is_central_update<Update>) {
                store_in(module_caches[stored.zelk_addr], stored, now);
            }
        },
        update);
}

void update_cache_net(CacheUpdate update, HandlerCache& cache, CacheInstant now) {
    std::visit(
        [&]<class Update>(const Update& stored) {
            if constexpr (is_central_update<Update>) {
                store_in(cache.central, stored, now);
            } else {
                store_in(cache.module_caches[stored.zelk_addr], stored, now);
            }
        },
        update);
}

// Empties the parameter values but keeps the module entries with their type_enquiry and type_info,
// so needs_single_param_reads can still tell how to read each unit.
void forget_values(HandlerCache& cache) {
    const auto forget = [](UnitCache& unit) {
        unit.ram_values.clear();
        unit.eeprom_values.clear();
    };
    forget(cache.central);
    for (auto& [addr, unit] : cache.module_caches) {
        forget(unit);
    }
}

// Station 0 stands for a whole group, so a module address with station 0 counts as a call to many.
bool calls_many_modules(ZelkAddr addr) { return !addr.is_module() || addr.station() == 0; }

// Tells whether a write to one address can touch a module covered by the other. Group 3 station 0
// overlaps group 3 station 7, but stations 5 and 7 of group 3 do not overlap, nor do different
// groups.
bool reach_a_common_module(ZelkAddr a, ZelkAddr b) {
    using Kind = ZelkAddr::Kind;
    if (a.kind() == Kind::All || b.kind() == Kind::All) {
        return true;
    }
    // AllUngrouped stands as group 0, station 0, as it goes on the wire.
    return a.group() == b.group() && (a.station() == 0 || b.station() == 0 || a.station() == b.station());
}

namespace {

// The end is excluded and both bounds are 32 bits wide, so an end of 65536 can take in parameter
// 65535.
void forget_range(UnitCache& unit, MemType mem_type, std::uint32_t start, std::uint32_t end) {
    std::erase_if(unit.values(mem_type), [&](const auto& entry) { return entry.first >= start && entry.first < end; });
}

}  // namespace

void forget_written_values(HandlerCache& cache, ZelkAddr written, MemType mem_type, std::uint32_t start,
                           std::uint32_t end) {
    // All entries are scanned instead of looking up the written address, because a group write
    // changes modules stored under their own addresses, and an entry may itself be stored under a
    // group address.
    for (auto& [addr, unit] : cache.module_caches) {
        if (reach_a_common_module(written, addr)) {
            forget_range(unit, mem_type, start, end);
        }
    }
    // A call to many modules also drops the central unit's values for the range; a write to a
    // single module leaves them alone.
    if (calls_many_modules(written)) {
        forget_range(cache.central, mem_type, start, end);
    }
}

void forget_written_central_values(HandlerCache& cache, MemType mem_type, std::uint32_t start, std::uint32_t end) {
    forget_range(cache.central, mem_type, start, end);
}

// Prefers the structured type information, then the parsed enquiry text. The age of either is not
// checked, and a stored error counts as not knowing.
bool needs_single_param_reads(const UnitCache& unit, MemType mem_type) {
    const bool eeprom = mem_type == MemType::Eeprom;
    if (unit.type_info && unit.type_info->result) {
        const auto& info = *unit.type_info->result;
        return zelk::devices::needs_single_param_reads(info.device_type(), info.firmware(), eeprom);
    }
    if (unit.type_enquiry && unit.type_enquiry->result) {
        if (auto identity = zelk::devices::parse_identity(*unit.type_enquiry->result)) {
            return zelk::devices::needs_single_param_reads(identity->device_type, identity->version, eeprom);
        }
    }
    // With the unit's type unknown, parameters are read one by one.
    return true;
}

}  // namespace zelk_server::zelk_handler::handler
