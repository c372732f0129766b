#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>

#include "io_runtime.hpp"
#include "zelk_studio_lib/remote_command.hpp"

namespace zelk_studio_lib::detail {

// Turns the `done` callback of RunCommandLine into an awaitable completion:
// the handler resumes on the server's executor, whichever thread calls done,
// and a done that is dropped uncalled resumes it as abandoned.
template <typename Handler>
class OutcomeCompletion {
public:
    explicit OutcomeCompletion(Handler handler) : handler_(std::move(handler)) {}
    ~OutcomeCompletion() { complete(RemoteOutcome{RemoteOutcome::Kind::abandoned, std::nullopt}); }
    OutcomeCompletion(const OutcomeCompletion&) = delete;
    OutcomeCompletion& operator=(const OutcomeCompletion&) = delete;

    void complete(RemoteOutcome outcome) {
        std::optional<Handler> handler;
        {
            std::lock_guard lock(mutex_);
            if (handler_) {
                handler.emplace(std::move(*handler_));
                handler_.reset();
            }
        }
        if (handler) {
            auto executor = boost::asio::get_associated_executor(*handler, detail::io_runtime().get_executor());
            boost::asio::post(executor, [handler = std::move(*handler), outcome = std::move(outcome)]() mutable {
                std::move(handler)(std::move(outcome));
            });
        }
    }

private:
    std::mutex mutex_;
    std::optional<Handler> handler_;
};

}  // namespace zelk_studio_lib::detail
