// Entry of zelk_smoke_manager: the logger, the guard, the store, the update
// check, the bus driver's values, then the one window.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

#include "layout/global_state_provider.hpp"
#include "license/licenses.hpp"
#include "os/log.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "os/update.hpp"
#include "styles/app_style.hpp"
#include "widgets/build_settings.hpp"
#include "window/app_start.hpp"
#include "window/app_workers.hpp"
#include "window/guarded_application.hpp"
#include "window/window.hpp"
#include "window/window_error_reporter.hpp"
#include "zelk_client/lifetime.hpp"
#include "zelk_studio/zelk_studio.hpp"

using namespace smoke_manager;

int main(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("zelk_smoke_manager"));
  QCoreApplication::setApplicationVersion(appVersion());
  applyAppStyle(app);

  // Before the guard: a failure here is only printed.
  const auto log_dir = getLogDir();
  if (!log_dir) {
    std::fprintf(stderr, "cannot open the log folder: %s\n", qPrintable(log_dir.error()));
    return 1;
  }
  const std::shared_ptr<Logger> logger = buildLogger(*log_dir);

  WindowErrorReporter dialogs;
  app.setGuard([&](const QString& error, const QString& stack) {
    logger->fatal(QStringLiteral("Main thread exception: "), error, stack);
    dialogs.showErrorDialog(QStringLiteral("An error occurred"), error, stack);
  });

  const auto store = SettingsStore::currentUser();
  const auto registry = Registry::currentUser();
  const auto updater = std::make_shared<Updater>(Updater::defaultPlaces(), store, logger);
  zelk_client::Lifetime lifetime;
  std::shared_ptr<AppWorkers> workers;
  std::unique_ptr<Window> window;

  const auto start = [&]() -> QCoro::Task<void> {
    try {
      if (co_await checkForUpdate(*store, *updater, *registry, *logger) == StartOutcome::exitForUpdate) {
        QCoreApplication::exit(0);
        co_return;
      }
      workers = std::make_shared<AppWorkers>(zelk_studio::ZelkStudioSettings{
          .programFolder = QCoreApplication::applicationDirPath(),
          .logDirectory = *log_dir,
          .betaAllowed = [registry] { return BetaState(registry).betaAllowed(); },
      });
      window = std::make_unique<Window>();
      window->setContent([&](Window& frame) {
        return new GlobalStateProvider({
            .logger = logger,
            .store = store,
            .registry = registry,
            .updater = updater,
            .lifetime = &lifetime,
            .workers = workers->starters(),
            .dialogs = &dialogs,
            .windowControl = frame.windowControl(),
            .exit = [](int code) { QCoreApplication::exit(code); },
        });
      });
      // The page has gone (and with it the controller's goodbye); the window
      // closes once the workers have ended, or after its time limit.
      window->setShutdown([&](std::function<void()> done) { workers->whenEnded(window.get(), std::move(done)); });
      dialogs.setWindow(window.get());
      addLicenses();
      window->placeOnScreen();
      window->show();
      window->activateWindow();
    } catch (...) {
      app.report(std::current_exception());
    }
  };
  std::optional<QCoro::Task<void>> started;
  QTimer::singleShot(0, &app, [&] { started.emplace(start()); });

  const int code = QApplication::exec();
  dialogs.setWindow(nullptr);
  window.reset();
  lifetime.end();
  // Threads that ended during the close are deleted by queued calls.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return code;
}
