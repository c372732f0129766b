#include "zelk_studio_lib/cli_server.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "io_runtime.hpp"
#include "outcome_completion.hpp"
#include "utf8.hpp"
#include "zelk/log.hpp"
#include "zelk_studio_lib/app.hpp"
#include "zelk_studio_lib/command_handler.hpp"
#include "zelk_studio_lib/log.hpp"
#include "zelk_studio_lib/utils.hpp"

namespace zelk_studio_lib::cli_server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view bind_address_text = "127.0.0.1:0";
constexpr std::size_t line_reader_buffer = 8192;
constexpr std::string_view line_feed_symbol = "\xE2\x90\x8A";  // U+240A
// Of a line that is too long, only this many bytes reach the log.
constexpr std::size_t logged_prefix_length = 120;
// After the too-long reply, what the client still sends is read and dropped
// for up to this long (closing with unread bytes would reset the connection
// and could destroy the reply before the client reads it).
constexpr auto drain_after_refusal = std::chrono::seconds{1};
constexpr std::size_t max_drained_bytes = 1024 * 1024;

std::shared_ptr<spdlog::logger> logger() { return zelk::log::target(target_name); }

std::string endpoint_text(const tcp::endpoint& endpoint) {
    return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : ", ") + utils::debug_quoted(items[i]);
    }
    return text + "]";
}


}  // namespace

struct Server::Shared {
    Hooks hooks;
    Options options;
    std::mutex hook_mutex;
    bool closing = false;

    // Hooks are not called once the Server is gone.
    template <typename Call>
    void with_hooks(Call&& call) {
        std::lock_guard lock(hook_mutex);
        if (!closing) {
            call(hooks);
        }
    }
};

struct Server::Loop : std::enable_shared_from_this<Loop> {
    Loop(std::shared_ptr<Shared> shared, tcp::acceptor acceptor)
        : shared(std::move(shared)),
          acceptor(std::move(acceptor)),
          timer(detail::io_runtime()),
          retry_timer(detail::io_runtime()) {}

    std::shared_ptr<Shared> shared;
    tcp::acceptor acceptor;
    asio::steady_timer timer;
    asio::steady_timer retry_timer;
    // The members below belong to the runtime's thread.
    std::size_t connections = 0;
    bool had_connection = false;
    bool ended = false;
    // Read by any thread: the loop has ended or was stopped.
    std::atomic<bool> finished{false};

    void run() {
        timer.expires_after(shared->options.first_connection_timeout);
        timer.async_wait([self = shared_from_this()](boost::system::error_code ec) { self->on_timer(ec); });
        accept();
    }

    void accept() {
        acceptor.async_accept([self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
            self->on_accept(ec, std::move(socket));
        });
    }

    void on_accept(boost::system::error_code ec, tcp::socket socket);

    // A failed accept is not the end of the server: it may be a passing lack
    // of descriptors, so wait a moment and accept again.
    void accept_after_pause() {
        retry_timer.expires_after(accept_retry_pause);
        retry_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec && !self->over()) {
                self->accept();
            }
        });
    }

    // Ended by itself, or stopped from another thread.
    bool over() const { return ended || finished; }

    void on_timer(boost::system::error_code ec) {
        if (ec || over() || had_connection) {
            return;
        }
        logger()->info("CLI server shutting down (no connections within timeout)");
        end();
    }

    void connection_closed() {
        --connections;
        if (connections == 0 && !over()) {
            logger()->info("CLI server shutting down (last connection closed)");
            end();
        }
    }

    // Ended by itself: the window check follows.
    void end() {
        close();
        shared->with_hooks([](Hooks& hooks) {
            if (hooks.after_loop) {
                hooks.after_loop();
            }
        });
    }

    void close() {
        ended = true;
        finished = true;
        boost::system::error_code ignored;
        acceptor.close(ignored);
        timer.cancel();
        retry_timer.cancel();
    }
};

namespace {

using Loop = Server::Loop;
using namespace boost::asio::experimental::awaitable_operators;

// Lowers the connection count however the connection ends, an internal error
// included, so that the server can still stop by itself afterwards.
struct ConnectionCount {
    std::shared_ptr<Loop> loop;
    ~ConnectionCount() { loop->connection_closed(); }
};

asio::awaitable<RemoteOutcome> run_command_line(std::shared_ptr<Server::Shared> shared,
                                                 std::vector<std::string> args) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(RemoteOutcome)>(
        [shared, args = std::move(args)](auto handler) mutable {
            using Completion = detail::OutcomeCompletion<decltype(handler)>;
            auto completion = std::make_shared<Completion>(std::move(handler));
            std::function<void(RemoteOutcome)> done = [completion](RemoteOutcome outcome) {
                completion->complete(std::move(outcome));
            };
            completion.reset();
            // Without a runner, `done` dies here and the line counts as abandoned.
            shared->with_hooks([&](Hooks& hooks) {
                if (hooks.run) {
                    hooks.run(std::move(args), std::nullopt, std::move(done));
                }
            });
        },
        asio::use_awaitable);
}

// Writes one reply line; false when the stream did not take it whole.
asio::awaitable<bool> send_response(tcp::socket& socket, std::string_view text) {
    const std::string line = response_line(text);
    auto [ec, written] = co_await asio::async_write(socket, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
    co_return !ec && written == line.size();
}

// Ends the sending side so the reply goes out whole, drops what the client
// still sends for a moment, then lets the socket close.
asio::awaitable<void> close_after_refusal(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    asio::steady_timer deadline(socket.get_executor());
    deadline.expires_after(drain_after_refusal);
    std::array<char, line_reader_buffer> chunk{};
    std::size_t drained = 0;
    while (drained < max_drained_bytes) {
        auto got = co_await (socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable)) ||
                             deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (got.index() == 1) {
            co_return;
        }
        auto [ec, count] = std::get<0>(got);
        if (ec) {
            co_return;
        }
        drained += count;
    }
}

asio::awaitable<void> handle_connection(tcp::socket socket, std::string peer, std::shared_ptr<Loop> loop) {
    ConnectionCount count{loop};
    const auto shared = loop->shared;
    auto log = logger();

    std::array<char, greeting_length> greeting{};
    asio::steady_timer greeting_deadline(socket.get_executor());
    greeting_deadline.expires_after(shared->options.greeting_timeout);
    auto greeting_or_deadline = co_await (
        asio::async_read(socket, asio::buffer(greeting), asio::as_tuple(asio::use_awaitable)) ||
        greeting_deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (greeting_or_deadline.index() == 1) {
        log->warn("CLI server client {} sent no greeting within {} ms", peer,
                  shared->options.greeting_timeout.count());
        co_return;
    }
    auto [greeting_error, greeting_read] = std::get<0>(greeting_or_deadline);
    if (greeting_error || greeting_read != greeting_length) {
        log->error("CLI server failed to read greeting from {}", peer);
        co_return;
    }
    if (std::string_view{greeting.data(), greeting.size()} != shared->options.greeting) {
        log->warn("CLI server client {} failed to authenticate", peer);
        co_return;
    }
    log->info("CLI server client {} authenticated", peer);

    std::string pending;
    std::size_t searched = 0;
    bool end_of_stream = false;
    std::array<char, line_reader_buffer> chunk{};
    for (;;) {
        std::size_t line_end = pending.find('\n', searched);
        // A line end "\r\n" may follow the longest line, hence the one byte more.
        while (line_end == std::string::npos && !end_of_stream && pending.size() <= max_line_length + 1) {
            searched = pending.size();
            auto [ec, got] =
                co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
            pending.append(chunk.data(), got);
            if (ec == asio::error::eof) {
                end_of_stream = true;
            } else if (ec) {
                log->error("CLI server failed to read from socket to {}. Error: {}", peer, ec.message());
                co_return;
            }
            line_end = pending.find('\n', searched);
        }
        std::string_view next = line_end != std::string::npos ? std::string_view{pending}.substr(0, line_end)
                                                              : std::string_view{pending};
        if (next.ends_with('\r')) {
            next.remove_suffix(1);
        }
        if (next.size() > max_line_length) {
            log->warn("CLI server client {} sent a line longer than {} bytes; closing the connection. It began: {}",
                      peer, max_line_length, utils::debug_quoted(utils::utf8_prefix(next, logged_prefix_length)));
            (void)co_await send_response(socket, line_too_long_message());
            co_await close_after_refusal(socket);
            co_return;
        }
        std::string line;
        if (line_end != std::string::npos) {
            line = pending.substr(0, line_end);
            pending.erase(0, line_end + 1);
        } else if (pending.empty()) {
            co_return;
        } else {
            line.swap(pending);
        }
        searched = 0;
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        if (!utils::is_valid_utf8(line)) {
            log->error("CLI server failed to read from socket to {}. Error: {}", peer,
                       "stream did not contain valid UTF-8");
            co_return;
        }
        log->info("Got CLI args from {}: {}", peer, utils::debug_quoted(line));

        auto split = split_args(line);
        if (!split || split->empty()) {
            continue;
        }
        log->trace("Split CLI args from {} into: {}", peer, quoted_list(*split));

        std::vector<std::string> args{std::string{program_name}};
        args.insert(args.end(), std::make_move_iterator(split->begin()), std::make_move_iterator(split->end()));
        RemoteOutcome outcome = co_await run_command_line(shared, std::move(args));

        switch (outcome.kind) {
            case RemoteOutcome::Kind::abandoned: co_return;
            case RemoteOutcome::Kind::rejected:
                // A reply that cannot be sent here is not worth ending the connection for.
                (void)co_await send_response(socket, outcome.text.value_or(""));
                break;
            case RemoteOutcome::Kind::failed:
                log->warn("Got error when handling command: {}", outcome.text.value_or(""));
                (void)co_await send_response(socket, outcome.text.value_or(""));
                break;
            case RemoteOutcome::Kind::succeeded:
                log->trace("{}", describe(CommandResult{outcome.text}));
                if (outcome.text && !co_await send_response(socket, *outcome.text)) {
                    log->error("Failed to send CLI response");
                    co_return;
                }
                shared->with_hooks([](Hooks& hooks) {
                    if (hooks.after_command) {
                        hooks.after_command();
                    }
                });
                break;
        }
    }
}

void report_task_failure(const std::exception_ptr& failure) {
    if (!failure) {
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        log::report_internal_error(error.what());
    } catch (...) {
        log::report_internal_error("unknown exception in a CLI server connection");
    }
}

}  // namespace

void Server::Loop::on_accept(boost::system::error_code ec, tcp::socket socket) {
    if (over()) {
        return;
    }
    if (ec) {
        logger()->error("Failed to accept new listener");
        accept_after_pause();
        return;
    }
    boost::system::error_code peer_error;
    const auto peer_endpoint = socket.remote_endpoint(peer_error);
    const std::string peer = peer_error ? std::string{"unknown peer"} : endpoint_text(peer_endpoint);
    if (connections >= shared->options.max_connections) {
        logger()->warn("CLI server refused {}: {} connections are open already", peer, connections);
        boost::system::error_code ignored;
        socket.close(ignored);
        accept();
        return;
    }
    logger()->trace("{} connected to CLI server", peer);
    had_connection = true;
    timer.cancel();
    ++connections;
    asio::co_spawn(detail::io_runtime(), handle_connection(std::move(socket), peer, shared_from_this()),
                   report_task_failure);
    accept();
}

std::string line_too_long_message() {
    return fmt::format("Line too long: a command line may hold at most {} bytes", max_line_length);
}

std::expected<std::string, std::string> configured_greeting() { return greeting_from(std::getenv(greeting_variable)); }

std::optional<std::vector<std::string>> split_args(std::string_view line) {
    std::vector<std::string> args;
    std::string current;
    bool in_quotes = false;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = at;
        const char32_t c = detail::next_code_point(line, at);
        const std::string_view bytes = line.substr(start, at - start);
        if (in_quotes) {
            if (c == U'"') {
                args.push_back(std::move(current));
                current.clear();
                in_quotes = false;
            } else {
                current += bytes;
            }
        } else if (detail::is_white_space(c)) {
            if (!current.empty()) {
                args.push_back(std::move(current));
                current.clear();
            }
        } else if (c == U'"') {
            if (!current.empty()) {
                logger()->warn("Got \" during parsing of argument");
                return std::nullopt;
            }
            in_quotes = true;
        } else {
            current += bytes;
        }
    }
    if (in_quotes) {
        logger()->warn("Missing end quote in argument");
        return std::nullopt;
    }
    if (!current.empty()) {
        args.push_back(std::move(current));
    }
    return args;
}

std::string response_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    for (char c : text) {
        if (c == '\n') {
            line += line_feed_symbol;
        } else {
            line += c;
        }
    }
    line += '\n';
    return line;
}

Server::Server(Hooks hooks, Options options) : shared_(std::make_shared<Shared>()) {
    shared_->hooks = std::move(hooks);
    shared_->options = std::move(options);
}

Server::~Server() {
    stop();
    std::lock_guard lock(shared_->hook_mutex);
    shared_->closing = true;
}

void Server::start() {
    std::lock_guard lock(mutex_);
    if (loop_ && !loop_->finished) {
        return;
    }
    auto log = logger();
    tcp::acceptor acceptor(detail::io_runtime());
    boost::system::error_code ec;
    const tcp::endpoint bind_endpoint{asio::ip::address_v4::loopback(), 0};
    acceptor.open(bind_endpoint.protocol(), ec);
    if (!ec) {
        acceptor.bind(bind_endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        log->error("Failed to bind CLI server to {}. Error: {}", bind_address_text, ec.message());
        return;
    }
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) {
        log->error("Failed to get CLI server socket address. Error: {}", ec.message());
        return;
    }
    const std::string address = endpoint_text(bound);
    log->info("Starting CLI server on: {}", address);

    auto loop = std::make_shared<Loop>(shared_, std::move(acceptor));
    asio::post(detail::io_runtime(), [loop] { loop->run(); });
    loop_ = std::move(loop);
    address_ = address;
}

void Server::stop() {
    std::lock_guard lock(mutex_);
    if (!loop_) {
        return;
    }
    loop_->finished = true;
    asio::post(detail::io_runtime(), [loop = std::move(loop_)] { loop->close(); });
    loop_.reset();
    address_.reset();
}

bool Server::running() const {
    std::lock_guard lock(mutex_);
    return loop_ && !loop_->finished;
}

std::optional<std::string> Server::address() const {
    std::lock_guard lock(mutex_);
    if (!loop_ || loop_->finished) {
        return std::nullopt;
    }
    return address_;
}

}  // namespace zelk_studio_lib::cli_server

namespace zelk_studio_lib {

struct CliServer::Impl {
    std::unique_ptr<cli_server::Server> server;
};

CliServer::CliServer() : impl_(std::make_unique<Impl>()) {}

CliServer::~CliServer() = default;

void CliServer::start(App& app) {
    if (!impl_->server) {
        // The greeting was checked when the program started.
        auto greeting = cli_server::configured_greeting();
        cli_server::Hooks hooks{
            command_runner(app, cli_server::target_name),
            exit_check(app),
            exit_if_no_window(app),
        };
        impl_->server = std::make_unique<cli_server::Server>(
            std::move(hooks), cli_server::Options{greeting.value_or(std::string{cli_server::default_greeting})});
    }
    impl_->server->start();
}

void CliServer::stop() {
    if (impl_->server) {
        impl_->server->stop();
    }
}

bool CliServer::is_running() const { return impl_->server && impl_->server->running(); }

std::optional<std::string> CliServer::address() const {
    return impl_->server ? impl_->server->address() : std::nullopt;
}

}  // namespace zelk_studio_lib
