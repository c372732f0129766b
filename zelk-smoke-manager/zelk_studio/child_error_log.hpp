// The file in the log folder that takes zelk-studio's standard error. The
// app reads the child's standard error through a pipe and is the only
// writer of the file, so it moves a full file aside and begins a new one
// between two lines, and no line is lost.
//
// The child outlives the app; once the app has ended, nobody reads the
// pipe. The child is started with SIGPIPE ignored, so its writes after that
// fail (and those lines go nowhere) instead of ending it; zelk-studio keeps
// its own log files besides.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>

#include "os/log.hpp"

namespace smoke_manager::zelk_studio {

inline constexpr const char* childErrorFileName = "zelk-studio-stderr.log";
// The copies are named "zelk-studio-stderr-<date and time>.log".
inline constexpr const char* childErrorCopyPrefix = "zelk-studio-stderr-";
// The file and its copies; the app's own log rotation leaves them alone.
const LogFileFamily& childErrorLogFiles();
// A line that long without its end is written as it is.
inline constexpr qsizetype childErrorLineLimit = 64 * 1024;

class ChildErrorLog {
 public:
  // Opens the file for appending; one that is larger than `limit` already
  // is moved aside first. Only the `kept` newest copies stay.
  explicit ChildErrorLog(QString path, std::int64_t limit = log_rotation_size, int kept = kept_log_files);
  ChildErrorLog(const ChildErrorLog&) = delete;
  ChildErrorLog& operator=(const ChildErrorLog&) = delete;

  // Appends whole lines; once the file is larger than the limit it is moved
  // aside and a new one begun.
  void write(const QByteArray& lines);
  const QString& path() const { return path_; }

 private:
  void open();
  void rotateWhenFull();

  QString path_;
  std::int64_t limit_;
  int kept_;
  QFile file_;
  LogFileFamily family_;
  std::int64_t size_ = 0;
  bool openReported_ = false;
};

// The standard error of one child: its complete lines go to the log, and
// its last line names the cause when the child ends before its start line.
class ChildErrorReader {
 public:
  // `log` may be null: the lines are then only looked at.
  explicit ChildErrorReader(std::shared_ptr<ChildErrorLog> log) : log_(std::move(log)) {}

  void take(const QByteArray& bytes);
  // The child has ended: a last line without its end is written too.
  void finish();
  // The last non-empty line, without blanks around it.
  const QString& lastLine() const { return lastLine_; }

 private:
  void writeLines(const QByteArray& lines);

  std::shared_ptr<ChildErrorLog> log_;
  QByteArray pending_;
  QString lastLine_;
};

}  // namespace smoke_manager::zelk_studio
