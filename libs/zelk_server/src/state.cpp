#include "zelk_server/state.hpp"

#include <boost/asio/any_io_executor.hpp>

#include "zelk_server/zelk_handler/handler.hpp"

namespace zelk_server::types {
namespace {

// Double-checked creation: the common case, an existing handler, needs only
// the read lock; the write lock is taken when the key is missing, and the
// second look under it lets only one of two racing requests spawn.
template <class Key, class Handle, class Spawn>
std::shared_ptr<Handle> get_or_spawn(LockedMap<Key, std::shared_ptr<Handle>>& map, const Key& key, Spawn&& spawn) {
    auto found = map.read([&](const auto& handlers) -> std::shared_ptr<Handle> {
        const auto entry = handlers.find(key);
        return entry == handlers.end() ? nullptr : entry->second;
    });
    if (found) {
        return found;
    }
    return map.write([&](auto& handlers) {
        if (const auto entry = handlers.find(key); entry != handlers.end()) {
            return entry->second;
        }
        auto handle = std::forward<Spawn>(spawn)();
        handlers.emplace(key, handle);
        return handle;
    });
}

}  // namespace

State::State(const boost::asio::any_io_executor& executor)
    : net_handlers(std::make_shared<LockedMap<NetAddr, std::shared_ptr<NetHandlerHandle>>>()),
      serial_handlers(std::make_shared<LockedMap<SerialPortKey, std::shared_ptr<SerialHandlerHandle>>>()),
      net_agents(std::make_shared<LockedMap<NetAddr, std::weak_ptr<AgentHandle>>>()),
      serial_agents(std::make_shared<LockedMap<SerialPortKey, std::weak_ptr<AgentHandle>>>()),
      executor_(std::make_shared<const boost::asio::any_io_executor>(executor)) {}

std::shared_ptr<State::NetHandlerHandle> State::net_handler(const NetAddr& addr) const {
    return get_or_spawn(*net_handlers, addr, [&] {
        return zelk_handler::handler::spawn_net_handler(*executor_, addr.ip.to_string(), addr.socket_port());
    });
}

std::shared_ptr<State::SerialHandlerHandle> State::serial_handler(SerialPortKey key) const {
    return get_or_spawn(*serial_handlers, key, [&] {
        return zelk_handler::handler::spawn_serial_handler(*executor_, key.port_name, key.baud_rate);
    });
}

}  // namespace zelk_server::types
