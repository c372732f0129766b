#include <sys/stat.h>

#include <fstream>
#include <future>

#include <QTemporaryDir>

#include "support/gave_up.hpp"
#include "support/shell_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/cli_server.hpp"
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
  std::ofstream(root / "huge.dff").close();
  std::filesystem::resize_file(root / "huge.dff", 40 * 1024 * 1024);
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
      {"beyond the limit", command::ConfigurableDff{root / "huge.dff"},
       "File too large: \"" + (root / "huge.dff").string() + "\" holds more than 33554432 bytes"},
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

TEST(CommandResult, DiagnosticForm) {
  EXPECT_EQ(describe(CommandResult{}), "CommandResult { output: None }");
  EXPECT_EQ(describe(CommandResult{"[\"1\"]"}), "CommandResult { output: Some(\"[\\\"1\\\"]\") }");
}

}  // namespace
