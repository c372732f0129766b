// A settings file that is not one JSON object (a stray comma, a truncated
// write) is kept beside itself under a new name before the app starts from
// the defaults, so that none of the user's values is lost without a word.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace smoke_manager {

// Receives the warning to log about a kept file.
using DamagedFileWarning = std::function<void(const QString& warning)>;

// True when the bytes hold something other than one JSON object; an empty
// file holds nothing and is not damaged.
bool isDamagedJsonObject(const QByteArray& bytes);

// Renames the file to "<name>.damaged-<date and time>" beside it and tells
// `warn` which file it was and where it went (or that it could not be kept).
void keepDamagedFile(const QString& path, const DamagedFileWarning& warn);

}  // namespace smoke_manager
