#include "os/file_read.hpp"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace smoke_manager {
namespace {

QString osError(int error) {
  return QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(" (os error ") + QString::number(error) +
         QLatin1Char(')');
}

QString tooLarge(const QString& path) {
  return QStringLiteral("File too large: ") + path + QStringLiteral(" holds more than ") +
         QString::number(maxReadFileSize) + QStringLiteral(" bytes");
}

}  // namespace

std::expected<QByteArray, QString> readRegularFile(const QString& path) {
  // Opened without blocking, since a FIFO without a writer would wait for
  // good; what it is is asked of the open descriptor, not of the name.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(osError(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } const closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(osError(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(QStringLiteral("Not a regular file: ") + path);
  if (info.st_size > maxReadFileSize) return std::unexpected(tooLarge(path));
  QByteArray bytes;
  bytes.reserve(static_cast<qsizetype>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(osError(errno));
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<qsizetype>(got));
    // A file that grows while it is read is held to the limit too.
    if (bytes.size() > maxReadFileSize) return std::unexpected(tooLarge(path));
  }
}

}  // namespace smoke_manager
