#include "zelk_studio_lib/remote_command.hpp"

#include <array>
#include <memory>
#include <system_error>
#include <variant>

#include "background.hpp"
#include "zelk/log.hpp"
#include "zelk_studio_lib/app.hpp"
#include "zelk_studio_lib/cli.hpp"
#include "zelk_studio_lib/command_handler.hpp"
#include "zelk_studio_lib/log.hpp"
#include "zelk_studio_lib/utils.hpp"
#include "zelk_studio_lib/window.hpp"

namespace zelk_studio_lib {
namespace {

constexpr std::array command_names{"Dev",          "Dff",      "ConfigurableDff", "Cfg",
                                   "ConfigurableCfg", "SmokeConfigurator", "ModbusHelper", "Log",
                                   "ListWindows",  "CloseWindow", "StartServer",  "StopServer"};
static_assert(command_names.size() == std::variant_size_v<cli::CliCommand>);

// The debug form of a command in trace records: its kind and the file or
// label it names.
std::string describe_command(const cli::CliCommand& command) {
    std::string text = command_names[command.index()];
    std::visit(
        [&text](const auto& variant) {
            if constexpr (requires { variant.file; }) {
                text += " { file: " + utils::debug_quoted(variant.file.string()) + ", .. }";
            } else if constexpr (requires { variant.scp_file; }) {
                text += " { scp_file: " +
                        (variant.scp_file ? "Some(" + utils::debug_quoted(variant.scp_file->string()) + ")"
                                          : std::string{"None"}) +
                        ", .. }";
            } else if constexpr (requires { variant.win_id; }) {
                text += " { win_id: " + utils::debug_quoted(variant.win_id) + " }";
            }
        },
        command);
    return text;
}

}  // namespace

void convert_off_the_gui_thread(const std::shared_ptr<MainThread>& main, cli::Cli cli, std::filesystem::path cwd,
                                std::function<void(Converted)> then) {
    if (!cli::names_file(cli)) {
        // Nothing to look up: converted at once, in the order the lines came.
        main->post([cli = std::move(cli), cwd = std::move(cwd), then = std::move(then)]() mutable {
            then(cli::to_command(std::move(cli), cwd));
        });
        return;
    }
    // A thread of its own: a path that hangs holds neither the windows nor the
    // threads that read the pages' files, nor the end of the process.
    background::run_detached([main, cli = std::move(cli), cwd = std::move(cwd), then = std::move(then)]() mutable {
        auto command = cli::to_command(std::move(cli), cwd);
        main->post([command = std::move(command), then = std::move(then)]() mutable { then(std::move(command)); });
    });
}

RunCommandLine command_runner(App& app, std::string_view log_target) {
    // Called on a socket thread, which may still serve a line while the App
    // goes: the App itself is touched only on its main thread.
    return [&app, main = app.main_thread(), log_target = std::string{log_target}](std::vector<std::string> args,
                                                        std::optional<std::filesystem::path> cwd,
                                                        std::function<void(RemoteOutcome)> done,
                                                        std::function<bool()> wanted) {
        auto cli = cli::parse_args(args);
        if (!cli) {
            done({RemoteOutcome::Kind::rejected, cli.error().text});
            return;
        }
        // Only a relative file name needs the directory.
        if (cli::needs_working_directory(*cli)) {
            if (!cwd) {
                std::error_code ec;
                cwd = std::filesystem::current_path(ec);
                if (ec) {
                    // Dropping `done` abandons the line: no answer.
                    log::report_internal_error("Could not get working directory");
                    return;
                }
            } else if (cwd->empty()) {
                // A second start whose own directory could not be read.
                done({RemoteOutcome::Kind::failed, "Could not get working directory"});
                return;
            }
        }
        convert_off_the_gui_thread(
            main, std::move(*cli), cwd.value_or(std::filesystem::path{}),
            [&app, log_target, done = std::move(done), wanted = std::move(wanted)](Converted command) mutable {
                if (!command) {
                    done({RemoteOutcome::Kind::rejected, command.error().text});
                    return;
                }
                zelk::log::target(log_target)->trace("Parsed cli args into: {}", describe_command(command->first));
                handle_command(
                    app, std::move(command->first), command->second,
                    [done](CommandOutcome outcome) {
                        if (outcome) {
                            done({RemoteOutcome::Kind::succeeded, outcome->output});
                        } else {
                            done({RemoteOutcome::Kind::failed, outcome.error()});
                        }
                    },
                    std::move(wanted), CommandSource::running_instance);
            });
    };
}

std::function<void()> exit_check(App& app) {
    return [&app, main = app.main_thread()] {
        main->post([&app] {
            if (should_exit(app)) {
                app.exit(0);
            }
        });
    };
}

std::function<void()> exit_if_no_window(App& app) {
    return [&app, main = app.main_thread()] {
        main->post([&app] {
            if (app.windows().count() == 0) {
                app.exit(0);
            }
        });
    };
}

}  // namespace zelk_studio_lib
