#include "zelk_server/zelk_handler/handler.hpp"

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "../workers.hpp"
#include "zelk/log.hpp"
#include "zelk_server/zelk_handler/cache.hpp"
#include "zelk_server/zelk_handler/executor.hpp"

namespace zelk_server::zelk_handler::handler {

namespace asio = boost::asio;
using boost::system::error_code;

// The queue's messages are optional only because a channel hands out a
// default value with its closing error; a sent task is always present.
template <class Message>
struct TaskQueue {
    explicit TaskQueue(const asio::any_io_executor& executor) : channel(executor, queue_capacity) {}

    asio::experimental::concurrent_channel<void(error_code, std::optional<Message>)> channel;
    std::atomic<bool> running{true};
};

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::shared_ptr<spdlog::logger> handler_log() {
    static const auto log = zelk::log::target("zelk_server::zelk_handler::handler");
    return log;
}

// --- which reads must not overtake which writes ---------------------------------

// The parameters a read or write touches on one unit.
struct ParamSpan {
    bool central = false;
    ZelkAddr addr;
    MemType mem = MemType::Ram;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    // A raw message: what it writes, and where, is not known.
    bool whole_bus = false;
};

ParamSpan single(ZelkAddr addr, MemType mem, std::uint16_t param) {
    return {false, addr, mem, param, std::uint32_t{param} + 1};
}
ParamSpan span_of(ZelkAddr addr, MemType mem, ParamRange range) { return {false, addr, mem, range.start, range.end}; }
ParamSpan central_single(MemType mem, std::uint16_t param) { return {true, {}, mem, param, std::uint32_t{param} + 1}; }
ParamSpan central_span(MemType mem, ParamRange range) { return {true, {}, mem, range.start, range.end}; }

std::optional<ParamSpan> write_span(const ModuleTask& task) {
    if (std::holds_alternative<GeneralMessage>(task)) {
        ParamSpan anything;
        anything.whole_bus = true;
        return anything;
    }
    if (const auto* op = std::get_if<WriteParam>(&task)) {
        return single(op->zelk_addr, op->mem_type, op->param);
    }
    if (const auto* op = std::get_if<WriteParamBit>(&task)) {
        return single(op->zelk_addr, op->mem_type, op->param);
    }
    if (const auto* op = std::get_if<WriteParamRange>(&task)) {
        return span_of(op->zelk_addr, op->mem_type, op->param_range);
    }
    return std::nullopt;
}

std::optional<ParamSpan> read_span(const ModuleTask& task) {
    if (const auto* op = std::get_if<ReadParam>(&task)) {
        return single(op->zelk_addr, op->mem_type, op->param);
    }
    if (const auto* op = std::get_if<ReadParamRange>(&task)) {
        return span_of(op->zelk_addr, op->mem_type, op->param_range);
    }
    return std::nullopt;
}

std::optional<ParamSpan> write_span(const Task& task) {
    if (const auto* module_task = std::get_if<ModuleTask>(&task)) {
        return write_span(*module_task);
    }
    if (const auto* op = std::get_if<WriteCentralParam>(&task)) {
        return central_single(op->mem_type, op->param);
    }
    if (const auto* op = std::get_if<WriteCentralParamBit>(&task)) {
        return central_single(op->mem_type, op->param);
    }
    if (const auto* op = std::get_if<WriteCentralParamRange>(&task)) {
        return central_span(op->mem_type, op->param_range);
    }
    return std::nullopt;
}

std::optional<ParamSpan> read_span(const Task& task) {
    if (const auto* module_task = std::get_if<ModuleTask>(&task)) {
        return read_span(*module_task);
    }
    if (const auto* op = std::get_if<ReadCentralParam>(&task)) {
        return central_single(op->mem_type, op->param);
    }
    if (const auto* op = std::get_if<ReadCentralParamRange>(&task)) {
        return central_span(op->mem_type, op->param_range);
    }
    return std::nullopt;
}

// Whether the write may change what the read reads: the same parameters of
// a unit it reaches. A write to a group reaches each module of the group,
// and may reach the central unit too (see forget_written_values).
bool overlaps(const ParamSpan& write, const ParamSpan& read) {
    if (write.whole_bus) {
        return true;
    }
    if (write.mem != read.mem || write.start >= read.end || read.start >= write.end) {
        return false;
    }
    if (write.central || read.central) {
        return write.central == read.central || (!write.central && calls_many_modules(write.addr));
    }
    return reach_a_common_module(write.addr, read.addr);
}

// Drops the stored values that the finished write may have changed; what
// it answered is stored afterwards. Also after a failed write: its frame may
// have reached the bus, and a write to a group is answered by no module.
void forget_written(HandlerCache& cache, const ParamSpan& write) {
    if (write.whole_bus) {
        forget_values(cache);
    } else if (write.central) {
        forget_written_central_values(cache, write.mem, write.start, write.end);
    } else {
        forget_written_values(cache, write.addr, write.mem, write.start, write.end);
    }
}

// --- the cache, per kind of bus ------------------------------------------------------

std::optional<ModuleTask> try_cache(ModuleTask task, const HandlerCache& cache, MaxAge max_age) {
    return answer_from_cache(std::move(task), cache.module_caches, max_age);
}

std::optional<Task> try_cache(Task task, const HandlerCache& cache, MaxAge max_age) {
    return answer_task_from_cache(std::move(task), cache, max_age);
}

void store(CacheUpdate update, HandlerCache& cache, const Task*) { update_cache_net(std::move(update), cache); }

void store(CacheUpdate update, HandlerCache& cache, const ModuleTask*) {
    update_cache(std::move(update), cache.module_caches);
}

// --- the loop ----------------------------------------------------------------------------

template <class Message>
struct Event {
    enum class Kind : std::uint8_t { Arrival, Finished };
    Kind kind = Kind::Arrival;
    std::optional<Message> task;        // Arrival; none at the end of the queue
    std::optional<CacheUpdate> update;  // Finished
};

template <class Message, class Transport>
struct Handler {
    using Strand = asio::strand<asio::any_io_executor>;
    using Events = asio::experimental::channel<void(error_code, Event<Message>)>;

    Handler(Strand handler_strand, std::shared_ptr<TaskQueue<Message>> task_queue,
            std::shared_ptr<TransportCell<Transport>> bus_transport)
        : strand(std::move(handler_strand)),
          queue(std::move(task_queue)),
          transport(std::move(bus_transport)),
          events(strand, 1) {}

    Strand strand;
    std::shared_ptr<TaskQueue<Message>> queue;
    std::shared_ptr<TransportCell<Transport>> transport;
    SharedCache cache = std::make_shared<CacheCell>();
    std::deque<Message> waiting;
    bool executing = false;
    // What the running task writes, if it writes.
    std::optional<ParamSpan> running_write;
    // Arrivals and finished executions, in the order they happened; one
    // channel so that waiting for either never cancels the other.
    Events events;
};

template <class Message>
std::string waiting_list_text(const std::deque<Message>& waiting) {
    std::string text = "[";
    for (const auto& task : waiting) {
        if (text.size() > 1) {
            text += ", ";
        }
        text += debug_string(task);
    }
    return text + "]";
}

// A read may not be answered from the cache while a write to any of its
// parameters is ahead of it: its client would get the value from before the
// write it had sent first.
template <class Message, class Transport>
bool behind_pending_write(const Handler<Message, Transport>& handler, const ParamSpan& read) {
    if (handler.running_write && overlaps(*handler.running_write, read)) {
        return true;
    }
    for (const auto& task : handler.waiting) {
        if (const auto write = write_span(task); write && overlaps(*write, read)) {
            return true;
        }
    }
    return false;
}

template <class Message, class Transport>
void on_arrival(Handler<Message, Transport>& handler, Message task) {
    const auto read = read_span(task);
    if (!read || !behind_pending_write(handler, *read)) {
        std::shared_lock lock(handler.cache->lock);
        auto left = try_cache(std::move(task), handler.cache->cache, arrival_max_age);
        if (!left) {
            return;
        }
        task = std::move(*left);
    }
    handler.waiting.push_back(std::move(task));
    if (handler_log()->should_log(spdlog::level::debug)) {
        handler_log()->debug("Hander loop task queue: {}", waiting_list_text(handler.waiting));
    }
}

template <class Message, class Transport>
void on_finished(Handler<Message, Transport>& handler, std::optional<CacheUpdate> update) {
    handler.executing = false;
    const auto written = std::exchange(handler.running_write, std::nullopt);
    if (update || written) {
        std::unique_lock lock(handler.cache->lock);
        if (written) {
            forget_written(handler.cache->cache, *written);
        }
        if (update) {
            store(std::move(*update), handler.cache->cache, static_cast<const Message*>(nullptr));
        }
    }
    auto taken = std::exchange(handler.waiting, {});
    std::vector<ParamSpan> writes_ahead;
    for (auto& task : taken) {
        if (const auto write = write_span(task)) {
            writes_ahead.push_back(*write);
            handler.waiting.push_back(std::move(task));
            continue;
        }
        if (const auto read = read_span(task)) {
            const bool blocked = std::ranges::any_of(writes_ahead, [&](const auto& w) { return overlaps(w, *read); });
            if (blocked) {
                handler.waiting.push_back(std::move(task));
                continue;
            }
        }
        std::shared_lock lock(handler.cache->lock);
        if (auto left = try_cache(std::move(task), handler.cache->cache, recheck_max_age)) {
            handler.waiting.push_back(std::move(*left));
        }
    }
}

template <class Message, class Transport>
asio::awaitable<void> execute(std::shared_ptr<Handler<Message, Transport>> handler, Message task) {
    std::optional<CacheUpdate> update;
    try {
        update = co_await execute_task(std::move(task), handler->transport, handler->cache);
    } catch (const std::exception& error) {
        // The task's reply channel has closed with the task; its client
        // reports that. The loop goes on with the next task.
        handler_log()->error("Task execution failed: {}", error.what());
    }
    Event<Message> finished;
    finished.kind = Event<Message>::Kind::Finished;
    finished.update = std::move(update);
    // Fails only when the loop has ended; the update is then of no use.
    co_await handler->events.async_send(error_code{}, std::move(finished), use_tuple);
}

template <class Message, class Transport>
void start_next(const std::shared_ptr<Handler<Message, Transport>>& handler) {
    if (handler->executing || handler->waiting.empty()) {
        return;
    }
    auto task = std::move(handler->waiting.front());
    handler->waiting.pop_front();
    handler->running_write = write_span(task);
    handler->executing = true;
    asio::co_spawn(handler->strand, execute(handler, std::move(task)), asio::detached);
}

void log_arrival(const auto& task) {
    if (handler_log()->should_log(spdlog::level::debug)) {
        handler_log()->debug("Hander loop got task: {}", debug_string(task));
    }
}

// Arrivals are taken in right here, on the loop's strand: the loop's state
// is touched only there, so this is the loop's own work, without a second
// hand-over per task. Only the end of the queue goes through the events.
template <class Message, class Transport>
asio::awaitable<void> forward_tasks(std::shared_ptr<Handler<Message, Transport>> handler) {
    while (true) {
        auto [error, task] = co_await handler->queue->channel.async_receive(use_tuple);
        if (error || !task) {
            break;
        }
        log_arrival(task);
        on_arrival(*handler, std::move(*task));
        start_next(handler);
    }
    co_await handler->events.async_send(error_code{}, Event<Message>{}, use_tuple);
}

template <class Message, class Transport>
asio::awaitable<void> run_handler_loop(std::shared_ptr<Handler<Message, Transport>> handler) {
    asio::co_spawn(handler->strand, forward_tasks(handler), asio::detached);
    while (true) {
        auto [error, event] = co_await handler->events.async_receive(use_tuple);
        if (error) {
            break;
        }
        if (event.kind == Event<Message>::Kind::Arrival) {
            if (!event.task) {
                log_arrival(event.task);
                break;
            }
            on_arrival(*handler, std::move(*event.task));
        } else {
            on_finished(*handler, std::move(event.update));
        }
        start_next(handler);
    }
    // Every sender is gone. Waiting tasks are dropped, which closes their
    // reply channels. A running execution is not cut off halfway (a range
    // write would stop with some parameters written); it finishes and its
    // update is discarded.
    handler->queue->running = false;
    handler->waiting.clear();
    handler->events.close();
}

template <class Message, class Transport>
void start(asio::strand<asio::any_io_executor> strand, std::shared_ptr<TaskQueue<Message>> queue,
           std::shared_ptr<TransportCell<Transport>> transport) {
    auto handler = std::make_shared<Handler<Message, Transport>>(strand, std::move(queue), std::move(transport));
    asio::co_spawn(strand, run_handler_loop(std::move(handler)), asio::detached);
}

}  // namespace

// --- the handle ---------------------------------------------------------------------------

template <class Message>
HandlerHandle<Message>::HandlerHandle(std::shared_ptr<TaskQueue<Message>> queue) : queue_(std::move(queue)) {}

template <class Message>
HandlerHandle<Message>::~HandlerHandle() {
    queue_->channel.close();
}

// Most sends find the loop waiting or room in the queue and complete here
// without suspending: suspending would cost the caller's worker a second
// wake-up, from the handler's thread, before the task even reaches the bus.
// Only a full queue makes the caller wait; a closed one fails the send.
// A refused try_send leaves the task where it was (it is only moved from
// once the queue takes it), so the same task goes to the waiting send.
template <class Message>
asio::awaitable<bool> HandlerHandle<Message>::send(Message task) const {
    std::optional<Message> boxed{std::move(task)};
    if (queue_->channel.try_send(error_code{}, std::move(boxed))) {
        co_return true;
    }
    auto [error] = co_await queue_->channel.async_send(error_code{}, std::move(boxed), use_tuple);
    co_return !error;
}

template <class Message>
asio::awaitable<bool> HandlerHandle<Message>::send_module_task(ModuleTask task) const {
    if constexpr (std::is_same_v<Message, Task>) {
        return send(Task{std::move(task)});
    } else {
        return send(std::move(task));
    }
}

template <class Message>
bool HandlerHandle<Message>::is_running() const {
    return queue_->running.load();
}

template class HandlerHandle<Task>;
template class HandlerHandle<ModuleTask>;

// --- spawning ------------------------------------------------------------------------------

std::shared_ptr<NetHandlerHandle> spawn_net_handler(const asio::any_io_executor& executor, const std::string& ip,
                                                    std::uint16_t port) {
    return spawn_net_handler(executor, ip, port, zelk::net::NetLimits{});
}

std::shared_ptr<NetHandlerHandle> spawn_net_handler(const asio::any_io_executor& executor, const std::string& ip,
                                                    std::uint16_t port, const zelk::net::NetLimits& limits) {
    auto strand = asio::make_strand(place_bus(executor));
    auto queue = std::make_shared<TaskQueue<Task>>(strand);
    // The transport's socket completes on the handler's strand too.
    auto transport = std::make_shared<NetTransportCell>(
        asio::any_io_executor{strand}, asio::ip::tcp::endpoint{asio::ip::make_address(ip), port}, limits);
    start<Task, zelk::net::NetTransport>(strand, queue, std::move(transport));
    return std::make_shared<NetHandlerHandle>(std::move(queue));
}

std::shared_ptr<SerialHandlerHandle> spawn_serial_handler(const asio::any_io_executor& executor,
                                                          std::string port_name, std::uint32_t baud_rate) {
    auto strand = asio::make_strand(place_bus(executor));
    auto queue = std::make_shared<TaskQueue<ModuleTask>>(strand);
    auto transport = std::make_shared<SerialTransportCell>(std::move(port_name), baud_rate);
    start<ModuleTask, zelk::serial::SerialTransport>(strand, queue, std::move(transport));
    return std::make_shared<SerialHandlerHandle>(std::move(queue));
}

}  // namespace zelk_server::zelk_handler::handler
