#include "zelk_studio/child_error_log.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace smoke_manager::zelk_studio {

namespace {

// What is read back for the last line: the end of the output only.
constexpr std::int64_t lastLineWindow = 4096;

}  // namespace

void boundChildErrorLog(const QString& path, std::int64_t limit, int kept) {
  const QFileInfo info(path);
  if (!info.exists() || info.size() <= limit) return;
  const QDir folder = info.dir();
  const QString copy = folder.filePath(QString::fromUtf8(childErrorCopyPrefix) +
                                       QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss-zzz")) +
                                       QStringLiteral(".log"));
  // Copied and emptied rather than renamed: a running child would write on
  // into the renamed file.
  if (!QFile::copy(path, copy)) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite) || !file.resize(0)) return;
  file.close();
  const QFileInfoList copies =
      folder.entryInfoList({QString::fromUtf8(childErrorCopyPrefix) + QStringLiteral("*.log")}, QDir::Files,
                           QDir::Time);  // newest first
  for (qsizetype i = kept; i < copies.size(); ++i) QFile::remove(copies[i].absoluteFilePath());
}

QString lastLineSince(const QString& path, std::int64_t offset) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const std::int64_t size = file.size();
  if (size <= offset) return {};
  file.seek(std::max(offset, size - lastLineWindow));
  const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const QString trimmed = line->trimmed();
    if (!trimmed.isEmpty()) return trimmed;
  }
  return {};
}

}  // namespace smoke_manager::zelk_studio
