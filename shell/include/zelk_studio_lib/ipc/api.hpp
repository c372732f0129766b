#pragma once

// The procedure set that the front end calls over the IPC bridge:
// get_startup_config, get_dff_json and open_log_dir.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zelk_studio_lib/ipc/types.hpp"

namespace zelk_studio_lib {
class App;
}

namespace zelk_studio_lib::ipc {

// A command is this prefix followed by the procedure's name.
inline constexpr std::string_view command_prefix = "zs_ipc__";

// Each procedure's argument names, as the front end's client reads them to
// turn positional arguments into named ones.
inline constexpr std::string_view procedure_map =
    R"({"get_dff_json":["file"],"get_startup_config":[],"open_log_dir":[]})";

// The answer to a name that is none of the procedures: message `name` not found
std::string not_found_message(std::string_view name);

// What the procedures need of the application; tests give their own.
struct ApiServices {
    // The stored configuration of the window with this label, or none.
    std::function<std::shared_ptr<const WindowConfig>(const std::string& label)> window_config;
    // Reads a DFF file into its JSON form, or the error text ("Dff parse
    // error", the system's message, ...). Blocks: runs through run_blocking.
    std::function<std::expected<nlohmann::json, std::string>(const std::string& file)> read_dff_json;
    // The folder that holds the log files.
    std::function<std::expected<std::string, std::string>()> log_dir;
    // Opens a folder with the system's default handler for folders.
    std::function<std::expected<void, std::string>(const std::string& folder)> open_folder;
    // Runs a blocking job off the calling thread.
    std::function<void(std::function<void()>)> run_blocking;
};

// A procedure's JSON answer, or the text of its failure.
using Answer = std::expected<nlohmann::ordered_json, std::string>;

class Api {
public:
    explicit Api(ApiServices services);

    // Runs the procedure that `command` names for the window `label`.
    // `done` is called exactly once, possibly on another thread.
    void invoke(const std::string& label, std::string_view command, const nlohmann::json& args,
                std::function<void(Answer)> done) const;

    Answer get_startup_config(const std::string& label) const;
    void get_dff_json(std::string file, std::function<void(Answer)> done) const;
    bool open_log_dir() const;

private:
    std::shared_ptr<const ApiServices> services_;
};

// The services of the running application: its window-state map, the DFF
// reader of the command handler, the log folder and the system opener.
ApiServices app_services(App& app);

// While it lives, every window made gets a bridge object "ipc" on its web
// channel, serving the procedure set built on `app`. One at a time.
class Installation {
public:
    explicit Installation(App& app);
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
};

}  // namespace zelk_studio_lib::ipc
