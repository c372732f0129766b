// The update check of the start: run unless the last start found an update;
// an update found starts the updater and ends the start with exit code 0.
#pragma once

#include <qcoro/qcorotask.h>

namespace smoke_manager {

class Logger;
class Registry;
class SettingsStore;
class Updater;

inline const auto shouldCheckForUpdateKey = QStringLiteral("shouldCheckForUpdate");

enum class StartOutcome { showWindow, exitForUpdate };

// Everything of the start between the opened store and the window.
QCoro::Task<StartOutcome> checkForUpdate(SettingsStore& store, Updater& updater, Registry& registry, Logger& logger);

}  // namespace smoke_manager
