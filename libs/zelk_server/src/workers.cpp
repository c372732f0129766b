#include "workers.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/query.hpp>

namespace zelk_server {
namespace {

namespace asio = boost::asio;

// Marks a worker's io_context and leads back to its pool.
class Placement final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit Placement(asio::execution_context& context) : service(context) {}
    void shutdown() override {}

    Workers* workers = nullptr;
};

}  // namespace

// One thread's io_context; its shutdown may be called apart from its end.
struct Workers::Context : asio::io_context {
    Context() : asio::io_context(1) {}
    void shut_down() { shutdown(); }
};

Workers::Workers(std::size_t count) {
    for (std::size_t i = 0; i < (count == 0 ? 1 : count); ++i) {
        auto context = std::make_unique<Context>();
        asio::use_service<Placement>(*context).workers = this;
        // A socket's service opens the worker's reactor, which needs
        // descriptors of its own: now, rather than for the first connection
        // accepted, which may come when the process has none left.
        asio::ip::tcp::socket opens_the_reactor{*context};
        contexts_.push_back(std::move(context));
    }
}

Workers::~Workers() {
    stop();
    join();
    // Twice: dropping the work of a later worker can hand work to an
    // earlier one that was already shut down.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& context : contexts_) context->shut_down();
    }
}

asio::io_context& Workers::first() { return *contexts_.front(); }

asio::any_io_executor Workers::next_connection() {
    return contexts_[connections_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]->get_executor();
}

asio::any_io_executor Workers::current_or_next() {
    for (auto& context : contexts_) {
        if (context->get_executor().running_in_this_thread()) return context->get_executor();
    }
    return next_connection();
}

void Workers::start() {
    for (auto& context : contexts_) {
        keep_running_.push_back(asio::make_work_guard(*context));
        threads_.emplace_back([&io = *context] { io.run(); });
    }
}

void Workers::stop() {
    keep_running_.clear();
    for (auto& context : contexts_) context->stop();
}

void Workers::join() {
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

asio::any_io_executor place_bus(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    if (!asio::has_service<Placement>(context)) {
        return executor;
    }
    return asio::use_service<Placement>(context).workers->current_or_next();
}

}  // namespace zelk_server
