// The file in the log folder that takes zelk-studio's standard error. The
// child writes to it directly (it outlives the app, so no pipe may stand
// between them) and appends, so the file is kept within the size of the
// other logs by moving its contents aside and emptying it in place.
#pragma once

#include <QString>

#include <cstdint>

#include "os/log.hpp"

namespace smoke_manager::zelk_studio {

inline constexpr const char* childErrorFileName = "zelk-studio-stderr.log";
// The copies are named "zelk-studio-stderr-<date and time>.log".
inline constexpr const char* childErrorCopyPrefix = "zelk-studio-stderr-";
inline constexpr auto childErrorCheckInterval = std::chrono::seconds{60};

// When the file is larger than `limit`, copies it beside itself, empties it
// (a child appending to it goes on at its new end) and keeps only the
// `kept` newest copies.
void boundChildErrorLog(const QString& path, std::int64_t limit = log_rotation_size, int kept = kept_log_files);

// The last non-empty line written to the file from `offset` on, or an empty
// text.
QString lastLineSince(const QString& path, std::int64_t offset);

}  // namespace smoke_manager::zelk_studio
