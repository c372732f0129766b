#include "support/test_server.hpp"

#include <stdexcept>

namespace zelk_server::testing {

ServerOptions quick_options() {
    ServerOptions options;
    options.workers = 2;
    options.keep_alive = std::chrono::milliseconds{1500};
    options.request_head_timeout = std::chrono::milliseconds{1500};
    options.disconnect_timeout = std::chrono::milliseconds{300};
    options.shutdown_timeout = std::chrono::milliseconds{2000};
    options.handle_console_interrupt = false;
    return options;
}

TestServer::TestServer(ServerOptions options) : token_(AuthToken::generate()) {
    auto started = start_server("127.0.0.1", 0, *token_, options);
    if (!started) {
        throw std::runtime_error("test server did not start: " + started.error());
    }
    address_ = started->address;
    control_ = started->handle.control();
    runner_ = std::thread([handle = std::move(started->handle)]() mutable { run_server_blocking(std::move(handle)); });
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
