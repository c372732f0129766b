#pragma once

// Carries out one command, whichever way it arrived.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zelk_studio_lib/cli.hpp"

namespace zelk_studio_lib {

class App;

// The answer of a handled command.
struct CommandResult {
  std::optional<std::string> output;
  friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

// A failed command carries the message text that the caller reports.
using CommandOutcome = std::expected<CommandResult, std::string>;

// Where a command came from: this process's own command line, or the
// channels of an instance already running (a second start's hand-over, a
// command-server line), whose asker's surroundings may differ from the ones
// this process was started with.
enum class CommandSource { own_start, running_instance };

// The error of a command that arrives while the process is exiting.
inline constexpr std::string_view shutting_down_message = "zelk-studio is shutting down; the command was not run";

// Runs `command` and calls `done` exactly once, on the main thread. May be
// called from any thread; file reads run on a worker pool, windows are built
// on the main thread. An internal error is answered as an error too.
// `wanted`, when given, is asked on the main thread just before the command is
// carried out; false drops the command, and `done` uncalled.
void handle_command(App& app, cli::CliCommand command, bool allow_unreleased,
                    std::function<void(CommandOutcome)> done, std::function<bool()> wanted = {},
                    CommandSource source = CommandSource::own_start);

// handle_command for callers off the main thread: waits for the outcome.
// Must not be called on the main thread (it would wait for itself).
CommandOutcome handle_command_blocking(App& app, cli::CliCommand command, bool allow_unreleased);

// The diagnostic form used in log records: CommandResult { output: None } or
// CommandResult { output: Some("...") }.
std::string describe(const CommandResult& result);

}  // namespace zelk_studio_lib

#include <filesystem>

#include <nlohmann/json.hpp>

namespace zelk_studio_lib {

// Blocking file reads, run on a worker pool by the handler. Errors carry the
// message that the command reports.
std::expected<nlohmann::json, std::string> read_dff_json(const std::filesystem::path& file);
std::expected<std::string, std::string> read_text(const std::filesystem::path& file);

}  // namespace zelk_studio_lib
