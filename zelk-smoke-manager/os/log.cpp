/*
 * Collects log records in memory and appends them to one live file per folder, moving that file
 * aside under a time stamp once it grows too large. Logger formats a record and hands it to its
 * LogSink, which loggers of the same folder share. Writers and the sink's own thread meet at one
 * mutex; methods ending in Locked expect the caller to hold it. That thread flushes at intervals
 * and checks for rotation. The log's own troubles go to stderr, since logging them would lead back
 * here.
 */
#include "os/log.hpp"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <map>

namespace smoke_manager {

namespace {

const QString copy_stamp_format = QStringLiteral("yyyy-MM-dd-hh-mm-ss-zzz");

const char* levelMark(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "TRACE";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
    case LogLevel::fatal: return "FATAL";
  }
  return "";
}

void report(const QString& text) { std::fprintf(stderr, "log: %s\n", qPrintable(text)); }

}  // namespace

// What follows the prefix must be a full stamp, so pruneLogCopies passes over other files in the
// folder.
bool LogFileFamily::ownsCopy(const QString& fileName) const {
  static const QRegularExpression stamp(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-\d{3}\.log$)"));
  return fileName.startsWith(copyPrefix) && stamp.match(fileName.mid(copyPrefix.size())).hasMatch();
}

const LogFileFamily& appLogFiles() {
  static const LogFileFamily family{.live = QStringLiteral("latest.log"), .copyPrefix = {}};
  return family;
}

std::expected<QString, QString> moveLogAside(const QString& folder, const LogFileFamily& family) {
  const QDir dir(folder);
  // Two moves within one millisecond take the next one, so that the names
  // still sort as the copies were made.
  QDateTime when = QDateTime::currentDateTime();
  // The stamp goes down to milliseconds with the largest unit first, so names in alphabetical
  // order are also in time order.
  const auto nameAt = [&](const QDateTime& time) {
    return dir.filePath(family.copyPrefix + time.toString(copy_stamp_format) + QStringLiteral(".log"));
  };
  while (QFile::exists(nameAt(when))) when = when.addMSecs(1);
  const QString live = dir.filePath(family.live);
  const QString copy = nameAt(when);
  QFile file(live);
  // The rename refuses an existing target, so an older copy is not overwritten.
  if (!file.rename(copy)) {
    return std::unexpected(QStringLiteral("cannot move %1 to %2: %3").arg(live, copy, file.errorString()));
  }
  return copy;
}

void pruneLogCopies(const QString& folder, const LogFileFamily& family, int kept) {
  QFileInfoList copies = QDir(folder).entryInfoList(QDir::Files, QDir::Time);  // newest first
  copies.erase(std::remove_if(copies.begin(), copies.end(),
                              [&](const QFileInfo& info) { return !family.ownsCopy(info.fileName()); }),
               copies.end());
  // The list runs from newest to oldest: with 7 copies and kept at 5, indexes 5 and 6, the two
  // oldest, are deleted.
  for (qsizetype i = kept; i < copies.size(); ++i) {
    if (!QFile::remove(copies[i].absoluteFilePath())) report(QStringLiteral("cannot delete ") + copies[i].filePath());
  }
}

LogSink::LogSink(const QString& folder, Options options) : folder_(QDir::cleanPath(folder)), options_(options) {
  if (!QDir().mkpath(folder_)) report(QStringLiteral("cannot create ") + folder_);
  file_.setFileName(folder_ + u'/' + appLogFiles().live);
  {
    const std::scoped_lock lock(mutex_);
    openLocked();
    // A file left too large by an earlier run is moved aside before the first record is written.
    checkRotationLocked();
  }
  // Started last, since run uses the file and options set up above.
  thread_ = std::thread([this] { run(); });
}

LogSink::~LogSink() {
  {
    const std::scoped_lock lock(mutex_);
    // Set under the lock, so the thread cannot miss the wake-up between testing the flag and going
    // to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  const std::scoped_lock lock(mutex_);
  // Takes records that arrived after the thread's last flush.
  flushLocked();
}

std::shared_ptr<LogSink> LogSink::forFolder(const QString& folder) {
  static std::mutex sinks_mutex;
  static std::map<QString, std::weak_ptr<LogSink>> sinks;
  const QString key = QDir::cleanPath(QDir(folder).absolutePath());
  const std::scoped_lock lock(sinks_mutex);
  // The map holds weak pointers, so a sink ends with its last logger and the next request for the
  // folder builds a new one. The lock spans lookup and creation, so two callers at once get the
  // same sink.
  if (auto existing = sinks[key].lock()) return existing;
  auto sink = std::make_shared<LogSink>(key);
  sinks[key] = sink;
  return sink;
}

void LogSink::write(LogLevel level, const QString& record) {
  const std::scoped_lock lock(mutex_);
  buffer_.push_back(record.toUtf8());
  // A warning or worse goes out at once and takes the earlier buffered records with it, so their
  // order holds.
  if (level >= LogLevel::warning || buffer_.size() >= options_.bufferedRecordLimit) flushLocked();
}

void LogSink::flush() {
  const std::scoped_lock lock(mutex_);
  flushLocked();
}

void LogSink::checkRotation() {
  const std::scoped_lock lock(mutex_);
  checkRotationLocked();
}

void LogSink::openLocked() {
  if (file_.isOpen()) return;
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
    report(QStringLiteral("cannot open ") + file_.fileName() + QStringLiteral(": ") + file_.errorString());
  }
}

void LogSink::flushLocked() {
  if (buffer_.empty()) return;
  openLocked();
  if (!file_.isOpen()) return;  // reported on opening; the records stay for the next try
  for (const QByteArray& record : buffer_) {
    if (file_.write(record) < 0) {
      report(QStringLiteral("cannot write ") + file_.fileName() + QStringLiteral(": ") + file_.errorString());
      break;
    }
  }
  file_.flush();
  buffer_.clear();
}

void LogSink::checkRotationLocked() {
  // A file of exactly the limit stays. The size on disk counts, without the records still in the
  // buffer.
  if (QFileInfo(file_.fileName()).size() <= log_rotation_size) return;
  // Flushed first, so that buffered records land in the file they belong to. The file is closed
  // before the move, as an open handle would follow the renamed file. If the move fails, reopening
  // in append mode carries on with the same file.
  flushLocked();
  file_.close();
  if (auto moved = moveLogAside(folder_, appLogFiles()); !moved) report(moved.error());
  openLocked();
  pruneLogCopies(folder_, appLogFiles(), kept_log_files);
}

void LogSink::run() {
  auto next_rotation_check = std::chrono::steady_clock::now() + options_.rotationInterval;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Waiting releases the mutex, so writers can add records meanwhile. The predicate ends the
    // wait early only for stopping.
    wake_.wait_for(lock, options_.flushInterval, [this] { return stopping_; });
    flushLocked();
    if (std::chrono::steady_clock::now() >= next_rotation_check) {
      checkRotationLocked();
      next_rotation_check = std::chrono::steady_clock::now() + options_.rotationInterval;
    }
  }
}

void Logger::log(LogLevel level, const QString& message, const QString& error, const QString& stack) {
  QString record = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + u' ' +
                   QLatin1String(levelMark(level)) + u' ' + message + u'\n';
  if (!error.isEmpty()) record += error + u'\n';
  // A stack is logged only along with an error, indented and cut to the line limit.
  if (!error.isEmpty() && !stack.isEmpty()) {
    const QStringList lines = stack.split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), max_logged_stack_lines); ++i) {
      record += QStringLiteral("  ") + lines[i] + u'\n';
    }
  }
  sink_->write(level, record);
}

// Maps the client library's levels onto the app's own, which differ in the name of the warning
// level.
void Logger::log(zelk_client::LogLevel level, const QString& message) {
  switch (level) {
    case zelk_client::LogLevel::trace: return log(LogLevel::trace, message);
    case zelk_client::LogLevel::debug: return log(LogLevel::debug, message);
    case zelk_client::LogLevel::info: return log(LogLevel::info, message);
    case zelk_client::LogLevel::warn: return log(LogLevel::warning, message);
    case zelk_client::LogLevel::error: return log(LogLevel::error, message);
  }
}

std::expected<QString, QString> getLogDir() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (cache.isEmpty()) return std::unexpected(QStringLiteral("The system gives no cache folder"));
  // Creates only the cache folder; the logs folder inside it is made by LogSink.
  QDir().mkpath(cache);
  return cache + QStringLiteral("/logs/");
}

std::shared_ptr<Logger> buildLogger(const QString& folder) {
  return std::make_shared<Logger>(LogSink::forFolder(folder));
}

}  // namespace smoke_manager
