#include "zelk_studio/child_error_log.hpp"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <utility>

namespace smoke_manager::zelk_studio {

const LogFileFamily& childErrorLogFiles() {
  static const LogFileFamily family{.live = QString::fromUtf8(childErrorFileName),
                                    .copyPrefix = QString::fromUtf8(childErrorCopyPrefix)};
  return family;
}

ChildErrorLog::ChildErrorLog(QString path, std::int64_t limit, int kept)
    : path_(std::move(path)), limit_(limit), kept_(kept), file_(path_),
      family_{.live = QFileInfo(path_).fileName(), .copyPrefix = childErrorLogFiles().copyPrefix} {
  QDir().mkpath(QFileInfo(path_).absolutePath());
  open();
  rotateWhenFull();
}

void ChildErrorLog::open() {
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
    // Said once; the lines go nowhere until the file can be opened.
    if (std::exchange(openReported_, true)) return;
    std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path_), qPrintable(file_.errorString()));
    return;
  }
  openReported_ = false;
  size_ = file_.size();
}

void ChildErrorLog::write(const QByteArray& lines) {
  if (lines.isEmpty()) return;
  if (!file_.isOpen()) open();
  if (file_.write(lines) > 0) size_ += lines.size();
  file_.flush();
  rotateWhenFull();
}

void ChildErrorLog::rotateWhenFull() {
  if (size_ <= limit_) return;
  file_.close();
  const QString folder = QFileInfo(path_).absolutePath();
  // Nobody else writes the file, so moving it loses nothing; a failed move
  // leaves it in place and it grows on.
  if (auto moved = moveLogAside(folder, family_); !moved) std::fprintf(stderr, "%s\n", qPrintable(moved.error()));
  open();
  pruneLogCopies(folder, family_, kept_);
}

void ChildErrorReader::take(const QByteArray& bytes) {
  pending_ += bytes;
  const auto end = pending_.lastIndexOf('\n');
  if (end >= 0) {
    writeLines(pending_.left(end + 1));
    pending_.remove(0, end + 1);
  }
  if (pending_.size() > childErrorLineLimit) {
    writeLines(pending_ + '\n');
    pending_.clear();
  }
}

void ChildErrorReader::finish() {
  if (pending_.isEmpty()) return;
  writeLines(pending_ + '\n');
  pending_.clear();
}

void ChildErrorReader::writeLines(const QByteArray& lines) {
  if (log_) log_->write(lines);
  const QList<QByteArray> split = lines.split('\n');
  for (auto line = split.rbegin(); line != split.rend(); ++line) {
    const QString text = QString::fromUtf8(*line).trimmed();
    if (!text.isEmpty()) {
      lastLine_ = text;
      break;
    }
  }
}

}  // namespace smoke_manager::zelk_studio
