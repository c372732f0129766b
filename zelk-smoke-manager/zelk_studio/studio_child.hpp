// One started `zelk-studio server start`: its process, which outlives the
// link and the app, its first output line, its standard error and its end.
#pragma once

#include <QPointer>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "os/log.hpp"
#include "zelk_studio/child_error_log.hpp"

namespace smoke_manager::zelk_studio {

struct ChildProcess {
  QPointer<QProcess> process;
  QString program;
  // Its process id once started; kept after its end.
  qint64 pid = 0;
  bool ended = false;
  // -1: it crashed.
  std::optional<int> exitCode;
  std::unique_ptr<ChildErrorReader> errors;
  // Called when it ends, while a link waits on it.
  std::function<void()> onEnded;

  // "exited with code N" or "crashed" once it has ended.
  QString endText() const;
};

// The first line of a child's output, or why none came.
struct StartLine {
  std::optional<QString> line;
  QString failure;
};

// The failure text of a child without a start line, naming the program and
// the cause.
QString noStartLine(const QString& program, const QString& cause);

// A missing or unusable program, named before anything is started.
std::optional<QString> unusableProgram(const QString& program);

// A child of `program` with the arguments `server` and `start`, set up but
// not started: `firstLine` receives its first output line or why none came
// (it may be called more than once; the first call counts), its standard
// error goes to `errorLog`, and what it prints after the start line to
// `logger`.
std::shared_ptr<ChildProcess> makeChildProcess(const QString& program, std::shared_ptr<ChildErrorLog> errorLog,
                                               std::shared_ptr<Logger> logger,
                                               std::function<void(StartLine)> firstLine);

}  // namespace smoke_manager::zelk_studio
