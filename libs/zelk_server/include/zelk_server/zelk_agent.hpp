#pragma once

// The module agent of one bus: while active it keeps reading which module
// answers at which address and the PLC designations of those that carry
// one, one read at a time through the bus handler's queue, and publishes
// its whole state after every change to every session watching the bus.
// It ends when the last handle and session are gone.

#include <cstddef>
#include <memory>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "zelk_server/zelk_agent/broadcast.hpp"
#include "zelk_server/zelk_agent/state.hpp"
#include "zelk_server/zelk_agent/tasks.hpp"
#include "zelk_server/zelk_handler/handler_fwd.hpp"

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

// The same, feeding a bus's handler task; the agent holds the handler
// while it runs.
std::shared_ptr<AgentHandle> spawn_net_agent(const boost::asio::any_io_executor& executor,
                                             std::shared_ptr<zelk_handler::handler::NetHandlerHandle> handler);
std::shared_ptr<AgentHandle> spawn_serial_agent(const boost::asio::any_io_executor& executor,
                                                std::shared_ptr<zelk_handler::handler::SerialHandlerHandle> handler);

}  // namespace zelk_server::zelk_agent
