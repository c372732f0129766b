#include "window/app_main.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <utility>

#include "layout/global_state_provider.hpp"
#include "license/licenses.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "state_management/beta_state.hpp"
#include "window/app_start.hpp"
#include "window/app_workers.hpp"
#include "window/guarded_application.hpp"
#include "window/window.hpp"
#include "zelk_studio/zelk_studio.hpp"

namespace smoke_manager {

AppPlaces AppPlaces::forUser() {
  return {.logDirectory = getLogDir,
          .store = [](const DamagedFileWarning& warn) { return SettingsStore::currentUser(warn); },
          .registry = [](const DamagedFileWarning& warn) { return Registry::currentUser(warn); },
          .updater = Updater::defaultPlaces(),
          .programFolder = QCoreApplication::applicationDirPath()};
}

AppMain::AppMain(GuardedApplication& app, AppPlaces places) : app_(app), places_(std::move(places)) {}

bool AppMain::prepare() {
  // A write past the file-size limit (a quota, `ulimit -f`) then fails with
  // its error, which the writers report, instead of ending the app.
  std::signal(SIGXFSZ, SIG_IGN);
  const auto log_dir = places_.logDirectory();
  if (!log_dir) {
    std::fprintf(stderr, "cannot open the log folder: %s\n", qPrintable(log_dir.error()));
    return false;
  }
  log_dir_ = *log_dir;
  logger_ = buildLogger(log_dir_);
  app_.setGuard([this](const QString& error, const QString& stack) {
    logger_->fatal(QStringLiteral("Main thread exception: "), error, stack);
    // Only once the window exists; before that the error is logged alone.
    dialogs_.showErrorDialog(QStringLiteral("An error occurred"), error, stack);
  });
  return true;
}

void AppMain::start() {
  QTimer::singleShot(0, &app_, [this] { started_.emplace(run()); });
}

QCoro::Task<void> AppMain::run() {
  try {
    const DamagedFileWarning warn = [this](const DamagedFileNotice& notice) { onDamagedFile(notice); };
    store_ = places_.store(warn);
    store_->onWriteFailure([this](const QString& path) { onSettingsNotSaved(path); });
    registry_ = places_.registry(warn);
    updater_ = std::make_shared<Updater>(places_.updater, store_, logger_);
    if (co_await checkForUpdate(*store_, *updater_, *registry_, *logger_) == StartOutcome::exitForUpdate) {
      QCoreApplication::exit(0);
      co_return;
    }
    const std::shared_ptr<Registry> registry = registry_;
    workers_ = std::make_shared<AppWorkers>(zelk_studio::ZelkStudioSettings{
        .programFolder = places_.programFolder,
        .logDirectory = log_dir_,
        .betaAllowed = [registry] { return BetaState(registry).betaAllowed(); },
    });
    window_ = std::make_unique<Window>();
    window_->setContent([this](Window& frame) {
      return new GlobalStateProvider({
          .logger = logger_,
          .store = store_,
          .registry = registry_,
          .updater = updater_,
          .lifetime = &lifetime_,
          .workers = workers_->starters(),
          .dialogs = &dialogs_,
          .windowControl = frame.windowControl(),
          .exit = [](int code) { QCoreApplication::exit(code); },
          .closingWrite = [&frame](std::unique_ptr<ClosingWrite> write) { frame.setClosingWrite(std::move(write)); },
      });
    });
    // The page has gone (and with it the controller's goodbye); the window
    // closes once the workers have ended, or after its time limit.
    window_->setShutdown(
        [this](Window::Goodbye goodbye) { workers_->whenEnded(window_.get(), std::move(goodbye)); });
    dialogs_.setWindow(window_.get());
    addLicenses();
    window_->placeOnScreen();
    window_->show();
    window_->activateWindow();
    // After the notices of the start that are still on their way, so that
    // one dialog names them all.
    QMetaObject::invokeMethod(
        &notices_,
        [this] {
          showingNotices_ = true;
          showDamagedFiles();
          showSettingsNotSaved();
        },
        Qt::QueuedConnection);
  } catch (...) {
    app_.report(std::current_exception());
  }
}

void AppMain::onDamagedFile(const DamagedFileNotice& notice) {
  logger_->warning(notice.text());
  if (notice.keptAs) return;
  // Said on screen too: the user's changes are not kept this time. Later,
  // on the GUI thread: the registry tells under its lock, from any thread.
  QMetaObject::invokeMethod(
      &notices_,
      [this, path = notice.path] {
        unkeptFiles_.push_back(path);
        if (showingNotices_) showDamagedFiles();
      },
      Qt::QueuedConnection);
}

void AppMain::showDamagedFiles() {
  if (unkeptFiles_.isEmpty()) return;
  const QStringList files = std::exchange(unkeptFiles_, {});
  QStringList lines;
  for (const QString& path : files) lines << QStringLiteral("%1 is damaged and could not be set aside.").arg(path);
  lines << QStringLiteral("The app runs on the default settings and saves no change to %1 until it is started again.")
               .arg(files.size() == 1 ? QStringLiteral("that file") : QStringLiteral("those files"));
  dialogs_.showErrorDialog(QStringLiteral("Damaged settings file"), lines.join(u'\n'), QString());
}

void AppMain::onSettingsNotSaved(const QString& path) {
  // Later: the limit that stopped the write may still hold for the log.
  QMetaObject::invokeMethod(
      &notices_,
      [this, path] {
        logger_->warning(
            QStringLiteral("The settings could not be written to %1; it keeps the settings it had").arg(path));
        unsavedSettings_ = path;
        if (showingNotices_) showSettingsNotSaved();
      },
      Qt::QueuedConnection);
}

void AppMain::showSettingsNotSaved() {
  if (!unsavedSettings_) return;
  const QString path = *std::exchange(unsavedSettings_, std::nullopt);
  dialogs_.showErrorDialog(QStringLiteral("Settings not saved"),
                           QStringLiteral("%1 could not be written and keeps the settings it had.\nThe changes made "
                                          "now hold until the app is closed.")
                               .arg(path),
                           QString());
}

int AppMain::exitCode(int loopCode) const {
  if (window_ && window_->leftUnfinished()) return 1;
  return loopCode;
}

AppMain::~AppMain() {
  dialogs_.setWindow(nullptr);
  window_.reset();
  lifetime_.end();
  // Threads that ended during the close are deleted by queued calls.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  app_.setGuard({});
}

}  // namespace smoke_manager
