#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>

#include <QTemporaryDir>

#include <dff_convert/reader.hpp>

#include "support/device_forms.hpp"
#include "support/dff_writer.hpp"
#include "support/gave_up.hpp"
#include "support/shell_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/cli_server.hpp"
#include "zelk_studio_lib/command_handler.hpp"
#include "zelk_studio_lib/files.hpp"
#include "zelk_studio_lib/remote_command.hpp"
#include "zelk_studio_lib/single_instance.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;
namespace command = cli::command;

TEST_F(ShellTest, FailedReadsOpenNoWindowAndUseNoLabel) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::filesystem::path root = dir.path().toStdString();
  std::ofstream(root / "latin1.cfg", std::ios::binary) << "# caf\xe9\nP0000 0001";
  std::ofstream(root / "wrong.dff", std::ios::binary) << "TPF1 not a form";
  std::filesystem::create_directory(root / "dir.scp");
  // A page or a command line may name anything: these are refused at once.
  ASSERT_EQ(::mkfifo((root / "pipe.scp").c_str(), 0600), 0);
  std::ofstream(root / "huge.cfg").close();
  std::filesystem::resize_file(root / "huge.cfg", 40 * 1024 * 1024);
  const ipc::UnitConnectionProps con = ipc::NetUnitConnection{"127.0.0.5", ipc::ZelkUnitCentral{}};

  struct Case {
    const char* name;
    cli::CliCommand command;
    std::string error;
  } cases[] = {
      {"cfg not UTF-8", command::ConfigurableCfg{root / "latin1.cfg"}, "stream did not contain valid UTF-8"},
      {"cfg with unit", command::Cfg{root / "latin1.cfg", con}, "stream did not contain valid UTF-8"},
      {"dff wrong signature", command::ConfigurableDff{root / "wrong.dff"}, "Dff parse error"},
      {"dff with unit", command::Dff{root / "wrong.dff", con}, "Dff parse error"},
      {"missing", command::ConfigurableCfg{root / "gone.cfg"}, "No such file or directory (os error 2)"},
      {"directory", command::SmokeConfigurator{root / "dir.scp", std::nullopt, false},
       "Is a directory (os error 21)"},
      {"fifo", command::SmokeConfigurator{root / "pipe.scp", std::nullopt, false},
       "Not a regular file: \"" + (root / "pipe.scp").string() + "\""},
      {"endless device", command::Cfg{"/dev/zero", con}, "Not a regular file: \"/dev/zero\""},
      {"beyond the limit", command::ConfigurableCfg{root / "huge.cfg"},
       "File too large: \"" + (root / "huge.cfg").string() + "\" holds more than 33554432 bytes"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = run_command(*app_, c.command);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
  }
  EXPECT_FALSE(log_->contains("Building window"));
  EXPECT_EQ(app_->windows().count(), 0u);

  // The next window still gets the first label; without a file nothing is read.
  auto smoke = run_command(*app_, command::SmokeConfigurator{}, true);
  ASSERT_TRUE(smoke.has_value()) << smoke.error();
  EXPECT_EQ(smoke->output, "1");
  auto lock = app_->lock_window_state();
  const auto& config = app_->window_state().windows.at("1");
  EXPECT_EQ(config->mode, ipc::WindowMode{ipc::mode::SmokeConfigurator{}});
  EXPECT_TRUE(config->allow_unreleased);
}

TEST_F(ShellTest, CommandsWithoutWindowsAnswerAtOnce) {
  EXPECT_EQ(run_command(*app_, command::ListWindows{})->output, "[]");
  EXPECT_EQ(run_command(*app_, command::CloseWindow{"7"})->output, std::nullopt);
  EXPECT_EQ(run_command(*app_, command::StopServer{})->output, std::nullopt);
  EXPECT_TRUE(should_exit(*app_));
}

// Once an exit is under way no command runs: a hand-over would otherwise be
// answered with the label of a window that goes at once.
TEST_F(ShellTest, CommandsThatArriveWhileTheProcessExitsAreRefused) {
  std::vector<int> carried_out;
  app_->set_exit_handler([&](int code) { carried_out.push_back(code); });
  app_->exit(0);
  ASSERT_TRUE(wait_until([&] { return !carried_out.empty(); }));

  auto outcome = run_command(*app_, command::ModbusHelper{});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), shutting_down_message);

  std::optional<RemoteOutcome> handed_over;
  command_runner(*app_, single_instance::target_name)({"zelk-studio", "modbus-helper"}, std::filesystem::path("/"),
                                                      [&](RemoteOutcome o) { handed_over = std::move(o); }, {});
  ASSERT_TRUE(wait_until([&] { return handed_over.has_value(); }));
  EXPECT_EQ(handed_over->kind, RemoteOutcome::Kind::failed);
  EXPECT_EQ(handed_over->text, std::string(shutting_down_message));

  EXPECT_EQ(app_->windows().count(), 0u);
  auto lock = app_->lock_window_state();
  EXPECT_EQ(app_->window_state().window_count, 0u) << "a label was used";
}

// A second start that gave up while this instance's main thread was held
// (busy, or stopped in a debugger) after its request had been read: the
// request is not carried out once the main thread runs on; a later one is.
TEST_F(ShellTest, AHandOverGivenUpWhileTheMainThreadWasHeldIsNotCarriedOut) {
  TempDir dir;
  const std::filesystem::path socket = dir.path() / "zelk_studio.sock";
  auto first = single_instance::setup(socket, {{"zelk-studio"}, "/"},
                                      {command_runner(*app_, single_instance::target_name), exit_check(*app_)});
  ASSERT_TRUE(first && std::holds_alternative<std::unique_ptr<single_instance::Listener>>(*first));
  const auto second_start = [&](std::vector<std::string> args, std::chrono::milliseconds deadline) {
    std::FILE* out = std::tmpfile();
    auto result = single_instance::setup(socket, {std::move(args), "/"}, {}, out, stderr, {}, deadline);
    std::fflush(out);
    std::rewind(out);
    char printed[256] = {};
    [[maybe_unused]] const auto got = std::fread(printed, 1, sizeof printed - 1, out);
    std::fclose(out);
    return std::pair{std::move(result), std::string(printed)};
  };

  // The main thread takes no events while the second start waits and gives up.
  const auto asked = std::chrono::steady_clock::now();
  auto given_up = std::async(std::launch::async, second_start, std::vector<std::string>{"zelk-studio", "server", "start"},
                             std::chrono::milliseconds{1000})
                      .get();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - asked;
  ASSERT_FALSE(given_up.first);
  // It gave up after four fifths of its time, and says what it waited for, and how long.
  const auto said = zelk_studio_test::gave_up(given_up.first.error());
  EXPECT_EQ(said.text, zelk_studio_test::gave_up(single_instance::no_answer_message(
                           socket, ::getpid(), single_instance::Unanswered::dropped, {})).text);
  EXPECT_GE(said.seconds, 0.8);
  EXPECT_LE(said.seconds, took.count() + 0.05);

  ASSERT_TRUE(wait_until([&] { return log_->contains("gave up while its request waited; not carried out"); }));
  {
    auto lock = app_->lock_cli_server();
    EXPECT_FALSE(app_->cli_server().is_running()) << "the given-up server start was carried out";
  }
  auto later = std::async(std::launch::async, second_start, std::vector<std::string>{"zelk-studio", "window", "list"},
                          std::chrono::milliseconds{single_instance::hand_over_deadline});
  ASSERT_TRUE(wait_until([&] { return later.wait_for(std::chrono::seconds{0}) == std::future_status::ready; }));
  const auto answered = later.get();
  ASSERT_TRUE(answered.first) << answered.first.error();
  EXPECT_EQ(answered.second, "[]\n");
}

// Bytes this process has read from files so far, all its threads together.
std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// A DFF file is read only as far as its form goes, and never past what the
// bounds of a form allow, whatever follows it in the file.
TEST(DffFiles, AreReadOnlyAsFarAsTheirFormGoes) {
  TempDir dir;
  constexpr std::size_t trailing = 40 * 1024 * 1024;
  // The form, then other bytes.
  const auto write = [&](const char* name, std::vector<std::uint8_t> form) {
    form.resize(form.size() + trailing, 0xA5);
    const auto file = dir.path() / name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(form.data()), static_cast<std::streamsize>(form.size()));
    return file;
  };
  const auto past = dff_convert::testing::forms_just_past_the_bounds();
  const auto& one_byte_more = *std::find_if(
      past.begin(), past.end(), [](const auto& c) { return c.what == "one byte more besides the pictures"; });
  struct Case {
    const char* what;
    std::filesystem::path file;
    std::size_t read_at_most;
    std::string error;  // empty: the form opens
  } cases[] = {
      {"a small form", write("small.dff", dff_convert::testing::small_form_followed_by(0)), 512 * 1024, ""},
      {"a form at every bound", write("bounds.dff", dff_convert::testing::form_at_every_bound().bytes),
       dff_convert::max_read_bytes, ""},
      {"a form one byte past a bound", write("past.dff", one_byte_more.bytes), dff_convert::max_read_bytes,
       "\"" + (dir.path() / "past.dff").string() +
           "\" is larger than a device form can be: more than 4 MiB besides its pictures"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = bytes_read();
    const auto json = read_dff_json(c.file);
    const auto read = bytes_read() - before;
    if (c.error.empty()) {
      EXPECT_TRUE(json) << json.error();
    } else {
      EXPECT_EQ(json.error(), c.error);
    }
    // The count of bytes read is read from a file too.
    EXPECT_LE(read, c.read_at_most + 4096);
  }
}

// A form or a CFG file that is being copied in, cut short, written over or
// replaced while a command or a page reads it is told so, never read as a
// cut or damaged file nor as a mixture of two; one that nothing changes
// opens, and one that is cut before the read is still a cut one.
TEST(ReadFiles, AFileThatChangesWhileItIsReadIsToldSo) {
  TempDir dir;
  // A form of more than one read: a picture of a megabyte behind its caption.
  const auto form_with = [](std::string_view caption, char picture) {
    dff_convert::testing::DffWriter w;
    w.header().begin_object("TZELKForm", "Copied").property("Caption").string(caption);
    w.property("Picture.Data").byte(10).u32(1024 * 1024).raw(std::string(1024 * 1024, picture));
    w.end().end();
    const auto bytes = w.data();
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string form = form_with("First", 'a');
  const std::string other = form_with("Other", 'b');
  ASSERT_EQ(form.size(), other.size());
  std::string cfg;
  for (int block = 0; block < 4096; ++block) cfg += "P" + std::to_string(1000 + block) + " 0001 0002\n";
  const std::size_t part = 300 * 1024;

  const auto write = [](const std::filesystem::path& file, std::string_view bytes, std::ios::openmode mode) {
    std::ofstream(file, std::ios::binary | mode).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  using Change = std::function<void(const std::filesystem::path&)>;
  const Change nothing = [](const std::filesystem::path&) {};
  const auto append = [&](std::string rest) {
    return [&, rest](const std::filesystem::path& file) { write(file, rest, std::ios::app); };
  };
  const auto cut_to = [](std::size_t size) {
    return [size](const std::filesystem::path& file) { std::filesystem::resize_file(file, size); };
  };
  const Change written_over = [&](const std::filesystem::path& file) { write(file, other, std::ios::trunc); };
  const Change replaced = [&](const std::filesystem::path& file) {
    write(file.string() + ".new", other, std::ios::trunc);
    std::filesystem::rename(file.string() + ".new", file);
  };
  enum class Reader { dff, text };
  struct Case {
    const char* what;
    Reader reader;
    std::string at_open;
    Change change;
    bool changed;
    std::string error = {};  // beside a change: empty when the file opens
  } cases[] = {
      {"a form copied in: the rest comes while it is read", Reader::dff, form.substr(0, part),
       append(form.substr(part)), true},
      {"a form cut short while it is read", Reader::dff, form, cut_to(part), true},
      {"a form written over in place by another of its size", Reader::dff, form, written_over, true},
      {"a form replaced by another renamed over it", Reader::dff, form, replaced, true},
      {"a CFG file copied in: the rest comes while it is read", Reader::text, cfg.substr(0, cfg.size() / 2),
       append(cfg.substr(cfg.size() / 2)), true},
      {"a CFG file cut short while it is read", Reader::text, cfg, cut_to(cfg.size() / 2), true},
      {"a CFG file replaced by another renamed over it", Reader::text, cfg, replaced, true},
      {"a form that nothing changes", Reader::dff, form, nothing, false},
      {"a form cut before it is read", Reader::dff, form.substr(0, part), nothing, false, "Dff parse error"},
      {"a CFG file that nothing changes", Reader::text, cfg, nothing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = dir.path() / (c.reader == Reader::dff ? "form.dff" : "blocks.cfg");
    write(file, c.at_open, std::ios::trunc);
    int steps = 0;
    files::testing::set_read_step_hook([&](const std::filesystem::path& read) {
      if (read == file && steps++ == 0) c.change(file);
    });
    std::expected<std::string, std::string> read;
    if (c.reader == Reader::dff) {
      auto json = read_dff_json(file);
      if (json) read = json->at("Caption").get<std::string>() + " " + std::to_string(json->at("Picture.Data").get<std::string>().size());
      else read = std::unexpected(json.error());
    } else {
      read = read_text(file);
    }
    files::testing::set_read_step_hook({});
    EXPECT_GE(steps, 1);
    const std::string error = read ? "" : read.error();
    if (c.changed) {
      EXPECT_EQ(error, "\"" + file.string() +
                                       "\" changed while it was read; try again when it is no longer being written")
          << "read: " << (read ? read->substr(0, 40) : read.error());
    } else if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, c.reader == Reader::dff ? "First 1048576" : cfg);
    }
  }
}

TEST(CommandResult, DiagnosticForm) {
  EXPECT_EQ(describe(CommandResult{}), "CommandResult { output: None }");
  EXPECT_EQ(describe(CommandResult{"[\"1\"]"}), "CommandResult { output: Some(\"[\\\"1\\\"]\") }");
}

}  // namespace
