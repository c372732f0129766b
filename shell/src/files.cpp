#include "zelk_studio_lib/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "zelk_studio_lib/utils.hpp"

namespace zelk_studio_lib::files {
namespace {

constexpr std::size_t read_chunk = 64 * 1024;
// As many links as the system itself follows before it gives up (ELOOP).
constexpr int max_link_depth = 40;
// Tries at a name for the file beside the target that nobody else holds.
constexpr int temp_name_attempts = 64;
// Of the target's name, only as much goes into the temporary name as leaves
// room for its prefix and suffix within the system's limit on a name.
constexpr std::size_t temp_name_stem = 200;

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

std::string write_error(const std::filesystem::path& file, int error) {
  return "Could not write " + utils::debug_quoted(file.string()) + ": " + os_error(error);
}

std::string read_dir_error(const std::filesystem::path& folder, int error) {
  return "Could not read the directory " + utils::debug_quoted(folder.string()) + ": " + os_error(error);
}

std::string make_dir_error(const std::filesystem::path& folder, int error) {
  return "Could not make the directory " + utils::debug_quoted(folder.string()) + ": " + os_error(error);
}

std::string changed_while_read(const std::filesystem::path& file) {
  return utils::debug_quoted(file.string()) + " changed while it was read; try again when it is no longer being written";
}

// Whether what the open descriptor shows now is the file as it was opened,
// and the path still names it: a file copied in, cut short, written over or
// replaced meanwhile differs in its size, its times or its inode.
std::expected<void, std::string> unchanged(const std::filesystem::path& file, int fd, const struct stat& opened) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return std::unexpected(os_error(errno));
  struct stat named {};
  const bool same = now.st_size == opened.st_size && now.st_mtim.tv_sec == opened.st_mtim.tv_sec &&
                    now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec && now.st_ctim.tv_sec == opened.st_ctim.tv_sec &&
                    now.st_ctim.tv_nsec == opened.st_ctim.tv_nsec && ::stat(file.c_str(), &named) == 0 &&
                    named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
  if (!same) return std::unexpected(changed_while_read(file));
  return {};
}

std::mutex read_step_hook_mutex;
std::function<void(const std::filesystem::path&)> read_step_hook;  // guarded by read_step_hook_mutex

void read_step_done(const std::filesystem::path& file) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(read_step_hook_mutex);
    hook = read_step_hook;
  }
  if (hook) hook(file);
}

std::mutex look_hook_mutex;
std::function<void(const std::filesystem::path&)> look_hook;  // guarded by look_hook_mutex

void look_at(const std::filesystem::path& path) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(look_hook_mutex);
    hook = look_hook;
  }
  if (hook) hook(path);
}

// The reader's rule on what a path names; nothing when it is taken.
std::optional<Refusal> refusal(const std::filesystem::path& file, const struct stat& info, Reading reading) {
  if (S_ISDIR(info.st_mode)) return Refusal{Refusal::Kind::directory, os_error(EISDIR)};
  if (!S_ISREG(info.st_mode)) return Refusal{Refusal::Kind::not_regular, not_regular(file)};
  if (reading == Reading::whole && static_cast<std::uintmax_t>(info.st_size) > max_file_size) {
    return Refusal{Refusal::Kind::too_large, too_large(file)};
  }
  return std::nullopt;
}

// Opened without blocking: a FIFO without a writer would otherwise wait for
// good. What it is is asked of the open descriptor, so a name that changes
// between a look and the open fools nothing.
std::expected<int, std::string> open_for_reading(const std::filesystem::path& file, Reading reading,
                                                 struct stat& info) {
  Fd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error(errno));
  if (auto refused = refusal(file, info, reading)) return std::unexpected(refused->message);
  return fd.release();
}

// Appends what the file holds up to `length` bytes in all; false at its end.
std::expected<bool, std::string> read_up_to(int fd, std::string& out, std::size_t length) {
  std::array<char, read_chunk> buffer{};
  while (out.size() < length) {
    const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), length - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) return false;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return true;
}

// The file that a write replaces: the end of a chain of links, so that the
// link stays and the file it names gets the content. A name that is missing
// (also at the end of a dangling link) is made there.
std::expected<std::filesystem::path, std::string> write_target(const std::filesystem::path& file) {
  std::filesystem::path current = file;
  for (int depth = 0; depth <= max_link_depth; ++depth) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) return current;
      return std::unexpected(write_error(file, errno));
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(current, ec);
    if (ec) return std::unexpected(write_error(file, ec.value()));
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return std::unexpected(write_error(file, ELOOP));
}

// The existing target's mode and owner, once it is known to be a regular file
// this process may write: a read-only file is refused, as writing it in place
// would be, although its folder would let a rename replace it.
std::expected<std::optional<struct stat>, std::string> writable_existing(const std::filesystem::path& file,
                                                                         const std::filesystem::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(write_error(file, errno));
  }
  // Asked before any open: opening a FIFO or a device may wait or act.
  if (S_ISDIR(info.st_mode)) return std::unexpected(write_error(file, EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular(file));
  const Fd probe{::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (probe.get() < 0) return std::unexpected(write_error(file, errno));
  if (::fstat(probe.get(), &info) != 0) return std::unexpected(write_error(file, errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular(file));
  return info;
}

// The files beside their targets of the writes under way, for end_writes().
std::mutex unfinished_mutex;
std::set<std::filesystem::path> unfinished;  // guarded by unfinished_mutex
bool writes_ended = false;                   // guarded by unfinished_mutex

void finished(const std::filesystem::path& path) {
  std::lock_guard lock(unfinished_mutex);
  unfinished.erase(path);
}

// A new file beside `target`, in the same folder so that a rename can put it
// in the target's place; removed again unless kept.
class TempFile {
 public:
  static std::expected<TempFile, int> create(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    // Made and listed in one step, so end_writes() misses none.
    std::lock_guard lock(unfinished_mutex);
    if (writes_ended) return std::unexpected(ECANCELED);
    const std::string stem = target.filename().string().substr(0, temp_name_stem);
    for (int attempt = 0; attempt < temp_name_attempts; ++attempt) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      std::array<char, 48> tag{};
      std::snprintf(tag.data(), tag.size(), ".%d.%x.%llx.tmp", static_cast<int>(::getpid()), counter++,
                    static_cast<unsigned long long>(now) & 0xffffffULL);
      std::filesystem::path path = target.parent_path() / ("." + stem + tag.data());
      // The umask applies to a new file as to any other the user makes.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd >= 0) {
        unfinished.insert(path);
        return TempFile{fd, std::move(path)};
      }
      if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
  }
  TempFile(TempFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})), kept_(std::exchange(other.kept_, true)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
    if (!path_.empty()) finished(path_);
  }

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes it: an error that the file system reports only now still counts.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
  void keep() { kept_ = true; }

 private:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
  bool kept_ = false;
};

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

bool is_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir for the folder and, where missing, those above it; 0 or the errno.
int make_path(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT) {
    const std::filesystem::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return error;
    if (const int above = make_path(parent); above != 0) return above;
    if (::mkdir(folder.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  // Made meanwhile by somebody else counts as made.
  if (error == EEXIST && is_folder(folder)) return 0;
  return error;
}

std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The rename itself reaches the disk only with its folder.
void sync_folder(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  const Fd fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::expected<void, Refusal> check_regular(const std::filesystem::path& file, Reading reading) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::unexpected(Refusal{Refusal::Kind::missing, os_error(errno)});
  if (auto refused = refusal(file, info, reading)) return std::unexpected(*refused);
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& file) {
  struct stat info {};
  auto opened = open_for_reading(file, Reading::whole, info);
  if (!opened) return std::unexpected(opened.error());
  const Fd fd{*opened};
  std::string out;
  // A file that grows while it is read is held to the limit too.
  auto more = read_up_to(fd.get(), out, max_file_size + 1);
  if (!more) return std::unexpected(more.error());
  read_step_done(file);
  if (auto same = unchanged(file, fd.get(), info); !same) return std::unexpected(same.error());
  if (out.size() > max_file_size) return std::unexpected(too_large(file));
  return out;
}

std::expected<void, std::string> read_file_start(const std::filesystem::path& file, std::size_t length,
                                                 const std::function<std::size_t(const FileStart&)>& needed) {
  struct stat info {};
  auto opened = open_for_reading(file, Reading::start, info);
  if (!opened) return std::unexpected(opened.error());
  const Fd fd{*opened};
  FileStart start;
  for (;;) {
    auto more = read_up_to(fd.get(), start.bytes, length);
    if (!more) return std::unexpected(more.error());
    read_step_done(file);
    // Its reader is told the size the file had when it was opened: a file
    // that has grown, shrunk or been replaced since would look cut or damaged.
    if (auto same = unchanged(file, fd.get(), info); !same) return std::unexpected(same.error());
    start.size = *more ? std::max<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), start.bytes.size())
                       : start.bytes.size();
    length = needed(start);
    if (!*more || length <= start.bytes.size()) return {};
  }
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::unexpected(bytes.error());
  if (!utils::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

std::expected<void, std::string> write_file(const std::filesystem::path& file, std::string_view bytes) {
  const auto target = write_target(file);
  if (!target) return std::unexpected(target.error());
  const auto existing = writable_existing(file, *target);
  if (!existing) return std::unexpected(existing.error());
  auto temp = TempFile::create(*target);
  if (!temp) return std::unexpected(write_error(file, temp.error()));
  if (const int error = write_all(temp->fd(), bytes); error != 0) return std::unexpected(write_error(file, error));
  look_at(*target);
  if (const auto& old = *existing) {
    // The owner may stay only where the system lets this user give it; the
    // permissions always do.
    if (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) {
      [[maybe_unused]] const int kept_owner = ::fchown(temp->fd(), old->st_uid, old->st_gid);
    }
    if (::fchmod(temp->fd(), old->st_mode & 07777) != 0) return std::unexpected(write_error(file, errno));
  }
  if (::fsync(temp->fd()) != 0) return std::unexpected(write_error(file, errno));
  if (!temp->close()) return std::unexpected(write_error(file, errno));
  if (::rename(temp->path().c_str(), target->c_str()) != 0) return std::unexpected(write_error(file, errno));
  temp->keep();
  sync_folder(*target);
  return {};
}

void end_writes() {
  std::lock_guard lock(unfinished_mutex);
  writes_ended = true;
  // A write that renames its file meanwhile finds it gone and fails; the
  // target keeps its old content.
  for (const auto& path : unfinished) ::unlink(path.c_str());
  unfinished.clear();
}

bool exists(const std::filesystem::path& path) {
  look_at(path);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<std::vector<DirEntry>, std::string> read_dir(const std::filesystem::path& folder) {
  look_at(folder);
  // O_DIRECTORY refuses anything else before it is opened, so a FIFO cannot hold the open.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(read_dir_error(folder, errno));
  DIR* const dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(read_dir_error(folder, error));
  }
  std::vector<DirEntry> entries;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirEntry out{.name = std::string(name)};
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) out.is_symlink = S_ISLNK(info.st_mode);
    // A dangling link is neither a folder nor a file.
    if (::fstatat(fd, entry->d_name, &info, 0) == 0) {
      out.is_directory = S_ISDIR(info.st_mode);
      out.is_file = S_ISREG(info.st_mode);
    }
    entries.push_back(std::move(out));
  }
  ::closedir(dir);
  if (error != 0) return std::unexpected(read_dir_error(folder, error));
  std::ranges::sort(entries, {}, [](const DirEntry& entry) { return std::pair{folded(entry.name), entry.name}; });
  return entries;
}

std::expected<void, std::string> make_dir(const std::filesystem::path& folder, bool recursive) {
  look_at(folder);
  if (recursive) {
    if (const int error = make_path(folder); error != 0) return std::unexpected(make_dir_error(folder, error));
    return {};
  }
  if (::mkdir(folder.c_str(), 0777) != 0) return std::unexpected(make_dir_error(folder, errno));
  return {};
}

namespace testing {
void set_look_hook(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(look_hook_mutex);
  look_hook = std::move(hook);
}

void set_read_step_hook(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(read_step_hook_mutex);
  read_step_hook = std::move(hook);
}

void resume_writes() {
  std::lock_guard lock(unfinished_mutex);
  writes_ended = false;
}
}  // namespace testing

}  // namespace zelk_studio_lib::files
