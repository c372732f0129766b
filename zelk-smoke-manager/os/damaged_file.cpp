#include "os/damaged_file.hpp"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

namespace smoke_manager {

bool isDamagedJsonObject(const QByteArray& bytes) {
  if (bytes.trimmed().isEmpty()) return false;
  return !QJsonDocument::fromJson(bytes).isObject();
}

void keepDamagedFile(const QString& path, const DamagedFileWarning& warn) {
  const QString stem =
      path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
  QString kept = stem;
  for (int n = 2; QFile::exists(kept); ++n) kept = stem + u'-' + QString::number(n);
  const bool moved = QFile::rename(path, kept);
  if (!warn) return;
  if (moved) {
    warn(QStringLiteral("%1 is not one JSON object: kept it as %2 and started from the defaults").arg(path, kept));
  } else {
    warn(QStringLiteral("%1 is not one JSON object and could not be kept beside it; started from the defaults")
             .arg(path));
  }
}

}  // namespace smoke_manager
