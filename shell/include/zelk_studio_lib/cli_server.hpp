#pragma once

// The command server: a TCP line protocol on 127.0.0.1 through which another
// program drives this zelk-studio with command lines.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk_studio_lib/cli_greeting.hpp"
#include "zelk_studio_lib/connection_policy.hpp"
#include "zelk_studio_lib/remote_command.hpp"

namespace zelk_studio_lib::cli_server {

inline constexpr std::string_view target_name = "zelk_studio_lib::cli_server";

inline constexpr auto first_connection_timeout = std::chrono::seconds{5};
// The longest line a connection may send (without its line end); a longer one
// is answered with an error and the connection is closed.
inline constexpr std::size_t max_line_length = connection_policy::max_line_length;
inline constexpr std::string_view program_name = "zelk-studio";

// greeting_from() of this process's environment.
std::expected<std::string, std::string> configured_greeting();

// Splits a received line into arguments: white space separates, a double
// quote at the start of an argument quotes up to the next one. Logs and
// gives nothing on a misplaced or missing quote.
std::optional<std::vector<std::string>> split_args(std::string_view line);

// The same, with the reason for nothing as a text instead of a log record.
std::expected<std::vector<std::string>, std::string> split_args_or_why(std::string_view line);

// The records that the lines of one client write: this many at once, then so
// many a second; those left out are counted in the next record that is written.
inline constexpr std::size_t client_record_burst = 20;
inline constexpr double client_records_per_second = 5;

// The budget of one client's records.
class RecordBudget {
public:
    using Clock = std::chrono::steady_clock;
    explicit RecordBudget(Clock::time_point now = Clock::now());
    // True when a record may be written at `now`; otherwise it is counted as left out.
    bool take(Clock::time_point now = Clock::now());
    // The records left out since the last call, which counts from zero again.
    std::size_t take_left_out() { return std::exchange(left_out_, 0); }

private:
    double tokens_;
    Clock::time_point refilled_;
    std::size_t left_out_ = 0;
};

// The bytes of one reply line: line feeds inside become U+240A, then "\n".
std::string response_line(std::string_view text);

struct Hooks {
    // Runs a received line's arguments (program name first).
    RunCommandLine run;
    // After every successfully handled command: apply the exit rule.
    std::function<void()> after_command;
    // The accept loop ended by itself: end the process if no window is open.
    std::function<void()> after_loop;
};

struct Options {
    std::string greeting{default_greeting};
    std::chrono::milliseconds first_connection_timeout = cli_server::first_connection_timeout;
    // What every connection is held to (the greeting within its deadline among them).
    connection_policy::Limits limits{};
};

// The reply to a line longer than max_line_length.
std::string line_too_long_message();

// The handle of the running server. Hooks are called on the server's own
// thread; a hook must not wait for the server.
class Server {
public:
    explicit Server(Hooks hooks, Options options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts the server unless it is running. Failures are logged.
    void start();
    // Stops accepting; connections already open are served until they close.
    void stop();
    // False when never started, stopped, or the accept loop has ended.
    bool running() const;
    // "127.0.0.1:<port>" while running.
    std::optional<std::string> address() const;

    struct Shared;
    struct Loop;

private:
    std::shared_ptr<Shared> shared_;
    mutable std::mutex mutex_;
    std::shared_ptr<Loop> loop_;
    std::optional<std::string> address_;
};

}  // namespace zelk_studio_lib::cli_server

namespace zelk_studio_lib {

class App;

// The command server as the application holds it, behind the App's lock.
class CliServer {
public:
    CliServer();
    ~CliServer();
    CliServer(const CliServer&) = delete;
    CliServer& operator=(const CliServer&) = delete;

    // Starts the server unless one is running. Failures are logged, not
    // returned: the recorded state then stays as it was.
    void start(App& app);
    // Stops the running server, if any, and forgets it.
    void stop();
    // A server is recorded and its accept loop has not ended.
    bool is_running() const;
    // The running server's bound address ("127.0.0.1:" and the port).
    std::optional<std::string> address() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelk_studio_lib
