#pragma once

// The HTTP/1.1 connection loop of the API server (internal to the library).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "zelk_server/app.hpp"

namespace zelk_server::http {

struct SessionLimits {
    std::chrono::milliseconds keep_alive;    // idle time between requests
    std::chrono::milliseconds request_head;  // time to send a request head
    std::chrono::milliseconds disconnect;    // time for the client to close after we do
};

// The open connections of a server, so that a stop can close idle ones and
// wait for the busy ones.
class ConnectionRegistry {
public:
    // `close_if_idle` must be safe to call from any thread.
    std::uint64_t add(std::function<void()> close_if_idle);
    void remove(std::uint64_t id);
    // Marks the server as stopping and closes every idle connection.
    void stop();
    bool stopping() const;
    // Waits until no connection is left or the time is up; true when none is left.
    bool wait_until_empty(std::chrono::milliseconds limit);

private:
    mutable std::mutex mutex_;
    std::condition_variable emptied_;
    std::map<std::uint64_t, std::function<void()>> connections_;
    std::uint64_t next_id_ = 0;
    bool stopping_ = false;
};

boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const App> app,
                                              SessionLimits limits, std::shared_ptr<ConnectionRegistry> registry);

}  // namespace zelk_server::http
