#pragma once

// The command-line grammar shared by the process's own arguments, a hand-over
// from a second start and a line of the command server.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelk_studio_lib/ipc/types.hpp"

namespace zelk_studio_lib::cli {

inline constexpr std::string_view program_name = "zelk-studio";
inline constexpr std::string_view program_version = "1.20.0";
inline constexpr std::string_view program_about = "A multipurpose ZELK application";

// ---- The parsed command line -------------------------------------------

struct ZelkConnectionArgs {
  std::optional<std::string> net;
  std::optional<std::string> serial;
  std::optional<std::uint16_t> baud;
  friend bool operator==(const ZelkConnectionArgs&, const ZelkConnectionArgs&) = default;
};

struct UnitConnectionArgs {
  ZelkConnectionArgs connection;
  std::optional<ipc::ZelkAddr> zelk_addr;  // already reduced to group and station
  bool central = false;
  friend bool operator==(const UnitConnectionArgs&, const UnitConnectionArgs&) = default;
};

namespace sub {
struct Dev {};
struct Dff {
  std::filesystem::path file;
  UnitConnectionArgs unit;
};
struct Cfg {
  std::filesystem::path file;
  UnitConnectionArgs unit;
};
struct SmokeConfigurator {
  std::optional<std::filesystem::path> file;
  std::optional<ZelkConnectionArgs> connection;
  bool extract = false;
};
struct ModbusHelper {};
struct Log {
  UnitConnectionArgs unit;
};
struct WindowList {};
struct WindowClose {
  std::string win_id;
};
struct ServerStart {};
struct ServerStop {};
}  // namespace sub

using CliSubcommand = std::variant<sub::Dev, sub::Dff, sub::Cfg, sub::SmokeConfigurator,
                                   sub::ModbusHelper, sub::Log, sub::WindowList,
                                   sub::WindowClose, sub::ServerStart, sub::ServerStop>;

struct Cli {
  bool allow_unreleased = false;
  std::optional<std::filesystem::path> file;
  std::optional<CliSubcommand> command;
};

// ---- The command that the handler runs ---------------------------------

namespace command {
struct Dev {
  friend bool operator==(const Dev&, const Dev&) = default;
};
struct Dff {
  std::filesystem::path file;
  ipc::UnitConnectionProps unit_con;
  friend bool operator==(const Dff&, const Dff&) = default;
};
struct ConfigurableDff {
  std::filesystem::path file;
  friend bool operator==(const ConfigurableDff&, const ConfigurableDff&) = default;
};
struct Cfg {
  std::filesystem::path file;
  ipc::UnitConnectionProps unit_con;
  friend bool operator==(const Cfg&, const Cfg&) = default;
};
struct ConfigurableCfg {
  std::filesystem::path file;
  friend bool operator==(const ConfigurableCfg&, const ConfigurableCfg&) = default;
};
struct SmokeConfigurator {
  std::optional<std::filesystem::path> scp_file;
  std::optional<ipc::ZelkConnectionProps> zelk_con;
  bool extract = false;
  friend bool operator==(const SmokeConfigurator&, const SmokeConfigurator&) = default;
};
struct ModbusHelper {
  friend bool operator==(const ModbusHelper&, const ModbusHelper&) = default;
};
struct Log {
  ipc::UnitConnectionProps unit_con;
  friend bool operator==(const Log&, const Log&) = default;
};
struct ListWindows {
  friend bool operator==(const ListWindows&, const ListWindows&) = default;
};
struct CloseWindow {
  std::string win_id;
  friend bool operator==(const CloseWindow&, const CloseWindow&) = default;
};
struct StartServer {
  friend bool operator==(const StartServer&, const StartServer&) = default;
};
struct StopServer {
  friend bool operator==(const StopServer&, const StopServer&) = default;
};
}  // namespace command

using CliCommand =
    std::variant<command::Dev, command::Dff, command::ConfigurableDff, command::Cfg,
                 command::ConfigurableCfg, command::SmokeConfigurator, command::ModbusHelper,
                 command::Log, command::ListWindows, command::CloseWindow,
                 command::StartServer, command::StopServer>;

// ---- Failures ------------------------------------------------------------

// A line that did not become a command. `text` is the rendered message:
// an error with its usage line, or the help or version text that was asked for.
struct ParseFailure {
  enum class Kind { Error, Help, Version };
  Kind kind = Kind::Error;
  std::string text;

  // 2 for a refused line, 0 for help and version (at process start).
  int exit_code() const { return kind == Kind::Error ? 2 : 0; }
  // Help and version go to standard output, errors to standard error.
  bool to_stdout() const { return kind != Kind::Error; }
};

// ---- Operations ----------------------------------------------------------

// Parses a list of arguments whose first element is the program name (not parsed).
std::expected<Cli, ParseFailure> parse_args(const std::vector<std::string>& args);

// Whether to_command() needs the working directory: the line names a file by
// a relative path. Other commands run also where the directory is gone.
bool needs_working_directory(const Cli& cli);

// Whether the line names a file: its conversion then looks at the disk, which
// may take as long as the file system does (a network path that hangs).
bool names_file(const Cli& cli);

// Turns a parsed line into the command and the allow-unreleased flag; relative
// files are resolved against `cwd` and must be regular files (a FIFO or a
// device is "Not a regular file: ..." as the reader says).
std::expected<std::pair<CliCommand, bool>, ParseFailure> to_command(
    Cli cli, const std::filesystem::path& cwd);

// parse_args followed by to_command: what every source of command lines does.
std::expected<std::pair<CliCommand, bool>, ParseFailure> parse_command(
    const std::vector<std::string>& args, const std::filesystem::path& cwd);

// The file check attached to the file arguments: the path, or the message.
std::expected<std::filesystem::path, std::string> check_extension(
    std::string_view arg, const std::vector<std::string_view>& extensions);

bool has_extension(const std::filesystem::path& path, std::string_view extension);

// The absolute path of an existing regular file; else "File does not exist: ..."
// for nothing or a folder there, the reader's message for anything else.
std::expected<std::filesystem::path, ParseFailure> resolve_file(
    const std::filesystem::path& path, const std::filesystem::path& cwd);

ipc::UnitConnectionProps unit_connection(const UnitConnectionArgs& args);

// The bus address text check of --zelk-addr, reduced to the IPC address
// (the all-modules form becomes group 64, station 0).
std::expected<ipc::ZelkAddr, std::string> parse_zelk_addr(std::string_view text);

}  // namespace zelk_studio_lib::cli
