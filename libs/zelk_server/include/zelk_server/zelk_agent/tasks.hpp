#pragma once

// The module agent's poll logic: which kind of read comes next, at which
// address, and the two bus reads themselves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zelk_server/types.hpp"
#include "zelk_server/zelk_agent/state.hpp"
#include "zelk_server/zelk_handler/task.hpp"

namespace zelk_server::zelk_agent::tasks {

using zelk_server::zelk_handler::handler::ModuleTask;

enum class AgentTaskKind : bool {
    Enquire = false,        // the extended enquiry of one address
    ReadPlcString = true,   // the PLC program designation of one module
};

using KindSet = std::set<AgentTaskKind>;
// Kinds with their weights, in the order they are listed.
using KindWeights = std::vector<std::pair<AgentTaskKind, unsigned>>;

// The agent's weights: both kinds take turns.
const KindWeights& agent_weights();

// Parameters 256 to 271 of the EEPROM: at most 32 bytes of text.
inline constexpr types::ParamRange PLC_STRING_RANGE{256, 272};

struct AgentSchedule {
    std::vector<AgentTaskKind> sequence;
    std::size_t position = 0;

    bool operator==(const AgentSchedule&) const = default;
};

// Each kind as often as its weight, the largest remaining share first.
// A weight of 0 is an internal error.
AgentSchedule build_schedule(const KindWeights& weights);

// The next kind of the sequence that is runnable, moving on past it; nothing
// when none is.
std::optional<AgentTaskKind> next_item(AgentSchedule& schedule, KindSet runnable);

KindSet runnable_kinds(const AgentState& state);

// The first address of the scan order without a record, else the one whose
// device type was read longest ago.
ZelkAddr next_enquiry_addr(const ModuleMap& modules);
// The first address in scan order whose designation has not been read.
std::optional<ZelkAddr> next_scan_addr(const ModuleMap& modules);

// The bus handler as the agent uses it: a queue of module tasks.
class TaskSink {
public:
    virtual ~TaskSink() = default;
    // Queues the task, waiting while the queue is full; false when the
    // handler's queue is closed.
    virtual boost::asio::awaitable<bool> send(ModuleTask task) = 0;
};

// The reads; a closed queue or a reply channel closed without an answer is
// an internal error.
boost::asio::awaitable<ModuleReading> enquire_module(ZelkAddr addr, std::shared_ptr<TaskSink> sink);
boost::asio::awaitable<ModuleReading> read_module_range(ZelkAddr addr, std::shared_ptr<TaskSink> sink);

// Chooses the address now, from the map as it is, and returns the read.
boost::asio::awaitable<ModuleReading> read_module_data(AgentTaskKind kind, const AgentState& state,
                                                       std::shared_ptr<TaskSink> sink);

}  // namespace zelk_server::zelk_agent::tasks
