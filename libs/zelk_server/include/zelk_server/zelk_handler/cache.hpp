#pragma once

// The results a bus has recently given, kept by its handler task: type
// enquiry texts, extended type information and parameter values, per module
// and (on a network bus) for the central unit. Failures are stored like
// values: a stored error answers a later read just as a value does. Entries
// only grow old, but a write drops the values it may have changed: a raw
// message those of its bus, a write to a group those of every module it
// reaches.
//
// Nothing here locks or waits: the handler holds its cache behind a
// read-write lock (reads and answering under the read lock, storing under the
// write lock). Every function that needs the time takes `now`, the current
// monotonic instant, so tests can set the clock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zelk/devices.hpp"
#include "zelk_server/zelk_handler/task.hpp"

namespace zelk_server::zelk_handler::handler {

// Monotonic, so freshness never jumps with the wall clock.
using CacheClock = std::chrono::steady_clock;
using CacheInstant = CacheClock::time_point;
using MaxAge = CacheClock::duration;

template <class T>
struct Cached {
    Reply<T> result;
    CacheInstant stored_at;
};

using ParamValues = std::unordered_map<std::uint16_t, Cached<std::uint16_t>>;

// The stored results of one unit.
struct UnitCache {
    std::optional<Cached<std::string>> type_enquiry;
    std::optional<Cached<zelk::devices::ModuleTypeInfo>> type_info;
    ParamValues ram_values;
    ParamValues eeprom_values;

    ParamValues& values(MemType mem) { return mem == MemType::Eeprom ? eeprom_values : ram_values; }
    const ParamValues& values(MemType mem) const { return mem == MemType::Eeprom ? eeprom_values : ram_values; }
};

// One entry per module for which anything was stored.
using ModuleCaches = std::unordered_map<ZelkAddr, UnitCache>;

struct HandlerCache {
    UnitCache central;  // network buses only
    ModuleCaches module_caches;
};

// --- What a finished execution hands back for storing ------------------------

struct TypeEnquiryResult {
    ZelkAddr zelk_addr;
    Reply<std::string> result;
};

struct TypeInfoResult {
    ZelkAddr zelk_addr;
    Reply<zelk::devices::ModuleTypeInfo> result;
};

// A read's value, or what the module answered to a (bit) write.
struct ParamResult {
    ZelkAddr zelk_addr;
    MemType mem_type;
    std::uint16_t param;
    Reply<std::uint16_t> result;
};

// The values read (possibly fewer than the range) or answered to a range write.
struct RangeResult {
    ZelkAddr zelk_addr;
    MemType mem_type;
    ParamRange param_range;
    Reply<std::vector<std::uint16_t>> result;
};

struct CentralTypeEnquiryResult {
    Reply<std::string> result;
};

struct CentralParamResult {
    MemType mem_type;
    std::uint16_t param;
    Reply<std::uint16_t> result;
};

struct CentralRangeResult {
    MemType mem_type;
    ParamRange param_range;
    Reply<std::vector<std::uint16_t>> result;
};

using CacheUpdate = std::variant<TypeEnquiryResult, TypeInfoResult, ParamResult, RangeResult, CentralTypeEnquiryResult,
                                 CentralParamResult, CentralRangeResult>;

// --- Lookups ------------------------------------------------------------------

// Fresh while `now` is strictly earlier than the stored instant plus `max_age`.
bool is_fresh(CacheInstant stored_at, MaxAge max_age, CacheInstant now);

// The stored result of one parameter if it is fresh.
std::optional<Reply<std::uint16_t>> cached_param(const UnitCache& unit, MemType mem_type, std::uint16_t param,
                                                 MaxAge max_age, CacheInstant now = CacheClock::now());

// The values of start..end (end exclusive) if all are fresh: a stored failure
// is the whole answer; with NullByte the list ends at the first value that
// holds a zero byte, so later parameters need not be fresh.
std::optional<Reply<std::vector<std::uint16_t>>> cached_param_range(const UnitCache& unit, MemType mem_type,
                                                                    std::uint16_t start, std::uint16_t end,
                                                                    StopCondition stop_condition, MaxAge max_age,
                                                                    CacheInstant now = CacheClock::now());

// Answers a read from fresh results and consumes it (nullopt), or gives the
// task back untouched. A module without an entry is never answered.
std::optional<ModuleTask> answer_from_cache(ModuleTask task, const ModuleCaches& module_caches, MaxAge max_age,
                                            CacheInstant now = CacheClock::now());

// The same for a network bus's task; central-unit reads use `cache.central`.
std::optional<Task> answer_task_from_cache(Task task, const HandlerCache& cache, MaxAge max_age,
                                           CacheInstant now = CacheClock::now());

// --- Storing ------------------------------------------------------------------

// Stores a module update; central-unit updates have no place on a serial bus
// and are dropped.
void update_cache(CacheUpdate update, ModuleCaches& module_caches, CacheInstant now = CacheClock::now());

// Stores any update of a network bus.
void update_cache_net(CacheUpdate update, HandlerCache& cache, CacheInstant now = CacheClock::now());

// Forgets every stored parameter value of the bus, central unit included,
// after a raw message that may have changed any of them. What a unit is
// (type enquiry, type information) is kept.
void forget_values(HandlerCache& cache);

// Whether frames to the two addresses can reach a module in common. Station
// 0 calls every module of its group (AllUngrouped those of group 0) and All
// calls every module, so their cached values are each other's too.
bool reach_a_common_module(ZelkAddr a, ZelkAddr b);

// Forgets the stored values of parameters start..end (end exclusive) of
// `mem_type` wherever a write to `written` may have changed them: under every
// address that reaches a module in common with it, and, for a write to many
// modules, in the central unit too, which is on the same bus at an address
// the cache does not know.
void forget_written_values(HandlerCache& cache, ZelkAddr written, MemType mem_type, std::uint32_t start,
                           std::uint32_t end);

// The same for a write to the central unit's own parameters.
void forget_written_central_values(HandlerCache& cache, MemType mem_type, std::uint32_t start, std::uint32_t end);

// Whether a write to `addr` is carried out by more than one module.
bool calls_many_modules(ZelkAddr addr);

// --- The range read's mode -----------------------------------------------------

// Whether this module's range reads of `mem_type` must go one parameter per
// request, from its cached type information whatever its age: the extended
// enquiry's answer first, else a type-enquiry text that reads as an identity;
// without either, yes.
bool needs_single_param_reads(const UnitCache& unit, MemType mem_type);

}  // namespace zelk_server::zelk_handler::handler
