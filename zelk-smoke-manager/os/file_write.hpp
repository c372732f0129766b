// Every file the app writes is replaced only once its new content is wholly
// written. Qt reports a short write (a full disk, a file-size limit) as a
// smaller count, not as an error, so a QSaveFile would commit it cut short.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <expected>

namespace smoke_manager {

// Writes all of `bytes`, or says why not; the device is then not to be kept.
std::expected<void, QString> writeWhole(QIODevice& device, const QByteArray& bytes);

}  // namespace smoke_manager
