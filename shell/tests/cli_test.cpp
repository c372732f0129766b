/*
 * Checks how a command line becomes a command, or a refusal with a text and an exit code. The
 * tests are mostly tables: each row holds an argument list and what should come of it, and one
 * loop runs the rows under a trace that names the failing one. Address and extension checks call
 * the library with plain text, while whole lines go through a fixture that builds a temporary
 * directory and hands it to the parser as the working directory. Accepted lines are compared with
 * a command built from that same directory. Refusals, help and version all arrive on the error
 * side of the result and are told apart by their kind.
 */
#include "zelk_studio_lib/cli.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include <fstream>
#include <functional>

#include <unistd.h>

#include "zelk_studio_lib/files.hpp"

namespace cli = zelk_studio_lib::cli;
namespace ipc = zelk_studio_lib::ipc;
namespace fs = std::filesystem;

namespace {

// Puts a program name in front, because the parser takes the whole argument vector: words({"dev"})
// gives {"zelk-studio", "dev"}. Each word is copied into a string, so a pointer into a temporary
// need only live until the call returns.
std::vector<std::string> words(std::initializer_list<const char*> list) {
  std::vector<std::string> out{"zelk-studio"};
  for (const char* w : list) out.emplace_back(w);
  return out;
}

// Both zero forms stand for one address: 0:0, with any number of leading zeros, becomes 64:0,
// which may also be written out. Otherwise each segment runs from 0 to 63, so 64:1 is refused. The
// two errors split on whether a segment fits in eight bits: 255 is a number out of range, while
// 300 does not parse at all.
TEST(CliAddress, ParsesTheTextForms) {
  struct Case {
    const char* text;
    // Decides the branch taken in the loop: a row without an address must be refused, and only
    // then is the error text read, so accepted rows can leave it null.
    std::optional<ipc::ZelkAddr> addr;
    const char* error;
  } cases[] = {
      {"00:00", ipc::ZelkAddr{64, 0}, nullptr},
      {"64:0", ipc::ZelkAddr{64, 0}, nullptr},
      {"0000:000", ipc::ZelkAddr{64, 0}, nullptr},
      {"63:63", ipc::ZelkAddr{63, 63}, nullptr},
      {"0:5", ipc::ZelkAddr{0, 5}, nullptr},
      {"01:07", ipc::ZelkAddr{1, 7}, nullptr},
      {"1:64", std::nullopt, "Address segment out of range"},
      {"64:1", std::nullopt, "Address segment out of range"},
      {"255:0", std::nullopt, "Address segment out of range"},
      {"1-2", std::nullopt, "Unable to parse the ZELK address"},
      {"300:1", std::nullopt, "Unable to parse the ZELK address"},
      {"1:", std::nullopt, "Unable to parse the ZELK address"},
      {" 1:2", std::nullopt, "Unable to parse the ZELK address"},
      {"1:2:3", std::nullopt, "Unable to parse the ZELK address"},
      {"+1:2", std::nullopt, "Unable to parse the ZELK address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = cli::parse_zelk_addr(c.text);
    if (c.addr) {
      // The streamed error is evaluated only when the assertion fails, so error() is not called on
      // a result that holds a value. The fatal form is needed because the next line dereferences
      // the result.
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.addr);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// A working directory with the files that the command lines name.
class CliLines : public testing::Test {
 protected:
  // Runs before each test. The process id keeps test processes that run side by side out of each
  // other's directory; tests within one process reuse the same path, which TearDown has emptied in
  // between.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelk-cli-" + std::to_string(::getpid()));
    // Creates the parent and a directory that has a file's extension in one call, so it must come
    // before anything is written to dir_.
    fs::create_directories(dir_ / "d.dff");
    // The three spellings of a.dff are separate files, which needs a case-sensitive file system.
    // The content is no valid form, and lines naming these files are still accepted: parsing a
    // line does not judge what a file contains.
    for (const char* name : {"a.dff", "a.DFF", "a.Dff", "a.cfg", "a.CFG", "p.scp", "a.b.dff"}) {
      std::ofstream(dir_ / name) << "x";
    }
    // Leads to a directory through a link, so a check that stopped at the link itself would not
    // notice that there is no file behind it.
    fs::create_directory_symlink(dir_ / "d.dff", dir_ / "link.dff");
  }
  // Removes symbolic links themselves and does not follow them, so the device links that one test
  // makes leave their targets alone.
  void TearDown() override { fs::remove_all(dir_); }

  // The value pairs the command with whether unreleased content was allowed; that flag is not part
  // of the command itself. Passing dir_ lets relative names resolve there without changing the
  // working directory of the process.
  std::expected<std::pair<cli::CliCommand, bool>, cli::ParseFailure> parse(std::vector<std::string> args) {
    return cli::parse_command(args, dir_);
  }

  fs::path dir_;
};

using namespace zelk_studio_lib::cli::command;

// The address stays text, with or without a port, and is compared as typed.
ipc::UnitConnectionProps net_central(const char* addr) { return ipc::NetUnitConnection{addr, ipc::ZelkUnitCentral{}}; }
// The inner braces build the module's address from the two segments.
ipc::UnitConnectionProps net_module(const char* addr, std::uint8_t g, std::uint8_t s) {
  return ipc::NetUnitConnection{addr, ipc::ZelkUnitModule{{g, s}}};
}
// An absent baud rate is kept apart from a given one, even from 0: the parser fills in no default.
// A serial connection holds a module address directly and has no form for the central unit.
ipc::UnitConnectionProps serial_module(const char* port, std::optional<std::uint16_t> baud, std::uint8_t g,
                                       std::uint8_t s) {
  return ipc::SerialUnitConnection{port, baud, {g, s}};
}

// File names come back joined to the working directory, with their case kept. The address 00:00
// shows the normal form reaching the command, as the row expects 64:0. The flag for unreleased
// content may stand before or after a bare file, and after a subcommand's own arguments.
TEST_F(CliLines, AcceptedLinesGiveTheirCommand) {
  struct Case {
    std::vector<std::string> args;
    // Takes the directory as a parameter, so rows need not capture the fixture; rows without a
    // file ignore it.
    std::function<cli::CliCommand(const fs::path&)> command;
    bool allow_unreleased;
  } cases[] = {
      {words({"a.DFF"}), [](auto& d) { return ConfigurableDff{d / "a.DFF"}; }, false},
      {words({"a.Dff"}), [](auto& d) { return ConfigurableDff{d / "a.Dff"}; }, false},
      {words({"a.b.dff"}), [](auto& d) { return ConfigurableDff{d / "a.b.dff"}; }, false},
      {words({"a.CFG"}), [](auto& d) { return ConfigurableCfg{d / "a.CFG"}; }, false},
      {words({"p.scp"}), [](auto& d) { return SmokeConfigurator{d / "p.scp", std::nullopt, false}; }, false},
      {words({"a.dff", "--allow-unreleased"}), [](auto& d) { return ConfigurableDff{d / "a.dff"}; }, true},
      {words({"--allow-unreleased", "a.dff"}), [](auto& d) { return ConfigurableDff{d / "a.dff"}; }, true},
      {words({"dev"}), [](auto&) { return Dev{}; }, false},
      {words({"modbus-helper"}), [](auto&) { return ModbusHelper{}; }, false},
      {words({"dff", "a.dff", "--zelk-addr", "00:01", "--net", "127.0.0.5", "--allow-unreleased"}),
       [](auto& d) { return Dff{d / "a.dff", net_module("127.0.0.5", 0, 1)}; }, true},
      {words({"cfg", "a.cfg", "--central", "--net", "127.0.0.5:1024"}),
       [](auto& d) { return Cfg{d / "a.cfg", net_central("127.0.0.5:1024")}; }, false},
      {words({"log", "--central", "--net", "127.0.0.234"}), [](auto&) { return Log{net_central("127.0.0.234")}; },
       false},
      {words({"log", "--zelk-addr", "1:7", "--serial", "COM3"}),
       [](auto&) { return Log{serial_module("COM3", std::nullopt, 1, 7)}; }, false},
      {words({"log", "--zelk-addr", "1:7", "--serial", "COM3", "--baud", "9600"}),
       [](auto&) { return Log{serial_module("COM3", 9600, 1, 7)}; }, false},
      {words({"log", "--zelk-addr", "1:7", "--serial", "COM3", "--baud", "0"}),
       [](auto&) { return Log{serial_module("COM3", 0, 1, 7)}; }, false},
      {words({"log", "--zelk-addr", "00:00", "--net", "127.0.0.5"}),
       [](auto&) { return Log{net_module("127.0.0.5", 64, 0)}; }, false},
      {words({"smoke-configurator"}), [](auto&) { return SmokeConfigurator{}; }, false},
      {words({"smoke-configurator", "--extract", "--net", "127.0.0.5:1024"}),
       [](auto&) { return SmokeConfigurator{std::nullopt, ipc::NetConnection{"127.0.0.5:1024"}, true}; }, false},
      {words({"smoke-configurator", "--serial", "COM4", "--baud", "19200"}),
       [](auto&) { return SmokeConfigurator{std::nullopt, ipc::SerialConnection{"COM4", 19200}, false}; }, false},
      {words({"smoke-configurator", "p.scp", "--net", "127.0.0.5"}),
       [](auto& d) { return SmokeConfigurator{d / "p.scp", ipc::NetConnection{"127.0.0.5"}, false}; }, false},
      {words({"window", "list", "--allow-unreleased"}), [](auto&) { return ListWindows{}; }, true},
      {words({"window", "close", "3"}), [](auto&) { return CloseWindow{"3"}; }, false},
      {words({"server", "start"}), [](auto&) { return StartServer{}; }, false},
      {words({"server", "stop"}), [](auto&) { return StopServer{}; }, false},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.args) line += w + " ";
    SCOPED_TRACE(line);
    auto got = parse(c.args);
    // Ends the whole test at the first refused row, since the lines below dereference the result.
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->first, c.command(dir_));
    EXPECT_EQ(got->second, c.allow_unreleased);
  }
}

// The flag for unreleased content is refused ahead of a subcommand, though it is accepted ahead of
// a bare file. A first word that is no subcommand is taken as a file name, so frobnicate fails on
// its extension.
TEST_F(CliLines, RefusedLinesExitWithTwoAndSayWhy) {
  const std::string any = "";
  // Some rows fix which complaint comes first. The cfg line with missing.dff names a file that
  // does not exist and has the wrong extension, and the extension is what gets reported. The baud
  // rate 65536 is one more than sixteen bits can hold.
  struct Case {
    std::vector<std::string> args;
    std::string message;  // contained in the rendered text
  } cases[] = {
      {words({}), "FILE"},
      {words({"a.txt"}), "Invalid file extension. Only .dff, .cfg and .scp files are allowed."},
      {words({".dff"}), "Invalid file extension. Only .dff, .cfg and .scp files are allowed."},
      {words({"dff"}), "DFF_FILE"},
      {words({"missing.dff"}), "File does not exist: \"" + (fs::temp_directory_path() / "").string()},
      {words({"d.dff"}), "/d.dff\""},
      {words({"link.dff"}), "/link.dff\""},
      {words({"--allow-unreleased", "dff", "a.dff", "--zelk-addr", "0:1", "--net", "127.0.0.5"}), any},
      {words({"a.dff", "dev"}), any},
      {words({"dev", "modbus-helper"}), any},
      {words({"dff", "a.cfg", "--zelk-addr", "0:1", "--net", "127.0.0.5"}),
       "Invalid file extension. Only .dff files are allowed."},
      {words({"cfg", "missing.dff", "--central", "--net", "127.0.0.5"}),
       "Invalid file extension. Only .cfg files are allowed."},
      {words({"smoke-configurator", "a.dff"}), "Invalid file extension. Only .scp files are allowed."},
      {words({"dff", "a.dff", "--net", "127.0.0.5"}), "--zelk-addr"},
      {words({"dff", "a.dff", "--central", "--serial", "COM3"}), "--serial"},
      {words({"dff", "a.dff", "--zelk-addr", "0:1", "--central", "--net", "127.0.0.5"}), "--central"},
      {words({"dff", "a.dff", "--zelk-addr", "0:1"}), "--zelk-addr needs"},
      {words({"log", "--zelk-addr", "1:2", "--net", "127.0.0.5", "--serial", "COM1"}), "--serial"},
      {words({"log", "--zelk-addr", "1:2", "--net", "127.0.0.5", "--baud", "9600"}), "--baud"},
      {words({"log", "--zelk-addr", "1:64", "--net", "127.0.0.5"}), "Address segment out of range"},
      {words({"log", "--zelk-addr", "300:1", "--net", "127.0.0.5"}), "Unable to parse the ZELK address"},
      {words({"log", "--zelk-addr", "1:7", "--serial", "COM3", "--baud", "65536"}), "--baud"},
      {words({"log", "--zelk-addr", "1:7", "--serial", "COM3", "--baud", "-1"}), any},
      {words({"log", "--zelk-addr", "1:7", "--serial", "COM3", "--baud", "fast"}), "--baud"},
      {words({"log", "--central"}), "--net"},
      {words({"log", "--net", "127.0.0.5"}), "--zelk-addr"},
      // A baud rate alone names no bus.
      {words({"log", "--zelk-addr", "1:7", "--baud", "9600"}), "--baud needs --serial"},
      {words({"dff", "a.dff", "--zelk-addr", "1:7", "--baud", "9600"}), "--baud needs --serial"},
      {words({"smoke-configurator", "--baud", "9600"}), "--baud needs --serial"},
      {words({"smoke-configurator", "--extract", "--baud", "9600"}), "--baud needs --serial"},
      {words({"smoke-configurator", "--extract"}), "--extract"},
      {words({"smoke-configurator", "p.scp", "--extract", "--net", "127.0.0.5"}), "--extract"},
      {words({"window"}), "list"},
      {words({"server"}), "stop"},
      {words({"window", "close"}), "WIN_ID"},
      {words({"window", "open"}), any},
      {words({"frobnicate"}), "Invalid file extension"},
      {words({"a.dff", "\xff.dff"}), "UTF-8"},
      {words({"window", "close", "\xc3\x28"}), "UTF-8"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.args) line += w + " ";
    SCOPED_TRACE(line);
    auto got = parse(c.args);
    // Must be fatal: reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, cli::ParseFailure::Kind::Error);
    EXPECT_EQ(got.error().exit_code(), 2);
    // A part of the text is enough, so the usage lines around it can change without touching the
    // table.
    EXPECT_NE(got.error().text.find(c.message), std::string::npos) << got.error().text;
  }
}

// The path is joined but not tidied: sub/../missing.dff keeps its sub/.. in the message, even
// though no directory sub exists.
TEST_F(CliLines, MissingFileIsQuotedWithItsResolvedPath) {
  auto got = parse(words({"sub/../missing.dff"}));
  ASSERT_FALSE(got.has_value());
  const std::string expected = "File does not exist: \"" + (dir_ / "sub/../missing.dff").string() + "\"";
  EXPECT_NE(got.error().text.find(expected), std::string::npos) << got.error().text;
}

// A FIFO or a device is named for what it is, as the file reader names it,
// and at once: the check looks at the path without opening it.
TEST_F(CliLines, FifosAndDevicesAreNotRegularFilesAndAreAnsweredAtOnce) {
  // Nothing ever opens the other end, so a plain open for reading would block for good.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.scp").c_str(), 0600), 0);
  // The links carry accepted extensions, so these rows get past the extension check and reach the
  // check of the file type. That check follows the link, but the message names the link and not
  // the device.
  fs::create_symlink("/dev/null", dir_ / "null.dff");
  fs::create_symlink("/dev/zero", dir_ / "zero.cfg");
  // The file has to exist before it can be resized. Growing it writes no data, so on most file
  // systems it takes hardly any space, and one byte over the limit is the smallest size to be
  // refused.
  std::ofstream(dir_ / "huge.cfg").close();
  fs::resize_file(dir_ / "huge.cfg", zelk_studio_lib::files::max_file_size + 1);
  // Builds the full line, from its prefix to its line break, so nothing may follow the closing
  // quote.
  const auto refused = [this](const char* name) {
    return "error: Not a regular file: \"" + (dir_ / name).string() + "\"\n";
  };
  // Bare files and subcommands are both covered, as each has to apply the same check. The row with
  // an absolute path shows that such a path is not placed under the working directory.
  struct Case {
    std::vector<std::string> args;
    std::string message;  // contained in the rendered text
  } cases[] = {
      {words({"fifo.scp"}), refused("fifo.scp")},
      {words({"smoke-configurator", "fifo.scp"}), refused("fifo.scp")},
      {words({(dir_ / "fifo.scp").c_str()}), refused("fifo.scp")},
      {words({"null.dff"}), refused("null.dff")},
      {words({"dff", "null.dff", "--zelk-addr", "0:1", "--net", "127.0.0.5"}), refused("null.dff")},
      {words({"zero.cfg"}), refused("zero.cfg")},
      {words({"cfg", "zero.cfg", "--central", "--net", "127.0.0.5"}), refused("zero.cfg")},
      {words({"huge.cfg"}),
       "error: File too large: \"" + (dir_ / "huge.cfg").string() + "\" holds more than 33554432 bytes\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.args) line += w + " ";
    SCOPED_TRACE(line);
    const auto started = std::chrono::steady_clock::now();
    auto got = parse(c.args);
    // Uses a steady clock, so setting the system time cannot disturb the measurement. The bound is
    // wide enough for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{5});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().exit_code(), 2);
    EXPECT_NE(got.error().text.find(c.message), std::string::npos) << got.error().text;
    // Guards against a FIFO or device, which does exist, being reported as missing.
    EXPECT_EQ(got.error().text.find("File does not exist"), std::string::npos) << got.error().text;
  }
}

// Of a DFF file only the form at its start is read, so a file of any size
// goes on to the reader, with its extension in any case.
TEST_F(CliLines, ADffFileOfAnySizeIsTaken) {
  // The upper-case name matters because the exemption from the size limit hangs on the extension:
  // a .cfg file of this same size is refused above.
  for (const char* name : {"huge.dff", "huge.DFF"}) {
    SCOPED_TRACE(name);
    std::ofstream(dir_ / name).close();
    fs::resize_file(dir_ / name, zelk_studio_lib::files::max_file_size + 1);
    auto window = parse(words({name}));
    ASSERT_TRUE(window.has_value()) << window.error().text;
    EXPECT_EQ(window->first, cli::CliCommand{cli::command::ConfigurableDff{dir_ / name}});
    // The subcommand takes its own route to the file, so it is tried as well as the bare name.
    auto with_unit = parse(words({"dff", name, "--central", "--net", "127.0.0.5"}));
    EXPECT_TRUE(with_unit.has_value()) << with_unit.error().text;
  }
}

// Both come back without a command, so callers see them as failures and must look at the kind. The
// version answer exits with 0, where a refused line exits with 2.
TEST_F(CliLines, HelpAndVersionAreAnswersNotErrors) {
  auto version = parse(words({"--version"}));
  ASSERT_FALSE(version.has_value());
  EXPECT_EQ(version.error().kind, cli::ParseFailure::Kind::Version);
  EXPECT_EQ(version.error().exit_code(), 0);
  // The number is written out here, so it has to be changed together with the version the program
  // reports.
  EXPECT_NE(version.error().text.find("1.20.0"), std::string::npos);

  auto help = parse(words({"--help"}));
  ASSERT_FALSE(help.has_value());
  EXPECT_EQ(help.error().kind, cli::ParseFailure::Kind::Help);
  EXPECT_TRUE(help.error().to_stdout());
  for (const char* text : {"A multipurpose ZELK application", "Opens a .dff, .cfg or .scp file", "smoke-configurator",
                           "Opens Modbus helper"}) {
    EXPECT_NE(help.error().text.find(text), std::string::npos) << text;
  }
  // The flag is accepted but kept out of the help text.
  EXPECT_EQ(help.error().text.find("--allow-unreleased"), std::string::npos);

  // Help is answered even though the required file and unit are absent from the line.
  auto dff_help = parse(words({"dff", "--help"}));
  ASSERT_FALSE(dff_help.has_value());
  EXPECT_EQ(dff_help.error().kind, cli::ParseFailure::Kind::Help);
  for (const char* text : {"--zelk-addr", "ZELK_ADDR", "The ZELK address (e.g. 00:01) to connect to",
                           "Baud rate, only for serial. Optional, default is 4800", "IP_AND_PORT"}) {
    EXPECT_NE(dff_help.error().text.find(text), std::string::npos) << text;
  }
  // The version flag belongs to the top level only.
  auto sub_version = parse(words({"dev", "--version"}));
  ASSERT_FALSE(sub_version.has_value());
  EXPECT_EQ(sub_version.error().kind, cli::ParseFailure::Kind::Error);
}

// The extension is given without its dot and compared with what follows the last dot of the file
// name. In dir.cfg/a.dff the directory's suffix does not count, and a name that only starts with a
// dot, such as .dff, has no extension.
TEST(CliExtension, ComparesTheLastExtensionIgnoringAsciiCase) {
  struct Case {
    const char* path;
    const char* ext;
    bool expected;
  } cases[] = {
      {"a.dff", "dff", true},   {"a.DfF", "dff", true},  {"dir.cfg/a.dff", "cfg", false},
      {".dff", "dff", false},   {"a.", "dff", false},    {"a", "dff", false},
      {"a.b.dff", "dff", true}, {"a.dff.b", "dff", false}, {"x/.dff", "dff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(cli::has_extension(c.path, c.ext), c.expected);
  }
  // The message is built from the list of allowed extensions: one stands alone, two are joined by
  // "and", and three read ".dff, .cfg and .scp". No file a.txt is needed, as only the name is
  // looked at.
  EXPECT_EQ(cli::check_extension("a.txt", {"dff"}).error(), "Invalid file extension. Only .dff files are allowed.");
  EXPECT_EQ(cli::check_extension("a.txt", {"dff", "cfg"}).error(),
            "Invalid file extension. Only .dff and .cfg files are allowed.");
}

}  // namespace
