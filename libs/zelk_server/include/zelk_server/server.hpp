#pragma once

// Starting and running the API server. Light on purpose: the desktop shell
// includes it, so no Asio or Beast here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "zelk_server/auth.hpp"
#include "zelk_server/connection_policy.hpp"

namespace zelk_server {

struct ServerOptions {
    std::size_t workers = 0;  // worker threads; 0: one per processor (2 when unknown)
    int backlog = 1024;
    // Every connection's time, size and number limits.
    connection_policy::Limits connections;
    // How long a stop waits for requests in progress.
    std::chrono::milliseconds shutdown_timeout{30000};
    // Stop on SIGINT, SIGTERM and SIGQUIT. A program that handles SIGINT
    // itself (the desktop shell) turns this off: only one handler can own it.
    bool handle_console_interrupt = true;
};

// A bound socket address: "127.0.0.1:50731", "[::1]:50731".
struct SocketAddress {
    std::string ip;
    std::uint16_t port = 0;
    bool ipv6 = false;

    std::string to_string() const;
};

// Stops a running server from any thread; harmless once it has stopped.
class ServerControl {
public:
    virtual ~ServerControl() = default;
    virtual void stop() = 0;
};

// A bound server that serves requests once it is run. Move-only.
class ServerHandle {
public:
    struct Impl;
    explicit ServerHandle(std::unique_ptr<Impl> impl);
    ServerHandle(ServerHandle&&) noexcept;
    ServerHandle& operator=(ServerHandle&&) noexcept;
    ~ServerHandle();

    std::shared_ptr<ServerControl> control() const;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

struct StartedServer {
    ServerHandle handle;
    SocketAddress address;  // the first bound address, with the port the system chose for 0
};

// Resolves `host`, binds every address it gives and listens; logs
// "Starting ZELK Server at http://<address>/" under `zelk_server`. On a bind
// failure logs it and returns the error text. The bearer check is always on.
std::expected<StartedServer, std::string> start_server(std::string_view host, std::uint16_t port,
                                                       const AuthToken& token, const ServerOptions& options = {});

// Runs the server on worker threads and blocks the calling thread, which
// carries only the control loop (stop requests, console interrupt), until
// the server has stopped; logs how it ended.
void run_server_blocking(ServerHandle handle);

}  // namespace zelk_server
