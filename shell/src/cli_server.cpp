/*
 * Runs command lines that authenticated clients send over a loopback TCP port picked by the
 * system, answering each with at most one line. Server::start binds the port and posts Loop::run
 * to the I/O runtime; handle_connection then checks the greeting, splits each line, passes it to
 * the run hook and waits for the outcome before it reads the next. A loop ends by itself when no
 * client comes in time or the last one leaves, or from outside through stop. Shared outlives the
 * Server and guards its hooks, so work still under way cannot call them after destruction.
 */
#include "zelk_studio_lib/cli_server.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "io_runtime.hpp"
#include "local_socket.hpp"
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
using connection_policy::Limits;
using local_socket::LineReader;
using local_socket::Socket;
using local_socket::Written;
using Outcome = LineReader::Outcome;

// Used in the error message only: start() builds the real endpoint itself, so the two have to be
// kept in agreement.
constexpr std::string_view bind_address_text = "127.0.0.1:0";
// Stands in for a line feed inside a reply, since a real one ends the reply.
constexpr std::string_view line_feed_symbol = "\xE2\x90\x8A";  // U+240A
// Of a line that is too long, only this many bytes reach the log.
constexpr std::size_t logged_prefix_length = 120;
// Of a received line, at most this many bytes reach the log.
constexpr std::size_t logged_line_length = 512;

std::shared_ptr<spdlog::logger> logger() { return zelk::log::target(target_name); }

std::string endpoint_text(const tcp::endpoint& endpoint) {
    return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

// The socket's endpoint is generic, so its raw address bytes are copied into a TCP endpoint to be
// printed. A failure gives a placeholder name and does not turn the client away.
std::string peer_text(Socket& socket) {
    boost::system::error_code error;
    const auto peer = socket.remote_endpoint(error);
    tcp::endpoint endpoint;
    // The size is checked before the copy, which would otherwise write past the endpoint's
    // storage.
    if (error || peer.size() > endpoint.capacity()) {
        return "unknown peer";
    }
    std::memcpy(endpoint.data(), peer.data(), peer.size());
    endpoint.resize(peer.size());
    return endpoint_text(endpoint);
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : ", ") + utils::debug_quoted(items[i]);
    }
    return text + "]";
}

}  // namespace

// What the connections need of the Server, held by shared_ptr so that coroutines and loops may
// outlive it.
struct Server::Shared {
    Hooks hooks;
    Options options;
    std::mutex hook_mutex;
    bool closing = false;

    // Hooks are not called once the Server is gone.
    template <typename Call>
    void with_hooks(Call&& call) {
        // The mutex stays locked while the hook runs, so ~Server waits for a running hook. A hook
        // must therefore neither destroy the Server nor enter with_hooks again on the same thread.
        std::lock_guard lock(hook_mutex);
        if (!closing) {
            call(hooks);
        }
    }
};

// One run of the server, from start to its end. It has to be owned by a shared_ptr, because the
// timer's callback keeps it alive through shared_from_this. A later start makes a new Loop.
struct Server::Loop : std::enable_shared_from_this<Loop> {
    explicit Loop(std::shared_ptr<Shared> shared) : shared(std::move(shared)), timer(detail::io_runtime()) {}

    std::shared_ptr<Shared> shared;
    std::shared_ptr<local_socket::AcceptLoop> accepting;
    asio::steady_timer timer;
    // The members below belong to the runtime's thread.
    bool had_connection = false;
    // Differs from `finished` in who may touch it: stop() sets only `finished`, from its own
    // thread, and leaves this one to close().
    bool ended = false;
    // Read by any thread: the loop has ended or was stopped.
    std::atomic<bool> finished{false};

    // The timer is armed before accepting begins, so that connected() has a wait to cancel even
    // for the very first client.
    void run() {
        timer.expires_after(shared->options.first_connection_timeout);
        timer.async_wait([self = shared_from_this()](boost::system::error_code ec) { self->on_timer(ec); });
        accepting->start();
    }

    // Ended by itself, or stopped from another thread.
    bool over() const { return ended || finished; }

    void on_timer(boost::system::error_code ec) {
        // Cancelling cannot take back a callback that is already queued with success, so the error
        // code alone is not enough: the state is asked too, or a client that came at the last
        // moment would lose its server.
        if (ec || over() || had_connection) {
            return;
        }
        logger()->info("CLI server shutting down (no connections within timeout)");
        end();
    }

    // From the first connection on, the timeout no longer counts; the loop then ends when all
    // connections have closed.
    void connected() {
        had_connection = true;
        timer.cancel();
    }

    void last_connection_closed() {
        // Once the loop is over, the closing of its connections must not end it again, which would
        // call after_loop a second time or after a stop().
        if (!over()) {
            logger()->info("CLI server shutting down (last connection closed)");
            end();
        }
    }

    // Ended by itself: the window check follows.
    void end() {
        // Closed before the hook is called, so that running() is already false when after_loop
        // looks.
        close();
        shared->with_hooks([](Hooks& hooks) {
            if (hooks.after_loop) {
                hooks.after_loop();
            }
        });
    }

    void close() {
        // Both flags are set before anything is closed, so that a callback set off by the closing
        // finds the loop over.
        ended = true;
        finished = true;
        accepting->close();
        timer.cancel();
    }
};

namespace {

using Loop = Server::Loop;

// Turns the callback style of the run hook into something a coroutine can await: the coroutine is
// suspended until `done` delivers the outcome.
asio::awaitable<RemoteOutcome> run_command_line(std::shared_ptr<Server::Shared> shared,
                                                 std::vector<std::string> args) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(RemoteOutcome)>(
        [shared, args = std::move(args)](auto handler) mutable {
            using Completion = detail::OutcomeCompletion<decltype(handler)>;
            // std::function needs a copyable callable, while the handler may be move-only; the
            // shared_ptr lets all copies of `done` share one completion.
            auto completion = std::make_shared<Completion>(std::move(handler));
            std::function<void(RemoteOutcome)> done = [completion](RemoteOutcome outcome) {
                completion->complete(std::move(outcome));
            };
            // Leaves `done` and its copies as the only owners, so that dropping the last of them
            // releases the completion. A reference kept here would delay that until this function
            // returned.
            completion.reset();
            // Without a runner, `done` dies here and the line counts as abandoned.
            shared->with_hooks([&](Hooks& hooks) {
                if (hooks.run) {
                    hooks.run(std::move(args), std::nullopt, std::move(done), {});
                }
            });
        },
        asio::use_awaitable);
}

// Writes one reply line within the write deadline.
asio::awaitable<Written> send_response(Socket& socket, std::string_view text, const Limits& limits) {
    const std::string line = response_line(text);
    co_return co_await local_socket::write_all(socket, line, limits);
}

// Serves one client from greeting to close; returning ends the conversation. Lines are handled
// strictly in turn, so replies come in the order of the commands. The loop is held by shared_ptr
// for as long as the coroutine lives.
asio::awaitable<void> handle_connection(Socket& socket, std::string peer, std::shared_ptr<Loop> loop) {
    const auto shared = loop->shared;
    const Limits limits = shared->options.limits;
    auto log = logger();
    log->trace("{} connected to CLI server", peer);
    LineReader reader(socket, limits);

    const auto greeting = co_await reader.greeting(greeting_length);
    if (greeting.outcome == Outcome::silent) {
        log->warn("CLI server client {} sent no greeting within {} ms", peer, limits.greeting_deadline.count());
        co_return;
    }
    if (greeting.outcome != Outcome::line) {
        log->error("CLI server failed to read greeting from {}", peer);
        co_return;
    }
    // Nothing the client sends after the greeting is read until it matches exactly. A wrong one
    // gets no reply.
    if (greeting.text != shared->options.greeting) {
        log->warn("CLI server client {} failed to authenticate", peer);
        co_return;
    }
    log->info("CLI server client {} authenticated", peer);

    // The records of this client's lines are held to a budget, so that no
    // client can push the others' (the start-up's among them) out of the logs.
    cli_server::RecordBudget budget;
    // Taking the count also resets it, so each gap is told once. This record is written without
    // taking from the budget.
    const auto say_left_out = [&] {
        if (const std::size_t left_out = budget.take_left_out(); left_out > 0) {
            log->info("Left out {} records of CLI server client {} (at most {} a second are written)", left_out, peer,
                      client_records_per_second);
        }
    };
    // Asks for one record's worth of budget. When it is granted, the records left out before are
    // told first, so the log shows the gap where it was.
    const auto may_log = [&] {
        if (!budget.take()) {
            return false;
        }
        say_left_out();
        return true;
    };
    // What was left out is said also when the client goes.
    struct SayAtEnd {
        // Holds a reference to the lambda, which in turn refers to the budget, the logger and the
        // peer. All of these are declared earlier and so still exist when the destructor runs.
        const decltype(say_left_out)& say;
        ~SayAtEnd() { say(); }
    } say_at_end{say_left_out};

    // A reply the client does not take in time ends its connection, whatever
    // the reply was for.
    const auto overdue = [&] {
        log->warn("CLI server client {} did not take its reply within {} ms; closing the connection", peer,
                  limits.write_deadline.count());
    };
    for (;;) {
        auto read = co_await reader.line();
        switch (read.outcome) {
            case Outcome::line: break;
            case Outcome::end:
            case Outcome::silent: co_return;
            case Outcome::failed:
                log->error("CLI server failed to read from socket to {}. Error: {}", peer, read.error.message());
                co_return;
            case Outcome::unfinished:
                log->warn("CLI server client {} left a line unfinished for {} ms; closing the connection", peer,
                          limits.unfinished_line_deadline.count());
                co_return;
            case Outcome::too_long:
                log->warn(
                    "CLI server client {} sent a line longer than {} bytes; closing the connection. It began: {}", peer,
                    limits.max_line_length, utils::debug_quoted(utils::utf8_prefix(read.text, logged_prefix_length)));
                // The client is told why before the connection closes. There is no reading on from
                // here, as the rest of the long line would be taken for new commands.
                co_await local_socket::close_with(socket, response_line(line_too_long_message()), limits);
                co_return;
        }
        const std::string line = std::move(read.text);
        // Checked before splitting, which walks the line by code points. Bad bytes end the
        // connection, unlike a line that merely splits badly.
        if (!utils::is_valid_utf8(line)) {
            log->error("CLI server failed to read from socket to {}. Error: {}", peer,
                       "stream did not contain valid UTF-8");
            co_return;
        }
        // A long line reaches the log as its start and length: one client
        // must not be able to push everything else out of the log files.
        if (may_log()) {
            if (line.size() > logged_line_length) {
                log->info("Got CLI args from {}: {}... ({} bytes)", peer,
                          utils::debug_quoted(utils::utf8_prefix(line, logged_line_length)), line.size());
            } else {
                log->info("Got CLI args from {}: {}", peer, utils::debug_quoted(line));
            }
        }

        auto split = split_args_or_why(line);
        // A line with misplaced quotes gets no reply, only a log record, and the connection stays
        // open.
        if (!split) {
            if (may_log()) {
                log->warn("{}", split.error());
            }
            continue;
        }
        // A line of nothing but white space is no command: it is neither run nor answered.
        if (split->empty()) {
            continue;
        }
        log->trace("Split CLI args from {} into: {}", peer, quoted_list(*split));

        // The parser gets the arguments as a program would, with its own name first: `list x`
        // becomes the program name, `list`, `x`.
        std::vector<std::string> args{std::string{program_name}};
        args.insert(args.end(), std::make_move_iterator(split->begin()), std::make_move_iterator(split->end()));
        RemoteOutcome outcome = co_await run_command_line(shared, std::move(args));

        switch (outcome.kind) {
            case RemoteOutcome::Kind::abandoned: co_return;
            case RemoteOutcome::Kind::rejected:
                // A reply that cannot be sent here is not worth ending the connection for.
                if (co_await send_response(socket, outcome.text.value_or(""), limits) == Written::overdue) {
                    overdue();
                    co_return;
                }
                break;
            case RemoteOutcome::Kind::failed:
                if (may_log()) {
                    log->warn("Got error when handling command: {}", outcome.text.value_or(""));
                }
                // Only an overdue reply ends the connection here; a write that failed otherwise is
                // passed over and the loop goes back to reading.
                if (co_await send_response(socket, outcome.text.value_or(""), limits) == Written::overdue) {
                    overdue();
                    co_return;
                }
                break;
            case RemoteOutcome::Kind::succeeded:
                log->trace("{}", describe(CommandResult{outcome.text}));
                // A command without output sends nothing at all, whereas an empty text would still
                // send an empty line.
                if (outcome.text) {
                    const Written written = co_await send_response(socket, *outcome.text, limits);
                    if (written == Written::overdue) {
                        overdue();
                        co_return;
                    }
                    if (written == Written::failed) {
                        log->error("Failed to send CLI response");
                        co_return;
                    }
                }
                // Called after the reply has been written, so that whatever the hook sets off
                // cannot overtake it. Rejected and failed commands do not get here.
                shared->with_hooks([](Hooks& hooks) {
                    if (hooks.after_command) {
                        hooks.after_command();
                    }
                });
                break;
        }
    }
}

// Ties the accept loop to this server. The callbacks that need the loop hold it by shared_ptr,
// which is why the Loop must exist before its AcceptLoop.
local_socket::AcceptLoop::Hooks accept_hooks(const std::shared_ptr<Loop>& loop) {
    local_socket::AcceptLoop::Hooks hooks;
    hooks.name = "CLI server";
    hooks.logger = logger();
    // Gives a name in every case, so no client is turned away at this point; the greeting decides
    // later.
    hooks.admit = [](Socket& socket) -> std::optional<std::string> { return peer_text(socket); };
    hooks.serve = [loop](Socket& socket, std::string peer) {
        return handle_connection(socket, std::move(peer), loop);
    };
    hooks.refusal_line = [](std::string_view message) { return response_line(message); };
    hooks.accept_failed = [](const boost::system::error_code&) { logger()->error("Failed to accept new listener"); };
    hooks.accepted = [loop] { loop->connected(); };
    hooks.all_closed = [loop] { loop->last_connection_closed(); };
    return hooks;
}

}  // namespace

std::string line_too_long_message() {
    return fmt::format("Line too long: a command line may hold at most {} bytes", max_line_length);
}

// std::getenv gives null for a variable that is not set, and it is passed on as it is.
std::expected<std::string, std::string> configured_greeting() { return greeting_from(std::getenv(greeting_variable)); }

// For callers that need no reason: the fault goes to the log and the result is empty.
std::optional<std::vector<std::string>> split_args(std::string_view line) {
    auto split = split_args_or_why(line);
    if (!split) {
        logger()->warn("{}", split.error());
        return std::nullopt;
    }
    return std::move(*split);
}

// Starts full, so a new client may write a whole burst at once.
RecordBudget::RecordBudget(Clock::time_point now) : tokens_(client_record_burst), refilled_(now) {}

// A token bucket: each record costs one token, and time refills them up to the burst. At a rate of
// 10 a second, 0.25 s adds 2.5 tokens; two records pass and the half stays for the next call.
bool RecordBudget::take(Clock::time_point now) {
    const std::chrono::duration<double> since = now - refilled_;
    // Moved on also when the record is refused, as the time since then has already been turned
    // into tokens.
    refilled_ = now;
    tokens_ = std::min<double>(client_record_burst, tokens_ + since.count() * client_records_per_second);
    if (tokens_ >= 1) {
        tokens_ -= 1;
        return true;
    }
    ++left_out_;
    return false;
}

// Splits at white space, with double quotes holding an argument together: `open "a b" c` gives
// `open`, `a b` and `c`. There is no escape character, so an argument cannot contain a double
// quote.
std::expected<std::vector<std::string>, std::string> split_args_or_why(std::string_view line) {
    std::vector<std::string> args;
    std::string current;
    bool in_quotes = false;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = at;
        // Moves `at` past the whole code point, so the bytes between `start` and `at` are copied
        // unchanged, however many there are.
        const char32_t c = detail::next_code_point(line, at);
        const std::string_view bytes = line.substr(start, at - start);
        if (in_quotes) {
            if (c == U'"') {
                // Pushed even when empty, so `""` is a way to pass an empty argument. The closing
                // quote ends the argument by itself: `"a"b` gives `a` and `b`.
                args.push_back(std::move(current));
                // A moved-from string has no defined content, so it is cleared before the next
                // argument is gathered.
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
            // A quote may only open an argument, not stand inside one: `ab"c"` is refused.
            if (!current.empty()) {
                return std::unexpected(std::string{"Got \" during parsing of argument"});
            }
            in_quotes = true;
        } else {
            current += bytes;
        }
    }
    if (in_quotes) {
        return std::unexpected(std::string{"Missing end quote in argument"});
    }
    if (!current.empty()) {
        args.push_back(std::move(current));
    }
    return args;
}

// Makes a reply fit on one line: `a\nb` becomes `a`, the symbol, `b` and one final line feed. An
// empty text gives just the line feed.
std::string response_line(std::string_view text) {
    // A piece at a time: a long reply must not hold the socket thread, which
    // serves every other client too.
    std::string line;
    // Exact for a text without line feeds; each one inside adds two bytes more, as the symbol
    // takes three.
    line.reserve(text.size() + 1);
    for (;;) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            line += text;
            break;
        }
        line += text.substr(0, end);
        line += line_feed_symbol;
        text.remove_prefix(end + 1);
    }
    line += '\n';
    return line;
}

Server::Server(Hooks hooks, Options options) : shared_(std::make_shared<Shared>()) {
    shared_->hooks = std::move(hooks);
    shared_->options = std::move(options);
}

// The order matters: stop() lets go of the loop first, then the lock waits for a running hook.
// After `closing` is set no hook is called, though coroutines may still hold Shared.
Server::~Server() {
    stop();
    std::lock_guard lock(shared_->hook_mutex);
    shared_->closing = true;
}

// Does nothing while a loop runs; one that has finished is replaced. On failure the reason is
// logged and running() stays false, which is how a caller learns of it.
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
    // Each step is tried only if the one before succeeded, so `ec` keeps the first error.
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
    // Port 0 let the system choose, so the real port is known only now.
    const auto bound = acceptor.local_endpoint(ec);
    if (ec) {
        log->error("Failed to get CLI server socket address. Error: {}", ec.message());
        return;
    }
    const std::string address = endpoint_text(bound);
    log->info("Starting CLI server on: {}", address);

    auto loop = std::make_shared<Loop>(shared_);
    // Set after construction because the hooks need a shared_ptr to the finished Loop.
    loop->accepting = std::make_shared<local_socket::AcceptLoop>(local_socket::Acceptor(std::move(acceptor)),
                                                                 shared_->options.limits, accept_hooks(loop));
    // The port is already listening, so clients may connect as soon as start() returns; they wait
    // in the backlog until the loop runs.
    asio::post(detail::io_runtime(), [loop] { loop->run(); });
    loop_ = std::move(loop);
    address_ = address;
}

void Server::stop() {
    std::lock_guard lock(mutex_);
    if (!loop_) {
        return;
    }
    // Set at once, so running() and address() report the stop before the runtime has closed the
    // sockets.
    loop_->finished = true;
    asio::post(detail::io_runtime(), [loop = std::move(loop_)] { loop->close(); });
    loop_.reset();
    address_.reset();
}

bool Server::running() const {
    std::lock_guard lock(mutex_);
    // A loop that ended by itself stays in loop_ until the next start or stop, so the pointer
    // alone does not tell.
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

// Defined where Impl is complete, as the unique_ptr has to delete it.
CliServer::~CliServer() = default;

void CliServer::start(App& app) {
    // The Server is made on the first start and kept through stop(), so its hooks and greeting
    // stay the same across restarts.
    if (!impl_->server) {
        // The greeting was checked when the program started.
        auto greeting = cli_server::configured_greeting();
        // Filled by position: the order has to follow the fields of Hooks.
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
