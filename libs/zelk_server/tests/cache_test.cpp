/*
 * Tests the cache that answers bus reads from recent results, without a bus or a real clock.
 * Results go in through the update functions with a time of storing, and lookups or whole tasks
 * are then tried at a chosen later time with a maximum age. A task that the cache can answer is
 * used up and its reply arrives on the task's channel; otherwise the task comes back to the
 * caller, still unanswered. Further tests cover what a write makes the cache forget and how cached
 * type information decides between single and range reads.
 */
#include "zelk_server/zelk_handler/cache.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace {

using namespace zelk_server::zelk_handler::handler;
using namespace std::chrono_literals;
using zelk::devices::DeviceType;
using zelk::devices::FirmwareVersion;
using zelk::devices::ModuleTypeInfo;
using Values = std::vector<std::uint16_t>;

// Each call is given its time as an argument, so ages are made by adding to or subtracting from
// this instant and no test has to sleep.
const auto t0 = CacheInstant{} + 1000s;
constexpr auto fresh_read = 250ms;     // how old a result may be to answer a new read
constexpr auto waiting_task = 5000ms;  // to answer a task that waited behind an execution

// The first number is the group and the second the module in it; group 0 holds the modules without
// a group.
const ZelkAddr module_a = ZelkAddr::module(0, 1);
const ZelkAddr module_b = ZelkAddr::module(1, 2);

// The answer a receiver holds, if the task was answered.
template <class T>
std::optional<Reply<T>> answer(ReplyReceiver<T>& rx) {
    // There are two layers to open: whether anything was received, and whether it holds a reply.
    // Either one being empty gives nullopt.
    auto received = rx.try_receive();
    if (!received || !*received) {
        return std::nullopt;
    }
    // Moves the reply out of what was received, so a test calls this once for each receiver.
    return std::move(**received);
}

template <class T>
bool unanswered(ReplyReceiver<T>& rx) {
    // Stricter than an empty answer(): something received without a reply in it also counts as
    // received. The senders must therefore still be alive when this is asked.
    return !rx.try_receive().has_value();
}

// Only the type and the firmware version vary, as the decision about single reads is tested on
// these two; the other fields are fixed so that equal arguments compare equal.
ModuleTypeInfo extended(DeviceType type, FirmwareVersion version) {
    return {ModuleTypeInfo::Extended{.device_type = std::move(type),
                                     .variant = 0,
                                     .option = std::nullopt,
                                     .fw_ver = version,
                                     .plc_ver = std::nullopt,
                                     .serial_nr = 1}};
}

// A result is fresh while its age is below the maximum, not at it: with 250 ms, an age of 249 ms
// still answers and 250 ms does not. The same stored value is judged by two maximum ages, so
// freshness belongs to the question and not to the entry.
TEST(ResultCache, FreshnessEndsExactlyAtTheMaximumAge) {
    ModuleCaches caches;
    update_cache(ParamResult{module_a, MemType::Ram, 5, 0x1234}, caches, t0);
    const auto& unit = caches.at(module_a);
    struct Case {
        std::chrono::milliseconds age;
        MaxAge max_age;
        bool fresh;
    } cases[] = {
        {0ms, fresh_read, true},           {249ms, fresh_read, true},      {250ms, fresh_read, false},
        {251ms, fresh_read, false},        {4999ms, waiting_task, true},   {5000ms, waiting_task, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age.count());
        auto found = cached_param(unit, MemType::Ram, 5, c.max_age, t0 + c.age);
        EXPECT_EQ(found.has_value(), c.fresh);
        if (found) {
            EXPECT_EQ(*found, Reply<std::uint16_t>{0x1234});
        }
    }
    // The other memory and other parameters have nothing stored.
    EXPECT_FALSE(cached_param(unit, MemType::Eeprom, 5, fresh_read, t0));
    EXPECT_FALSE(cached_param(unit, MemType::Ram, 6, fresh_read, t0));
}

TEST(ResultCache, RangeLookups) {
    ModuleCaches caches;
    // RAM 10..13 hold the text "AB" then "C" with its zero, then a value
    // stored long ago; 20..22 hold a failure in the middle.
    update_cache(RangeResult{module_a, MemType::Ram, {10, 13}, Values{0x4142, 0x4300, 0x4445}}, caches, t0);
    // Ranges exclude their end, so the line above filled 10, 11 and 12 only. Parameter 13 is added
    // with its own, older time, as each parameter is stored by itself.
    update_cache(ParamResult{module_a, MemType::Ram, 13, 0x4647}, caches, t0 - 10s);
    update_cache(RangeResult{module_a, MemType::Ram, {20, 23}, Values{1, 2, 3}}, caches, t0);
    update_cache(ParamResult{module_a, MemType::Ram, 21, std::unexpected(ZelkError::Silent)}, caches, t0);
    const auto& unit = caches.at(module_a);

    using Answer = std::optional<Reply<Values>>;
    // An expected answer has three forms: values, a failure that was stored, or nullopt when the
    // cache cannot answer. From 10 to 14, a plain read reaches the stale 13 and gets nullopt. With
    // NullByte the walk ends at 11, where 0x4300 has a zero low byte, so 13 is not needed and two
    // values come back. A failure replaces the whole range, even with good values before it, and
    // an empty range is answered with no values.
    struct Case {
        const char* name;
        std::uint16_t start, end;
        StopCondition stop;
        Answer expected;
    } cases[] = {
        {"whole range fresh", 10, 13, StopCondition::None, Values{0x4142, 0x4300, 0x4445}},
        {"one stale parameter spoils the range", 10, 14, StopCondition::None, std::nullopt},
        {"string ends before the stale part", 10, 14, StopCondition::NullByte, Values{0x4142, 0x4300}},
        {"first word zero answers alone", 11, 14, StopCondition::NullByte, Values{0x4300}},
        {"a stored failure is the answer", 20, 23, StopCondition::None, std::unexpected(ZelkError::Silent)},
        {"the values before it are dropped", 20, 22, StopCondition::None, std::unexpected(ZelkError::Silent)},
        {"nothing stored", 30, 32, StopCondition::None, std::nullopt},
        {"empty range", 12, 12, StopCondition::None, Values{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // At this time the values stored at t0 are 100 ms old and fresh, while parameter 13 is
        // 10.1 s old.
        EXPECT_EQ(cached_param_range(unit, MemType::Ram, c.start, c.end, c.stop, fresh_read, t0 + 100ms), c.expected);
    }
}

TEST(ResultCache, StoringRanges) {
    ModuleCaches caches;
    // The first store fills 0 to 3. The later, shorter one replaces 0 and 1 and must leave 2 and 3
    // with both their old values and their old time.
    update_cache(RangeResult{module_a, MemType::Eeprom, {0, 4}, Values{1, 2, 3, 4}}, caches, t0);
    // A string read that stopped early stores only what it returned.
    update_cache(RangeResult{module_a, MemType::Eeprom, {0, 4}, Values{9, 0x0900}}, caches, t0 + 1s);
    // More values than the range (a write's answers): only the range is stored.
    update_cache(RangeResult{module_a, MemType::Eeprom, {6, 7}, Values{7, 8}}, caches, t0 + 1s);
    // A failed read stores the failure for every parameter of its range.
    update_cache(RangeResult{module_b, MemType::Ram, {100, 103}, std::unexpected(ZelkError::InvalidReply)}, caches,
                 t0 + 1s);

    const auto& a = caches.at(module_a);
    const auto later = t0 + 1s;
    EXPECT_EQ(cached_param_range(a, MemType::Eeprom, 0, 2, StopCondition::None, fresh_read, later), Values({9, 0x0900}));
    EXPECT_FALSE(cached_param_range(a, MemType::Eeprom, 0, 4, StopCondition::None, fresh_read, later))
        << "parameters 2 and 3 kept their older values";
    // With 5 s allowed, the one second old parameters 2 and 3 are good again, and the answer joins
    // values from two different reads.
    EXPECT_EQ(cached_param_range(a, MemType::Eeprom, 0, 4, StopCondition::None, 5s, later), Values({9, 0x0900, 3, 4}));
    EXPECT_EQ(cached_param(a, MemType::Eeprom, 6, fresh_read, later), Reply<std::uint16_t>{7});
    // The range 6 to 7 covers parameter 6 alone, so the surplus 8 must not end up under 7.
    EXPECT_FALSE(cached_param(a, MemType::Eeprom, 7, fresh_read, later));
    EXPECT_TRUE(a.ram_values.empty());

    const auto& b = caches.at(module_b);
    // One failed reply is found under each parameter of the range, so a later read of any single
    // one gets the same error without going to the bus.
    for (std::uint16_t param : {100, 101, 102}) {
        EXPECT_EQ(cached_param(b, MemType::Ram, param, fresh_read, later),
                  Reply<std::uint16_t>{std::unexpected(ZelkError::InvalidReply)});
    }
    EXPECT_FALSE(cached_param(b, MemType::Ram, 103, fresh_read, later));
}

TEST(ResultCache, ReadsAreAnsweredFromFreshResults) {
    ModuleCaches caches;
    // The text says 3.86 and the extended enquiry below 3.90, on purpose: the two answers would
    // show it if one kind of enquiry were served from the other's entry.
    update_cache(TypeEnquiryResult{module_a, std::string{"GZ5 V3.86"}}, caches, t0);
    update_cache(TypeInfoResult{module_a, extended(DeviceType::GZ5, {3, 90, 0})}, caches, t0);
    update_cache(ParamResult{module_a, MemType::Eeprom, 17, std::unexpected(ZelkError::Silent)}, caches, t0);
    update_cache(ParamResult{module_a, MemType::Ram, 5, 0x1235}, caches, t0);  // what the unit answered a write
    update_cache(RangeResult{module_a, MemType::Ram, {40, 42}, Values{0x4100, 0x4242}}, caches, t0);
    const auto soon = t0 + 100ms;

    {
        auto [tx, rx] = reply_channel<TypeEnquire>();
        // The call returns nothing because it took the task and sent the reply itself; a returned
        // task would mean that the bus still has to be asked.
        EXPECT_FALSE(answer_from_cache(TypeEnquire{module_a, std::move(tx)}, caches, fresh_read, soon));
        EXPECT_EQ(answer(rx), Reply<std::string>{"GZ5 V3.86"});
    }
    {
        auto [tx, rx] = reply_channel<ExtendedEnquire>();
        EXPECT_FALSE(answer_from_cache(ExtendedEnquire{module_a, std::move(tx)}, caches, fresh_read, soon));
        EXPECT_EQ(answer(rx), Reply<ModuleTypeInfo>{extended(DeviceType::GZ5, {3, 90, 0})});
    }
    {
        auto [tx, rx] = reply_channel<ReadParam>();
        EXPECT_FALSE(answer_from_cache(ReadParam{module_a, MemType::Eeprom, 17, std::move(tx)}, caches, fresh_read, soon));
        // A stored failure is an answer like any other while it is fresh, so a silent module is
        // not asked again at once.
        EXPECT_EQ(answer(rx), Reply<std::uint16_t>{std::unexpected(ZelkError::Silent)});
    }
    {
        auto [tx, rx] = reply_channel<ReadParam>();
        EXPECT_FALSE(answer_from_cache(ReadParam{module_a, MemType::Ram, 5, std::move(tx)}, caches, fresh_read, soon));
        EXPECT_EQ(answer(rx), Reply<std::uint16_t>{0x1235});
    }
    {
        auto [tx, rx] = reply_channel<ReadParamRange>();
        // Only 40 and 41 are stored, yet a string read up to 48 can be answered: 0x4100 at 40 has
        // a zero low byte, so the read ends there with one value.
        EXPECT_FALSE(answer_from_cache(
            ReadParamRange{module_a, MemType::Ram, {40, 48}, StopCondition::NullByte, std::move(tx)}, caches,
            fresh_read, soon));
        EXPECT_EQ(answer(rx), Reply<Values>{Values{0x4100}});
    }
    // The stored results stay for the next read.
    auto [tx, rx] = reply_channel<ReadParam>();
    EXPECT_FALSE(answer_from_cache(ReadParam{module_a, MemType::Ram, 5, std::move(tx)}, caches, fresh_read, soon));
    EXPECT_EQ(answer(rx), Reply<std::uint16_t>{0x1235});
}

TEST(ResultCache, TasksThatTheCacheCannotAnswerComeBackUntouched) {
    ModuleCaches caches;
    update_cache(ParamResult{module_a, MemType::Ram, 5, 0x0001}, caches, t0);

    // The receivers are declared outside the table so that they can be examined after all the
    // tasks have been tried.
    auto [read_tx, read_rx] = reply_channel<ReadParam>();
    auto [stale_tx, stale_rx] = reply_channel<ReadParam>();
    auto [other_tx, other_rx] = reply_channel<ReadParam>();
    auto [type_tx, type_rx] = reply_channel<TypeEnquire>();
    auto [write_tx, write_rx] = reply_channel<WriteParam>();
    auto [raw_tx, raw_rx] = reply_channel<GeneralMessage>();

    // The reads each lack one thing that an answer needs: an entry for the module, a fresh enough
    // result (its age equals the maximum) or the parameter itself. The write names parameter 5,
    // which is stored and fresh, so it comes back because of its kind and not for want of a value.
    struct Case {
        const char* name;
        ModuleTask task;
        CacheInstant now;
    } cases[] = {
        {"module without an entry", ReadParam{module_b, MemType::Ram, 5, std::move(read_tx)}, t0},
        {"result too old", ReadParam{module_a, MemType::Ram, 5, std::move(stale_tx)}, t0 + fresh_read},
        {"parameter not stored", ReadParam{module_a, MemType::Ram, 6, std::move(other_tx)}, t0},
        {"no type enquiry stored", TypeEnquire{module_a, std::move(type_tx)}, t0},
        {"writes always go to the bus", WriteParam{module_a, MemType::Ram, 5, 1, std::move(write_tx)}, t0},
        {"raw messages always go to the bus", GeneralMessage{{0xC0}, true, std::move(raw_tx)}, t0},
        {"disconnect", Disconnect{}, t0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Noted before the task is moved away, since afterwards c.task no longer tells which kind
        // it was.
        const auto index = c.task.index();
        auto back = answer_from_cache(std::move(c.task), caches, fresh_read, c.now);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->index(), index);
        c.task = std::move(*back);  // keeps the senders alive
    }
    EXPECT_TRUE(unanswered(read_rx));
    EXPECT_TRUE(unanswered(stale_rx));
    EXPECT_TRUE(unanswered(other_rx));
    EXPECT_TRUE(unanswered(type_rx));
    EXPECT_TRUE(unanswered(write_rx));
    EXPECT_TRUE(unanswered(raw_rx));
}

TEST(ResultCache, NetworkBusKeepsTheCentralUnitApart) {
    HandlerCache cache;
    // Parameter 1 of RAM is stored for the central unit as 0x0102 and for a module as 0x0A0B, so a
    // mix-up between the two would show in the value.
    update_cache_net(CentralParamResult{MemType::Ram, 1, 0x0102}, cache, t0);
    update_cache_net(CentralTypeEnquiryResult{std::string{"Y64 V1.2"}}, cache, t0);
    update_cache_net(CentralRangeResult{MemType::Eeprom, {0, 2}, std::unexpected(ZelkError::ZelkNetError)}, cache, t0);
    update_cache_net(ParamResult{module_a, MemType::Ram, 1, 0x0A0B}, cache, t0);

    {
        auto [tx, rx] = reply_channel<ReadCentralParam>();
        EXPECT_FALSE(answer_task_from_cache(ReadCentralParam{MemType::Ram, 1, std::move(tx)}, cache, fresh_read, t0));
        EXPECT_EQ(answer(rx), Reply<std::uint16_t>{0x0102});
    }
    {
        auto [tx, rx] = reply_channel<TypeEnquireCentral>();
        EXPECT_FALSE(answer_task_from_cache(TypeEnquireCentral{std::move(tx)}, cache, fresh_read, t0));
        EXPECT_EQ(answer(rx), Reply<std::string>{"Y64 V1.2"});
    }
    {
        auto [tx, rx] = reply_channel<ReadCentralParamRange>();
        EXPECT_FALSE(answer_task_from_cache(
            ReadCentralParamRange{MemType::Eeprom, {0, 2}, StopCondition::None, std::move(tx)}, cache, fresh_read, t0));
        EXPECT_EQ(answer(rx), Reply<Values>{std::unexpected(ZelkError::ZelkNetError)});
    }
    {
        auto [tx, rx] = reply_channel<ReadParam>();
        // On a network bus a module's task is wrapped in the wider Task type. It has to be
        // unwrapped and looked up among the module caches.
        Task task = ModuleTask{ReadParam{module_a, MemType::Ram, 1, std::move(tx)}};
        EXPECT_FALSE(answer_task_from_cache(std::move(task), cache, fresh_read, t0));
        EXPECT_EQ(answer(rx), Reply<std::uint16_t>{0x0A0B});
    }
    {
        auto [tx, rx] = reply_channel<ReadBusStatus>();
        // Bus status is not kept in the cache, so the task comes back although everything else
        // stored is fresh.
        auto back = answer_task_from_cache(ReadBusStatus{std::move(tx)}, cache, fresh_read, t0);
        EXPECT_TRUE(back.has_value());
        EXPECT_TRUE(unanswered(rx));
    }
    // The three central results must not have made an entry of their own here, nor have put the
    // EEPROM failure under module_a.
    EXPECT_EQ(cache.module_caches.size(), 1u);
    EXPECT_TRUE(cache.module_caches.at(module_a).eeprom_values.empty());

    // A serial bus has no central unit: its updates have nowhere to go.
    ModuleCaches serial;
    update_cache(CentralParamResult{MemType::Ram, 1, 0x0102}, serial, t0);
    EXPECT_TRUE(serial.empty());
}

// A write changes the parameters it names in every module it reaches; what
// any read cached of them there, under the module's own address or under an
// address that calls it too, is dropped, and nothing else.
TEST(ResultCache, AWriteForgetsWhatItMayHaveChanged) {
    // Chosen to tell apart each kind of overlap: two modules without a group, two in group 5, the
    // address of group 5 itself, a module in another group and the address of all modules.
    const ZelkAddr stored_under[] = {ZelkAddr::module(0, 1), ZelkAddr::module(0, 2), ZelkAddr::module(5, 1),
                                     ZelkAddr::module(5, 2), ZelkAddr::module(5, 0), ZelkAddr::module(61, 3),
                                     ZelkAddr::all()};
    // The central unit has no module address, so an empty optional stands for it in the sets
    // below.
    const auto central = std::optional<ZelkAddr>{};
    using Entry = std::tuple<std::optional<ZelkAddr>, MemType, std::uint16_t>;
    // Builds the same full cache for each case: RAM 4, 5 and 6 everywhere and EEPROM 5 under the
    // module addresses. Each case needs a fresh one because forgetting changes it.
    const auto filled = [&] {
        HandlerCache cache;
        for (const auto addr : stored_under) {
            update_cache_net(RangeResult{addr, MemType::Ram, {4, 7}, Values{1, 2, 3}}, cache, t0);
            update_cache_net(ParamResult{addr, MemType::Eeprom, 5, 4}, cache, t0);
        }
        update_cache_net(CentralRangeResult{MemType::Ram, {4, 7}, Values{1, 2, 3}}, cache, t0);
        return cache;
    };
    // Lists what can no longer be found. Lookups use the time of storing, so nothing is too old
    // and an absent value can only have been dropped. at() throws for an address without an entry,
    // so forgetting has to remove single values and keep the module's entry.
    const auto left_out = [&](const HandlerCache& cache) {
        std::set<Entry> gone;
        const auto look = [&](std::optional<ZelkAddr> addr, const UnitCache& unit) {
            for (const auto& [mem, param] : {std::pair{MemType::Ram, 4}, {MemType::Ram, 5}, {MemType::Ram, 6},
                                             {MemType::Eeprom, 5}}) {
                const auto p = static_cast<std::uint16_t>(param);
                if (!cached_param(unit, mem, p, waiting_task, t0)) gone.insert({addr, mem, p});
            }
        };
        for (const auto addr : stored_under) look(addr, cache.module_caches.at(addr));
        look(central, cache.central);
        // The central unit has no EEPROM entry to lose.
        gone.erase({central, MemType::Eeprom, 5});
        // The central unit's EEPROM 5 was not stored by filled(), so without the erase above it
        // would be reported in every case.
        return gone;
    };
    const auto ram5 = [](std::initializer_list<std::optional<ZelkAddr>> addrs) {
        std::set<Entry> entries;
        for (const auto addr : addrs) entries.insert({addr, MemType::Ram, 5});
        return entries;
    };
    // The end is excluded, so 5 to 6 means parameter 5 alone. Writing to module 5/1 also drops
    // what was read under 5/0 and under all modules, but keeps its neighbour 5/2 and the central
    // unit. Writing to the group drops both of its modules, and like the other writes that address
    // several modules it also drops the central unit's RAM value.
    struct Case {
        const char* write;
        ZelkAddr addr;
        MemType mem;
        std::uint32_t start, end;
        std::set<Entry> forgotten;
    } cases[] = {
        {"one module", ZelkAddr::module(5, 1), MemType::Ram, 5, 6,
         ram5({ZelkAddr::module(5, 1), ZelkAddr::module(5, 0), ZelkAddr::all()})},
        {"a group", ZelkAddr::module(5, 0), MemType::Ram, 5, 6,
         ram5({ZelkAddr::module(5, 1), ZelkAddr::module(5, 2), ZelkAddr::module(5, 0), ZelkAddr::all(), central})},
        {"the modules without a group", ZelkAddr::all_ungrouped(), MemType::Ram, 5, 6,
         ram5({ZelkAddr::module(0, 1), ZelkAddr::module(0, 2), ZelkAddr::all(), central})},
        {"every module", ZelkAddr::all(), MemType::Ram, 5, 6,
         ram5({ZelkAddr::module(0, 1), ZelkAddr::module(0, 2), ZelkAddr::module(5, 1), ZelkAddr::module(5, 2),
               ZelkAddr::module(5, 0), ZelkAddr::module(61, 3), ZelkAddr::all(), central})},
        {"an EEPROM parameter of every module", ZelkAddr::all(), MemType::Eeprom, 5, 6,
         {{ZelkAddr::module(0, 1), MemType::Eeprom, 5}, {ZelkAddr::module(0, 2), MemType::Eeprom, 5},
          {ZelkAddr::module(5, 1), MemType::Eeprom, 5}, {ZelkAddr::module(5, 2), MemType::Eeprom, 5},
          {ZelkAddr::module(5, 0), MemType::Eeprom, 5}, {ZelkAddr::module(61, 3), MemType::Eeprom, 5},
          {ZelkAddr::all(), MemType::Eeprom, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.write);
        auto cache = filled();
        // Without this check, a value that filled() failed to store would pass for one that the
        // write had dropped.
        ASSERT_TRUE(left_out(cache).empty());
        forget_written_values(cache, c.addr, c.mem, c.start, c.end);
        EXPECT_EQ(left_out(cache), c.forgotten);
    }

    // A range: each of its parameters, and only those.
    auto cache = filled();
    // 5 to 7 drops 5 and 6 and must keep 4, the stored parameter just before the range.
    forget_written_values(cache, ZelkAddr::module(61, 3), MemType::Ram, 5, 7);
    EXPECT_EQ(left_out(cache), (std::set<Entry>{{ZelkAddr::module(61, 3), MemType::Ram, 5},
                                                {ZelkAddr::module(61, 3), MemType::Ram, 6},
                                                {ZelkAddr::all(), MemType::Ram, 5},
                                                {ZelkAddr::all(), MemType::Ram, 6}}));
    // A write to the central unit's own parameters reaches no module.
    cache = filled();
    forget_written_central_values(cache, MemType::Ram, 4, 5);
    EXPECT_EQ(left_out(cache), (std::set<Entry>{{central, MemType::Ram, 4}}));
}

TEST(ResultCache, SingleReadDecisionFromCachedTypeInformation) {
    const auto long_ago = t0 - 3600s;  // age does not matter here
    // Either argument may be left out, which leaves that enquiry unset in the unit. That differs
    // from an enquiry that was made and failed, which is passed as an error.
    auto with = [&](std::optional<Reply<ModuleTypeInfo>> info, std::optional<Reply<std::string>> text) {
        UnitCache unit;
        if (info) {
            unit.type_info = Cached<ModuleTypeInfo>{*info, long_ago};
        }
        if (text) {
            unit.type_enquiry = Cached<std::string>{*text, long_ago};
        }
        return unit;
    };
    const Reply<ModuleTypeInfo> failed_info = std::unexpected(ZelkError::Silent);
    // For a GZ5 the limit is 3.86: 3.85.9 still needs single EEPROM reads and 3.86.0 does not.
    // "V3.9" counts as older because the parts are compared as whole numbers, 9 against 86. RAM
    // needs single reads only in the cases where no type could be learned, and there EEPROM does
    // too. In the GZ4 case the text alone would give false for EEPROM, so the expected true shows
    // that the extended enquiry was used.
    struct Case {
        const char* name;
        UnitCache unit;
        bool eeprom_single;
        bool ram_single;
    } cases[] = {
        {"nothing known", with(std::nullopt, std::nullopt), true, true},
        {"GZ5 3.85 by extended enquiry", with(extended(DeviceType::GZ5, {3, 85, 9}), std::nullopt), true, false},
        {"GZ5 3.86 by extended enquiry", with(extended(DeviceType::GZ5, {3, 86, 0}), std::nullopt), false, false},
        {"GZ3", with(extended(DeviceType::GZ3, {1, 0, 0}), std::nullopt), false, false},
        {"extended enquiry wins over the type text",
         with(extended(DeviceType::GZ4, {9, 0, 0}), std::string{"GZ5 V4.0"}), true, false},
        {"failed extended enquiry falls back to the type text", with(failed_info, std::string{"GZ5 V3.86"}), false,
         false},
        {"type text of an old GZ5", with(std::nullopt, std::string{"GZ5 V3.9"}), true, false},
        {"type text that is no identity", with(std::nullopt, std::string{"hello"}), true, true},
        {"failed type enquiry", with(std::nullopt, Reply<std::string>{std::unexpected(ZelkError::Silent)}), true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(needs_single_param_reads(c.unit, MemType::Eeprom), c.eeprom_single);
        EXPECT_EQ(needs_single_param_reads(c.unit, MemType::Ram), c.ram_single);
    }
}

}  // namespace
