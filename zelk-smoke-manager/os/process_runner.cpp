/*
 * Runs a program through QProcess and turns its output into signals: each chunk of bytes is
 * decoded and emitted as text, and the end is reported after the last chunk. The killed_ flag is
 * shared by the handlers and silences every signal once the program is killed or the object is
 * being destroyed.
 */
#include "os/process_runner.hpp"

#include <QProcess>

namespace smoke_manager {

RunningProcess::RunningProcess(const QString& program, const QStringList& arguments, QObject* parent)
    : QObject(parent), process_(new QProcess(this)), decoder_(QStringConverter::System) {
  process_->setProgram(program);
  process_->setArguments(arguments);
  process_->setStandardInputFile(QProcess::nullDevice());
  // Nobody reads it: a pipe left full could stall the program.
  process_->setStandardErrorFile(QProcess::nullDevice());
  connect(process_, &QProcess::readyReadStandardOutput, this, &RunningProcess::readOutput);
  connect(process_, &QProcess::finished, this, [this] {
    // Output still buffered at exit is drained first, so no text follows outputEnded. A receiver
    // of that text may call kill(), which is why killed_ is tested only afterwards.
    readOutput();
    if (!killed_) emit outputEnded();
  });
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // A crash raises errorOccurred too, but finished follows it and reports the end.
    if (error == QProcess::FailedToStart && !killed_) emit failedToStart(process_->errorString());
  });
}

void RunningProcess::run() { process_->start(QIODevice::ReadOnly); }

// The QProcess, going with this object, kills a program still running.
RunningProcess::~RunningProcess() { killed_ = true; }

void RunningProcess::readOutput() {
  const QByteArray bytes = process_->readAllStandardOutput();
  if (bytes.isEmpty() || killed_) return;
  // The decoder keeps a character split between two chunks.
  const QString text = decoder_(bytes);
  if (!text.isEmpty()) emit outputReceived(text);
}

void RunningProcess::kill() {
  killed_ = true;
  if (process_->state() != QProcess::NotRunning) process_->kill();
}

ProcessRunner ProcessRunner::ping() {
#if defined(Q_OS_WIN)
  return {QStringLiteral("ping"), {}};
#else
  return {QStringLiteral("ping"), {QStringLiteral("-c"), QStringLiteral("4")}};
#endif
}

RunningProcess* ProcessRunner::create(const QStringList& arguments, QObject* owner) const {
  return new RunningProcess(program_, leading_ + arguments, owner);
}

}  // namespace smoke_manager
