#pragma once

// One zelk-studio per user: the first start listens on the local socket
// zelk_studio.sock; a later start hands its command line over, prints the
// answer and ends.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelk_studio_lib/connection_policy.hpp"
#include "zelk_studio_lib/engine_output.hpp"
#include "zelk_studio_lib/remote_command.hpp"

namespace zelk_studio_lib::single_instance {

inline constexpr std::string_view target_name = "zelk_studio_lib::single_instance";
inline constexpr std::string_view socket_name = "zelk_studio.sock";

// The socket's place: $XDG_RUNTIME_DIR when it is a folder of this user's
// own that only they may enter; else (unset, missing, someone else's or open
// to others, the last three logged) the folder com.zelk.studio/runtime of
// the user's cache folder ($XDG_CACHE_HOME, or .cache in the home folder),
// which only this user can make: it is made with mode 0700 and refused when
// it is a link, someone else's, or open to others. Never a name in a shared
// folder, never one relative to the working directory.
std::expected<std::filesystem::path, std::string> default_socket_path();
// The same place where it is there already; nothing is made or logged.
std::optional<std::filesystem::path> existing_socket_path();

// The longest request line (without its line end); a longer one is answered
// with an error.
inline constexpr std::size_t max_request_length = connection_policy::max_line_length;
std::string request_too_long_message();

struct Request {
    std::vector<std::string> args;  // program path first
    std::string cwd;
};

struct Response {
    bool ok = false;
    std::optional<std::string> text;  // "ok": the output (may be none); "err": the message
};

// Compact JSON and "\n". Texts that are not UTF-8 get U+FFFD; they travel
// exactly all the same, in the members "args_bytes", "cwd_bytes",
// "output_bytes" and "message_bytes" (only where a text is not UTF-8), which
// a reader that does not know them ignores.
std::string request_line(const Request& request);
std::string response_line(const Response& response);
// The object form ({"args", "cwd"}, and the exact bytes where given; other
// keys ignored) or the array form. The exact bytes are taken where given.
std::optional<Request> parse_request(std::string_view line);
std::optional<Response> parse_response(std::string_view line);

// The request of this process: its arguments and working directory. A
// directory that cannot be read is an internal error only when the command
// needs it (names a relative file); otherwise the request carries none.
Request own_request(const std::vector<std::string>& args, bool needs_directory);

struct Hooks {
    // Runs a handed-over command line with the second process's directory.
    RunCommandLine run;
    // After every answered request: apply the exit rule.
    std::function<void()> after_request;
};

// The first instance's listener; serves second starts until destroyed, then
// removes the socket file.
class Listener {
public:
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    const std::filesystem::path& path() const;

    struct State;

private:
    friend class Setup;
    explicit Listener(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// A second start whose command line the first instance answered.
struct HandedOver {
    int exit_code = 0;
};

using SetupResult = std::variant<std::unique_ptr<Listener>, HandedOver>;

// A second start waits at most this long for the first instance's answer,
// then ends with no_answer_message. After four fifths of it, it tells the
// first instance that it gives up: one that has not begun the command line
// then drops it and says so by closing the connection.
inline constexpr auto hand_over_deadline = std::chrono::seconds{15};

// What a second start that gave up had waited for.
enum class Unanswered {
    connection,    // the first instance to take its connection
    command_line,  // the answer to its command line
    dropped,       // as command_line, and the first instance then dropped the command line unrun
    closed,        // nothing: the first instance closed the connection without a valid answer
};

// Printed by a second start whose first instance did not answer in time, on
// one line: "Another zelk-studio (process PID) holds the socket PATH but did
// not answer this start's command line within SECONDS s; not starting a
// second one", with what was waited for, and for how long (one decimal;
// `waited` is not shown for `closed`); PID is "unknown" when the socket does
// not say.
std::string no_answer_message(const std::filesystem::path& socket_path, std::optional<pid_t> holder,
                              Unanswered what, std::chrono::milliseconds waited);

// Hands `request` to a running instance, when one answers, and prints its
// answer as a second start does: its exit code. Nothing when no instance
// answers; this never becomes the first instance.
std::optional<int> ask_running_instance(const std::filesystem::path& socket_path, const Request& request,
                                        std::FILE* out = stdout, std::FILE* err = engine_output::program_stderr(),
                                        std::chrono::milliseconds within = hand_over_deadline);

// Becomes the first instance (a listener), or hands `request` to the running
// one and prints its answer on `out` or `err` (HandedOver). A socket file left
// by an instance that died is taken over; one whose instance is alive but does
// not answer within `hand_over_within` is left alone, and the start fails with
// no_answer_message.
// The listener holds its clients to `limits`.
std::expected<SetupResult, std::string> setup(const std::filesystem::path& socket_path, const Request& request,
                                              Hooks hooks, std::FILE* out = stdout, std::FILE* err = engine_output::program_stderr(),
                                              const connection_policy::Limits& limits = {},
                                              std::chrono::milliseconds hand_over_within = hand_over_deadline);

}  // namespace zelk_studio_lib::single_instance
