// The program as a user starts it: what it prints, and its exit code.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <vector>

#include "support/line_client.hpp"
#include "support/studio_process.hpp"
#include "zelk_studio_lib/app.hpp"

namespace {

// The exit code stays -1 for a process that was killed or crashed, so it matches none of the codes
// the tests expect.
struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// Each test gets a new temporary folder that holds the input files and is the working directory of
// its processes. Below it, every prepared process has a numbered folder of its own for its
// profile, logs and socket.
class Program : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so decoding this file as text has to
    // fail after its plain start.
    std::ofstream(path("bad.cfg"), std::ios::binary) << "P0000 \xff\xfe";
    std::ofstream(path("bad.dff"), std::ios::binary) << "not a form";
    // A FIFO exists and has an allowed extension, yet is no regular file. A plain open for reading
    // would block until a writer came, so the program has to check the file type first or run into
    // the time limit in finish().
    ASSERT_EQ(::mkfifo(path("fifo.scp").c_str(), 0600), 0);
  }

  std::string path(const char* name) const { return home_.filePath(name).toStdString(); }

  // With none, no display variable is set at all. With unreachable, DISPLAY is set but a
  // connection to it fails, which a mere check for the variable would not notice.
  enum class Display { offscreen, none, unreachable };

  // Each run gets its own folders, so runs in parallel share no profile or socket.
  void start(QProcess& process, const QStringList& args, Display display = Display::offscreen) {
    prepare(process, display);
    process.start(ZELK_STUDIO_PROGRAM, args);
    ASSERT_TRUE(process.waitForStarted(10000));
  }

  // Sets up everything but the start itself, so a test can still add files or a child modifier to
  // the run. Call it once per process: each call takes a new folder number.
  void prepare(QProcess& process, Display display) {
    // The first run gets run-1. Until the next prepare(), runs_ names the folder of the latest
    // run, and tests build log paths from it.
    const QString folder = home_.filePath("run-" + QString::number(++runs_));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder also serves as XDG_RUNTIME_DIR, which by the XDG rules must be accessible to its
    // owner alone, whatever the umask gave it.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All of them name the same folder, which is why logs are found directly below it, as in
    // run-1/com.zelk.studio/logs. Other variables are inherited from the test's own environment.
    for (const char* var :
         {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
      env.insert(var, folder);
    }
    // Cleared before the chosen display is set, so that the desktop or CI session running the
    // tests does not lend its display to the program.
    for (const char* var : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(var);
    if (display == Display::offscreen) env.insert("QT_QPA_PLATFORM", "offscreen");
    // No X server listens on this display number here.
    if (display == Display::unreachable) env.insert("DISPLAY", ":7391");
    process.setProcessEnvironment(env);
    // Relative names in the arguments, such as bad.cfg, resolve to the files made in SetUp().
    process.setWorkingDirectory(home_.path());
  }

  // Waits for the end and then collects the output that has not been read yet: a line a test took
  // with readLine() before is not in the result.
  Outcome finish(QProcess& process) {
    Outcome run;
    if (!process.waitForFinished(30000)) {
      process.kill();
      // The second wait lets QProcess take note of the kill. The exit status is then a crash, and
      // the outcome gets -1.
      process.waitForFinished();
      ADD_FAILURE() << "zelk-studio did not end";
    }
    // After a death by signal exitCode() is not meaningful, so such an end is mapped to -1.
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
  }

  // Started by a shell that removes its own working directory first, as a
  // terminal left in a folder that was deleted meanwhile does.
  void start_in_removed_folder(QProcess& process, const QStringList& args) {
    prepare(process, Display::offscreen);
    // Read after prepare() has raised runs_, so gone-3 belongs to run-3 and no two runs share a
    // name.
    const QString folder = "gone-" + QString::number(runs_);
    // With sh -c, the first argument after the script becomes $0, here the folder, and the rest
    // become "$@", the program and its arguments. The && chain stops at the first step that fails.
    // The exec replaces the shell, so process id, signals and exit code are those of the program.
    QStringList shell_args{"-c", "mkdir \"$0\" && cd \"$0\" && rmdir ../\"$0\" && exec \"$@\"", folder,
                           ZELK_STUDIO_PROGRAM};
    shell_args += args;
    process.start("/bin/sh", shell_args);
    ASSERT_TRUE(process.waitForStarted(10000));
  }

  // Starts one process and blocks until it has ended. Tests that talk to a running process use
  // start() and finish() themselves.
  Outcome run(const QStringList& args, Display display = Display::offscreen) {
    QProcess process;
    start(process, args, display);
    return finish(process);
  }

  QTemporaryDir home_;
  int runs_ = 0;
};

TEST_F(Program, OneShotCommandsPrintTheirAnswerAndEnd) {
  struct Case {
    QStringList args;
    int exit_code;
    std::string out;  // exact
    std::string err;  // contained
  } cases[] = {
      {{"window", "list"}, 0, "[]\n", ""},
      {{"window", "close", "7"}, 0, "", ""},
      {{"server", "stop"}, 0, "", ""},
      {{"--version"}, 0, "zelk-studio 1.20.0\n", ""},
      {{}, 2, "", "FILE"},
      {{"a.txt"}, 2, "", "Invalid file extension. Only .dff, .cfg and .scp files are allowed."},
      {{"missing.cfg"}, 2, "", "File does not exist: \""},
      {{"fifo.scp"}, 2, "", "Not a regular file: \""},
      {{"log", "--zelk-addr", "1:7", "--baud", "9600"}, 2, "", "--baud needs --serial"},
  };
  // The runs go in parallel; each has its own folders.
  std::vector<std::unique_ptr<QProcess>> processes;
  // All processes are started before the first is waited for. They are held by pointer because a
  // QProcess can be neither copied nor moved.
  for (const auto& c : cases) {
    processes.push_back(std::make_unique<QProcess>());
    start(*processes.back(), c.args);
  }
  // Process i belongs to case i, as both follow the order of the table. The 30 seconds in finish()
  // count anew for each process from the moment its turn comes.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Outcome r = finish(*processes[i]);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST_F(Program, StartsFromARemovedWorkingDirectory) {
  struct Case {
    QStringList args;
    int exit_code;
    std::string out;  // contained
    std::string err;  // contained
  } cases[] = {
      {{"--help"}, 0, "Usage: zelk-studio", ""},
      {{"--version"}, 0, "zelk-studio 1.20.0\n", ""},
      {{"window", "list"}, 0, "[]\n", ""},
      {{"cfg", QString::fromStdString(path("bad.cfg")), "--central", "--net", "127.0.0.5"}, 1, "",
       "stream did not contain valid UTF-8\n"},
      // Only a relative file name needs the directory.
      {{"cfg", "bad.cfg", "--central", "--net", "127.0.0.5"}, 101, "", "Could not get working directory"},
  };
  // The two cfg rows differ in the file name: the absolute path gets as far as reading the file
  // and ends with 1, the relative one fails on the missing directory and ends with 101.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess process;
    start_in_removed_folder(process, c.args);
    const Outcome r = finish(process);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

// A fatal internal error prints the description that it records.
TEST_F(Program, AFatalInternalErrorPrintsWhatItRecords) {
  QProcess process;
  start_in_removed_folder(process, {"cfg", "bad.cfg", "--central", "--net", "127.0.0.5"});
  // The start above has already raised runs_, so this is the folder of the process now running.
  const QString logs = home_.filePath("run-" + QString::number(runs_) + "/com.zelk.studio/logs/error.log");
  const Outcome r = finish(process);
  EXPECT_EQ(r.exit_code, 101) << r.err;
  const auto at = r.err.find("panicked at ");
  ASSERT_NE(at, std::string::npos) << r.err;
  // Cuts out two lines. The inner find gives the end of the "panicked at" line, and the outer one
  // starts behind it and gives the end of the next. From "panicked at X:\nCould not get working
  // directory\nmore" it keeps everything up to "directory", without the line feed.
  const std::string description = r.err.substr(at, r.err.find('\n', r.err.find("\n", at) + 1) - at);
  EXPECT_TRUE(description.ends_with(":\nCould not get working directory")) << description;
  QFile error_log(logs);
  ASSERT_TRUE(error_log.open(QIODevice::ReadOnly));
  const std::string recorded = error_log.readAll().toStdString();
  // The log must hold both lines unchanged and directly behind the record's prefix, so screen and
  // log are compared with the same text.
  EXPECT_NE(recorded.find("[zelk_studio_lib::log][ERROR] " + description + "\n"), std::string::npos) << recorded;
}

// Under a file-size limit that its log has reached, the program is not ended
// by the first write past it: the write fails, the record is lost, and the
// command is answered.
TEST_F(Program, AWritePastTheFileSizeLimitFailsAndTheProgramGoesOn) {
  constexpr rlim_t limit = 64 * 1024;
  QProcess process;
  // The start is done by hand further down, because the full log and the limit have to be in place
  // before the program runs.
  prepare(process, Display::offscreen);
  const std::filesystem::path logs =
      home_.filePath("run-" + QString::number(runs_) + "/com.zelk.studio/logs").toStdString();
  std::filesystem::create_directories(logs);
  // Fills the log to exactly 65536 bytes, so the first byte appended to it is already past the
  // limit.
  std::ofstream(logs / "full.log", std::ios::binary) << std::string(limit, 'x');
  // Runs in the child between fork and exec. The limit survives the exec and leaves the test
  // process alone. By default a write past it raises SIGXFSZ, which would end the program and show
  // up here as exit code -1.
  process.setChildProcessModifier([] {
    const rlimit size{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &size);
  });
  process.start(ZELK_STUDIO_PROGRAM, {"window", "list"});
  ASSERT_TRUE(process.waitForStarted(10000));
  const Outcome r = finish(process);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  // The size shows that the log was neither extended nor cut short or replaced to make room.
  EXPECT_EQ(std::filesystem::file_size(logs / "full.log"), limit);
}

TEST_F(Program, AFailedStartupCommandEndsWithOne) {
  struct Case {
    QStringList args;
    std::string err;  // exact: the message and a line feed
  } cases[] = {
      {{"bad.cfg"}, "stream did not contain valid UTF-8\n"},
      {{"dff", "bad.dff", "--central", "--net", "127.0.0.5"}, "Dff parse error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    // Compares the end of the error output, so other text ahead of the message is let through.
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
  }
}

TEST_F(Program, AWindowKeepsTheProcessUntilCtrlC) {
  QProcess process;
  start(process, {"modbus-helper"});
  // The first output serves as the sign that startup has come far enough. A signal sent earlier
  // could hit the process before it handles SIGINT.
  ASSERT_TRUE(process.waitForReadyRead(30000));
  EXPECT_EQ(process.readLine().toStdString(), "1\n");
  // Still running with its window open.
  EXPECT_FALSE(process.waitForFinished(1000));
  ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  const Outcome r = finish(process);
  // Unhandled, SIGINT would kill the process and give -1. A code of 0 means that the program
  // caught it and ended in order.
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(Program, ServerStartPrintsTheStartReplyAndRunsWithoutAWindow) {
  QProcess process;
  start(process, {"server", "start"});
  ASSERT_TRUE(process.waitForReadyRead(30000));
  const std::string line = process.readLine().toStdString();
  // The token is 43 Base64 characters and one padding sign, which is 32 bytes. A port may not
  // begin with 0, which rules out an address with port 0, and the line feed must directly follow
  // the brace.
  static const std::regex reply(
      R"(\{"auth_token":"[A-Za-z0-9+/]{43}=","cli_server":"127\.0\.0\.1:[1-9][0-9]*","zelk_server":"127\.0\.0\.1:[1-9][0-9]*"\}\n)");
  EXPECT_TRUE(std::regex_match(line, reply)) << line;
  // Nobody connects to the command server: it stops, and with no window the process ends.
  const Outcome r = finish(process);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(Program, CommandsWithoutAWindowNeedNoDisplay) {
  for (const auto display : {Display::none, Display::unreachable}) {
    SCOPED_TRACE(display == Display::none ? "no display variable" : "unreachable display");
    const Outcome version = run({"--version"}, display);
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(version.out, "zelk-studio 1.20.0\n");

    // Code 2 rather than 1 shows that the arguments are judged before a display is asked for.
    const Outcome bad = run({"log", "--zelk-addr", "1:7", "--baud", "9600"}, display);
    EXPECT_EQ(bad.exit_code, 2) << bad.err;

    // This command needs a window, so it fails in both rounds, with the same message whether the
    // display is missing or out of reach.
    const Outcome window = run({"dev"}, display);
    EXPECT_EQ(window.exit_code, 1) << window.err;
    EXPECT_EQ(window.out, "");
    EXPECT_TRUE(window.err.ends_with("No display to show the window on: set DISPLAY or WAYLAND_DISPLAY\n"))
        << window.err;
  }
}

TEST_F(Program, ServerStartRunsWithoutADisplayAndRefusesWindowsThroughTheCommandServer) {
  // Alone, the server ends 5 s after its start.
  {
    QProcess process;
    start(process, {"server", "start"}, Display::none);
    ASSERT_TRUE(process.waitForReadyRead(30000));
    const std::string line = process.readLine().toStdString();
    EXPECT_TRUE(line.starts_with(R"({"auth_token":")")) << line;
    // The clock starts when the reply is read, somewhat after the server's own start, so it shows
    // less than the full 5 s. The bound of 3000 ms leaves room for that on a slow machine.
    QElapsedTimer since_start;
    since_start.start();
    const Outcome r = finish(process);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GT(since_start.elapsed(), 3000);
    // No window can be shown, so no page is prepared for one.
    std::ifstream log(home_.filePath("run-" + QString::number(runs_) + "/com.zelk.studio/logs/full.log").toStdString());
    // Read after the process has ended, when no more records can follow.
    const std::string records{std::istreambuf_iterator<char>(log), {}};
    // Finding this record proves that the log was really read. Without it, the absence checked
    // next would also hold for a file that could not be opened.
    EXPECT_NE(records.find("Starting CLI server on"), std::string::npos) << records;
    EXPECT_EQ(records.find("Preparing a page"), std::string::npos) << records;
  }
  // A window asked for over the command server is an error reply; the server goes on.
  QProcess process;
  start(process, {"server", "start"}, Display::none);
  ASSERT_TRUE(process.waitForReadyRead(30000));
  const std::string line = process.readLine().toStdString();
  static const std::regex cli_address(R"re("cli_server":"(127\.0\.0\.1:[0-9]+)")re");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(line, match, cli_address)) << line;
  zelk_studio_test::LineClient client(match[1].str());
  ASSERT_TRUE(client.connected());
  // The greeting and the first command go out as one line, with nothing between them:
  // "zelk-studio-cli/1" and then "dev". Later commands on the same connection come without the
  // greeting.
  client.send("zelk-studio-cli/1dev\n");
  const auto reply = client.read_line(std::chrono::seconds{20});
  // Must end the test on failure, since the reply is dereferenced next.
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "No display to show the window on: the running zelk-studio (process " +
                        std::to_string(process.processId()) +
                        ") was started without DISPLAY or WAYLAND_DISPLAY; end it (zelk-studio server stop) and start "
                        "it again with one of them set");
  // A normal answer on the same connection shows that the refused window has cost neither the
  // connection nor the server.
  client.send("window list\n");
  EXPECT_EQ(client.read_line(std::chrono::seconds{20}), "[]");
  // No stop command is sent. With its client gone, the server has to end by itself within the time
  // limit of finish().
  client.close();
  const Outcome r = finish(process);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A second start with a display, handed to an instance that was started
// without one: it is told to start that instance again, not to set what it
// has set.
TEST(SecondStart, AWindowRefusedForWantOfTheRunningInstancesDisplayIsToldToStartItAgain) {
  zelk_studio_test::StudioEnvironment environment;
  for (const char* variable : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) environment.unset_variable(variable);
  zelk_studio_test::StudioProcess first(environment, {"server", "start"});
  zelk_studio_test::LineClient keep_alive(zelk_studio_test::read_start_reply(first).cli_server);
  // A greeting without a command holds the connection open. A server that nobody connects to ends
  // after a few seconds, and the second start would then find no instance to hand over to.
  keep_alive.send("zelk-studio-cli/1");
  // Set after the first process has replied, so the two starts differ in their display while
  // sharing the folders through which the second finds the first.
  environment.set_variable("QT_QPA_PLATFORM", "offscreen");
  const auto second = zelk_studio_test::StudioProcess(environment, {"modbus-helper"}).finish();
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.out, "");
  // The process id is that of the first instance, not of the process printing the message: the
  // advice is about the one that lacks the display.
  EXPECT_EQ(second.err, "No display to show the window on: the running zelk-studio (process " +
                            std::to_string(first.pid()) +
                            ") was started without DISPLAY or WAYLAND_DISPLAY; end it (zelk-studio server stop) and "
                            "start it again with one of them set\n");
  // Goes over the connection that kept the server running, so the first process ends now and with
  // code 0.
  keep_alive.send("server stop\n");
  EXPECT_EQ(first.finish().exit_code, 0);
}

// ---- The surroundings a start finds ------------------------------------------

namespace fs = std::filesystem;
using zelk_studio_test::StudioEnvironment;
using zelk_studio_test::StudioProcess;

// Tests run as root in CI: "another user" is one that a folder is given to.
constexpr uid_t another_user = 65534;

// Returns false where the folder cannot be arranged as asked, which makes the caller skip the row.
// Giving a folder away takes root, and it changes the owner of the last folder in the path, not of
// its parents.
bool make_folder(const fs::path& path, fs::perms mode, bool give_away = false) {
  std::error_code ec;
  fs::create_directories(path, ec);
  fs::permissions(path, mode, ec);
  if (ec) return false;
  return !give_away || (::geteuid() == 0 && ::chown(path.c_str(), another_user, another_user) == 0);
}

TEST(StartupSurroundings, HelpAndVersionAlwaysWorkAndServerStartFindsAPrivateFolder) {
  const auto private_mode = fs::perms::owner_all;
  struct Row {
    const char* name;
    // Arranges the surroundings in the run's folder; false where that cannot be done here.
    std::function<bool(StudioEnvironment&)> arrange;
    // The folder the socket goes to, below the run's folder.
    fs::path socket_folder;
    // Contained in the error of a start that is refused; empty: it starts.
    std::string refusal;
  } rows[] = {
      {"runtime folder missing",
       [](StudioEnvironment& e) {
         // The path is named but not created, as after a logout that removed the runtime folder.
         e.set_variable("XDG_RUNTIME_DIR", QString::fromStdString((e.folder() / "logged-out" / "1000").string()));
         return true;
       },
       "com.zelk.studio/runtime", ""},
      {"runtime folder someone else's",
       [&](StudioEnvironment& e) {
         e.set_variable("XDG_RUNTIME_DIR", QString::fromStdString((e.folder() / "theirs").string()));
         return make_folder(e.folder() / "theirs", private_mode, true);
       },
       "com.zelk.studio/runtime", ""},
      {"runtime folder open to others",
       [](StudioEnvironment& e) {
         e.set_variable("XDG_RUNTIME_DIR", QString::fromStdString((e.folder() / "open").string()));
         return make_folder(e.folder() / "open", fs::perms::all);
       },
       "com.zelk.studio/runtime", ""},
      {"the old name taken in the temporary folder",
       [&](StudioEnvironment& e) {
         e.unset_variable("XDG_RUNTIME_DIR");
         e.set_variable("TMPDIR", QString::fromStdString((e.folder() / "tmp").string()));
         // Takes the name zelk-studio-<uid> in the temporary folder for another user, for example
         // tmp/zelk-studio-0 under root. The start must do without that name.
         return make_folder(e.folder() / "tmp" / ("zelk-studio-" + std::to_string(::geteuid())), private_mode, true);
       },
       "com.zelk.studio/runtime", ""},
      {"relative folder names, and the home's cache",
       [](StudioEnvironment& e) {
         // Relative values in both variables must be passed over, which leaves .cache below HOME
         // as the place for the socket. Had they been used, run or cache would turn up in the
         // working folder, which is checked to be empty.
         e.set_variable("XDG_RUNTIME_DIR", "run");
         e.set_variable("XDG_CACHE_HOME", "cache");
         e.set_variable("HOME", QString::fromStdString((e.folder() / "h").string()));
         e.unset_variable("TMPDIR");
         return true;
       },
       "h/.cache/com.zelk.studio/runtime", ""},
      {"the fallback folder someone else's",
       [&](StudioEnvironment& e) {
         e.unset_variable("XDG_RUNTIME_DIR");
         // Here the folder of last resort itself belongs to someone else, so nothing is left to
         // fall back to and the start is refused.
         return make_folder(e.folder() / "com.zelk.studio" / "runtime", private_mode, true);
       },
       "com.zelk.studio/runtime", "is not a private folder of this user (it belongs to user 65534); remove it"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StudioEnvironment environment;
    if (!row.arrange(environment)) {
      std::cout << "[ SKIPPED  ] " << row.name << ": needs root to give a folder away\n";
      // Goes on with the next row, so that a run without root still covers the rows that need no
      // change of owner.
      continue;
    }
    // A separate, empty working folder makes anything created relative to it visible.
    const fs::path work = environment.folder() / "work";
    fs::create_directories(work);
    const fs::path folder = environment.folder() / row.socket_folder;
    // Noted before the first run, since the row that expects a refusal has made this folder
    // itself. For help and version the test is therefore that nothing changed, not that the folder
    // is absent.
    const bool planted = fs::exists(folder);

    const auto help = StudioProcess(environment, {"--help"}, std::nullopt, work).finish();
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: zelk-studio"), std::string::npos) << help.out;
    const auto version = StudioProcess(environment, {"--version"}, std::nullopt, work).finish();
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(version.out, "zelk-studio 1.20.0\n");
    // Neither looked for the socket's folder.
    EXPECT_EQ(fs::exists(folder), planted);

    StudioProcess first(environment, {"server", "start"}, std::nullopt, work);
    if (!row.refusal.empty()) {
      const auto refused = first.finish();
      EXPECT_EQ(refused.exit_code, 1);
      EXPECT_EQ(refused.out, "");
      EXPECT_NE(refused.err.find(row.refusal), std::string::npos) << refused.err;
      // A refused start has printed no reply to read and has left no server to connect to.
      continue;
    }
    const auto reply = zelk_studio_test::read_start_reply(first);
    zelk_studio_test::LineClient keep_alive(reply.cli_server);
    // Holds the server up during the checks below, which would otherwise race with its end for
    // want of a client.
    keep_alive.send("zelk-studio-cli/1");
    struct stat info {};
    // Uses lstat() so that a symbolic link to a folder does not pass for the folder itself.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits, leaving the permissions: full access for the owner, none
    // for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_TRUE(fs::exists(folder / "zelk_studio.sock"));
    // Nothing is made relative to the working folder.
    EXPECT_TRUE(fs::is_empty(work));

    // A later start finds the first one there.
    const auto again = StudioProcess(environment, {"server", "start"}, std::nullopt, work).finish();
    EXPECT_EQ(again.exit_code, 0) << again.err;
    // The same line includes the same token and ports, so the second start passed on the running
    // server's reply instead of starting its own. The line was stored without its line feed, which
    // is added back here.
    EXPECT_EQ(again.out, reply.line + "\n");
    keep_alive.send("server stop\n");
    const auto ended = first.finish();
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
  }
}

TEST(ServerState, TokenIsFreshPaddedBase64AndTheServerHasAPort) {
  const auto first = zelk_studio_lib::ZelkServerState::start();
  const auto second = zelk_studio_lib::ZelkServerState::start();
  EXPECT_EQ(first.auth_token.size(), 44u);
  EXPECT_EQ(first.auth_token.back(), '=');
  // Index 42 is the last place before the final sign, so there is exactly one padding character:
  // 44 characters with one pad decode to 32 bytes.
  EXPECT_NE(first.auth_token[42], '=');
  EXPECT_EQ(first.auth_token.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_NE(first.auth_token, second.auth_token);
  ASSERT_TRUE(first.address.starts_with("127.0.0.1:"));
  EXPECT_GT(std::stoi(first.address.substr(10)), 0);
  // Two servers listening at the same time on one address cannot share a port.
  EXPECT_NE(first.address, second.address);

  // The server runs and checks the token.
  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", static_cast<quint16>(std::stoi(first.address.substr(10))));
  ASSERT_TRUE(socket.waitForConnected(5000));
  // The request carries no token and therefore has to be turned away with 401. Asking the server
  // to close the connection ends the read loop below as soon as the reply is complete, without
  // sitting out its 5 seconds.
  socket.write("GET /serial HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  QByteArray reply;
  while (socket.waitForReadyRead(5000)) reply += socket.readAll();
  EXPECT_TRUE(reply.startsWith("HTTP/1.1 401")) << reply.toStdString();
}

}  // namespace
