#include "zelk_server/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <optional>
#include <expected>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "http/session.hpp"
#include "workers.hpp"
#include "zelk/log.hpp"
#include "zelk_server/app.hpp"
#include "zelk_server/state.hpp"
#include "zelk_server/server_app.hpp"

namespace zelk_server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::size_t worker_count(const ServerOptions& options) {
    if (options.workers > 0) return options.workers;
    const auto processors = std::thread::hardware_concurrency();
    return processors == 0 ? 2 : processors;
}

SocketAddress socket_address(const tcp::endpoint& endpoint) {
    return SocketAddress{endpoint.address().to_string(), endpoint.port(), endpoint.address().is_v6()};
}

class Control final : public ServerControl {
public:
    void stop() override {
        asio::post(io, [this] {
            stopped = true;
            signals.cancel();
            guard.reset();
        });
    }

    asio::io_context io{1};
    asio::signal_set signals{io};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    bool stopped = false;  // touched only on `io`
};

}  // namespace

std::string SocketAddress::to_string() const {
    return ipv6 ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
}

struct ServerHandle::Impl {
    ServerOptions options;
    // First member, so destroyed last: the application's shared state holds
    // tasks and channels of these contexts.
    std::unique_ptr<Workers> workers;
    std::shared_ptr<const App> app;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    // Its handlers' queues live on `io`, so it goes before `io` does.
    std::unique_ptr<types::State> state;
    std::shared_ptr<connection_policy::Registry> registry;
    std::shared_ptr<Control> control = std::make_shared<Control>();
};

ServerHandle::ServerHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServerHandle::ServerHandle(ServerHandle&&) noexcept = default;
ServerHandle& ServerHandle::operator=(ServerHandle&&) noexcept = default;
ServerHandle::~ServerHandle() = default;

std::shared_ptr<ServerControl> ServerHandle::control() const { return impl_->control; }

namespace {

// Binds and listens around the application that `make_app` builds on the
// server's own context.
std::expected<StartedServer, std::string> bind_server(
    std::string_view host, std::uint16_t port, const ServerOptions& options,
    const std::function<std::shared_ptr<const App>(asio::io_context&)>& make_app) {
    const auto logger = zelk::log::target("zelk_server");
    auto impl = std::make_unique<ServerHandle::Impl>();
    impl->options = options;
    impl->workers = std::make_unique<Workers>(worker_count(options));
    auto& io = impl->workers->first();
    impl->app = make_app(io);
    if (!impl->app || !impl->app->token) {
        return std::unexpected("the API server needs its token");
    }
    // Handlers started on it are spread over the workers.
    impl->state = std::make_unique<types::State>(io.get_executor());
    auto with_state = std::make_shared<App>(*impl->app);
    with_state->state = impl->state.get();
    impl->app = std::move(with_state);

    const auto failed = [&](const boost::system::error_code& ec) -> std::unexpected<std::string> {
        logger->error("Failed to bind server to {}:{}. Error: {}", host, port, ec.message());
        return std::unexpected(ec.message());
    };

    boost::system::error_code ec;
    tcp::resolver resolver{io};
    const auto resolved = resolver.resolve(std::string{host}, std::to_string(port), ec);
    if (ec) return failed(ec);
    for (const auto& entry : resolved) {
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        const auto endpoint = entry.endpoint();
        acceptor->open(endpoint.protocol(), ec);
        if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor->bind(endpoint, ec);
        if (!ec) acceptor->listen(options.backlog, ec);
        if (ec) return failed(ec);
        impl->acceptors.push_back(std::move(acceptor));
    }
    if (impl->acceptors.empty()) {
        return failed(asio::error::make_error_code(asio::error::host_not_found));
    }
    const auto bound = socket_address(impl->acceptors.front()->local_endpoint(ec));
    if (ec) return failed(ec);
    // Judged before each accept by what the process holds then: a web engine
    // beside the server opens its own descriptors after this, and files and
    // buses come and go.
    impl->registry = std::make_shared<connection_policy::Registry>(
        [cap = std::make_shared<connection_policy::DescriptorCap>(options.connections.max_connections)](
            std::size_t open) { return (*cap)(open); },
        options.connections.first_moments);
    connection_policy::descriptors_now();  // opens the listing while descriptors are free

    logger->info("Starting ZELK Server at http://{}/", bound.to_string());
    return StartedServer{ServerHandle{std::move(impl)}, bound};
}

}  // namespace

std::expected<StartedServer, std::string> start_server(std::string_view host, std::uint16_t port,
                                                       const AuthToken& token, const ServerOptions& options) {
    auto shared_token = AuthToken::make(token.bytes());
    return bind_server(host, port, options, [&](asio::io_context&) { return build_app(shared_token); });
}

std::expected<StartedServer, std::string> start_server_with_app(std::string_view host, std::uint16_t port,
                                                                std::shared_ptr<const App> app,
                                                                const ServerOptions& options) {
    return bind_server(host, port, options, [&](asio::io_context&) { return app; });
}

namespace {

// A failed accept of the same kind is logged again only after this long.
constexpr auto accept_failure_log_interval = std::chrono::minutes{1};

// One accept, its failure a value: making the new connection's socket can
// fail as well as the accept when the process has no descriptor left.
asio::awaitable<std::expected<tcp::socket, boost::system::error_code>> accept_one(tcp::acceptor& acceptor,
                                                                                   asio::any_io_executor peer) {
    try {
        auto [ec, socket] = co_await acceptor.async_accept(peer, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return std::unexpected(ec);
        co_return std::move(socket);
    } catch (const boost::system::system_error& error) {
        co_return std::unexpected(error.code());
    }
}

// The clients waiting in a listener's backlog, each with the moment it was
// first seen there, so that none waits for a place beyond its bound.
class Backlog {
public:
    using Clock = std::chrono::steady_clock;

    // Looks at how many wait now (only while no place is free): those not
    // seen before came since the last look.
    void look(tcp::acceptor& acceptor, Clock::time_point now) {
        tcp_info info{};
        socklen_t size = sizeof info;
        // A listener's TCP_INFO gives the connections ready to be accepted.
        if (::getsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return;
        const std::size_t waiting = info.tcpi_unacked;
        // One that gave up is taken to be among the last come, so that no
        // other is judged to have waited less than it has.
        while (seen_.size() > waiting) seen_.pop_back();
        while (seen_.size() < waiting) seen_.push_back(now);
    }
    // The first in line has been accepted.
    void taken() {
        if (!seen_.empty()) seen_.pop_front();
    }
    // When the first in line is to be refused, absent when nobody is known
    // to wait: once it has waited its bound with no place come free for as
    // long. While places come free the line moves, however long it is.
    std::optional<Clock::time_point> due(Clock::time_point last_admitted, std::chrono::milliseconds bound) const {
        if (seen_.empty()) return std::nullopt;
        return std::max(seen_.front(), last_admitted) + bound;
    }

private:
    std::deque<Clock::time_point> seen_;
};

// A client that waited its bound for a place: answered 503 while few such
// answers are under way, else reset, so that refusals hold few descriptors.
void refuse(tcp::socket socket, const connection_policy::Limits& limits,
            const std::shared_ptr<std::atomic<std::size_t>>& refusing, const std::shared_ptr<spdlog::logger>& logger) {
    const auto peer = http::peer_text(socket);
    if (refusing->fetch_add(1) >= connection_policy::refusals_at_once) {
        --*refusing;
        logger->warn("Connection from {} reset: no place came free in {} ms", peer, limits.backlog_wait.count());
        boost::system::error_code ignored;
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
        return;
    }
    logger->warn("Connection from {} answered 503: no place came free in {} ms", peer, limits.backlog_wait.count());
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, http::refuse_connection(std::move(socket), limits),
                   [refusing](std::exception_ptr) { --*refusing; });
}

// Each connection is served on one worker, the next in turn. Nothing but a
// stop or the closed acceptor ends it: a failure, of the accept or of the
// steps around it, costs one pause and the loop goes on.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, Workers& workers, std::shared_ptr<const App> app,
                                  connection_policy::Limits limits,
                                  std::shared_ptr<connection_policy::Registry> registry) {
    const auto logger = zelk::log::target("zelk_server");
    asio::steady_timer retry{acceptor.get_executor()};
    // Woken when a connection gives up its place or may be let go; the
    // accept loop's executor runs one thread, so no wake-up falls between a
    // look and the wait.
    auto room = std::make_shared<asio::steady_timer>(acceptor.get_executor());
    registry->on_room([executor = acceptor.get_executor(), weak = std::weak_ptr<asio::steady_timer>(room)] {
        asio::post(executor, [weak] {
            if (const auto timer = weak.lock()) timer->cancel();
        });
    });
    Backlog backlog;
    connection_policy::Registry::Clock::time_point last_admitted{};
    const auto refusing = std::make_shared<std::atomic<std::size_t>>(0);
    std::string last_failure;
    std::chrono::steady_clock::time_point last_logged;
    const auto failed = [&](std::string text) {
        // Out of descriptors the accepts fail again and again; one line says so.
        const auto now = std::chrono::steady_clock::now();
        if (text != last_failure || now - last_logged >= accept_failure_log_interval) {
            logger->warn("Failed to accept a connection: {}", text);
            last_failure = std::move(text);
            last_logged = now;
        }
    };
    while (!registry->stopping() && acceptor.is_open()) {
        bool pause = false;
        try {
            // Below the cap the next connection is taken as it comes. At it,
            // room is made for a connection that has come: until one waits
            // in the backlog, those open keep their places.
            const bool at_cap = !registry->below_cap();
            if (at_cap) {
                const auto [came] =
                    co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
                if (came == asio::error::operation_aborted || registry->stopping() || !acceptor.is_open()) break;
                if (came) throw boost::system::system_error{came};
            }
            // Room first: until there is, new connections wait in the backlog,
            // where they hold no descriptor of ours, each up to its bound.
            using Room = connection_policy::Registry::Room;
            bool overdue = false;
            for (auto verdict = at_cap ? registry->make_room() : connection_policy::Registry::Verdict{};
                 verdict.room != Room::free && !registry->stopping(); verdict = registry->make_room()) {
                const auto now = connection_policy::Registry::Clock::now();
                backlog.look(acceptor, now);
                const auto due = backlog.due(last_admitted, limits.backlog_wait);
                if (due && *due <= now) {
                    overdue = true;
                    break;
                }
                auto wake = now + limits.accept_retry_pause;
                if (verdict.room == Room::waiting) wake = std::min(wake, verdict.ready_at);
                if (due) wake = std::min(wake, *due);
                room->expires_at(wake);
                co_await room->async_wait(asio::as_tuple(asio::use_awaitable));
            }
            auto accepted = co_await accept_one(acceptor, workers.next_connection());
            const auto ec = accepted ? boost::system::error_code{} : accepted.error();
            if (ec == asio::error::operation_aborted || registry->stopping() || !acceptor.is_open()) break;
            if (ec) {
                // A connection without the token gives its descriptor back
                // for the next one.
                failed(ec.message());
                registry->close_one();
                pause = true;
            } else if (overdue) {
                backlog.taken();
                refuse(std::move(*accepted), limits, refusing, logger);
            } else {
                backlog.taken();
                last_admitted = connection_policy::Registry::Clock::now();
                auto peer = http::peer_text(*accepted);
                auto slot = registry->add(accepted->native_handle(), peer);
                const auto executor = accepted->get_executor();
                asio::co_spawn(executor,
                               http::serve_connection(std::move(*accepted), app, limits, std::move(slot), registry,
                                                      std::move(peer)),
                               asio::detached);
            }
        } catch (const std::exception& error) {
            failed(error.what());
            pause = true;
        }
        if (pause) {
            retry.expires_after(limits.accept_retry_pause);
            co_await retry.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }
}

// Closes the acceptors on the thread that runs their accept loops.
void close_acceptors(ServerHandle::Impl& impl) {
    std::promise<void> closed;
    asio::post(impl.workers->first(), [&] {
        for (auto& acceptor : impl.acceptors) {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        }
        closed.set_value();
    });
    closed.get_future().wait();
}

}  // namespace

void run_server_blocking(ServerHandle handle) {
    auto& impl = handle.impl();
    auto& control = *impl.control;
    const auto& limits = impl.options.connections;
    auto& workers = *impl.workers;
    for (auto& acceptor : impl.acceptors) {
        asio::co_spawn(acceptor->get_executor(), accept_loop(*acceptor, workers, impl.app, limits, impl.registry),
                       asio::detached);
    }
    workers.start();

    // The control loop: a stop request or the console interrupt.
    if (impl.options.handle_console_interrupt) {
        control.signals.add(SIGINT);
        control.signals.add(SIGTERM);
        control.signals.add(SIGQUIT);
        control.signals.async_wait([&control](const boost::system::error_code& ec, int) {
            if (!ec) control.stop();
        });
    }
    control.io.run();
    boost::system::error_code ignored;
    control.signals.clear(ignored);

    close_acceptors(impl);
    impl.registry->stop();
    impl.registry->wait_until_empty(impl.options.shutdown_timeout);
    workers.stop();
    workers.join();
    zelk::log::target("zelk_server")->info("ZELK Server shut down gracefully");
}

}  // namespace zelk_server
