// What main does, in its order: the logger, the guard, the store, the
// update check, the bus driver's values, then the one window; and at the
// end the window and the workers go before the application does.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "os/damaged_file.hpp"
#include "os/log.hpp"
#include "os/update.hpp"
#include "window/window_error_reporter.hpp"
#include "zelk_client/lifetime.hpp"

namespace smoke_manager {

class AppWorkers;
class GuardedApplication;
class Registry;
class SettingsStore;
class Window;

// Where the program finds its files; the user's own unless a test says
// otherwise.
struct AppPlaces {
  std::function<std::expected<QString, QString>()> logDirectory;
  // Each given where to warn about a damaged file it kept aside.
  std::function<std::shared_ptr<SettingsStore>(const DamagedFileWarning&)> store;
  std::function<std::shared_ptr<Registry>(const DamagedFileWarning&)> registry;
  Updater::Places updater;
  // The folder that holds zelk-studio/zelk-studio.
  QString programFolder;

  static AppPlaces forUser();
};

class AppMain {
 public:
  AppMain(GuardedApplication& app, AppPlaces places);
  ~AppMain();
  AppMain(const AppMain&) = delete;
  AppMain& operator=(const AppMain&) = delete;

  // The logger, then the guard. False when the log folder cannot be had: a
  // failure before the guard is only printed.
  bool prepare();
  // Runs the rest of the start from the event loop.
  void start();

  Window* window() const { return window_.get(); }
  // The program's exit code once its event loop has ended with `loopCode`:
  // 1 when the close left a write to a unit unfinished, which a script must
  // not take for success.
  int exitCode(int loopCode) const;
  const std::shared_ptr<Logger>& logger() const { return logger_; }

 private:
  QCoro::Task<void> run();
  void onDamagedFile(const DamagedFileNotice& notice);
  // Once, in the window: the damaged files that could not be set aside.
  void showDamagedFiles();
  void onSettingsNotSaved(const QString& path);
  void showSettingsNotSaved();

  GuardedApplication& app_;
  AppPlaces places_;
  QString log_dir_;
  std::shared_ptr<Logger> logger_;
  WindowErrorReporter dialogs_;
  zelk_client::Lifetime lifetime_;
  std::shared_ptr<SettingsStore> store_;
  std::shared_ptr<Registry> registry_;
  std::shared_ptr<Updater> updater_;
  std::shared_ptr<AppWorkers> workers_;
  std::unique_ptr<Window> window_;
  std::optional<QCoro::Task<void>> started_;
  QStringList unkeptFiles_;
  std::optional<QString> unsavedSettings_;
  // Where a notice reaches the GUI thread; a late one goes with this object.
  QObject notices_;
  // The window shows notices as they come, once it has shown those of the
  // start.
  bool showingNotices_ = false;
};

}  // namespace smoke_manager
