#include "zelk_studio/studio_child.hpp"

#include <QFileInfo>
#include <QStringDecoder>

#include <csignal>
#include <vector>

#include "zelk_studio/zelk_studio.hpp"

namespace smoke_manager::zelk_studio {

namespace {

void logTo(const std::shared_ptr<Logger>& logger, LogLevel level, const QString& text) {
  if (logger) logger->log(level, text);
}

// A destroyed QProcess would kill its child, and the child must outlive the
// app: every child's QProcess stays reachable here until the process ends.
std::vector<QProcess*>& children() {
  static auto* held = new std::vector<QProcess*>;
  return *held;
}

}  // namespace

QString ChildProcess::endText() const {
  if (!exitCode) return {};
  return *exitCode < 0 ? QStringLiteral("crashed") : QStringLiteral("exited with code %1").arg(*exitCode);
}

// After the text the link has always given, so the dialog and the log name
// the program and the cause.
QString noStartLine(const QString& program, const QString& cause) {
  return QString::fromUtf8(noStartLineMessage) + QStringLiteral(": ") + program + u' ' + cause;
}

std::optional<QString> unusableProgram(const QString& program) {
  const QFileInfo info(program);
  if (!info.exists()) return noStartLine(program, QStringLiteral("was not found"));
  if (info.isDir() || !info.isExecutable()) return noStartLine(program, QStringLiteral("is not executable"));
  return std::nullopt;
}

std::shared_ptr<ChildProcess> makeChildProcess(const QString& program, std::shared_ptr<ChildErrorLog> errorLog,
                                               std::shared_ptr<Logger> logger,
                                               std::function<void(StartLine)> firstLine) {
  auto child = std::make_shared<ChildProcess>();
  child->program = program;
  child->errors = std::make_unique<ChildErrorReader>(std::move(errorLog));
  auto* process = new QProcess;
  child->process = process;
  children().push_back(process);
  process->setProgram(program);
  process->setArguments({QStringLiteral("server"), QStringLiteral("start")});
  // The child outlives the app, and with it the reader of its pipes: its
  // later writes must fail instead of ending it.
  process->setChildProcessModifier([] { ::signal(SIGPIPE, SIG_IGN); });

  struct Reader {
    QStringDecoder decoder{QStringDecoder::Utf8};
    QString pending;
    bool started = false;
  };
  auto reader = std::make_shared<Reader>();
  QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, reader, firstLine, logger] {
    const QByteArray bytes = process->readAllStandardOutput();
    if (reader->started) {
      // Read on for as long as the app runs, so the child never blocks on a
      // full pipe; it is not expected to print anything more.
      logTo(logger, LogLevel::info, QStringLiteral("ZELK Studio output: ") + QString::fromUtf8(bytes));
      return;
    }
    reader->pending += reader->decoder.decode(bytes);
    if (reader->decoder.hasError()) {
      reader->started = true;
      firstLine({std::nullopt, QStringLiteral("ZELK Studio start line is not valid UTF-8")});
      return;
    }
    const auto end = reader->pending.indexOf(QLatin1Char('\n'));
    if (end < 0) return;
    reader->started = true;
    const QString line = reader->pending.left(end);
    const QString rest = reader->pending.mid(end + 1);
    if (!rest.isEmpty()) logTo(logger, LogLevel::info, QStringLiteral("ZELK Studio output: ") + rest);
    firstLine({line, {}});
  });
  QObject::connect(process, &QProcess::started, process, [process, child] { child->pid = process->processId(); });
  QObject::connect(process, &QProcess::readyReadStandardError, process,
                   [process, child] { child->errors->take(process->readAllStandardError()); });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, program, firstLine](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
      firstLine({std::nullopt, noStartLine(program, QStringLiteral("could not be started: ") + process->errorString())});
    }
  });
  QObject::connect(process, &QProcess::finished, process,
                   [process, program, firstLine, child, logger](int code, QProcess::ExitStatus status) {
                     child->errors->take(process->readAllStandardError());
                     child->errors->finish();
                     child->ended = true;
                     child->exitCode = status == QProcess::NormalExit ? code : -1;
                     logTo(logger, LogLevel::info, QStringLiteral("ZELK Studio child %1").arg(child->endText()));
                     QString cause = child->endText();
                     if (const QString& last = child->errors->lastLine(); !last.isEmpty()) {
                       cause += QStringLiteral(": ") + last;
                     }
                     firstLine({std::nullopt, noStartLine(program, cause)});
                     // An ended child holds nothing; its object may go now.
                     std::erase(children(), process);
                     process->deleteLater();
                     if (child->onEnded) child->onEnded();
                   });
  return child;
}

}  // namespace smoke_manager::zelk_studio
