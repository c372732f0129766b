#pragma once

// The one reader (and writer) of the files that a page or a command names:
// DFF, CFG and SCP files, projects, icons. A page may name any path, so only
// regular files are taken, up to a size no such file comes near; a FIFO, a
// device or a folder is refused at once instead of holding the thread that
// reads it or filling the memory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk_studio_lib::files {

inline constexpr std::size_t max_file_size = 32 * 1024 * 1024;

// Why a path is not a file the reader takes.
struct Refusal {
  enum class Kind {
    missing,      // nothing there, or a path that cannot be looked at
    directory,
    not_regular,  // a FIFO, a device, a socket
    too_large,
  };
  Kind kind;
  std::string message;  // the reader's text for it
};

// How much of a file its reader takes: all of it, up to max_file_size, or
// only its start (a DFF file, whose form ends where it ends), from a file of
// any size.
enum class Reading { whole, start };

// The reader's rule asked of the path alone, links followed, without opening
// it (opening a device may do something): a regular file, within the limit
// when it is read whole.
// May wait as long as the file system does, so never on the GUI thread.
std::expected<void, Refusal> check_regular(const std::filesystem::path& file, Reading reading = Reading::whole);

// The whole file, or the reason why not: the system's message and number for
// a file that cannot be opened ("No such file or directory (os error 2)"),
// "Not a regular file: <path>", "File too large: <path> holds more than ..."
// or, for a file that grew, shrank, was written over or replaced while it
// was read, "<path> changed while it was read; try again when it is no
// longer being written".
std::expected<std::string, std::string> read_file(const std::filesystem::path& file);
// The same, as UTF-8 text; else "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& file);

// The start of a file, and the size of the whole of it (larger when only a
// part was read).
struct FileStart {
  std::string bytes;
  std::uint64_t size = 0;
};
// Reads the start of a regular file of any size: its first `length` bytes
// (all of it when shorter), then asks `needed` how many bytes it needs in all
// and reads on up to that, until it asks for no more than it has or the file
// ends. No more of the file is read than asked for. `needed` is asked only of
// the file as it was opened: one that changes between two reads fails as
// having changed. Errors as read_file's.
std::expected<void, std::string> read_file_start(const std::filesystem::path& file, std::size_t length,
                                                 const std::function<std::size_t(const FileStart&)>& needed);

// Makes `bytes` the whole content of a regular file, made when missing. The
// file is replaced only once the new content is wholly on disk (a file
// beside it, synced, then renamed over it, with the old file's permissions),
// so a write that stops short leaves the old file as it was. A link stays a
// link: the file it names is replaced. Errors name the path:
// "Could not write <path>: <system's message> (os error N)" or
// "Not a regular file: <path>".
std::expected<void, std::string> write_file(const std::filesystem::path& file, std::string_view bytes);

// For the end of the process, which does not wait for writes still under
// way: removes their files beside the targets, whose old content stays, and
// lets no write begin afterwards. From any thread.
void end_writes();

// A page's looks at paths and folders. Like the reads and writes they may
// wait as long as the file system does (a share whose server is gone), so
// never on the GUI thread.

// Whether anything is at the path, links followed; a path that cannot be
// looked at counts as nothing there.
bool exists(const std::filesystem::path& path);

struct DirEntry {
  std::string name;
  bool is_directory = false;  // this and is_file follow a link
  bool is_file = false;
  bool is_symlink = false;
};
// The folder's entries but "." and "..", by name regardless of case, or
// "Could not read the directory <path>: <system's message> (os error N)".
std::expected<std::vector<DirEntry>, std::string> read_dir(const std::filesystem::path& folder);

// Makes the folder; with `recursive` the missing folders above it too, and a
// folder that is there already is no error then. Fails with
// "Could not make the directory <path>: <system's message> (os error N)".
std::expected<void, std::string> make_dir(const std::filesystem::path& folder, bool recursive);

namespace testing {
// Called with the path as exists, read_dir and make_dir start, and with a
// write's target once its new content waits to reach the disk, on the thread
// that looks: a test holds it there as a share that does not answer would.
// Unset in the program.
void set_look_hook(std::function<void(const std::filesystem::path&)> hook);
// Called with the path once each step of a read has been read, before the
// file is looked at again, on the thread that reads: a test changes the file
// there as a copy or a save under way would. Unset in the program.
void set_read_step_hook(std::function<void(const std::filesystem::path&)> hook);
// Undoes end_writes() for the tests after.
void resume_writes();
}  // namespace testing

}  // namespace zelk_studio_lib::files
