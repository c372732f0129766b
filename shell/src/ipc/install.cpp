/*
 * Connects the procedure set to the running application and offers it to pages. `app_services`
 * supplies the functions an `Api` works through, and an `Installation` publishes one `Api` in a
 * process-wide pointer. The channel object's factory reads that pointer whenever it is called and
 * gives the bridge a share of the `Api`. Destroying the `Installation` clears the pointer, so the
 * factory then makes no bridge, while bridges made earlier keep their share.
 */
#include <QDesktopServices>
#include <QThreadPool>
#include <QUrl>

#include <filesystem>
#include <mutex>

#include "ipc/bridge.hpp"
#include "zelk_studio_lib/app.hpp"
#include "zelk_studio_lib/command_handler.hpp"
#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/internal_error.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/log.hpp"

namespace zelk_studio_lib::ipc {

namespace {

std::mutex installed_mutex;
std::shared_ptr<const Api> installed_api;  // guarded by installed_mutex
// The factory is registered once per process and stays after an `Installation` ends; a later one
// is picked up through `installed_api`.
std::once_flag channel_object_added;

}  // namespace

ApiServices app_services(App& app) {
    ApiServices services;
    // Asked on the pool, which may outlive the App.
    services.window_config = [main = app.main_thread()](const std::string& label) -> std::shared_ptr<const WindowConfig> {
        std::shared_ptr<const WindowConfig> config;
        main->with_app([&](App& app) {
            auto lock = app.lock_window_state();
            const auto& windows = app.window_state().windows;
            if (const auto found = windows.find(label); found != windows.end()) {
                // Copying the shared pointer under the lock lets the caller convert a large
                // configuration after the lock is released. An unknown label leaves it null.
                config = found->second;
            }
        });
        return config;
    };
    services.read_dff_json = [](const std::string& file) { return read_dff_json(std::filesystem::path(file)); };
    services.log_dir = []() -> std::expected<std::string, std::string> { return log::default_log_folder().string(); };
    services.open_folder = [](const std::string& folder) -> std::expected<void, std::string> {
        std::error_code error;
        // With an error code, a path that cannot be examined counts as no folder instead of
        // throwing.
        if (!std::filesystem::is_directory(folder, error)) {
            return std::unexpected("not a folder: " + folder);
        }
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)))) {
            return std::unexpected(std::string("no program opened the folder"));
        }
        return {};
    };
    services.run_blocking = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
    return services;
}

Installation::Installation(App& app) {
    auto api = std::make_shared<const Api>(app_services(app));
    {
        // The lock ends with this block, before the registration below: the factory takes the same
        // mutex, which cannot be locked twice by one thread.
        std::lock_guard lock(installed_mutex);
        if (installed_api) {
            // As the constructor throws, no destructor runs for this object, and the `Api`
            // installed first stays in place.
            throw InternalError("The IPC procedures are installed already");
        }
        installed_api = std::move(api);
    }
    std::call_once(channel_object_added, [] {
        context::add_channel_object("ipc", [](context::PageLabel& label, QObject* parent) -> QObject* {
            std::lock_guard lock(installed_mutex);
            if (!installed_api) {
                return nullptr;
            }
            return new IpcBridge(installed_api, label, parent);
        });
    });
}

Installation::~Installation() {
    std::lock_guard lock(installed_mutex);
    installed_api.reset();
}

}  // namespace zelk_studio_lib::ipc
