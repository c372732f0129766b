/*
 * Writes a shell script under the updater's program name, with dummy files for the rest of its
 * files. Each run appends a line to the record file, the working directory and then the arguments,
 * each after a tab, and prints the wanted output; runs() reads these lines back.
 */
#include "support/fake_updater.hpp"

#include <QFile>
#include <QTextStream>

#include "os/update.hpp"

namespace smoke_manager::testing {

namespace {

// Single quotes keep the shell from reading the text.
QString shellQuoted(const QString& text) {
  // A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  QString quoted = text;
  quoted.replace(u'\'', QStringLiteral("'\\''"));
  return u'\'' + quoted + u'\'';
}

}  // namespace

FakeUpdater::FakeUpdater(const Behaviour& behaviour) {
  QFile script(folder_.filePath(updater_program_name));
  script.open(QIODevice::WriteOnly);
  QTextStream out(&script);
  out << "#!/bin/sh\n"
      << "printf '%s' \"$(pwd)\" >> " << shellQuoted(recordFile()) << "\n"
      << "for a in \"$@\"; do printf '\\t%s' \"$a\" >> " << shellQuoted(recordFile()) << "; done\n"
      << "printf '\\n' >> " << shellQuoted(recordFile()) << "\n"
      << "printf '%s' " << shellQuoted(behaviour.output) << "\n";
  // With exec, sleep takes over the shell's process, so ending that process leaves no sleeping
  // child.
  if (behaviour.sleepAfter) out << "exec sleep " << behaviour.sleepAfter->count() << "\n";
  out.flush();
  script.close();
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  for (const QString& name : updaterFiles()) {
    // Skipped, or the dummy text would overwrite the script.
    if (name == updater_program_name) continue;
    QFile library(folder_.filePath(name));
    library.open(QIODevice::WriteOnly);
    library.write("dummy runtime library");
  }
}

QString FakeUpdater::recordFile() const { return folder_.filePath(QStringLiteral("runs.txt")); }

QStringList FakeUpdater::runs() const {
  QFile file(recordFile());
  // No record file means no run yet.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace smoke_manager::testing
