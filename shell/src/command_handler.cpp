#include "zelk_studio_lib/command_handler.hpp"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <unistd.h>

#include <future>
#include <sstream>

#include <dff_convert/dff_json.hpp>
#include <dff_convert/reader.hpp>
#include <zelk/log.hpp>

#include "zelk_studio_lib/app.hpp"
#include "zelk_studio_lib/cli_server.hpp"
#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/display.hpp"
#include "zelk_studio_lib/files.hpp"
#include "zelk_studio_lib/log.hpp"
#include "zelk_studio_lib/internal_error.hpp"
#include "zelk_studio_lib/prepared_page.hpp"
#include "zelk_studio_lib/utils.hpp"
#include "zelk_studio_lib/window.hpp"

namespace zelk_studio_lib {
namespace {

using namespace cli;

// A DFF file is read as far as its form goes: this much first, which holds
// most forms whole, then more as the reader asks. With four times as much
// each time, the parses that ran out of bytes cost about as much again as
// the last one.
constexpr std::size_t dff_first_read = 256 * 1024;
constexpr std::size_t dff_read_growth = 4;

// What the command or the page is told of a form the reader refused: a form
// refused for its size is told so, with the bound it passed; any other fault
// is a parse error, without the reader's own detail.
std::string dff_refusal(const std::filesystem::path& file, const dff_convert::DffReadError& error) {
  if (auto bound = dff_convert::bound_passed(error)) {
    return utils::debug_quoted(file.string()) + " is larger than a device form can be: " + *bound;
  }
  return "Dff parse error";
}

// The data a window command needs, read before anything else happens.
using WindowData = std::variant<std::monostate, nlohmann::json, std::string>;

std::optional<std::function<std::expected<WindowData, std::string>()>> data_reader(const CliCommand& command) {
  using Reader = std::function<std::expected<WindowData, std::string>()>;
  auto dff = [](std::filesystem::path file) -> Reader {
    return [file] () -> std::expected<WindowData, std::string> {
      auto json = read_dff_json(file);
      if (!json) return std::unexpected(json.error());
      return WindowData{std::move(*json)};
    };
  };
  auto text = [](std::filesystem::path file) -> Reader {
    return [file]() -> std::expected<WindowData, std::string> {
      auto content = read_text(file);
      if (!content) return std::unexpected(content.error());
      return WindowData{std::move(*content)};
    };
  };
  if (const auto* c = std::get_if<command::Dff>(&command)) return dff(c->file);
  if (const auto* c = std::get_if<command::ConfigurableDff>(&command)) return dff(c->file);
  if (const auto* c = std::get_if<command::Cfg>(&command)) return text(c->file);
  if (const auto* c = std::get_if<command::ConfigurableCfg>(&command)) return text(c->file);
  if (const auto* c = std::get_if<command::SmokeConfigurator>(&command); c && c->scp_file) return text(*c->scp_file);
  return std::nullopt;
}

std::optional<ipc::WindowMode> window_mode(const CliCommand& command, WindowData data) {
  return std::visit(
      [&](const auto& c) -> std::optional<ipc::WindowMode> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, command::Dev>) return ipc::mode::Dev{};
        else if constexpr (std::is_same_v<T, command::ModbusHelper>) return ipc::mode::ModbusHelper{};
        else if constexpr (std::is_same_v<T, command::Dff>)
          return ipc::mode::Dff{std::get<nlohmann::json>(std::move(data)), c.unit_con};
        else if constexpr (std::is_same_v<T, command::ConfigurableDff>)
          return ipc::mode::ConfigurableDff{std::get<nlohmann::json>(std::move(data))};
        else if constexpr (std::is_same_v<T, command::Cfg>)
          return ipc::mode::Cfg{std::get<std::string>(std::move(data)), c.unit_con};
        else if constexpr (std::is_same_v<T, command::ConfigurableCfg>)
          return ipc::mode::ConfigurableCfg{std::get<std::string>(std::move(data))};
        else if constexpr (std::is_same_v<T, command::SmokeConfigurator>) {
          std::optional<std::string> scp;
          if (auto* text = std::get_if<std::string>(&data)) scp = std::move(*text);
          return ipc::mode::SmokeConfigurator{std::move(scp), c.zelk_con, c.extract};
        } else if constexpr (std::is_same_v<T, command::Log>)
          return ipc::mode::Log{c.unit_con};
        else
          return std::nullopt;
      },
      command);
}

std::string start_reply(const std::string& token, const std::string& cli_server, const std::string& zelk_server) {
  nlohmann::ordered_json reply;
  reply["auth_token"] = token;
  reply["cli_server"] = cli_server;
  reply["zelk_server"] = zelk_server;
  return reply.dump();
}

// Why no window can be opened here, or nothing. What is missing belongs to
// this process's start: one that is running is told so, not to set what the
// asker may well have set.
std::optional<std::string> windows_refused(CommandSource source) {
  const bool running = source == CommandSource::running_instance;
  if (!display::can_show_windows()) {
    return running ? display::no_display_in_running_instance_message(::getpid())
                   : std::string(display::no_display_message);
  }
  auto refused = context::web_engine_refusal();
  if (refused && running) return context::web_engine_refusal_in_running_instance_message(::getpid());
  return refused;
}

// Everything after the reads; on the main thread.
CommandOutcome run_on_main(App& app, const CliCommand& command, bool allow_unreleased, WindowData data,
                           CommandSource source) {
  if (auto mode = window_mode(command, std::move(data))) {
    if (auto refused = windows_refused(source)) return std::unexpected(std::move(*refused));
    return CommandResult{window::open_window(app, std::move(*mode), allow_unreleased)};
  }
  if (std::holds_alternative<command::ListWindows>(command)) {
    return CommandResult{nlohmann::json(app.windows().labels()).dump()};
  }
  if (const auto* close = std::get_if<command::CloseWindow>(&command)) {
    if (auto* window = app.windows().find(close->win_id)) window->request_close();
    return CommandResult{};
  }
  if (std::holds_alternative<command::StartServer>(command)) {
    std::optional<std::string> address;
    {
      auto lock = app.lock_cli_server();
      app.cli_server().start(app);
      // A reply names only a server that runs.
      if (app.cli_server().is_running()) address = app.cli_server().address();
    }
    if (!address) return std::unexpected(std::string("Failed to start the command server"));
    // The driving program opens its first window later, drawn from a page
    // prepared now; the preparation waits for the event loop, so this reply
    // goes out first. Where no window can be shown, none is prepared.
    if (auto refused = windows_refused(source)) {
      zelk::log::target("zelk_studio_lib::prepared_page")->warn("No page is prepared for the next window: {}", *refused);
    } else {
      app.prepared_pages().server_started();
    }
    return CommandResult{start_reply(app.server_state().auth_token, *address, app.server_state().address)};
  }
  if (std::holds_alternative<command::StopServer>(command)) {
    {
      auto lock = app.lock_cli_server();
      app.cli_server().stop();
    }
    // The program that drove this one is done with it.
    app.prepared_pages().server_stopped();
    return CommandResult{};
  }
  throw InternalError("unhandled command");
}

void report_internal_error(const std::string& message,
                           std::source_location where = std::source_location::current()) {
  log::report_internal_error(message, where);
}

}  // namespace

std::expected<nlohmann::json, std::string> read_dff_json(const std::filesystem::path& file) {
  using Parsed = std::expected<dff_convert::DffObject, dff_convert::DffReadError>;
  std::optional<Parsed> form;
  auto read = files::read_file_start(file, dff_first_read, [&form](const files::FileStart& start) -> std::size_t {
    form = dff_convert::parse_dff(
        std::span(reinterpret_cast<const std::uint8_t*>(start.bytes.data()), start.bytes.size()), start.size);
    if (*form || form->error().kind != dff_convert::DffReadError::Kind::MoreBytesNeeded) return 0;
    return std::min(start.bytes.size() * dff_read_growth, dff_convert::max_read_bytes);
  });
  if (!read) return std::unexpected(read.error());
  if (!*form) return std::unexpected(dff_refusal(file, form->error()));
  try {
    return dff_convert::to_dff_json(**form);
  } catch (const std::exception&) {
    return std::unexpected(std::string("DFF JSON serialize error"));
  }
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& file) {
  return files::read_text_file(file);
}

void handle_command(App& app, CliCommand command, bool allow_unreleased, std::function<void(CommandOutcome)> done,
                    std::function<bool()> wanted, CommandSource source) {
  // The read may end after the App has gone (the process ends meanwhile):
  // the way back holds no App.
  auto finish = [main = app.main_thread(), &app, command, allow_unreleased, done, wanted,
                 source](std::expected<WindowData, std::string> data) {
    main->post([&app, command, allow_unreleased, done, wanted, source, data = std::move(data)]() mutable {
      // Asked here, as late as can be: the main thread may have been held
      // for longer than the requester waited.
      if (wanted && !wanted()) return;
      if (app.exiting()) {
        done(std::unexpected(std::string(shutting_down_message)));
        return;
      }
      if (!data) {
        done(std::unexpected(data.error()));
        return;
      }
      CommandOutcome outcome;
      try {
        outcome = run_on_main(app, command, allow_unreleased, std::move(*data), source);
      } catch (const std::exception& e) {
        // An abandoned command still gets its answer.
        report_internal_error(e.what());
        outcome = std::unexpected(std::string(e.what()));
      }
      done(std::move(outcome));
    });
  };
  auto reader = data_reader(command);
  if (!reader) {
    finish(WindowData{});
    return;
  }
  QThreadPool::globalInstance()->start([reader = std::move(*reader), finish]() {
    std::expected<WindowData, std::string> data;
    try {
      data = reader();
    } catch (const std::exception& e) {
      report_internal_error(e.what());
      data = std::unexpected(std::string("background task failed"));
    }
    finish(std::move(data));
  });
}

CommandOutcome handle_command_blocking(App& app, CliCommand command, bool allow_unreleased) {
  if (QCoreApplication::instance() != nullptr && QThread::currentThread() == QCoreApplication::instance()->thread()) {
    throw InternalError("handle_command_blocking called on the main thread");
  }
  auto promise = std::make_shared<std::promise<CommandOutcome>>();
  auto future = promise->get_future();
  handle_command(app, std::move(command), allow_unreleased,
                 [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); });
  return future.get();
}

std::string describe(const CommandResult& result) {
  return "CommandResult { output: " +
         (result.output ? "Some(" + utils::debug_quoted(*result.output) + ")" : std::string("None")) + " }";
}

}  // namespace zelk_studio_lib
