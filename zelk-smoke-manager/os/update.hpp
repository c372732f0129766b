// The maker's updater beside the app: asks whether a newer release exists,
// and starts it from a private copy to perform the update; the next start
// removes those copies.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <expected>
#include <memory>

#include "os/log.hpp"
#include "os/settings_store.hpp"

namespace smoke_manager {

#if defined(Q_OS_WIN)
inline const QString updater_program_name = QStringLiteral("au_zelk.exe");
#else
inline const QString updater_program_name = QStringLiteral("au_zelk");
#endif
// The updater's runtime library; a Windows program's alone.
inline const QString updater_runtime_name = QStringLiteral("vcruntime140.dll");
// What a started copy of the updater needs beside it.
QStringList updaterFiles();
inline const QString updater_folder_prefix = QStringLiteral("zelk_smoke_manager_updater");
inline const QString updaters_path_key = QStringLiteral("updatersPath");
// A check that runs longer counts as "no update".
inline constexpr auto update_check_limit = std::chrono::seconds{30};

class Updater {
 public:
  struct Places {
    // Where the updater and its runtime library lie: the program's own
    // folder, never the working directory.
    QString programFolder;
    // Where the copies go: the system's temporary folder.
    QString temporaryFolder;
  };

  // The program's folder and the system's temporary folder.
  static Places defaultPlaces();

  Updater(Places places, std::shared_ptr<SettingsStore> store, std::shared_ptr<Logger> logger,
          std::chrono::milliseconds check_limit = update_check_limit);

  // True exactly when the updater printed "update available" in any letter
  // case. An updater that cannot be started or runs out of time counts as
  // no update, with a warning.
  QCoro::Task<bool> isUpdateAvailable();

  // Copies the updater into a new private folder, records the folder under
  // updatersPath and starts the copy with "vqk update" without waiting.
  // Fails with the reason when a step fails.
  std::expected<void, QString> updateApp();

  // Deletes the folders listed under updatersPath and clears the list.
  void postUpdateCleanup();

 private:
  Places places_;
  std::shared_ptr<SettingsStore> store_;
  std::shared_ptr<Logger> logger_;
  std::chrono::milliseconds check_limit_;
};

}  // namespace smoke_manager
