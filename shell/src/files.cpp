#include "zelk_studio_lib/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "zelk_studio_lib/utils.hpp"

namespace zelk_studio_lib::files {
namespace {

constexpr std::size_t read_chunk = 64 * 1024;

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string not_regular(const std::filesystem::path& file) {
  return "Not a regular file: " + utils::debug_quoted(file.string());
}

std::string too_large(const std::filesystem::path& file) {
  return "File too large: " + utils::debug_quoted(file.string()) + " holds more than " +
         std::to_string(max_file_size) + " bytes";
}

// Opened without blocking: a FIFO without a writer (or, for writing, without
// a reader) would otherwise wait for good. What it is is asked of the open
// descriptor, so a name that changes between a look and the open fools nothing.
std::expected<int, std::string> open_regular(const std::filesystem::path& file, int flags) {
  Fd fd{::open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666)};
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular(file));
  if ((flags & O_ACCMODE) == O_RDONLY && static_cast<std::uintmax_t>(info.st_size) > max_file_size) {
    return std::unexpected(too_large(file));
  }
  return fd.release();
}

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& file) {
  auto opened = open_regular(file, O_RDONLY);
  if (!opened) return std::unexpected(opened.error());
  const Fd fd{*opened};
  std::string out;
  std::array<char, read_chunk> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the limit too.
    if (out.size() > max_file_size) return std::unexpected(too_large(file));
  }
  return out;
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!utils::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

std::expected<void, std::string> write_file(const std::filesystem::path& file, std::string_view bytes) {
  // Not truncated on open: only a regular file may lose its content.
  auto opened = open_regular(file, O_WRONLY | O_CREAT);
  if (!opened) return std::unexpected(opened.error());
  Fd fd{*opened};
  if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(os_error(errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return std::unexpected(std::string("the file took no more bytes"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd.release()) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace zelk_studio_lib::files
