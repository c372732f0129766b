#include "os/file_write.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace smoke_manager {

std::expected<void, QString> writeWhole(QIODevice& device, const QByteArray& bytes) {
  errno = 0;
  const qint64 written = device.write(bytes);
  if (written == bytes.size()) return {};
  // The stopped write's cause is in errno when Qt kept no error of its own.
  const int cause = errno;
  QString reason = device.errorString();
  if (written >= 0 && cause != 0) reason = QString::fromLocal8Bit(std::strerror(cause));
  return std::unexpected(QStringLiteral("%1 of %2 bytes written: %3").arg(std::max<qint64>(written, 0)).arg(bytes.size()).arg(reason));
}

}  // namespace smoke_manager
