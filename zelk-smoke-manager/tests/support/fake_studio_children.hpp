#pragma once

// The children of the fake zelk-studio that a test started, by process id:
// each start writes "# pid N" into the fake's log, and /proc tells whether
// that process still runs.

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdlib>
#include <vector>

namespace fake_studio_children {

// The process ids that the fake's log names, in the order of the starts.
inline std::vector<pid_t> pidsIn(const QString& fakeLog) {
  QFile file(fakeLog);
  std::vector<pid_t> pids;
  if (!file.open(QIODevice::ReadOnly)) return pids;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith("# pid ")) pids.push_back(static_cast<pid_t>(line.mid(6).toLongLong()));
  }
  return pids;
}

// Runs, and has not ended waiting for its parent to reap it.
inline bool processRuns(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  // The state follows the name, which stands in parentheses.
  const auto close = text.lastIndexOf(')');
  return close >= 0 && close + 2 < text.size() && text.at(close + 2) != 'Z' && text.at(close + 2) != 'X';
}

inline std::vector<pid_t> runningIn(const QString& fakeLog) {
  std::vector<pid_t> running;
  for (const pid_t pid : pidsIn(fakeLog)) {
    if (processRuns(pid)) running.push_back(pid);
  }
  return running;
}

// Has every fake started from now on follow the script, logging into the
// folder's studio.log; false when the script could not be written.
inline bool useScript(const QDir& folder, const QString& lines) {
  QFile script(folder.filePath("script.txt"));
  if (!script.open(QIODevice::WriteOnly) || script.write(lines.toUtf8()) != lines.toUtf8().size()) return false;
  script.close();
  ::setenv("ZELK_FAKE_STUDIO_SCRIPT", folder.filePath("script.txt").toLocal8Bit().constData(), 1);
  ::setenv("ZELK_FAKE_STUDIO_LOG", folder.filePath("studio.log").toLocal8Bit().constData(), 1);
  ::unsetenv("ZELK_CLI_GREETING");
  return true;
}

}  // namespace fake_studio_children
