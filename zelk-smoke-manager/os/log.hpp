// The app's log files. Every logger on one folder (the app's and each bus
// worker's) writes through the one sink of that folder in this process, which
// alone buffers, writes and rotates `latest.log`; several sinks on one file
// would rename it under each other and lose records.
#pragma once

#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zelk_client/logger.hpp"

namespace smoke_manager {

enum class LogLevel { trace, debug, info, warning, error, fatal };

inline constexpr std::int64_t log_rotation_size = 10'485'760;  // bytes; a larger latest.log is rotated
inline constexpr int kept_log_files = 10;
inline constexpr int max_logged_stack_lines = 15;

// The files of one writer in the log folder: the file it writes and the
// copies it moves aside, named "<copyPrefix><date and time>.log". Each
// writer moves and deletes only its own names, so none deletes a file that
// another one still writes.
struct LogFileFamily {
  QString live;
  QString copyPrefix;

  // True for the name of one of this writer's moved-aside copies.
  bool ownsCopy(const QString& fileName) const;
};

// latest.log and its copies, named by date and time alone.
const LogFileFamily& appLogFiles();

// Moves the family's live file aside under a name that is still free; the
// copy's path, or why it could not be moved (the file then stays).
std::expected<QString, QString> moveLogAside(const QString& folder, const LogFileFamily& family);

// Deletes all but the `kept` most recently modified copies of the family;
// never its live file, nor a file of another writer.
void pruneLogCopies(const QString& folder, const LogFileFamily& family, int kept);

class LogSink {
 public:
  struct Options {
    std::chrono::milliseconds flushInterval{2000};
    std::chrono::milliseconds rotationInterval{60'000};
    std::size_t bufferedRecordLimit = 2000;
  };

  // Opens (appends to) latest.log in the folder, which is created when
  // missing, and checks it for rotation once.
  LogSink(const QString& folder, Options options);
  LogSink(const QString& folder) : LogSink(folder, Options{}) {}  // NOLINT: the usual options
  ~LogSink();
  LogSink(const LogSink&) = delete;
  LogSink& operator=(const LogSink&) = delete;

  // The sink of that folder in this process, made on first use and shared
  // while any logger holds it.
  static std::shared_ptr<LogSink> forFolder(const QString& folder);

  void write(LogLevel level, const QString& record);
  void flush();
  // Rotates latest.log when it has grown beyond the limit.
  void checkRotation();

  const QString& folder() const { return folder_; }

 private:
  void flushLocked();
  void checkRotationLocked();
  void openLocked();
  void run();

  QString folder_;
  Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  QFile file_;
  std::vector<QByteArray> buffer_;
  std::thread thread_;
};

// Also the protocol client's logger, so a worker hands its own one down.
class Logger final : public zelk_client::Logger {
 public:
  explicit Logger(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}

  void log(zelk_client::LogLevel level, const QString& message) override;

  void log(LogLevel level, const QString& message, const QString& error = {}, const QString& stack = {});
  void trace(const QString& message) { log(LogLevel::trace, message); }
  void debug(const QString& message) { log(LogLevel::debug, message); }
  void info(const QString& message) { log(LogLevel::info, message); }
  void warning(const QString& message) { log(LogLevel::warning, message); }
  void error(const QString& message, const QString& error = {}, const QString& stack = {}) {
    log(LogLevel::error, message, error, stack);
  }
  void fatal(const QString& message, const QString& error = {}, const QString& stack = {}) {
    log(LogLevel::fatal, message, error, stack);
  }

  LogSink& sink() const { return *sink_; }

 private:
  std::shared_ptr<LogSink> sink_;
};

// The app's log folder: "logs" in its cache folder, ending in "/".
std::expected<QString, QString> getLogDir();

// A logger writing every level into the folder through its shared sink.
std::shared_ptr<Logger> buildLogger(const QString& folder);

}  // namespace smoke_manager
