/*
 * Recognises a settings file that is not one JSON object and renames it out of the way, reporting
 * the outcome through the caller's callback. The rename goes through a replaceable mover, shared
 * by the whole process behind a lock.
 */
#include "os/damaged_file.hpp"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include <mutex>

namespace smoke_manager {

namespace {

struct Mover {
  std::mutex lock;
  std::function<bool(const QString&, const QString&)> move;
};

Mover& mover() {
  static Mover held;
  return held;
}

bool moveAside(const QString& from, const QString& to) {
  std::function<bool(const QString&, const QString&)> move;
  {
    // The mover is copied under the lock and called after its release, so a slow move does not
    // block setDamagedFileMoverForTests.
    const std::scoped_lock lock(mover().lock);
    move = mover().move;
  }
  return move ? move(from, to) : QFile::rename(from, to);
}

}  // namespace

QString DamagedFileNotice::text() const {
  if (keptAs) return QStringLiteral("%1 is not one JSON object: kept it as %2 and started from the defaults").arg(path, *keptAs);
  return QStringLiteral(
             "%1 is not one JSON object and could not be kept beside it; started from the defaults, which are not "
             "written to it during this run")
      .arg(path);
}

bool isDamagedJsonObject(const QByteArray& bytes) {
  if (bytes.trimmed().isEmpty()) return false;
  // A parse error yields a document that is no object, so a truncated "{" counts as damaged just
  // as "[1]" does.
  return !QJsonDocument::fromJson(bytes).isObject();
}

bool keepDamagedFile(const QString& path, const DamagedFileWarning& warn) {
  const QString stem =
      path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
  QString kept = stem;
  // The stamp counts whole seconds; a second file within the same one gets "-2", a third "-3".
  for (int n = 2; QFile::exists(kept); ++n) kept = stem + u'-' + QString::number(n);
  const bool moved = moveAside(path, kept);
  if (warn) warn(DamagedFileNotice{path, moved ? std::optional<QString>{kept} : std::nullopt});
  return moved;
}

void setDamagedFileMoverForTests(std::function<bool(const QString& from, const QString& to)> move) {
  const std::scoped_lock lock(mover().lock);
  mover().move = std::move(move);
}

}  // namespace smoke_manager
