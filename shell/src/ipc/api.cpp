/*
 * Turns a page's named call into an answer handed to a callback. `invoke` picks the procedure by
 * its name; reading a window's configuration and converting a DFF file go to `run_blocking`, while
 * the other outcomes are answered before `invoke` returns. Ordinary failures travel as the error
 * side of the `Answer`, and an `InternalError` is reported to the log before its text is answered.
 * The services sit behind a shared pointer to const, so a job holding a copy keeps them alive
 * after the `Api` is gone.
 */
#include "zelk_studio_lib/ipc/api.hpp"

#include <exception>

#include <zelk/log.hpp>

#include "zelk_studio_lib/internal_error.hpp"
#include "zelk_studio_lib/ipc/json.hpp"
#include "zelk_studio_lib/log.hpp"

namespace zelk_studio_lib::ipc {

namespace {

constexpr std::string_view log_target = "zelk_studio_lib::ipc";

// Checks from the outside in, so the message names the first thing wrong: for "file", null
// arguments give "arguments must be an object", {} gives "missing argument `file`", and {"file":
// 5} gives "argument `file` must be a string". An empty string passes.
std::expected<std::string, std::string> string_argument(const nlohmann::json& args, const char* name) {
    if (!args.is_object()) {
        return std::unexpected(std::string("arguments must be an object"));
    }
    const auto found = args.find(name);
    if (found == args.end()) {
        return std::unexpected("missing argument `" + std::string(name) + "`");
    }
    if (!found->is_string()) {
        return std::unexpected("argument `" + std::string(name) + "` must be a string");
    }
    return found->get<std::string>();
}

}  // namespace

std::string not_found_message(std::string_view name) { return "message `" + std::string(name) + "` not found"; }

Api::Api(ApiServices services) : services_(std::make_shared<const ApiServices>(std::move(services))) {}

// `done` may run on the calling thread before this returns, or later on the thread of a job, so it
// must not rely on either.
void Api::invoke(const std::string& label, std::string_view command, const nlohmann::json& args,
                 std::function<void(Answer)> done) const {
    // The set sits at the root: a name with a dot would address a nested set,
    // of which there is none.
    const std::string_view name =
        command.starts_with(command_prefix) ? command.substr(command_prefix.size()) : command;
    try {
        // The prefix is required: a bare "get_dff_json" is answered as not found although a
        // procedure has that name.
        if (!command.starts_with(command_prefix) || name.find('.') != std::string_view::npos) {
            done(std::unexpected(not_found_message(name)));
        } else if (name == "get_startup_config") {
            // A DFF window's configuration may be megabytes of JSON: it is
            // copied and written off the calling (GUI) thread.
            services_->run_blocking([api = *this, label, done = std::move(done)]() {
                // The handler around the dispatch does not cover a job that runs later on another
                // thread, so the job needs its own.
                try {
                    done(api.get_startup_config(label));
                } catch (const InternalError& error) {
                    log::report_internal_error(error.what());
                    done(std::unexpected("internal error: " + std::string(error.what())));
                }
            });
        } else if (name == "get_dff_json") {
            auto file = string_argument(args, "file");
            if (!file) {
                done(std::unexpected(file.error()));
                return;
            }
            get_dff_json(std::move(*file), std::move(done));
        } else if (name == "open_log_dir") {
            done(nlohmann::ordered_json(open_log_dir()));
        } else {
            done(std::unexpected(not_found_message(name)));
        }
    } catch (const InternalError& error) {
        log::report_internal_error(error.what());
        done(std::unexpected("internal error: " + std::string(error.what())));
    }
}

Answer Api::get_startup_config(const std::string& label) const {
    auto config = services_->window_config(label);
    if (!config) {
        // Every window's configuration is stored before the window is made.
        throw InternalError("No startup config stored for window " + label);
    }
    return to_json(*config);
}

// The job captures the services rather than `this`, since the `Api` may be destroyed before the
// job runs.
void Api::get_dff_json(std::string file, std::function<void(Answer)> done) const {
    services_->run_blocking([services = services_, file = std::move(file), done = std::move(done)]() {
        std::expected<nlohmann::json, std::string> json;
        try {
            json = services->read_dff_json(file);
        } catch (const std::exception& error) {
            // A thrown error joins the returned ones here, so both are logged and answered by the
            // same branch below.
            json = std::unexpected(std::string(error.what()));
        }
        if (!json) {
            zelk::log::target(log_target)->error("Failed to convert DFF: {}", json.error());
            done(std::unexpected(json.error()));
            return;
        }
        done(nlohmann::ordered_json(*json));
    });
}

// The page learns just true or false; the reason for a failure goes to the log.
bool Api::open_log_dir() const {
    const auto dir = services_->log_dir();
    if (!dir) {
        zelk::log::target(log_target)->error("Faild to get log dir. Error: {}", dir.error());
        return false;
    }
    if (auto opened = services_->open_folder(*dir); !opened) {
        zelk::log::target(log_target)->error("Failed to open log dir. Error: {}", opened.error());
        return false;
    }
    return true;
}

}  // namespace zelk_studio_lib::ipc
