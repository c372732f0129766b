#include <boost/asio/any_io_executor.hpp>

#include "workers.hpp"
#include "zelk_server/api_error.hpp"
#include "zelk_server/state.hpp"
#include "zelk_server/zelk_agent.hpp"
#include "zelk_server/zelk_handler/handler.hpp"

namespace zelk_server::types {
namespace {

std::shared_ptr<zelk_agent::AgentHandle> live_agent(const auto& agents, const auto& key) {
    const auto entry = agents.find(key);
    return entry == agents.end() ? nullptr : entry->second.lock();
}

// The handler is got with no agent-map lock held, as it may spawn a task
// and takes a lock of its own; the second look under the write lock lets
// only one of two racing sessions start an agent.
template <class Key, class GetHandler, class Spawn>
std::shared_ptr<zelk_agent::AgentHandle> get_or_spawn_agent(
    LockedMap<Key, std::weak_ptr<zelk_agent::AgentHandle>>& agents, const Key& key, GetHandler&& get_handler,
    Spawn&& spawn) {
    if (auto live = agents.read([&](const auto& map) { return live_agent(map, key); })) {
        return live;
    }
    auto handler = std::forward<GetHandler>(get_handler)();
    return agents.write([&](auto& map) {
        if (auto live = live_agent(map, key)) {
            return live;
        }
        auto agent = std::forward<Spawn>(spawn)(std::move(handler));
        map.insert_or_assign(key, agent);
        return agent;
    });
}

}  // namespace

std::expected<std::shared_ptr<zelk_agent::AgentHandle>, api_error::BusOperationError> State::agent(
    ConnectionType type, std::string_view handle) const {
    auto connection = parse_connection(type, handle);
    if (!connection) {
        return std::unexpected(api_error::BusOperationError{std::move(connection.error())});
    }
    // The agent runs on the worker of the session that asked for it.
    const auto executor = place_bus(*executor_);
    if (const auto* addr = std::get_if<NetAddr>(&*connection)) {
        return get_or_spawn_agent(
            *net_agents, *addr, [&] { return net_handler(*addr); },
            [&](auto handler) { return zelk_agent::spawn_net_agent(executor, std::move(handler)); });
    }
    const auto& key = std::get<SerialPortKey>(*connection);
    return get_or_spawn_agent(
        *serial_agents, key, [&] { return serial_handler(key); },
        [&](auto handler) { return zelk_agent::spawn_serial_agent(executor, std::move(handler)); });
}

}  // namespace zelk_server::types
