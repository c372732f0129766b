#pragma once

// One handler task per bus connection. It owns the bus's transport, a queue
// for arriving tasks and a cache of recent results; it answers fresh reads
// from the cache and carries out every other task, one at a time, in the
// order of arrival. Debug lines go to the log target
// "zelk_server::zelk_handler::handler".
//
// Clients send tasks through the HandlerHandle:
//     auto [tx, rx] = reply_channel<ReadParam>();
//     co_await handle->send(ReadParam{addr, MemType::Ram, 5, std::move(tx)});
//     auto reply = co_await oneshot::async_receive(rx, asio::use_awaitable);

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zelk_server/zelk_handler/handler_fwd.hpp"
#include "zelk_server/zelk_handler/task.hpp"

namespace boost::asio {
class any_io_executor;
}

namespace zelk::net {
struct NetLimits;
}

namespace zelk_server::zelk_handler::handler {

// The queue fills only while the loop is not receiving, which it does even
// while a task runs; tasks then wait on the loop's own unbounded list.
inline constexpr std::size_t queue_capacity = 10;
// A read that arrives is answered from results younger than this.
inline constexpr std::chrono::nanoseconds arrival_max_age = std::chrono::milliseconds{250};
// After each execution the waiting reads are answered from results younger
// than this, so identical reads behind one bus exchange share its result.
inline constexpr std::chrono::nanoseconds recheck_max_age = std::chrono::seconds{5};

template <class Message>
struct TaskQueue;

// The sending side of one bus's handler. The handler lives while a handle
// lives; the last one to go ends it.
template <class Message>
class HandlerHandle {
public:
    explicit HandlerHandle(std::shared_ptr<TaskQueue<Message>> queue);
    ~HandlerHandle();
    HandlerHandle(const HandlerHandle&) = delete;
    HandlerHandle& operator=(const HandlerHandle&) = delete;

    // Puts the task into the queue, waiting while it is full. False when the
    // handler has ended; the task is dropped then, which closes its reply channel.
    boost::asio::awaitable<bool> send(Message task) const;

    // A module task on either kind of bus: a network bus's queue carries it wrapped.
    boost::asio::awaitable<bool> send_module_task(ModuleTask task) const;

    // Whether the handler task is still running.
    bool is_running() const;

private:
    std::shared_ptr<TaskQueue<Message>> queue_;
};

// Start the handler of a bus on its own strand of `executor`; when that is
// an API server worker's, on the worker of the calling thread instead, so
// that the requests of the connection that opened the bus stay on one
// thread. Nothing is opened here: the transport connects on its first task.
std::shared_ptr<NetHandlerHandle> spawn_net_handler(const boost::asio::any_io_executor& executor,
                                                    const std::string& ip, std::uint16_t port);
std::shared_ptr<NetHandlerHandle> spawn_net_handler(const boost::asio::any_io_executor& executor,
                                                    const std::string& ip, std::uint16_t port,
                                                    const zelk::net::NetLimits& limits);
std::shared_ptr<SerialHandlerHandle> spawn_serial_handler(const boost::asio::any_io_executor& executor,
                                                          std::string port_name, std::uint32_t baud_rate);

}  // namespace zelk_server::zelk_handler::handler
