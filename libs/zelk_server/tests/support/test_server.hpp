#pragma once

// The API server on 127.0.0.1 with a port the system chooses, run on a
// thread of its own for the life of the fixture.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "zelk_server/auth.hpp"
#include "zelk_server/http/route_table.hpp"
#include "zelk_server/server.hpp"

namespace zelk_server::testing {

// Short limits, so that time-limit tests stay quick.
ServerOptions quick_options();

class TestServer {
public:
    explicit TestServer(ServerOptions options = quick_options());
    // The HTTP layer around routes of the test's own (behind the token check).
    explicit TestServer(std::span<const http::Route> routes, ServerOptions options = quick_options());
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return address_.port; }
    const SocketAddress& address() const { return address_; }
    const AuthToken& token() const { return *token_; }
    // "Bearer <token>"
    std::string bearer() const;
    // Stops the server and waits for run_server_blocking to return.
    void stop();

private:
    TestServer(std::optional<std::span<const http::Route>> routes, const ServerOptions& options);

    std::shared_ptr<const AuthToken> token_;
    SocketAddress address_;
    std::shared_ptr<ServerControl> control_;
    std::thread runner_;
};

}  // namespace zelk_server::testing
