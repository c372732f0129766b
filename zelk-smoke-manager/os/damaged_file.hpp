// A settings file that is not one JSON object (a stray comma, a truncated
// write) is kept beside itself under a new name before the app starts from
// the defaults, so that none of the user's values is lost without a word.
// When it cannot be moved aside (a read-only folder, a file that another
// program holds), the app runs on the defaults in memory and leaves the file
// as it is for the whole run.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace smoke_manager {

// What became of a damaged file.
struct DamagedFileNotice {
  QString path;
  // Where it was moved; none when it could not be, and is left alone.
  std::optional<QString> keptAs;

  // The text for the log.
  QString text() const;
};

// Receives the notice of a damaged file, once for each file found.
using DamagedFileWarning = std::function<void(const DamagedFileNotice& notice)>;

// True when the bytes hold something other than one JSON object; an empty
// file holds nothing and is not damaged.
bool isDamagedJsonObject(const QByteArray& bytes);

// Renames the file to "<name>.damaged-<date and time>" beside it and tells
// `warn` which file it was and where it went, or that it could not be kept.
// True when it was moved.
bool keepDamagedFile(const QString& path, const DamagedFileWarning& warn);

// How a damaged file is moved aside; a test sets one that refuses, where the
// file system cannot be made to (a read-only folder does not stop root).
// An empty function puts the rename back.
void setDamagedFileMoverForTests(std::function<bool(const QString& from, const QString& to)> mover);

}  // namespace smoke_manager
