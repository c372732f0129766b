#pragma once

// The gateway's registry of live buses: each bus connection's one handler
// task and its module agent, created on first use and shared by every worker
// of the API server. A copy of the State shares its maps.
//
// Kept free of Asio so that route files include it cheaply; to send a task,
// include zelk_server/zelk_handler/handler.hpp.

#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "zelk/internal_error.hpp"
#include "zelk_server/types.hpp"
#include "zelk_server/zelk_handler/handler_fwd.hpp"

namespace boost::asio {
class any_io_executor;
}

namespace zelk_server::zelk_agent {
class AgentHandle;
}

namespace zelk_server::api_error {
class BusOperationError;
}

namespace zelk_server::types {

// A map behind its own read-write lock. The lock is held only for the
// function given and never while waiting for a bus. A function that throws
// under the write lock leaves the map poisoned: from then on every use of it
// is an internal error, as its contents may be half-changed.
template <class Key, class Value>
class LockedMap {
public:
    using Map = std::unordered_map<Key, Value>;

    template <class Read>
    auto read(Read&& read_map) const {
        std::shared_lock lock(lock_);
        check_poison();
        return std::forward<Read>(read_map)(std::as_const(map_));
    }

    template <class Write>
    auto write(Write&& write_map) {
        std::unique_lock lock(lock_);
        check_poison();
        try {
            return std::forward<Write>(write_map)(map_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

private:
    void check_poison() const {
        if (poisoned_) {
            throw zelk::InternalError("poison not handled");
        }
    }

    mutable std::shared_mutex lock_;
    Map map_;
    bool poisoned_ = false;
};

class State {
public:
    using NetHandlerHandle = zelk_handler::handler::NetHandlerHandle;
    using SerialHandlerHandle = zelk_handler::handler::SerialHandlerHandle;
    using AgentHandle = zelk_agent::AgentHandle;

    // Handler tasks are started on `executor`, each on a strand of its own.
    explicit State(const boost::asio::any_io_executor& executor);

    // The handler of the network bus, started on first use. A handle without
    // port and the same one with port 1024 name one bus.
    std::shared_ptr<NetHandlerHandle> net_handler(const NetAddr& addr) const;
    // The handler of the serial bus: one per port name and baud rate.
    std::shared_ptr<SerialHandlerHandle> serial_handler(SerialPortKey key) const;

    // The module agent of the bus the handle names, started on first use
    // and shared while some session holds it; afterwards the next call
    // starts a new one. A handle that does not read creates nothing.
    // Callers include zelk_server/api_error.hpp for the error.
    std::expected<std::shared_ptr<AgentHandle>, api_error::BusOperationError> agent(ConnectionType type,
                                                                                  std::string_view handle) const;

    // Handlers are kept for the rest of the process; agents only while a
    // session holds them. Entries are never removed.
    std::shared_ptr<LockedMap<NetAddr, std::shared_ptr<NetHandlerHandle>>> net_handlers;
    std::shared_ptr<LockedMap<SerialPortKey, std::shared_ptr<SerialHandlerHandle>>> serial_handlers;
    std::shared_ptr<LockedMap<NetAddr, std::weak_ptr<AgentHandle>>> net_agents;
    std::shared_ptr<LockedMap<SerialPortKey, std::weak_ptr<AgentHandle>>> serial_agents;

private:
    std::shared_ptr<const boost::asio::any_io_executor> executor_;
};

}  // namespace zelk_server::types
