#pragma once

// The API server's workers: each thread runs an io_context of its own. The
// steps of one request that stay on one worker hand over through that
// thread's queue; one io_context shared by all threads would wake another
// thread for nearly every step, which costs more than the step itself.
//
// Connections are spread over the workers in turn. A bus handler runs on
// the worker whose request started it; the pool is found through a service
// on each worker's io_context, so code that is handed one worker's executor
// needs nothing else.

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace zelk_server {

class Workers {
public:
    explicit Workers(std::size_t count);
    // Shuts every worker down before destroying any, so that work dropped
    // by one (a task whose reply waits on another) finds the others there.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    std::size_t size() const { return contexts_.size(); }
    boost::asio::io_context& first();
    boost::asio::any_io_executor next_connection();
    // The worker running on this thread; the next in turn when none is.
    boost::asio::any_io_executor current_or_next();

    // Runs each worker on a thread of its own until `stop`, work or not;
    // `join` waits for the threads.
    void start();
    void stop();
    void join();

private:
    struct Context;
    std::vector<std::unique_ptr<Context>> contexts_;
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_running_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> connections_{0};
};

// Where a bus handler given `executor` runs: when that is one of the
// server's workers, the worker of the calling thread; else `executor`.
boost::asio::any_io_executor place_bus(const boost::asio::any_io_executor& executor);

}  // namespace zelk_server
