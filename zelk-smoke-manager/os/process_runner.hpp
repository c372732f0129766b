// Starting a program of the system and reading its output: the program and
// its leading arguments are platform settings, the caller's arguments are
// passed as elements of the argument vector, never through a shell.
#pragma once

#include <QObject>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

class QProcess;

namespace smoke_manager {

// One started program. Its standard output arrives decoded with the
// system's text encoding; standard error and the exit code are not read.
class RunningProcess final : public QObject {
  Q_OBJECT

 public:
  RunningProcess(const QString& program, const QStringList& arguments, QObject* parent);
  ~RunningProcess() override;

  // Starts the program. A start that fails may be reported from inside
  // this call, so the signals are connected before.
  void run();
  // Ends the program at once; nothing is reported after this.
  void kill();

 signals:
  void outputReceived(const QString& text);
  // Standard output has ended (the program has exited).
  void outputEnded();
  void failedToStart(const QString& reason);

 private:
  void readOutput();

  QProcess* process_;
  QStringDecoder decoder_;
  bool killed_ = false;
};

class ProcessRunner {
 public:
  ProcessRunner(QString program, QStringList leadingArguments)
      : program_(std::move(program)), leading_(std::move(leadingArguments)) {}

  // The system's ping. Linux pings until it is killed without a count, so
  // it gets one, and its output ends as on the other platforms.
  static ProcessRunner ping();

  // The program with the leading arguments and then `arguments`, ready to
  // run; it belongs to `owner` and is killed when that goes.
  RunningProcess* create(const QStringList& arguments, QObject* owner) const;

  const QString& program() const { return program_; }

 private:
  QString program_;
  QStringList leading_;
};

}  // namespace smoke_manager
