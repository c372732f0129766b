#pragma once

// The module agent of one bus: while active it keeps reading which module
// answers at which address and the PLC designations of those that carry
// one, one read at a time through the bus handler's queue, and publishes
// its whole state after every change to every session watching the bus.
// It ends when the last handle and session are gone.

#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zelk_server/zelk_agent/broadcast.hpp"
#include "zelk_server/zelk_agent/state.hpp"
#include "zelk_server/zelk_agent/tasks.hpp"

namespace zelk_server::zelk_agent {

inline constexpr std::size_t COMMAND_QUEUE_CAPACITY = 100;
inline constexpr std::size_t STATE_BROADCAST_CAPACITY = 100;

struct SetActive {
    bool active = false;
    bool operator==(const SetActive&) const = default;
};

using AgentCommand = std::variant<SetActive>;

namespace detail {
struct AgentQueue;
struct SenderToken;
}  // namespace detail

// A sending half of the agent's command queue. Copies share one queue,
// which closes when the last copy is released; that ends the agent.
class CommandSender {
public:
    explicit CommandSender(std::shared_ptr<detail::SenderToken> token) : token_(std::move(token)) {}

    // Waits while the queue is full. A closed queue is an internal error.
    boost::asio::awaitable<void> send(AgentCommand command) const;

private:
    std::shared_ptr<detail::SenderToken> token_;
};

using StateChannel = broadcast::Channel<AgentState>;
using StateReceiver = broadcast::Receiver<AgentState>;

// What the gateway holds of an agent, shared by its sessions.
class AgentHandle {
public:
    AgentHandle(CommandSender commands, std::shared_ptr<StateChannel> states)
        : command_tx(std::move(commands)), state_rx(std::move(states)) {}

    CommandSender command_tx;
    // Keeps the broadcast alive and anchored; sessions make their receivers from it.
    StateChannel::Anchor state_rx;

    std::shared_ptr<StateReceiver> subscribe() const { return state_rx.channel().subscribe(); }
};

// Starts an agent that feeds `sink` on the given executor (the calling
// worker's); the returned handle is the only way to reach it.
std::shared_ptr<AgentHandle> spawn_agent(const boost::asio::any_io_executor& executor,
                                         std::shared_ptr<tasks::TaskSink> sink);

// The agents of one kind of bus, held weakly: get-or-create by bus key.
// Buses are few, so a list searched in order is enough.
template <class Key>
class AgentMap {
public:
    // The live agent of `key`, or a new one: `make_sink()` (which may
    // create the bus handler) runs without any lock held, `spawn(sink)`
    // under the write lock after a second look.
    template <class MakeSink, class Spawn>
    std::shared_ptr<AgentHandle> get_or_spawn(const Key& key, MakeSink&& make_sink, Spawn&& spawn) {
        {
            std::shared_lock lock(mutex_);
            if (auto live = find_locked(key)) {
                return live;
            }
        }
        auto sink = make_sink();
        std::unique_lock lock(mutex_);
        if (auto live = find_locked(key)) {
            return live;
        }
        std::shared_ptr<AgentHandle> agent = spawn(std::move(sink));
        for (auto& [entry_key, weak] : entries_) {
            if (entry_key == key) {
                weak = agent;
                return agent;
            }
        }
        entries_.emplace_back(key, agent);
        return agent;
    }

private:
    std::shared_ptr<AgentHandle> find_locked(const Key& key) const {
        for (const auto& [entry_key, weak] : entries_) {
            if (entry_key == key) {
                return weak.lock();
            }
        }
        return nullptr;
    }

    mutable std::shared_mutex mutex_;
    std::vector<std::pair<Key, std::weak_ptr<AgentHandle>>> entries_;
};

}  // namespace zelk_server::zelk_agent
