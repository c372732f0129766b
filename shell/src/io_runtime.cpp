#include "io_runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "zelk/log.hpp"
#include "zelk_studio_lib/log.hpp"

namespace zelk_studio_lib::detail {
namespace {

namespace asio = boost::asio;

// What the runtime's thread may still take to finish the connections it was
// told to end; beyond it the runtime stops without running the rest.
constexpr auto drain_limit = std::chrono::seconds{3};
// What a stopped runtime's thread may take to leave the handler it is in.
constexpr auto stop_limit = std::chrono::seconds{2};

class Runtime {
public:
    Runtime() {
        // Its handlers log: the log's registry is made first, so that it is
        // destroyed only after this runtime has ended.
        zelk::log::sinks();
        thread_ = std::thread([this] { run(); });
    }

    ~Runtime() {
        if (std::this_thread::get_id() == thread_.get_id()) {
            // The process ends from one of the runtime's own handlers.
            io_->stop();
            thread_.detach();
            return;
        }
        asio::post(*io_, [this] {
            for (auto& end : ends_) {
                end();
            }
            ends_.clear();
            work_.reset();
        });
        if (!wait_for_end(drain_limit)) {
            io_->stop();
            if (!wait_for_end(stop_limit)) {
                // A handler that never returns: the process ends around it.
                thread_.detach();
                return;
            }
        }
        thread_.join();
    }

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return *io_; }
    void at_shutdown(std::function<void()> end) { ends_.push_back(std::move(end)); }

private:
    void run() {
        for (;;) {
            try {
                io_->run();
                break;
            } catch (const std::exception& error) {
                // An internal error ends the task it arose in, not the runtime.
                log::report_internal_error(error.what());
            }
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        ended_changed_.notify_all();
    }

    bool wait_for_end(std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(mutex_);
        return ended_changed_.wait_for(lock, limit, [this] { return ended_; });
    }

    // Never destroyed: a completion posted after the end finds it still there.
    asio::io_context* const io_ = new asio::io_context{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(*io_)};
    // Belongs to the runtime's thread.
    std::vector<std::function<void()>> ends_;
    std::mutex mutex_;
    std::condition_variable ended_changed_;
    bool ended_ = false;
    std::thread thread_;
};

Runtime& runtime() {
    static Runtime instance;
    return instance;
}

}  // namespace

asio::io_context& io_runtime() { return runtime().io(); }

void at_io_shutdown(std::function<void()> end) { runtime().at_shutdown(std::move(end)); }

}  // namespace zelk_studio_lib::detail
