#include "zelk_studio_lib/app.hpp"
#include "zelk_studio_lib/ipc/api.hpp"

#include <QApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <source_location>
#include <thread>

#include <zelk_server/server.hpp>

#include <zelk/log.hpp>

#include "background.hpp"
#include "zelk_studio_lib/cli.hpp"
#include "zelk_studio_lib/cli_server.hpp"
#include "zelk_studio_lib/command_handler.hpp"
#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/display.hpp"
#include "zelk_studio_lib/engine_output.hpp"
#include "zelk_studio_lib/files.hpp"
#include "zelk_studio_lib/internal_error.hpp"
#include "zelk_studio_lib/log.hpp"
#include "zelk_studio_lib/prepared_page.hpp"
#include "zelk_studio_lib/remote_command.hpp"
#include "zelk_studio_lib/single_instance.hpp"
#include "zelk_studio_lib/window.hpp"

namespace zelk_studio_lib {
namespace {

constexpr int exit_internal_error = 101;

auto lib_logger() { return zelk::log::target("zelk_studio_lib"); }

void write_line(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// A fatal internal error: logged, then the same description written to
// standard error.
[[noreturn]] void fatal(const std::string& message,
                        std::source_location where = std::source_location::current()) {
  log::report_internal_error(message, where);
  std::fflush(nullptr);
  std::_Exit(exit_internal_error);
}

void install_fatal_hook() {
  std::set_terminate([] {
    std::string message = "terminate called";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
      }
    }
    fatal(message);
  });
}

// The API server and the thread that runs it. The server serves for the
// whole run; it is stopped only when its state goes at the end.
struct ApiServer {
  std::shared_ptr<const zelk_server::AuthToken> token;
  std::shared_ptr<zelk_server::ServerControl> control;
  std::thread runner;

  ~ApiServer() {
    if (control) control->stop();
    if (runner.joinable()) runner.join();
  }
};

// Requests still in progress when the process ends are not waited for long.
constexpr std::chrono::milliseconds api_shutdown_timeout{500};

// ---- Ctrl+C, and the ends that a session gives ----------------------------

// A closed terminal (SIGHUP) and a logout or `kill` (SIGTERM) end the process
// as Ctrl+C does, rather than at once with a save's temporary file left.
constexpr std::array ending_signals{SIGINT, SIGTERM, SIGHUP};

int interrupt_pipe[2] = {-1, -1};

void on_interrupt(int) {
  const char byte = 1;
  [[maybe_unused]] auto written = ::write(interrupt_pipe[1], &byte, 1);
}

bool register_ending_signals() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  if (::pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  for (const int signal : ending_signals) {
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  return true;
}

void wait_for_ctrl_c(App& app) {
  if (!register_ending_signals()) {
    lib_logger()->error("Failed to register Ctrl+C handler on Windows: {}", std::strerror(errno));
    return;
  }
  auto* notifier = new QSocketNotifier(interrupt_pipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [&app, notifier] {
    // Only the first one is waited for.
    notifier->setEnabled(false);
    app.exit(0);
  });
}

// Work on other threads gets this long after the event loop has ended; what
// still runs then (a read that hangs, a long conversion) is not waited for.
constexpr std::chrono::milliseconds background_end_wait{1500};

// Ends the process at once with `status`, the records written so far on disk
// and no save's temporary file left; for an end that cannot wait for the work
// still running on other threads.
[[noreturn]] void end_now(int status) {
  files::end_writes();
  std::fflush(nullptr);
  std::_Exit(status);
}

// ---- The startup command -------------------------------------------------

void run_startup_command(App& app, cli::CliCommand command, bool allow_unreleased) {
  handle_command(app, std::move(command), allow_unreleased, [&app](CommandOutcome outcome) {
    if (!outcome) {
      write_line(engine_output::program_stderr(), outcome.error());
      app.exit(1);
      return;
    }
    if (outcome->output) write_line(stdout, *outcome->output);
    if (should_exit(app)) app.exit(0);
  });
}

void setup(App& app, const std::vector<std::string>& args) {
  try {
    app.set_server_state(ZelkServerState::start());
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  // Parsed first: help, version and commands without a relative file work
  // also where the working directory is gone.
  auto cli = cli::parse_args(args);
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec && cli && cli::needs_working_directory(*cli)) fatal("Could not get working directory");
  const auto refused = [](const cli::ParseFailure& failure) {
    write_line(failure.to_stdout() ? stdout : engine_output::program_stderr(), failure.text);
    std::fflush(nullptr);
    QCoreApplication::exit(failure.exit_code());
  };
  if (!cli) return refused(cli.error());
  convert_off_the_gui_thread(app.main_thread(), std::move(*cli), cwd, [&app, refused](Converted command) {
    if (!command) return refused(command.error());
    run_startup_command(app, std::move(command->first), command->second);
  });
}

// The first start listens for later ones; a later start hands its command
// line over and ends.
std::expected<single_instance::SetupResult, std::string> become_single_instance(
    App& app, const std::vector<std::string>& args, const std::filesystem::path& socket) {
  single_instance::Request request;
  try {
    const auto cli = cli::parse_args(args);
    request = single_instance::own_request(args, cli && cli::needs_working_directory(*cli));
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  return single_instance::setup(socket, request,
                                {command_runner(app, single_instance::target_name), exit_check(app)});
}

}  // namespace

// ---- ZelkServerState ----------------------------------------------------------

ZelkServerState ZelkServerState::start() {
  auto server = std::make_shared<ApiServer>();
  server->token = zelk_server::AuthToken::generate();
  zelk_server::ServerOptions options;
  // Ctrl+C belongs to the shell, which ends the whole process on it.
  options.handle_console_interrupt = false;
  options.shutdown_timeout = api_shutdown_timeout;
  auto started = zelk_server::start_server("127.0.0.1", 0, *server->token, options);
  if (!started) throw InternalError(started.error());
  server->control = started->handle.control();
  server->runner = std::thread(
      [handle = std::move(started->handle)]() mutable { zelk_server::run_server_blocking(std::move(handle)); });

  ZelkServerState state;
  state.address = started->address.to_string();
  state.auth_token = server->token->to_base64();
  state.server = std::move(server);
  return state;
}

// ---- App ----------------------------------------------------------------------

void MainThread::post(std::function<void()> task) {
  std::lock_guard lock(post_mutex_);
  if (receiver_ == nullptr) return;
  QMetaObject::invokeMethod(receiver_, std::move(task), Qt::QueuedConnection);
}

bool MainThread::with_app(const std::function<void(App&)>& use) {
  std::shared_lock lock(app_mutex_);
  if (app_ == nullptr) return false;
  use(*app_);
  return true;
}

App::App()
    : cli_server_(std::make_unique<CliServer>()),
      windows_(std::make_unique<window::WindowRegistry>()),
      pages_(std::make_unique<prepared_page::PagePreparer>()),
      main_context_(std::make_unique<QObject>()),
      main_thread_(std::make_shared<MainThread>()) {
  main_thread_->receiver_ = main_context_.get();
  main_thread_->app_ = this;
}

App::~App() {
  // First: from now on nothing posted from another thread reaches this App,
  // and what waits in the queue goes with its receiver. Then the App waits
  // for those that use it elsewhere.
  {
    std::lock_guard lock(main_thread_->post_mutex_);
    main_thread_->receiver_ = nullptr;
  }
  {
    std::unique_lock lock(main_thread_->app_mutex_);
    main_thread_->app_ = nullptr;
  }
  main_context_.reset();
  close_all_windows();
  // Before the profile goes, which every page needs.
  pages_->end();
  auto lock = lock_cli_server();
  cli_server_->stop();
}

void App::exit(int code) {
  post([this, code] { exit_on_main(code); });
}

void App::request_exit() {
  if (closing_all_) return;
  post([this] { exit_on_main(std::nullopt); });
}

void App::set_exit_handler(std::function<void(int)> handler) { exit_handler_ = std::move(handler); }

void App::exit_on_main(std::optional<int> code) {
  // A request without a code (the last window went) passes only under the exit rule.
  if (!code && !should_exit(*this)) return;
  lib_logger()->info("ZELK Studio shutting down. Exit code: {}",
                     code ? "Some(" + std::to_string(*code) + ")" : std::string("None"));
  const int status = code.value_or(0);
  exiting_ = true;
  pages_->end();
  if (exit_handler_) exit_handler_(status);
  else QCoreApplication::exit(status);
}

void App::cancel_exit() {
  exiting_ = false;
  pages_->resume();
}

void App::close_all_windows() {
  closing_all_ = true;
  for (const auto& label : windows_->labels()) {
    if (auto* window = windows_->find(label)) delete window;
  }
  closing_all_ = false;
}

bool should_exit(App& app) {
  auto lock = app.lock_cli_server();
  return app.windows().count() == 0 && !app.cli_server().is_running();
}

// ---- run ----------------------------------------------------------------------

int run(int argc, char** argv) {
  install_fatal_hook();
  // A write past the file-size limit (a quota, `ulimit -f`) then fails with
  // EFBIG, which the writers report, instead of ending the process with the
  // user's unsaved work and a half-written file beside the project.
  std::signal(SIGXFSZ, SIG_IGN);
  // Qt takes its own options out of argv; the command line is read as given.
  const std::vector<std::string> args(argv, argv + argc);
  const auto parsed = cli::parse_args(args);
  // Help and the version need no log folder and no API server, so they work
  // however the surroundings are. A running instance answers them, as it
  // answers every second start (as an error); without one they are answered
  // here and now.
  if (!parsed && parsed.error().kind != cli::ParseFailure::Kind::Error) {
    if (const auto socket = single_instance::existing_socket_path()) {
      if (auto code = single_instance::ask_running_instance(*socket, single_instance::own_request(args, false))) {
        return *code;
      }
    }
    write_line(stdout, parsed.error().text);
    return parsed.error().exit_code();
  }
  // The greeting is a setting shared with the command server's clients.
  if (auto greeting = cli_server::configured_greeting(); !greeting) {
    write_line(stderr, greeting.error());
    return 1;
  }
  auto log_files = log::install_log_files(log::default_log_folder());
  if (!log_files) {
    write_line(stderr, log_files.error());
    return exit_internal_error;
  }
  // Before Qt starts: the platform plugin and the web engine talk from then on.
  const auto engine_messages = engine_output::capture();
  // Chosen before Qt starts: Qt and the webview's processes use the runtime
  // folder too, and would make a missing one wherever its name points (in
  // the working folder, for a relative one) or take a shared one instead.
  const auto socket = single_instance::default_socket_path();
  if (!socket) {
    write_line(engine_output::program_stderr(), socket.error());
    return 1;
  }
  ::setenv("XDG_RUNTIME_DIR", socket->parent_path().c_str(), 1);
  context::register_scheme();
  display::choose_platform();
  QApplication qt(argc, argv);
  display::platform_started();
  context::apply_identity();
  QApplication::setQuitOnLastWindowClosed(false);

  int status = 0;
  {
    App app;
    auto instance = become_single_instance(app, args, *socket);
    if (!instance) {
      write_line(engine_output::program_stderr(), instance.error());
      return 1;
    }
    if (auto* handed_over = std::get_if<single_instance::HandedOver>(&*instance)) {
      return handed_over->exit_code;
    }
    const ipc::Installation ipc_procedures(app);
    wait_for_ctrl_c(app);
    QTimer::singleShot(0, qApp, [&app, &args] { setup(app, args); });
    status = QApplication::exec();
    app.close_all_windows();
    QCoreApplication::processEvents();
  }
  // The Qt application would wait for the pool's tasks as long as they run.
  if (!background::wait_until_idle(background_end_wait)) end_now(status);
  context::release_profile();
  std::fflush(nullptr);
  return status;
}

}  // namespace zelk_studio_lib
