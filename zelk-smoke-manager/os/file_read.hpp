// Files the user hands the app (a dropped or chosen DFF file) are read by one
// reader: regular files only, up to a size, so that a FIFO given a .dff name
// cannot hold the window and a device such as /dev/zero cannot fill memory.
#pragma once

#include <QByteArray>
#include <QString>

#include <expected>

namespace smoke_manager {

inline constexpr qint64 maxReadFileSize = 32 * 1024 * 1024;

// All bytes of the regular file at `path`, or why it could not be read.
std::expected<QByteArray, QString> readRegularFile(const QString& path);

}  // namespace smoke_manager
