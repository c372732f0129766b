/*
 * Runs a background agent that keeps a record of the modules on a bus and publishes it as state.
 * Commands and read outcomes reach the loop through one bounded queue; the loop applies an event,
 * publishes the state, then starts another read if none is in flight. A read runs as its own
 * coroutine on the agent's strand and posts its outcome back to the queue, which wakes the loop
 * again. The loop ends when the command senders are gone, when a publish is refused or when a read
 * throws, and run_agent then closes both channels.
 */
#include "zelk_server/zelk_agent.hpp"

#include <exception>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zelk/internal_error.hpp"
#include "zelk/log.hpp"
#include "zelk_server/zelk_handler/handler.hpp"

namespace zelk_server::zelk_agent {

namespace asio = boost::asio;
using tasks::AgentSchedule;
using tasks::TaskSink;
using zelk_handler::handler::ModuleTask;

namespace {

struct ReadFinished {
    ModuleReading reading;
};
struct ReadFailed {
    std::string message;
};

// Commands and the outcome of the read in flight come through one queue,
// so the agent waits for whichever is first without cancelling anything.
using AgentEvent = std::variant<AgentCommand, ReadFinished, ReadFailed>;

}  // namespace

namespace detail {

// Shared ownership can be recovered from a plain reference: agent_loop holds just a reference, yet
// must give a started read its own share of the queue.
struct AgentQueue : std::enable_shared_from_this<AgentQueue> {
    explicit AgentQueue(const asio::any_io_executor& executor) : channel(executor, COMMAND_QUEUE_CAPACITY) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code, AgentEvent)> channel;
};

// The destructor closes the queue, so the agent ends once the last owner of the token lets go,
// even though the agent still holds the queue itself. Copying is deleted because destroying a copy
// would close the queue too early.
struct SenderToken {
    explicit SenderToken(std::shared_ptr<AgentQueue> q) : queue(std::move(q)) {}
    ~SenderToken() { queue->channel.close(); }
    SenderToken(const SenderToken&) = delete;
    SenderToken& operator=(const SenderToken&) = delete;
    std::shared_ptr<AgentQueue> queue;
};

}  // namespace detail

asio::awaitable<void> CommandSender::send(AgentCommand command) const {
    // A full queue suspends the caller until there is room. as_tuple returns a closed queue as an
    // error value, which becomes an InternalError below.
    auto [error] = co_await token_->queue->channel.async_send(boost::system::error_code{}, AgentEvent{command},
                                                              asio::as_tuple(asio::use_awaitable));
    if (error) {
        throw zelk::InternalError("Unable to send commmand to agent");
    }
}

namespace {

const auto& agent_log() {
    static const auto logger = zelk::log::target("zelk_server::zelk_agent");
    return logger;
}

void start_read(const asio::any_io_executor& executor, std::shared_ptr<detail::AgentQueue> queue,
                asio::awaitable<ModuleReading> read) {
    // The queue and the read are parameters, not captures: a coroutine frame keeps its own
    // parameters, while captures would vanish with this local lambda at the first suspension.
    auto deliver = [](std::shared_ptr<detail::AgentQueue> queue,
                      asio::awaitable<ModuleReading> read) -> asio::awaitable<void> {
        // co_await is not allowed inside a catch block, so the outcome is stored here and sent
        // after the try statement.
        std::optional<AgentEvent> event;
        try {
            event = ReadFinished{co_await std::move(read)};
        } catch (const std::exception& error) {
            event = ReadFailed{error.what()};
        }
        // When the agent has ended meanwhile, the outcome goes nowhere.
        co_await queue->channel.async_send(boost::system::error_code{}, std::move(*event),
                                           asio::as_tuple(asio::use_awaitable));
    };
    asio::co_spawn(executor, deliver(std::move(queue), std::move(read)), asio::detached);
}

asio::awaitable<void> agent_loop(detail::AgentQueue& queue, StateChannel& states, std::shared_ptr<TaskSink> sink) {
    const auto executor = co_await asio::this_coro::executor;
    AgentState state;
    AgentSchedule schedule = tasks::build_schedule(tasks::agent_weights());
    // Set when a read starts and cleared when its ReadFinished arrives, which limits the agent to
    // one read at a time. ReadFailed needs no clearing because it ends the loop.
    bool read_in_flight = false;

    for (;;) {
        auto [error, event] = co_await queue.channel.async_receive(asio::as_tuple(asio::use_awaitable));
        // A closed queue may still hand out what it buffered; the agent ends all the same.
        if (error || !queue.channel.is_open()) {
            co_return;  // every sender is gone
        }
        if (auto* command = std::get_if<AgentCommand>(&event)) {
            // Deactivating does not stop a read in flight; its result is still recorded when it
            // arrives, but no new read follows.
            state.active = std::get<SetActive>(*command).active;
        } else if (auto* finished = std::get_if<ReadFinished>(&event)) {
            read_in_flight = false;
            update_module(std::move(finished->reading), state.modules);
        } else {
            // Reached when a read threw, not when a module answered with an error: such an error
            // travels inside ModuleReading and is recorded as part of the state.
            throw zelk::InternalError(std::get<ReadFailed>(event).message);
        }
        if (!states.publish(state)) {
            co_return;
        }
        if (!read_in_flight) {
            // While inactive no kind is runnable, so the loop just waits for the next command.
            // While active, a finished read leads straight to the next one.
            if (const auto kind = tasks::next_item(schedule, tasks::runnable_kinds(state))) {
                start_read(executor, queue.shared_from_this(), tasks::read_module_data(*kind, state, sink));
                read_in_flight = true;
            }
        }
    }
}

asio::awaitable<void> run_agent(std::shared_ptr<detail::AgentQueue> queue, std::shared_ptr<StateChannel> states,
                                std::shared_ptr<TaskSink> sink) {
    // Closed on every way out but the runtime's own teardown, which destroys
    // the task without resuming it: then nobody is woken any more.
    try {
        co_await agent_loop(*queue, *states, std::move(sink));
    } catch (...) {
        // Closing wakes senders waiting on a full queue and the read still in flight, which would
        // otherwise wait for a loop that has gone. The rethrown exception reaches the completion
        // handler in spawn_agent.
        queue->channel.close();
        states->close();
        throw;
    }
    queue->channel.close();
    states->close();
}

}  // namespace

// The loop and its reads share one strand, so their code does not run concurrently even on a
// multi-threaded executor. The returned handle holds the sender token, so dropping the handle and
// any copies of its sender ends the agent.
std::shared_ptr<AgentHandle> spawn_agent(const asio::any_io_executor& executor, std::shared_ptr<TaskSink> sink) {
    const asio::any_io_executor strand = asio::make_strand(executor);
    auto queue = std::make_shared<detail::AgentQueue>(strand);
    auto states = StateChannel::make(STATE_BROADCAST_CAPACITY);
    auto handle =
        std::make_shared<AgentHandle>(CommandSender{std::make_shared<detail::SenderToken>(queue)}, states);
    asio::co_spawn(strand, run_agent(queue, states, std::move(sink)), [](std::exception_ptr failure) {
        if (!failure) {
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            agent_log()->error("Module agent ended: {}", error.what());
        }
    });
    return handle;
}

namespace {

// The agent's way into a bus handler's queue, as any route's.
template <class Message>
class HandlerSink final : public TaskSink {
public:
    explicit HandlerSink(std::shared_ptr<zelk_handler::handler::HandlerHandle<Message>> handler)
        : handler_(std::move(handler)) {}

    // A false result makes the read throw, which in turn ends the agent.
    asio::awaitable<bool> send(ModuleTask task) override { return handler_->send_module_task(std::move(task)); }

private:
    std::shared_ptr<zelk_handler::handler::HandlerHandle<Message>> handler_;
};

}  // namespace

std::shared_ptr<AgentHandle> spawn_net_agent(const asio::any_io_executor& executor,
                                             std::shared_ptr<zelk_handler::handler::NetHandlerHandle> handler) {
    return spawn_agent(executor,
                       std::make_shared<HandlerSink<zelk_handler::handler::Task>>(std::move(handler)));
}

std::shared_ptr<AgentHandle> spawn_serial_agent(const asio::any_io_executor& executor,
                                                std::shared_ptr<zelk_handler::handler::SerialHandlerHandle> handler) {
    return spawn_agent(executor, std::make_shared<HandlerSink<ModuleTask>>(std::move(handler)));
}

}  // namespace zelk_server::zelk_agent
