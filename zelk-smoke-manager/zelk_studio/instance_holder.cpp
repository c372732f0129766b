#include "zelk_studio/instance_holder.hpp"

#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace smoke_manager::zelk_studio {

namespace {

// zelk-studio's names for the socket and its fallback folder.
constexpr const char* socketName = "zelk_studio.sock";
constexpr const char* fallbackFolder = "com.zelk.studio/runtime";

bool isPrivateFolder(const char* path) {
  if (path == nullptr || path[0] != '/') return false;
  struct stat info {};
  if (::stat(path, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return false;
  return ::access(path, W_OK | X_OK) == 0;
}

QString cacheFolder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
    return QString::fromLocal8Bit(cache);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return QString::fromLocal8Bit(home) + QStringLiteral("/.cache");
  }
  return {};
}

}  // namespace

QString singleInstanceSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (isPrivateFolder(runtime)) return QDir(QString::fromLocal8Bit(runtime)).filePath(QString::fromUtf8(socketName));
  const QString cache = cacheFolder();
  if (cache.isEmpty()) return {};
  return QDir(cache).filePath(QString::fromUtf8(fallbackFolder) + u'/' + QString::fromUtf8(socketName));
}

std::optional<InstanceHolder> findInstanceHolder() {
  const QString path = singleInstanceSocketPath();
  const QByteArray native = QFile::encodeName(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (native.isEmpty() || static_cast<std::size_t>(native.size()) >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()) + 1);
  // Non-blocking: a holder whose queue is full is one that does not answer
  // either, and this must never wait.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<InstanceHolder> holder;
  int connected = -1;
  do {
    connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected == 0) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0) {
      holder = InstanceHolder{path, peer.pid};
    }
  }
  ::close(fd);
  return holder;
}

QString foreignHolderText(const InstanceHolder& holder) {
  return QStringLiteral("another zelk-studio that this app did not start (process %1) holds the single-instance "
                        "socket %2")
      .arg(holder.pid)
      .arg(holder.socketPath);
}

QString foreignInstanceText(const InstanceHolder& holder) {
  return QStringLiteral("another zelk-studio that this app did not start (process %1, socket %2)")
      .arg(holder.pid)
      .arg(holder.socketPath);
}

}  // namespace smoke_manager::zelk_studio
