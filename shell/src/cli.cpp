/*
 * Turns the program's arguments into one typed command and the flag that allows unreleased
 * features. CLI11 first fills raw strings and flags in a `Definition`; `parse_args` then checks
 * the combinations CLI11 cannot express and builds a `Cli`. `to_command` makes its file paths
 * absolute, checks the files on disk and picks the command record. Help pages, the version text
 * and errors leave by the same road, as a `ParseFailure` with text ready to show. States that the
 * parse has already ruled out throw `InternalError` instead.
 */
#include "zelk_studio_lib/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>

#include <zelk/selectors.hpp>

#include "zelk_studio_lib/files.hpp"
#include "zelk_studio_lib/internal_error.hpp"
#include "zelk_studio_lib/utils.hpp"

namespace zelk_studio_lib::cli {
namespace {

// Must hold the same names as the `command(...)` calls in `Definition`. A command missing here
// would be disabled just when its word comes first, and so could not be used.
constexpr std::array<std::string_view, 8> command_words = {
    "dev", "dff", "cfg", "smoke-configurator", "modbus-helper", "log", "window", "server"};

constexpr std::string_view allow_unreleased_help = "Allows using unreleased modules and features";

// Raw option values as CLI11 fills them; turned into the typed records after parsing.
struct RawConnection {
  // Kept as text, so that the baud rate is judged by `baud_error` and not by CLI11's own number
  // conversion. The option pointers tell through `count()` whether an option was given, which the
  // text alone does not show.
  std::string net, serial, baud;
  CLI::Option* net_opt = nullptr;
  CLI::Option* serial_opt = nullptr;
  CLI::Option* baud_opt = nullptr;
};

// The options shared by the commands that talk to one unit: a bus, and on it either an address or
// the central unit.
struct RawUnit {
  RawConnection connection;
  std::string zelk_addr;
  bool central = false;
  CLI::Option* zelk_addr_opt = nullptr;
  CLI::Option* central_opt = nullptr;
};

// CLI11 takes an empty string from a validator as acceptance and other text as the error. The
// lambda keeps views, so the extensions must outlive the parser, as string literals do. Only the
// name is judged here; whether the file exists is asked in `resolve_file`.
CLI::Validator extension_check(std::vector<std::string_view> extensions) {
  return CLI::Validator(
      [extensions](std::string& value) -> std::string {
        auto checked = check_extension(value, extensions);
        return checked ? std::string() : checked.error();
      },
      "", "extension");
}

// Returns an empty string for a whole number from 0 to 65535, else the message. "9600" passes,
// "96x" stops at the x and is an invalid digit, "70000" parses but is over the limit, and
// "99999999999" does not even fit `unsigned`.
std::string baud_error(const std::string& text) {
  if (text.empty()) return "cannot parse integer from empty string";
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Comes before the range test, so that "99999999999x" is reported for its x and not for its
  // size. On overflow `from_chars` still moves `ptr` past all the digits, so a number that is
  // merely too long gets through to the next test.
  if (ptr != end || text.front() == '+' || text.front() == '-') return "invalid digit found in string";
  if (ec == std::errc::result_out_of_range || value > 65535) {
    return "number too large to fit in target type";
  }
  return {};
}

// CLI11 writes to `flag` during the parse, so it must live at least as long as `app`.
void add_allow_unreleased(CLI::App& app, bool& flag) {
  // Accepted at every depth, not listed in help pages.
  app.add_flag("--allow-unreleased", flag, std::string(allow_unreleased_help))->group("");
}

// Binds the options to the fields of `c` by reference: `c` must stay in place until the parse is
// over and its values have been read.
void add_connection_options(CLI::App& app, RawConnection& c) {
  c.net_opt = app.add_option("--net", c.net,
                             "The ZELKnet socket address (e.g. 192.168.0.234:1024) to connect to. "
                             "The port is optional. (default 1024)")
                  ->type_name("IP_AND_PORT")
                  ->group("ZelkConnectionArgs");
  c.serial_opt = app.add_option("--serial", c.serial, "The COM port/TTY to connect to (e.g. COM1)")
                     ->type_name("PORT_NAME")
                     ->group("ZelkConnectionArgs");
  c.baud_opt = app.add_option("--baud", c.baud, "Baud rate, only for serial. Optional, default is 4800")
                   ->type_name("BAUDRATE")
                   ->group("ZelkConnectionArgs")
                   ->check(CLI::Validator(
                       [](std::string& value) { return baud_error(value); }, "", "baud"));
  // An exclusion works in both directions, whichever option comes first on the line. What remains
  // is --net alone, --serial with or without --baud, and --baud alone; the last is refused after
  // the parse by `baud_without_bus`.
  c.net_opt->excludes(c.serial_opt);
  c.baud_opt->excludes(c.net_opt);
}

// Adds the bus options first, because the rules for --central below refer to their option
// pointers.
void add_unit_options(CLI::App& app, RawUnit& u) {
  add_connection_options(app, u.connection);
  u.zelk_addr_opt = app.add_option("--zelk-addr", u.zelk_addr, "The ZELK address (e.g. 00:01) to connect to")
                        ->type_name("ZELK_ADDR")
                        ->group("UnitConnectionArgs")
                        ->check(CLI::Validator(
                            [](std::string& value) -> std::string {
                              // Only the verdict is used here. The option keeps its text, and
                              // `unit_args` parses it again for the value.
                              auto addr = parse_zelk_addr(value);
                              return addr ? std::string() : addr.error();
                            },
                            "", "zelk-addr"));
  u.central_opt = app.add_flag("--central", u.central, "Connect to the central unit")->group("UnitConnectionArgs");
  // The central unit is reached over the network only, so --central demands --net and rules out
  // --serial. It also takes the place of an address. That at least one of --central and
  // --zelk-addr is given is checked in `unit_args`.
  u.central_opt->needs(u.connection.net_opt);
  u.central_opt->excludes(u.connection.serial_opt);
  u.central_opt->excludes(u.zelk_addr_opt);
}

// Everything the definition fills while parsing.
struct Definition {
  // The options added in the constructor write into the fields of this object, so it has to stay
  // where it was built until `parse_args` has read the results.
  CLI::App app{std::string(program_about), std::string(program_name)};
  bool allow_unreleased = false;
  // One slot for each of the 8 commands and the 4 nested ones, handed out in the order of
  // creation: "window" gets 6, "list" 7, "close" 8, "server" 9. Another command needs a larger
  // array, or `at` throws while the definition is built.
  std::array<bool, 12> sub_allow{};  // the flag as given at each command
  std::string file;
  CLI::Option* file_opt = nullptr;

  CLI::App* dev = nullptr;
  CLI::App* dff = nullptr;
  CLI::App* cfg = nullptr;
  CLI::App* smoke = nullptr;
  CLI::App* modbus = nullptr;
  CLI::App* log = nullptr;
  CLI::App* window = nullptr;
  CLI::App* window_list = nullptr;
  CLI::App* window_close = nullptr;
  CLI::App* server = nullptr;
  CLI::App* server_start = nullptr;
  CLI::App* server_stop = nullptr;

  std::string dff_file, cfg_file, scp_file, win_id;
  CLI::Option* scp_file_opt = nullptr;
  RawUnit dff_unit, cfg_unit, log_unit;
  RawConnection smoke_connection;
  bool extract = false;
  CLI::Option* extract_opt = nullptr;

  explicit Definition(bool commands_enabled) {
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", std::string(program_name) + " " + std::string(program_version),
                         "Print version");
    // No command at all is allowed, since a FILE may stand alone. That one of the two is present
    // is checked at the end of `parse_args`.
    app.require_subcommand(0, 1);
    add_allow_unreleased(app, allow_unreleased);
    file_opt = app.add_option("FILE", file, "Opens a .dff, .cfg or .scp file")
                   
                   ->check(extension_check({"dff", "cfg", "scp"}));

    int n = 0;
    // Makes a top-level command with the parts they all share. The counter `n` goes on in
    // `nested`, so that no two commands write to the same slot of `sub_allow`.
    auto command = [&](const char* name, const char* help) {
      CLI::App* sub = app.add_subcommand(name, help);
      sub->set_help_flag("-h,--help", "Print help");
      // Zero is allowed here too, so that a bare "window" or "server" parses; `parse_args` then
      // answers it with the help page of that command.
      sub->require_subcommand(0, 1);
      add_allow_unreleased(*sub, sub_allow.at(n++));
      // A disabled command is not recognised, and its word is read as a plain argument. In "a.dff
      // log" the word "log" is thus one argument too many, and in "--allow-unreleased dff a.dff"
      // the word "dff" is tried as FILE and fails the extension check.
      sub->disabled(!commands_enabled);
      return sub;
    };
    dev = command("dev", "");
    dff = command("dff", "Opens a DFF window with the specified .dff-file connected to the specified unit");
    dff->add_option("DFF_FILE", dff_file, "")->required()->check(extension_check({"dff"}));
    add_unit_options(*dff, dff_unit);
    cfg = command("cfg",
                  "Opens a CFG/PLC transfer window for uploading the specified .cfg-file to the specified unit");
    cfg->add_option("CFG_FILE", cfg_file, "")->required()->check(extension_check({"cfg"}));
    add_unit_options(*cfg, cfg_unit);
    smoke = command("smoke-configurator",
                    "Opens Zaroz Ovaravavodiv, optionally with the specified .scp-file and optionally "
                    "connected to the specified zelk bus");
    scp_file_opt = smoke->add_option("SCP_FILE", scp_file, "")->check(extension_check({"scp"}));
    add_connection_options(*smoke, smoke_connection);
    extract_opt = smoke->add_flag("--extract", extract, "");
    // An extraction and a given SCP_FILE cannot be combined.
    extract_opt->excludes(scp_file_opt);
    modbus = command("modbus-helper", "Opens Modbus helper");
    log = command("log", "Opens log viewer");
    add_unit_options(*log, log_unit);
    window = command("window", "");
    auto nested = [&](CLI::App* parent, const char* name, const char* help) {
      CLI::App* sub = parent->add_subcommand(name, help);
      sub->set_help_flag("-h,--help", "Print help");
      add_allow_unreleased(*sub, sub_allow.at(n++));
      return sub;
    };
    window_list = nested(window, "list", "Lists the open windows");
    window_close = nested(window, "close", "Close window with window-id: WIN_ID");
    window_close->add_option("WIN_ID", win_id, "")->required();
    server = command("server", "");
    server_start = nested(server, "start", "Starts the tcp server for cli commands");
    server_stop = nested(server, "stop", "Stops the tcp server for cli commands");
  }

  // Follows the commands that were met on the line down to the last one. It works after a failed
  // parse as well, because CLI11 notes a command before it parses that command's arguments; an
  // error in "window close" is therefore shown with the usage of "close".
  CLI::App& deepest() {
    CLI::App* current = &app;
    for (;;) {
      auto subs = current->get_subcommands();
      if (subs.empty()) return *current;
      current = subs.front();
    }
  }
};

// "zelk-studio window close": the names from the top level down to `app`.
std::string command_path(const CLI::App& app) {
  std::string path = app.get_name();
  for (const CLI::App* parent = app.get_parent(); parent != nullptr; parent = parent->get_parent()) {
    path = parent->get_name() + " " + path;
  }
  return path;
}

// A help page of a command names its whole command line.
std::string help_page(CLI::App& app) {
  const CLI::App* parent = app.get_parent();
  // `help` appends the app's own name to the prefix it is given. So only the parent's path is
  // passed; the full path would print the last name twice.
  return parent == nullptr ? app.help() : app.help(command_path(*parent));
}

std::string render_error(CLI::App& context, const std::string& message) {
  // Unlike `help`, the formatter uses this name as it stands, so here the full path is needed.
  std::string usage = CLI::Formatter().make_usage(&context, command_path(context));
  while (!usage.empty() && usage.back() == '\n') usage.pop_back();
  // Subcommand usage lines name their parent too.
  std::string text = "error: " + message + "\n\n" + usage;
  text += "\n\nFor more information, try '--help'.";
  return text;
}

ParseFailure error(CLI::App& context, const std::string& message) {
  return {ParseFailure::Kind::Error, render_error(context, message)};
}

// Empty when none of the three options was given, which callers take as "no bus named". It goes by
// `count()` and not by the text, so an option given with an empty value still counts as given.
std::optional<ZelkConnectionArgs> connection_args(const RawConnection& c) {
  if (c.net_opt->count() == 0 && c.serial_opt->count() == 0 && c.baud_opt->count() == 0) return std::nullopt;
  ZelkConnectionArgs out;
  if (c.net_opt->count() > 0) out.net = c.net;
  if (c.serial_opt->count() > 0) out.serial = c.serial;
  // Neither the conversion nor the cast can fail: `baud_error` has let through digits only, with a
  // value of at most 65535.
  if (c.baud_opt->count() > 0) out.baud = static_cast<std::uint16_t>(std::stoul(c.baud));
  return out;
}

// A --baud with neither --net nor --serial names no bus.
std::optional<std::string> baud_without_bus(const RawConnection& c) {
  if (c.baud_opt->count() > 0 && c.serial_opt->count() == 0 && c.net_opt->count() == 0) {
    return "--baud needs --serial: a baud rate alone names no bus";
  }
  return std::nullopt;
}

// Checks what the option rules leave open, in the order in which the messages should win: a lone
// --baud first, then a missing unit, then an address without a bus.
std::expected<UnitConnectionArgs, std::string> unit_args(const RawUnit& u) {
  if (auto message = baud_without_bus(u.connection)) return std::unexpected(*message);
  const bool has_addr = u.zelk_addr_opt->count() > 0;
  if (!has_addr && !u.central) {
    return std::unexpected("the following required arguments were not provided: --zelk-addr <ZELK_ADDR> or --central");
  }
  if (has_addr && !connection_args(u.connection)) {
    return std::unexpected("--zelk-addr needs one of --net, --serial or --baud");
  }
  UnitConnectionArgs out;
  // The fallback is not reached after a normal parse: an address without a connection was refused
  // above, and --central does not parse without --net.
  out.connection = connection_args(u.connection).value_or(ZelkConnectionArgs{});
  // `value()` holds, since the same text has passed `parse_zelk_addr` as the option's check.
  if (has_addr) out.zelk_addr = parse_zelk_addr(u.zelk_addr).value();
  out.central = u.central;
  return out;
}

}  // namespace

// An address of one module keeps its group and station. The two selectors for many units become
// fixed pairs: `All` gives 64, 0 and `AllUngrouped` leaves the switch and gives 0, 0.
std::expected<ipc::ZelkAddr, std::string> parse_zelk_addr(std::string_view text) {
  auto addr = zelk::selectors::ZelkAddr::from_str(text);
  if (!addr) return std::unexpected(std::string(addr.error().fmt()));
  switch (addr->kind()) {
    case zelk::selectors::ZelkAddr::Kind::Module:
      return ipc::ZelkAddr{addr->group(), addr->station()};
    case zelk::selectors::ZelkAddr::Kind::All:
      return ipc::ZelkAddr{64, 0};
    case zelk::selectors::ZelkAddr::Kind::AllUngrouped:
      break;
  }
  return ipc::ZelkAddr{0, 0};
}

// Compares the part after the last dot of the last path component, ignoring ASCII case. "/a/b.DFF"
// matches "dff", and so does "b.dff/", whose slash is dropped first. A bare ".dff" does not match:
// with its only dot in front it is a name without an extension.
bool has_extension(const std::filesystem::path& path, std::string_view extension) {
  std::string text = path.generic_string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return utils::ascii_lower(utils::lossy_utf8(name.substr(dot + 1))) == utils::ascii_lower(extension);
}

// Gives the path back unchanged if one of the extensions fits. It does not touch the disk.
std::expected<std::filesystem::path, std::string> check_extension(
    std::string_view arg, const std::vector<std::string_view>& extensions) {
  std::filesystem::path path{std::string(arg)};
  for (auto ext : extensions) {
    if (has_extension(path, ext)) return path;
  }
  std::string message = "Invalid file extension. Only .";
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    // Joins the list as a sentence: dff, cfg and scp become ".dff, .cfg and .scp", two become
    // ".dff and .cfg", and a single one gets no joining word.
    if (i > 0) message += i + 1 == extensions.size() ? " and ." : ", .";
    message += extensions[i];
  }
  return std::unexpected(message + " files are allowed.");
}

// Returns an absolute path if `cwd` is absolute. `cwd` is the caller's directory, which need not
// be the one this process runs in, so a relative path must not reach the file system before it is
// joined.
std::expected<std::filesystem::path, ParseFailure> resolve_file(const std::filesystem::path& path,
                                                                const std::filesystem::path& cwd) {
  const std::filesystem::path full = path.is_absolute() ? path : cwd / path;
  // The reader's rule, so that a FIFO or a device is named for what it is.
  // Of a DFF file only the start is read, as far as its form goes.
  auto checked = files::check_regular(full, has_extension(full, "dff") ? files::Reading::start : files::Reading::whole);
  if (!checked) {
    const bool absent = checked.error().kind == files::Refusal::Kind::missing ||
                        checked.error().kind == files::Refusal::Kind::directory;
    // The parser that read the arguments is out of reach here, so a new definition supplies the
    // usage line. It is the top-level one, even if the file was named after a command.
    Definition top(true);
    return std::unexpected(
        error(top.app, absent ? "File does not exist: " + utils::debug_quoted(full.string()) : checked.error().message));
  }
  return full;
}

// Picks the serial or the network form of a connection to one unit. The throws stand for
// combinations that the option rules and `unit_args` have refused before: a serial line without an
// address, no bus at all, and both or neither of --central and --zelk-addr.
ipc::UnitConnectionProps unit_connection(const UnitConnectionArgs& args) {
  const auto& c = args.connection;
  if (c.serial) {
    if (!args.zelk_addr) throw InternalError("zelk_addr missing in UnitConnectionArgs");
    return ipc::SerialUnitConnection{*c.serial, c.baud, *args.zelk_addr};
  }
  if (!c.net) throw InternalError("net missing in UnitConnectionArgs");
  if (args.central && !args.zelk_addr) return ipc::NetUnitConnection{*c.net, ipc::ZelkUnitCentral{}};
  if (!args.central && args.zelk_addr) return ipc::NetUnitConnection{*c.net, ipc::ZelkUnitModule{*args.zelk_addr}};
  throw InternalError("Invalid combination of central and zelk_addr in UnitConnectionArgs");
}

// `args[0]` is the program's name and is not examined. On success the result has a file or a
// command; `to_command` relies on that.
std::expected<Cli, ParseFailure> parse_args(const std::vector<std::string>& args) {
  // A command word counts only as the first argument: after any top-level
  // argument it is one more top-level argument, and the line is refused.
  const bool commands_enabled =
      args.size() < 2 || std::ranges::find(command_words, args[1]) != command_words.end() ||
      args[1] == "-h" || args[1] == "--help" || args[1] == "-V" || args[1] == "--version";
  Definition def(commands_enabled);
  // Runs before the parse, so a malformed argument is refused even on a line that also asks for
  // help.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!utils::is_valid_utf8(args[i])) {
      return std::unexpected(error(def.app, "invalid UTF-8 was detected in one or more arguments"));
    }
  }
  // CLI11 takes the arguments in reverse order, without the program name.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // After the reversal the program's name is last. From "zelk-studio dff a.dff" the vector keeps
  // "a.dff", "dff", and CLI11 reads it from the back, starting with "dff". The guard covers an
  // empty argument list, which ends below in the message about the missing FILE.
  if (!reversed.empty()) reversed.pop_back();
  // CLI11 reports help and version requests as exceptions derived from `ParseError`. Their
  // handlers must come before that of the base class, or a help page would be returned as an
  // error.
  try {
    def.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(ParseFailure{ParseFailure::Kind::Help, help_page(def.deepest())});
  } catch (const CLI::CallForAllHelp&) {
    return std::unexpected(ParseFailure{ParseFailure::Kind::Help, def.app.help("", CLI::AppFormatMode::All)});
  } catch (const CLI::CallForVersion& e) {
    return std::unexpected(ParseFailure{ParseFailure::Kind::Version, e.what()});
  } catch (const CLI::ParseError& e) {
    return std::unexpected(error(def.deepest(), e.what()));
  }

  Cli cli;
  // The flag has the same effect at whichever depth it is given, so the slots are joined into one
  // value.
  cli.allow_unreleased = def.allow_unreleased ||
                         std::ranges::any_of(def.sub_allow, [](bool b) { return b; });
  if (def.file_opt->count() > 0) cli.file = std::filesystem::path(def.file);

  auto fail = [&](CLI::App* context, const std::string& message) {
    return std::unexpected(error(*context, message));
  };
  if (def.dev->parsed()) {
    cli.command = sub::Dev{};
  } else if (def.dff->parsed() || def.cfg->parsed() || def.log->parsed()) {
    // These three commands differ in their file but share the unit options. `which` selects the
    // matching raw values and is also the command whose usage line an error shows.
    CLI::App* which = def.dff->parsed() ? def.dff : def.cfg->parsed() ? def.cfg : def.log;
    const RawUnit& raw = which == def.dff ? def.dff_unit : which == def.cfg ? def.cfg_unit : def.log_unit;
    auto unit = unit_args(raw);
    if (!unit) return fail(which, unit.error());
    if (which == def.dff) cli.command = sub::Dff{def.dff_file, *unit};
    else if (which == def.cfg) cli.command = sub::Cfg{def.cfg_file, *unit};
    else cli.command = sub::Log{*unit};
  } else if (def.smoke->parsed()) {
    // A connection is optional for this command, so `unit_args` is not used and the lone --baud
    // has to be refused here.
    if (auto message = baud_without_bus(def.smoke_connection)) return fail(def.smoke, *message);
    sub::SmokeConfigurator smoke;
    if (def.scp_file_opt->count() > 0) smoke.file = std::filesystem::path(def.scp_file);
    smoke.connection = connection_args(def.smoke_connection);
    smoke.extract = def.extract;
    // Tested by hand, because `needs` in CLI11 demands every option it is given and cannot say
    // "one of these".
    if (smoke.extract && !smoke.connection) {
      return fail(def.smoke, "--extract needs one of --net, --serial or --baud");
    }
    cli.command = smoke;
  } else if (def.modbus->parsed()) {
    cli.command = sub::ModbusHelper{};
  } else if (def.window->parsed()) {
    // A bare "window" is answered with the command's help page, but as an error, so that the
    // caller can tell it from a requested --help. "server" below does the same.
    if (def.window_list->parsed()) cli.command = sub::WindowList{};
    else if (def.window_close->parsed()) cli.command = sub::WindowClose{def.win_id};
    else return std::unexpected(ParseFailure{ParseFailure::Kind::Error, help_page(*def.window)});
  } else if (def.server->parsed()) {
    if (def.server_start->parsed()) cli.command = sub::ServerStart{};
    else if (def.server_stop->parsed()) cli.command = sub::ServerStop{};
    else return std::unexpected(ParseFailure{ParseFailure::Kind::Error, help_page(*def.server)});
  } else if (!cli.file) {
    // Reached when the line names no command and no file, for instance with --allow-unreleased
    // alone.
    return fail(&def.app, "the following required arguments were not provided: <FILE>");
  }
  return cli;
}

// Looks for a member `file` at compile time, so a command record that gains one is covered without
// a change here. An optional `file` counts only if it is set; a plain path is a required argument
// and counts at once.
bool names_file(const Cli& cli) {
  if (cli.file) return true;
  if (!cli.command) return false;
  return std::visit(
      [](const auto& c) {
        if constexpr (requires { c.file; }) {
          if constexpr (requires { c.file.has_value(); }) {
            return c.file.has_value();
          } else {
            return true;
          }
        } else {
          return false;
        }
      },
      *cli.command);
}

// True if a path on the line is relative. This mirrors `resolve_file`, which uses `cwd` for such
// paths only: where the answer is false, the `cwd` given to `to_command` has no effect. The two
// must change together.
bool needs_working_directory(const Cli& cli) {
  const auto relative = [](const std::optional<std::filesystem::path>& file) {
    return file.has_value() && !file->is_absolute();
  };
  if (relative(cli.file)) return true;
  if (!cli.command) return false;
  return std::visit(
      [&](const auto& c) {
        if constexpr (requires { c.file; }) {
          // A plain path is wrapped and an optional one is copied, so both kinds of record go
          // through the same test.
          return relative(std::optional<std::filesystem::path>(c.file));
        } else {
          return false;
        }
      },
      *cli.command);
}

// The second value of the pair is the flag for unreleased features, passed on unchanged. A
// top-level file is looked at before the command.
std::expected<std::pair<CliCommand, bool>, ParseFailure> to_command(Cli cli, const std::filesystem::path& cwd) {
  const bool allow = cli.allow_unreleased;
  auto done = [allow](CliCommand command) { return std::pair<CliCommand, bool>{std::move(command), allow}; };
  if (cli.file) {
    auto path = resolve_file(*cli.file, cwd);
    if (!path) return std::unexpected(path.error());
    // The extension decides which window a lone file opens. The parse has let only these three
    // through, hence the throw after them; a file opened this way comes without a connection.
    if (has_extension(*path, "dff")) return done(command::ConfigurableDff{*path});
    if (has_extension(*path, "cfg")) return done(command::ConfigurableCfg{*path});
    if (has_extension(*path, "scp")) return done(command::SmokeConfigurator{*path, std::nullopt, false});
    throw InternalError("cli file is neither a dff, cfg or scp file");
  }
  if (!cli.command) throw InternalError("Neither command nor file given");
  return std::visit(
      [&](auto& c) -> std::expected<std::pair<CliCommand, bool>, ParseFailure> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, sub::Dev>) {
          return done(command::Dev{});
        } else if constexpr (std::is_same_v<T, sub::ModbusHelper>) {
          return done(command::ModbusHelper{});
        } else if constexpr (std::is_same_v<T, sub::Dff> || std::is_same_v<T, sub::Cfg>) {
          // The file is resolved before the connection is built, so a missing file is reported to
          // the user first.
          auto path = resolve_file(c.file, cwd);
          if (!path) return std::unexpected(path.error());
          auto unit = unit_connection(c.unit);
          if constexpr (std::is_same_v<T, sub::Dff>) return done(command::Dff{*path, unit});
          else return done(command::Cfg{*path, unit});
        } else if constexpr (std::is_same_v<T, sub::SmokeConfigurator>) {
          command::SmokeConfigurator out;
          if (c.file) {
            auto path = resolve_file(*c.file, cwd);
            if (!path) return std::unexpected(path.error());
            out.scp_file = *path;
          }
          // Without a connection `zelk_con` keeps its initial value. At most one of serial and net
          // is set, since the options exclude each other, and a lone --baud was refused in
          // `parse_args`; if serial is absent, net is therefore the one given.
          if (c.connection) {
            if (c.connection->serial) out.zelk_con = ipc::SerialConnection{*c.connection->serial, c.connection->baud};
            else out.zelk_con = ipc::NetConnection{c.connection->net.value_or("")};
          }
          out.extract = c.extract;
          return done(out);
        } else if constexpr (std::is_same_v<T, sub::Log>) {
          return done(command::Log{unit_connection(c.unit)});
        } else if constexpr (std::is_same_v<T, sub::WindowList>) {
          return done(command::ListWindows{});
        } else if constexpr (std::is_same_v<T, sub::WindowClose>) {
          return done(command::CloseWindow{c.win_id});
        } else if constexpr (std::is_same_v<T, sub::ServerStart>) {
          return done(command::StartServer{});
        } else {
          // A new kind of command without a branch of its own fails to compile here, instead of
          // silently stopping the server.
          static_assert(std::is_same_v<T, sub::ServerStop>);
          return done(command::StopServer{});
        }
      },
      *cli.command);
}

// Runs both stages in turn. The first failure ends it, so files are looked at only once the whole
// line has parsed.
std::expected<std::pair<CliCommand, bool>, ParseFailure> parse_command(const std::vector<std::string>& args,
                                                                       const std::filesystem::path& cwd) {
  auto cli = parse_args(args);
  if (!cli) return std::unexpected(cli.error());
  return to_command(std::move(*cli), cwd);
}

}  // namespace zelk_studio_lib::cli
