#pragma once

// A NetTransport wired to a simulated central unit, with shortened limits so
// that timeout tests stay quick, and helpers to run its coroutines.

#include <chrono>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "support/log_capture.hpp"
#include "support/run_async.hpp"
#include "support/sim_central.hpp"
#include "zelk/net.hpp"

namespace zelk::sim {

// Long enough for a loaded machine to answer on loopback, short enough that
// a test waiting for a limit stays quick.
inline net::NetLimits short_limits() {
    using std::chrono::milliseconds;
    net::NetLimits limits;
    limits.connect_timeout = milliseconds{1000};
    limits.greeting_timeout = milliseconds{300};
    limits.write_timeout = milliseconds{300};
    limits.reply_timeout = milliseconds{300};
    limits.central_cache_lifetime = milliseconds{20000};
    return limits;
}

struct NetFixture {
    explicit NetFixture(net::NetLimits limits = short_limits())
        : transport(std::make_unique<net::NetTransport>(
              io.get_executor(),
              boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), central.port()), limits)) {}

    template <typename T>
    T run(boost::asio::awaitable<T> work) {
        return run_async(io, std::move(work));
    }

    SimCentral central;
    LogCapture logs;
    boost::asio::io_context io;
    std::unique_ptr<net::NetTransport> transport;
};

}  // namespace zelk::sim
