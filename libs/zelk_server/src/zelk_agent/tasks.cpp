/*
 * Decides what the agent reads next and carries out the read. Weights are spread into a cyclic
 * sequence of task kinds; next_item takes the next kind that the current state allows, and the
 * module map determines the address. The read coroutines send a task with a reply channel through
 * the sink and wait for the answer. Bus errors come back inside the ModuleReading, while a refused
 * task or a missing reply throws InternalError.
 */
#include "zelk_server/zelk_agent/tasks.hpp"

#include <algorithm>

#include <boost/asio/use_awaitable.hpp>

#include "zelk/codec.hpp"
#include "zelk/internal_error.hpp"
#include "zelk_server/oneshot_wait.hpp"

namespace zelk_server::zelk_agent::tasks {

namespace asio = boost::asio;
using namespace zelk_server::zelk_handler::handler;

namespace {

constexpr ZelkAddr first_scan_addr = ZelkAddr::module(0, 1);

struct Entry {
    unsigned remaining;
    AgentTaskKind kind;
    unsigned weight;
};

// remaining / weight as an exact fraction, then weight.
bool share_less(const Entry& a, const Entry& b) {
    // Cross-multiplying compares without rounding: 1/2 against 2/3 becomes 3 against 4. The 64-bit
    // type keeps the product of two 32-bit values from overflowing.
    const auto left = std::uint64_t{a.remaining} * b.weight;
    const auto right = std::uint64_t{b.remaining} * a.weight;
    if (left != right) {
        return left < right;
    }
    return a.weight < b.weight;
}

// A failed read counts as known, so an address that does not answer waits its turn instead of
// being retried at once.
bool not_yet_known(const DataValue<DeviceType>& type) { return type.is_not_applicable() || type.is_not_read(); }

template <class T>
Reply<T> await_reply(oneshot::RecvResult<Reply<T>> received) {
    // This is the channel ending without a reply. An error reported by the handler sits inside
    // Reply and is passed on to the caller.
    if (!received) {
        throw zelk::InternalError("Error receiving result");
    }
    return std::move(*received);
}

}  // namespace

const KindWeights& agent_weights() {
    static const KindWeights weights{{AgentTaskKind::Enquire, 1}, {AgentTaskKind::ReadPlcString, 1}};
    return weights;
}

AgentSchedule build_schedule(const KindWeights& weights) {
    std::vector<Entry> entries;
    for (const auto& [kind, weight] : weights) {
        // An entry is placed before its remaining count is checked, so a weight of 0 would still
        // get one slot.
        if (weight == 0) {
            throw zelk::InternalError("Schedule weight of 0");
        }
        entries.push_back({weight, kind, weight});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.weight < b.weight; });
    AgentSchedule schedule;
    while (!entries.empty()) {
        // The entry with the largest share left is at the back. With weights A 1 and B 3, B goes
        // first and drops to 2/3, then A at 1/1, then B twice, which gives B A B B.
        Entry last = entries.back();
        entries.pop_back();
        schedule.sequence.push_back(last.kind);
        if (last.remaining > 1) {
            --last.remaining;
            entries.push_back(last);
            std::stable_sort(entries.begin(), entries.end(), share_less);
        }
    }
    return schedule;
}

std::optional<AgentTaskKind> next_item(AgentSchedule& schedule, KindSet runnable) {
    if (schedule.sequence.empty() || runnable.empty()) {
        return std::nullopt;
    }
    for (std::size_t looked = 0; looked < schedule.sequence.size(); ++looked) {
        const AgentTaskKind kind = schedule.sequence[schedule.position];
        // The position moves past skipped kinds too and persists between calls, so the next search
        // resumes after the kind returned here. One full round without a match gives nullopt.
        schedule.position = (schedule.position + 1) % schedule.sequence.size();
        if (runnable.contains(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

KindSet runnable_kinds(const AgentState& state) {
    if (!state.active) {
        return {};
    }
    // Enquiries have no further condition because next_enquiry_addr yields an address for any map,
    // even an empty one.
    KindSet kinds{AgentTaskKind::Enquire};
    if (next_scan_addr(state.modules)) {
        kinds.insert(AgentTaskKind::ReadPlcString);
    }
    return kinds;
}

// The first address without a known type wins at once; otherwise the one with the oldest type
// reading or error does. With times 30, 10 and 20 the second address is chosen, and on a tie the
// earlier address stays.
ZelkAddr next_enquiry_addr(const ModuleMap& modules) {
    const auto first = modules.find(first_scan_addr);
    if (first == modules.end() || not_yet_known(first->second.device_type)) {
        return first_scan_addr;
    }
    ZelkAddr best = first_scan_addr;
    auto best_time = first->second.device_type.time();
    for (auto addr = first_scan_addr.successor(); addr; addr = addr->successor()) {
        const auto found = modules.find(*addr);
        if (found == modules.end() || not_yet_known(found->second.device_type)) {
            return *addr;
        }
        const auto time = found->second.device_type.time();
        if (time < best_time) {
            best = *addr;
            best_time = time;
        }
    }
    return best;
}

// Searches from the start on each call, so the same address is returned until update_module has
// replaced its not-read marks.
std::optional<ZelkAddr> next_scan_addr(const ModuleMap& modules) {
    for (std::optional<ZelkAddr> addr = first_scan_addr; addr; addr = addr->successor()) {
        const auto found = modules.find(*addr);
        if (found != modules.end() && (found->second.variant.is_not_read() || found->second.option.is_not_read())) {
            return addr;
        }
    }
    return std::nullopt;
}

asio::awaitable<ModuleReading> enquire_module(ZelkAddr addr, std::shared_ptr<TaskSink> sink) {
    auto [tx, rx] = reply_channel<ExtendedEnquire>();
    if (!co_await sink->send(ExtendedEnquire{addr, std::move(tx)})) {
        throw zelk::InternalError("Error sending task to handler");
    }
    auto reply = await_reply(co_await oneshot::async_receive(rx, asio::use_awaitable));
    co_return ModuleReading{addr, ModuleReading::Enquiry{std::move(reply)}};
}

asio::awaitable<ModuleReading> read_module_range(ZelkAddr addr, std::shared_ptr<TaskSink> sink) {
    auto [tx, rx] = reply_channel<ReadParamRange>();
    ReadParamRange task{addr, zelk::codec::MemType::Eeprom, PLC_STRING_RANGE, StopCondition::NullByte, std::move(tx)};
    if (!co_await sink->send(std::move(task))) {
        throw zelk::InternalError("Error sending task to handler");
    }
    auto reply = await_reply(co_await oneshot::async_receive(rx, asio::use_awaitable));
    // Just an initial value; both branches below overwrite it.
    std::expected<std::string, ZelkError> text = std::unexpected(ZelkError::Silent);
    if (reply) {
        text = zelk::codec::words_to_string(*reply);
    } else {
        text = std::unexpected(reply.error());
    }
    co_return ModuleReading{addr, ModuleReading::PlcString{std::move(text)}};
}

// Not a coroutine itself: the address is picked during the call, and the returned awaitable holds
// no reference to the state, which the loop may change while the read runs. runnable_kinds offers
// the string read just when next_scan_addr finds an address, so the throw needs a caller that
// skips that check.
asio::awaitable<ModuleReading> read_module_data(AgentTaskKind kind, const AgentState& state,
                                                std::shared_ptr<TaskSink> sink) {
    if (kind == AgentTaskKind::Enquire) {
        return enquire_module(next_enquiry_addr(state.modules), std::move(sink));
    }
    const auto addr = next_scan_addr(state.modules);
    if (!addr) {
        throw zelk::InternalError("No module data to be read");
    }
    return read_module_range(*addr, std::move(sink));
}

}  // namespace zelk_server::zelk_agent::tasks
