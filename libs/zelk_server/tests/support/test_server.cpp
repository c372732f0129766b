#include "support/test_server.hpp"

#include <stdexcept>

#include "zelk_server/server_app.hpp"

#include "support/short_of_cpu.hpp"

namespace zelk_server::testing {

ServerOptions quick_options() {
    ServerOptions options;
    options.workers = 2;
    options.connections.keep_alive = std::chrono::milliseconds{1500};
    options.connections.request_head = std::chrono::milliseconds{1500};
    options.connections.disconnect = std::chrono::milliseconds{300};
    options.shutdown_timeout = std::chrono::milliseconds{2000};
    options.handle_console_interrupt = false;
    return options;
}

namespace {

std::expected<StartedServer, std::string> start(const std::shared_ptr<const AuthToken>& token,
                                                std::optional<std::span<const http::Route>> routes,
                                                const ServerOptions& options) {
    if (!routes) return start_server("127.0.0.1", 0, *token, options);
    auto app = std::make_shared<App>();
    app->token = token;
    app->scope_routes = *routes;
    return start_server_with_app("127.0.0.1", 0, app, options);
}

}  // namespace

TestServer::TestServer(ServerOptions options) : TestServer(std::nullopt, options) {}

TestServer::TestServer(std::span<const http::Route> routes, ServerOptions options)
    : TestServer(std::optional{routes}, options) {}

TestServer::TestServer(std::optional<std::span<const http::Route>> routes, const ServerOptions& options)
    : token_(AuthToken::generate()) {
    auto started = start(token_, routes, options);
    if (!started) {
        throw std::runtime_error("test server did not start: " + started.error());
    }
    address_ = started->address;
    control_ = started->handle.control();
    runner_ = std::thread([handle = std::move(started->handle)]() mutable {
        ShortOfCpu::pin_this_thread();  // the workers it starts run where it runs
        run_server_blocking(std::move(handle));
    });
}

TestServer::~TestServer() { stop(); }

std::string TestServer::bearer() const { return "Bearer " + token_->to_base64(); }

void TestServer::stop() {
    if (runner_.joinable()) {
        control_->stop();
        runner_.join();
    }
}

}  // namespace zelk_server::testing
