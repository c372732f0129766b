/*
 * Asks a separate updater program whether an update exists, and starts a copy of it to carry one
 * out. isUpdateAvailable runs the program in place and awaits its end through ProcessEnd without
 * blocking the event loop. updateApp copies the updater into a new temporary folder, records that
 * folder in the settings store and starts the copy detached. postUpdateCleanup reads the same list
 * at a later time, removes the folders that pass its checks and empties the list.
 */
#include "os/update.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <QTimer>

#include <coroutine>
#include <memory>
#include <utility>

namespace smoke_manager {

namespace {

const QStringList check_arguments{QStringLiteral("vqk"), QStringLiteral("check")};
const QStringList update_arguments{QStringLiteral("vqk"), QStringLiteral("update")};

constexpr auto kill_limit = std::chrono::seconds{5};

// Awaits the end of a started process, a failed start or the time limit,
// whichever comes first; true when the process ended. The coroutine resumes
// from the event loop, never inside the process's own signal, since it may
// destroy the process at once. Copies share one wait.
class ProcessEnd {
 public:
  ProcessEnd(QProcess& process, std::chrono::milliseconds limit) : wait_(std::make_shared<Wait>(process, limit)) {}

  // A process that has already ended, or failed to start at once, is not waited for, since its
  // signal may have come before anything was connected.
  bool await_ready() const { return wait_->process.state() == QProcess::NotRunning; }
  void await_suspend(std::coroutine_handle<> waiter) { wait_->suspend(waiter); }
  bool await_resume() const {
    const QProcess& process = wait_->process;
    // Without a suspension, ended is still false and the process's own state answers. A failed
    // start leaves it not running as well, hence the test of the error.
    return wait_->ended || (process.state() == QProcess::NotRunning && process.error() != QProcess::FailedToStart);
  }

 private:
  struct Wait {
    Wait(QProcess& process, std::chrono::milliseconds limit) : process(process), limit(limit) {}
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    // The connected lambdas hold this Wait by plain pointer, so the connections must end with it;
    // that is also why it cannot be copied.
    ~Wait() { disconnectAll(); }

    void suspend(std::coroutine_handle<> handle) {
      waiter = handle;
      finished = QObject::connect(&process, &QProcess::finished, [this] { end(true); });
      failed = QObject::connect(&process, &QProcess::errorOccurred, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) end(false);
      });
      timer.setSingleShot(true);
      timedOut = QObject::connect(&timer, &QTimer::timeout, [this] { end(false); });
      timer.start(limit);
    }
    void end(bool has_ended) {
      // Only the first event counts: waiter is emptied when the resume is queued, so the coroutine
      // cannot be resumed twice.
      if (!waiter) return;
      ended = has_ended;
      disconnectAll();
      // The handle moves into the queued call, which uses nothing of this Wait, as resuming may
      // destroy it. The call runs in the application object's event loop.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [handle = std::exchange(waiter, {})] { handle.resume(); },
          Qt::QueuedConnection);
    }
    void disconnectAll() {
      timer.stop();
      // Disconnecting a connection that was never made does nothing, so this also serves a Wait
      // that never suspended.
      QObject::disconnect(finished);
      QObject::disconnect(failed);
      QObject::disconnect(timedOut);
    }

    QProcess& process;
    std::chrono::milliseconds limit;
    QTimer timer;
    QMetaObject::Connection finished;
    QMetaObject::Connection failed;
    QMetaObject::Connection timedOut;
    std::coroutine_handle<> waiter;
    bool ended = false;
  };

  std::shared_ptr<Wait> wait_;
};

}  // namespace

QStringList updaterFiles() {
#if defined(Q_OS_WIN)
  return {updater_program_name, updater_runtime_name};
#else
  return {updater_program_name};
#endif
}

Updater::Places Updater::defaultPlaces() { return {QCoreApplication::applicationDirPath(), QDir::tempPath()}; }

Updater::Updater(Places places, std::shared_ptr<SettingsStore> store, std::shared_ptr<Logger> logger,
                 std::chrono::milliseconds check_limit)
    : places_(std::move(places)), store_(std::move(store)), logger_(std::move(logger)), check_limit_(check_limit) {}

QCoro::Task<bool> Updater::isUpdateAvailable() {
  const QString program = QDir(places_.programFolder).absoluteFilePath(updater_program_name);
  QProcess process;
  process.setProgram(program);
  process.setArguments(check_arguments);
  process.setWorkingDirectory(places_.programFolder);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  // A missing program would only be reported once the start times out.
  if (!QFileInfo(program).isExecutable()) {
    logger_->warning(QStringLiteral("Update check: cannot start ") + program);
    co_return false;
  }
  process.start();
  if (!co_await ProcessEnd(process, check_limit_)) {
    // The wait gives false for a failed start as well as for the time limit; the error tells them
    // apart.
    if (process.error() == QProcess::FailedToStart) {
      logger_->warning(QStringLiteral("Update check: cannot start ") + program + QStringLiteral(": ") +
                       process.errorString());
      co_return false;
    }
    logger_->warning(QStringLiteral("Update check: no answer within %1 ms").arg(check_limit_.count()));
    process.kill();
    // The local QProcess is destroyed at the return, and its destructor blocks while the program
    // still runs, so the killed program first gets a bounded time to end.
    co_await ProcessEnd(process, kill_limit);
    co_return false;
  }
  QStringDecoder decode(QStringDecoder::System);
  const QString output = decode(process.readAllStandardOutput());
  co_return output.toLower() == QStringLiteral("update available");
}

std::expected<void, QString> Updater::updateApp() {
  // QTemporaryDir replaces the six X with characters that make the name unique; the prefix before
  // them is what postUpdateCleanup looks for.
  QTemporaryDir folder(QDir(places_.temporaryFolder).absoluteFilePath(updater_folder_prefix + "XXXXXX"));
  if (!folder.isValid()) return std::unexpected(QStringLiteral("Cannot create a folder for the updater: ") + folder.errorString());
  // The copy must outlive this call: it is removed at the next start.
  folder.setAutoRemove(false);
  const QDir source(places_.programFolder);
  const QDir target(folder.path());
  for (const QString& name : updaterFiles()) {
    if (!QFile::copy(source.absoluteFilePath(name), target.absoluteFilePath(name))) {
      return std::unexpected(QStringLiteral("Cannot copy ") + source.absoluteFilePath(name) + QStringLiteral(" to ") +
                             target.absolutePath());
    }
  }
  // Recorded before the start, so that the clean-up knows the folder even when the start fails.
  // Folders already listed are kept.
  QStringList folders = store_->getStringList(updaters_path_key).value_or(QStringList{});
  folders.append(target.absolutePath());
  store_->setStringList(updaters_path_key, folders);
  store_->sync();
  const QString copy = target.absoluteFilePath(updater_program_name);
  if (!QProcess::startDetached(copy, update_arguments, target.absolutePath())) {
    return std::unexpected(QStringLiteral("Cannot start ") + copy);
  }
  return {};
}

void Updater::postUpdateCleanup() {
  const QStringList folders = store_->getStringList(updaters_path_key).value_or(QStringList{});
  if (folders.isEmpty()) return;
  // This resolves symbolic links, and is empty when the folder does not exist; every recorded path
  // is then left alone.
  const QString temporary = QDir(places_.temporaryFolder).canonicalPath();
  for (const QString& path : folders) {
    // The list lives in a file the user can edit: only our own copies,
    // directly in the temporary folder, are ever removed.
    const QFileInfo folder(path);
    // The parent must be the temporary folder itself: with /tmp, a copy in /tmp passes but one in
    // /tmp/x does not. A folder that no longer exists fails isDir and is logged too.
    if (temporary.isEmpty() || !folder.isDir() || folder.isSymLink() ||
        QFileInfo(folder.canonicalFilePath()).dir().canonicalPath() != temporary ||
        !folder.fileName().startsWith(updater_folder_prefix)) {
      logger_->warning(QStringLiteral("Update clean-up: leaving ") + path);
      continue;
    }
    // A folder already gone or still in use stays as it is.
    QDir(folder.absoluteFilePath()).removeRecursively();
  }
  // The whole list is dropped, including folders left in place, so none is tried again.
  store_->setStringList(updaters_path_key, {});
}

}  // namespace smoke_manager
