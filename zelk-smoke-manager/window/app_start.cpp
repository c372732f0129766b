#include "window/app_start.hpp"

#include "os/log.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "os/update.hpp"
#include "os/utils.hpp"

namespace smoke_manager {

QCoro::Task<StartOutcome> checkForUpdate(SettingsStore& store, Updater& updater, Registry& registry, Logger& logger) {
  if (store.getBool(shouldCheckForUpdateKey).value_or(true)) {
    if (co_await updater.isUpdateAvailable()) {
      // The next start skips the check once, so an updater that keeps
      // answering "available" cannot keep the app from starting.
      store.setBool(shouldCheckForUpdateKey, false);
      store.sync();
      const auto started = updater.updateApp();
      if (started) co_return StartOutcome::exitForUpdate;
      // Ending now would leave the user with neither the update nor the app.
      logger.error(QStringLiteral("Failed to start the update; starting without it"), started.error());
    }
  }
  updater.postUpdateCleanup();
  if (const auto written = ensureCorrectDriverSettings(registry); !written) {
    logger.warning(QStringLiteral("Failed to set the bus driver's settings: ") + written.error().message);
  }
  store.setBool(shouldCheckForUpdateKey, true);
  co_return StartOutcome::showWindow;
}

}  // namespace smoke_manager
