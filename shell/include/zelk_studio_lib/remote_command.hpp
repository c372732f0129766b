#pragma once

// What the command server and the single-instance channel need of the shell:
// "run this argument list and tell me how it went". The shell supplies it
// (command-line parser, conversion to a command, command handler); tests
// supply fakes.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelk_studio_lib/cli.hpp"

namespace zelk_studio_lib {

struct RemoteOutcome {
    enum class Kind {
        rejected,   // the parser or the conversion refused it; text: the rendered message (help and version too)
        failed,     // the command handler failed; text: the error's message
        succeeded,  // text: the command's answer, if it has one
        abandoned,  // an internal error ended the handling; nobody gets an answer
    };
    Kind kind = Kind::abandoned;
    std::optional<std::string> text;
};

// Parses `args` (program name first), turns the result into a command with
// `cwd` as the working directory (nullopt: this process's own) and runs it.
// `done` may be called from any thread, once; dropping it uncalled counts as
// abandoned. `wanted`, when given, is asked just before the command is carried
// out: false drops the command, and `done` with it.
using RunCommandLine = std::function<void(std::vector<std::string> args, std::optional<std::filesystem::path> cwd,
                                          std::function<void(RemoteOutcome)> done, std::function<bool()> wanted)>;

class App;
class MainThread;

using Converted = std::expected<std::pair<cli::CliCommand, bool>, cli::ParseFailure>;

// cli::to_command, off the GUI thread when the line names a file (its check
// waits as long as the file system does); `then` runs on the main thread, and
// not at all once its App has gone.
void convert_off_the_gui_thread(const std::shared_ptr<MainThread>& main, cli::Cli cli, std::filesystem::path cwd,
                                std::function<void(Converted)> then);

// The runner of `app`: the command-line parser, the conversion with the
// working directory, and the command handler on the main thread. Records of
// the parsed command go under `log_target`.
RunCommandLine command_runner(App& app, std::string_view log_target);

// Applies the exit rule of `app` on its main thread: ends the process with 0
// when no window is open and the command server is not running.
std::function<void()> exit_check(App& app);

// The same for a server that ended by itself: only the windows count.
std::function<void()> exit_if_no_window(App& app);

}  // namespace zelk_studio_lib
