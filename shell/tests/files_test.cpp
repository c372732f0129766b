// The one reader and writer of the files that pages and commands name:
// regular files only, bounded, answered at once, replaced whole or not at
// all; and the page's file calls that use them.
#include "zelk_studio_lib/files.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QTimer>
#include <QWebEngineView>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <fstream>
#include <thread>

#include "support/latency.hpp"
#include "support/page_client.hpp"
#include "support/shell_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/context.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zelk_studio_lib;
using zelk_studio_test::TempDir;
namespace fs = std::filesystem;
namespace command = cli::command;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The hostile files of the table: a FIFO nobody writes to, an endless device
// and a (sparse) file beyond the limit. Should a read still wait on the FIFO,
// the watchdog lets it go after a while, so that the test fails instead of
// hanging.
struct HostileFiles {
  HostileFiles() {
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(huge).close();
    fs::resize_file(huge, files::max_file_size + 1);
    watchdog = std::thread([this] {
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
      for (int i = 0; i < 8 && !done; ++i) {
        // Opens and closes as a writer and a reader would: either side that waits goes on.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (reader >= 0) ::close(reader);
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~HostileFiles() {
    done = true;
    watchdog.join();
  }

  TempDir dir;
  fs::path fifo = dir.path() / "x.scp";
  fs::path huge = dir.path() / "huge.cfg";
  std::atomic<bool> done{false};
  std::thread watchdog;
};

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

TEST(Files, ReadsRegularFilesAndRefusesEverythingElseAtOnce) {
  HostileFiles hostile;
  const fs::path good = hostile.dir.path() / "good.cfg";
  std::ofstream(good, std::ios::binary) << "P0000 0001\n";
  const fs::path latin1 = hostile.dir.path() / "latin1.cfg";
  std::ofstream(latin1, std::ios::binary) << "# caf\xe9";
  const fs::path empty = hostile.dir.path() / "empty.cfg";
  std::ofstream(empty).close();
  const fs::path limit = hostile.dir.path() / "limit.cfg";
  std::ofstream(limit).close();
  fs::resize_file(limit, files::max_file_size);

  struct Case {
    fs::path file;
    std::expected<std::size_t, std::string> bytes;  // the size read, or the error
    std::string text_error;                          // of read_text_file, when it differs
  } cases[] = {
      {good, 11u, ""},
      {empty, 0u, ""},
      {limit, files::max_file_size, ""},
      {latin1, 6u, "stream did not contain valid UTF-8"},
      {hostile.fifo, std::unexpected("Not a regular file: " + quoted(hostile.fifo)), ""},
      {"/dev/zero", std::unexpected(std::string("Not a regular file: \"/dev/zero\"")), ""},
      {hostile.huge,
       std::unexpected("File too large: " + quoted(hostile.huge) + " holds more than 33554432 bytes"), ""},
      {hostile.dir.path(), std::unexpected(std::string("Is a directory (os error 21)")), ""},
      {hostile.dir.path() / "gone.cfg", std::unexpected(std::string("No such file or directory (os error 2)")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    const auto started = std::chrono::steady_clock::now();
    const auto bytes = files::read_file(c.file);
    const auto text = files::read_text_file(c.file);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_EQ(bytes.has_value(), c.bytes.has_value());
    if (bytes) {
      EXPECT_EQ(bytes->size(), *c.bytes);
    } else {
      EXPECT_EQ(bytes.error(), c.bytes.error());
    }
    const std::string text_error = !c.text_error.empty() ? c.text_error : c.bytes ? "" : c.bytes.error();
    EXPECT_EQ(text ? "" : text.error(), text_error);
  }
  EXPECT_EQ(files::read_text_file(good), "P0000 0001\n");
}

// How a call is run: in a child process, so that a file-size limit or the
// loss of root's rights applies to it alone.
struct RunAs {
  std::optional<rlim_t> size_limit;  // RLIMIT_FSIZE, with SIGXFSZ ignored so the write sees EFBIG
  bool bound_by_permissions = false; // root ignores permission bits; the child gives up the rights for that
};

// The rights by which root passes permission bits, given up by this process:
// then the owner's bits bind it as they bind any user.
bool give_up_permission_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_LINUX_IMMUTABLE}) {
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

// `call`'s answer, made in the child.
std::string answer_in_child(const RunAs& as, const std::function<std::string()>& call) {
  int answer[2];
  if (::pipe(answer) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    bool ready = true;
    if (as.size_limit) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*as.size_limit, *as.size_limit};
      ready = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    if (as.bound_by_permissions) ready = ready && give_up_permission_override();
    const std::string text = ready ? call() : "child not set up";
    [[maybe_unused]] const auto sent = ::write(answer[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// write_file's answer in the child: "" for success, else its error.
std::string write_in_child(const fs::path& file, const std::string& bytes, const RunAs& as) {
  return answer_in_child(as, [&] {
    const auto written = files::write_file(file, bytes);
    return written ? std::string() : written.error();
  });
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Names in `folder` that no row made: a temporary file left behind.
std::vector<std::string> leftovers(const fs::path& folder, const std::set<std::string>& known) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!known.contains(entry.path().filename().string())) out.push_back(entry.path().filename().string());
  }
  return out;
}

std::string cannot_write(const fs::path& file, const char* cause) {
  return "Could not write " + quoted(file) + ": " + cause;
}

// Every write either puts the whole new content in place, with the old file's
// permissions, or leaves the old file as it was and says which file and why.
TEST(Files, AWriteReplacesTheFileWholeOrLeavesItAsItWas) {
  HostileFiles hostile;
  const fs::path& dir = hostile.dir.path();
  const std::string old_content(100 * 1024, 'o');
  std::string new_content(200 * 1024, 'n');
  new_content.back() = '!';
  const auto old_file = [&](const fs::path& file, mode_t mode) {
    std::ofstream(file, std::ios::binary) << old_content;
    fs::permissions(file, static_cast<fs::perms>(mode));
    return file;
  };
  // The read-only file lies in a folder that lets anybody make files, so only
  // the file's own bits refuse it.
  const fs::path open_dir = dir / "open";
  const fs::path closed_dir = dir / "closed";
  fs::create_directories(open_dir);
  fs::create_directories(closed_dir);
  fs::permissions(open_dir, static_cast<fs::perms>(0777));
  const fs::path kept_mode = old_file(dir / "kept.scp", 0640);
  const fs::path limited = old_file(dir / "limited.scp", 0644);
  const fs::path read_only = old_file(open_dir / "read-only.scp", 0444);
  const fs::path in_closed = old_file(closed_dir / "in-closed.scp", 0666);
  fs::permissions(closed_dir, static_cast<fs::perms>(0555));
  const fs::path target = old_file(dir / "target.scp", 0600);
  fs::create_symlink("target.scp", dir / "link.scp");
  fs::create_symlink("made.scp", dir / "dangling.scp");
  const int fifo_reader = ::open(hostile.fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo_reader, 0);
  const fs::path lonely_fifo = dir / "lonely.cfg";
  ASSERT_EQ(::mkfifo(lonely_fifo.c_str(), 0600), 0);

  struct Case {
    std::string row;
    fs::path file;
    RunAs as;
    std::string error;          // "" for a write that goes through
    fs::path holder = {};       // the regular file whose content counts, when not `file`
    mode_t mode = 0;            // its permissions afterwards, when they count
  } cases[] = {
      {"an old file", kept_mode, {}, "", {}, 0640},
      {"a new file", dir / "fresh.scp", {}, ""},
      {"a link", dir / "link.scp", {}, "", target, 0600},
      {"a dangling link", dir / "dangling.scp", {}, "", dir / "made.scp"},
      {"a size limit", limited, {.size_limit = 60 * 1024, .bound_by_permissions = false}, cannot_write(limited, "File too large (os error 27)")},
      {"a missing folder", dir / "gone" / "p.scp", {},
       cannot_write(dir / "gone" / "p.scp", "No such file or directory (os error 2)")},
      {"a read-only file", read_only, {.size_limit = std::nullopt, .bound_by_permissions = true},
       cannot_write(read_only, "Permission denied (os error 13)")},
      {"a read-only folder", in_closed, {.size_limit = std::nullopt, .bound_by_permissions = true},
       cannot_write(in_closed, "Permission denied (os error 13)")},
      {"a FIFO with a reader", hostile.fifo, {}, "Not a regular file: " + quoted(hostile.fifo)},
      {"a FIFO alone", lonely_fifo, {}, "Not a regular file: " + quoted(lonely_fifo)},
      {"a device", "/dev/null", {}, "Not a regular file: \"/dev/null\""},
      {"a folder", open_dir, {}, cannot_write(open_dir, "Is a directory (os error 21)")},
  };
  const std::set<std::string> known{"x.scp",      "huge.cfg",     "open",     "closed",     "kept.scp",
                                    "limited.scp", "target.scp",  "link.scp", "dangling.scp", "made.scp",
                                    "lonely.cfg",  "fresh.scp",   "read-only.scp", "in-closed.scp"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    const fs::path holder = c.holder.empty() ? c.file : c.holder;
    const bool regular = fs::is_regular_file(holder);
    const mode_t mode_before = mode_of(holder);
    const auto started = std::chrono::steady_clock::now();
    const std::string error = write_in_child(c.file, new_content, c.as);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_TRUE(file_text(holder) == new_content) << "the new content is not there whole";
      if (c.mode != 0) EXPECT_EQ(mode_of(holder), c.mode);
      if (c.file != holder) EXPECT_TRUE(fs::is_symlink(c.file));
    } else if (regular) {
      EXPECT_TRUE(file_text(holder) == old_content) << "the old content did not stay";
      EXPECT_EQ(mode_of(holder), mode_before);
    }
    for (const auto& folder : {dir, open_dir, closed_dir}) EXPECT_EQ(leftovers(folder, known), std::vector<std::string>{});
  }
  // The FIFO's reader got nothing.
  char byte = 0;
  EXPECT_EQ(::read(fifo_reader, &byte, 1), 0);
  ::close(fifo_reader);
  fs::permissions(closed_dir, static_cast<fs::perms>(0755));
}

// What is in a folder, as a page is told: hidden entries too, the kinds seen
// through links, by name regardless of case.
// The end of the process does not wait for a save held by a slow disk: at
// that moment no file of it is beside its target, which keeps its old
// content, and no save begins afterwards.
TEST(Files, TheEndOfTheProcessLeavesNoFileOfASaveUnderWay) {
  TempDir dir;
  const fs::path target = dir.path() / "project.scp";
  std::ofstream(target) << "old";
  const auto beside = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path() != target) found.push_back(entry.path());
    }
    return found;
  };
  std::promise<void> held;
  std::promise<void> released;
  auto release = released.get_future().share();
  files::testing::set_look_hook([&, release](const fs::path& path) {
    if (path != target) return;
    held.set_value();
    release.wait();
  });
  std::expected<void, std::string> saved;
  std::thread saving([&] { saved = files::write_file(target, "new"); });
  held.get_future().wait();
  EXPECT_EQ(beside().size(), 1U);

  files::end_writes();
  EXPECT_EQ(beside(), std::vector<fs::path>{});
  released.set_value();
  saving.join();
  files::testing::set_look_hook({});
  EXPECT_FALSE(saved);
  const auto later = files::write_file(dir.path() / "later.scp", "x");
  files::testing::resume_writes();
  EXPECT_FALSE(later);
  EXPECT_EQ(beside(), std::vector<fs::path>{});
  EXPECT_EQ(files::read_file(target), "old");
}

TEST(Files, AFolderIsListedAndLookedAtAsItIs) {
  TempDir temp;
  const fs::path& dir = temp.path();
  std::ofstream(dir / "a.scp") << "<ZELK/>";
  std::ofstream(dir / ".hidden") << "x";
  fs::create_directories(dir / "B");
  fs::create_symlink("a.scp", dir / "c-link");
  fs::create_symlink("gone.scp", dir / "dangling");

  const auto listed = files::read_dir(dir);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> seen;
  for (const auto& entry : *listed) {
    seen.push_back(entry.name + (entry.is_directory ? " d" : "") + (entry.is_file ? " f" : "") +
                   (entry.is_symlink ? " l" : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{".hidden f", "a.scp f", "B d", "c-link f l", "dangling l"}));

  struct Case {
    fs::path path;
    bool there;
  } cases[] = {
      {dir / "a.scp", true},  {dir / "B", true},           {dir / "c-link", true},
      {dir / "dangling", false}, {dir / "gone.scp", false}, {dir / "a.scp" / "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(files::exists(c.path), c.there);
  }
}

// A folder call that fails names the path and the system's cause, as a
// failed write does.
TEST(Files, AFolderCallThatFailsNamesThePathAndTheCause) {
  TempDir temp;
  const fs::path& dir = temp.path();
  const fs::path file = dir / "project.scp";
  std::ofstream(file) << "<ZELK/>";
  const fs::path closed = dir / "closed";
  const fs::path read_only = dir / "read-only";
  fs::create_directories(closed);
  fs::create_directories(read_only);
  fs::permissions(closed, static_cast<fs::perms>(0));
  fs::permissions(read_only, static_cast<fs::perms>(0555));

  const auto read = [](fs::path folder) {
    return [folder] {
      const auto listed = files::read_dir(folder);
      return listed ? std::string() : listed.error();
    };
  };
  const auto make = [](fs::path folder, bool recursive) {
    return [folder, recursive] {
      const auto made = files::make_dir(folder, recursive);
      return made ? std::string() : made.error();
    };
  };
  const auto cannot = [](const char* what, const fs::path& path, const char* cause) {
    return std::string("Could not ") + what + " the directory " + quoted(path) + ": " + cause;
  };
  constexpr RunAs as_root{};
  constexpr RunAs as_a_user{.size_limit = std::nullopt, .bound_by_permissions = true};
  struct Case {
    std::string row;
    std::function<std::string()> call;
    RunAs as;
    std::string error;  // "" for a call that goes through
  } cases[] = {
      {"reading a missing folder", read(dir / "gone"), as_root,
       cannot("read", dir / "gone", "No such file or directory (os error 2)")},
      {"reading a file", read(file), as_root, cannot("read", file, "Not a directory (os error 20)")},
      {"reading a folder without rights", read(closed), as_a_user,
       cannot("read", closed, "Permission denied (os error 13)")},
      {"making in a missing folder", make(dir / "gone" / "new", false), as_root,
       cannot("make", dir / "gone" / "new", "No such file or directory (os error 2)")},
      {"making below a file", make(file / "new", true), as_root,
       cannot("make", file / "new", "Not a directory (os error 20)")},
      {"making where a file is", make(file, false), as_root, cannot("make", file, "File exists (os error 17)")},
      {"making where a file is, with the folders above", make(file, true), as_root,
       cannot("make", file, "File exists (os error 17)")},
      {"making a folder that is there", make(dir, false), as_root, cannot("make", dir, "File exists (os error 17)")},
      {"making in a read-only folder", make(read_only / "new", false), as_a_user,
       cannot("make", read_only / "new", "Permission denied (os error 13)")},
      {"making in a read-only folder, with the folders above", make(read_only / "a" / "b", true), as_a_user,
       cannot("make", read_only / "a" / "b", "Permission denied (os error 13)")},
      {"making a folder that is there, with the folders above", make(dir, true), as_root, ""},
      {"making the folders above", make(dir / "a" / "b" / "c", true), as_root, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(answer_in_child(c.as, c.call), c.error);
  }
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(fs::is_empty(read_only));
  fs::permissions(closed, static_cast<fs::perms>(0755));
  fs::permissions(read_only, static_cast<fs::perms>(0755));
}

// Calls the framework's methods one after the other through the test's own
// client, and answers each answer with the time it took.
const char* const call_framework = R"(
  const answers = [];
  for (const [name, ...args] of calls) {
    const started = performance.now();
    const answer = await window.__call(name, ...args);
    answers.push({answer, ms: performance.now() - started});
  }
  return JSON.stringify(answers);)";

class FileBridgeTest : public zelk_studio_test::ShellTest {};

// A call on a device, a FIFO, a file past the bound or a missing path is
// answered as promptly as the calls on a small file or folder beside it.
TEST_F(FileBridgeTest, EveryFileCallOfAPageAnswersAtOnceAndTheOtherWindowsGoOn) {
  HostileFiles hostile;
  auto* window = open_window(command::ModbusHelper{});
  auto* other = open_window(command::ModbusHelper{});
  ASSERT_NE(window, nullptr);
  ASSERT_NE(other, nullptr);
  const fs::path good = hostile.dir.path() / "hall.scp";
  std::ofstream(good, std::ios::binary) << "<ZELK/>";
  const fs::path saved = hostile.dir.path() / "saved.scp";
  const QString icon = context::resource_dir() + "/default_icon.png";

  struct Case {
    QJsonArray call;
    QJsonObject answer;
    // On a small regular file or folder: what a call costs here and now.
    bool baseline = false;
  } cases[] = {
      {{"fsReadTextFile", QString::fromStdString(good.string())}, {{"ok", "<ZELK/>"}}, true},
      {{"fsReadFile", QString::fromStdString(good.string())},
       {{"ok", QString("<ZELK/>").toLatin1().toBase64().data()}}, true},
      {{"fsWriteTextFile", QString::fromStdString(saved.string()), "<ZELK/>"}, {{"ok", QJsonValue()}}, true},
      {{"fsWriteFile", QString::fromStdString(saved.string()), QString("<ZELK />").toLatin1().toBase64().data()},
       {{"ok", QJsonValue()}}, true},
      {{"windowSetIcon", icon}, {{"ok", QJsonValue()}}, true},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  const auto refused = [](const fs::path& file) {
    return QJsonObject{{"error", QString::fromStdString("Not a regular file: " + quoted(file))}};
  };
  const QJsonObject too_large{
      {"error", QString::fromStdString("File too large: " + quoted(hostile.huge) + " holds more than 33554432 bytes")}};
  for (const fs::path& device : {hostile.fifo, fs::path{"/dev/zero"}}) {
    const QString name = QString::fromStdString(device.string());
    all.push_back({{"fsReadTextFile", name}, refused(device)});
    all.push_back({{"fsReadFile", name}, refused(device)});
    all.push_back({{"windowSetIcon", name},
                   {{"error", "cannot read the icon " + name + ": " + refused(device)["error"].toString()}}});
  }
  const QString huge = QString::fromStdString(hostile.huge.string());
  all.push_back({{"fsReadTextFile", huge}, too_large});
  all.push_back({{"fsReadFile", huge}, too_large});
  all.push_back({{"windowSetIcon", huge}, {{"error", "cannot read the icon " + huge + ": " + too_large["error"].toString()}}});
  all.push_back({{"fsWriteTextFile", QString::fromStdString(hostile.fifo.string()), "x"}, refused(hostile.fifo)});
  const fs::path gone = hostile.dir.path() / "gone" / "saved.scp";
  all.push_back({{"fsWriteTextFile", QString::fromStdString(gone.string()), "x"},
                 {{"error", QString::fromStdString("Could not write " + quoted(gone) +
                                                   ": No such file or directory (os error 2)")}}});
  all.push_back({{"fsWriteFile", "/dev/zero", "eA=="}, refused("/dev/zero")});
  const fs::path folder = hostile.dir.path() / "made" / "below";
  const auto name_of = [](const fs::path& path) { return QString::fromStdString(path.string()); };
  const auto cannot = [](const char* what, const fs::path& path, const char* cause) {
    return QJsonObject{{"error", QString::fromStdString(std::string("Could not ") + what + " the directory " +
                                                       quoted(path) + ": " + cause)}};
  };
  all.push_back({{"fsExists", name_of(good)}, {{"ok", true}}, true});
  all.push_back({{"fsExists", name_of(gone)}, {{"ok", false}}});
  all.push_back({{"fsMkdir", name_of(folder), true}, {{"ok", QJsonValue()}}, true});
  all.push_back({{"fsReadDir", name_of(folder.parent_path())},
                 {{"ok", QJsonArray{QJsonObject{{"name", "below"}, {"isDirectory", true}, {"isFile", false}, {"isSymlink", false}}}}},
                 true});
  all.push_back({{"fsReadDir", name_of(good)}, cannot("read", good, "Not a directory (os error 20)")});
  all.push_back({{"fsMkdir", name_of(gone.parent_path() / "new"), false},
                 cannot("make", gone.parent_path() / "new", "No such file or directory (os error 2)")});

  QJsonArray calls;
  for (const auto& c : all) calls.append(c.call);
  const QString script = "const calls = " + QString::fromUtf8(QJsonDocument(calls).toJson(QJsonDocument::Compact)) +
                         ";" + call_framework;
  ASSERT_TRUE(zelk_studio_test::run_async_js(window->view()->page(), zelk_studio_test::page_client_script()).toString() == "true");
  const QVariant answered = zelk_studio_test::run_async_js(window->view()->page(), script);
  const QJsonArray answers = QJsonDocument::fromJson(answered.toString().toUtf8()).array();
  ASSERT_EQ(answers.size(), static_cast<qsizetype>(all.size())) << answered.toString().toStdString();
  const auto took = [&](std::size_t i) {
    return std::chrono::milliseconds{static_cast<long>(std::ceil(answers[static_cast<qsizetype>(i)]["ms"].toDouble()))};
  };
  std::chrono::milliseconds baseline{0};
  std::chrono::milliseconds longest{0};
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto& kept = all[i].baseline ? baseline : longest;
    kept = std::max(kept, took(i));
  }
  std::cout << "the longest call took " << longest.count() << " ms against " << baseline.count()
            << " ms on the small file and folder\n";
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(QJsonDocument(all[i].call).toJson(QJsonDocument::Compact).toStdString());
    const QJsonObject got = answers[static_cast<qsizetype>(i)].toObject();
    EXPECT_EQ(got["answer"].toObject(), all[i].answer)
        << QJsonDocument(got["answer"].toObject()).toJson(QJsonDocument::Compact).toStdString();
    if (!all[i].baseline) {
      EXPECT_LT(took(i), zelk_studio_test::allowed_beside(baseline, 500ms))
          << took(i).count() << " ms against " << baseline.count() << " ms for the small file and folder";
    }
  }
  EXPECT_EQ(file_text(saved), "<ZELK />");
  EXPECT_FALSE(window->windowIcon().isNull());

  // The other window and the commands answered meanwhile, and still do.
  EXPECT_EQ(zelk_studio_test::run_js(other->view()->page(), "1 + 1").toInt(), 2);
  auto listed = zelk_studio_test::run_command(*app_, command::ListWindows{});
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->output.value_or("").find("\"2\""), std::string::npos);
}

// A share that does not answer: every look at a path in it waits while the
// share is held, as one on a network whose server is gone does. A look made
// on the GUI thread is counted and does not wait, so that it fails the test
// instead of freezing it; any other lets go by itself after `hang_limit`.
class HangingShare {
 public:
  static constexpr auto hang_limit = 30s;

  explicit HangingShare(const fs::path& root) : state_(std::make_shared<State>()) {
    state_->root = root.string();
    files::testing::set_look_hook([state = state_](const fs::path& path) { state->look(path); });
  }
  ~HangingShare() {
    let_go();
    files::testing::set_look_hook({});
  }
  HangingShare(const HangingShare&) = delete;
  HangingShare& operator=(const HangingShare&) = delete;

  void hold() {
    std::lock_guard lock(state_->mutex);
    state_->held = true;
  }
  void let_go() {
    {
      std::lock_guard lock(state_->mutex);
      state_->held = false;
    }
    state_->changed.notify_all();
  }
  // Looks that wait in the share now, all looks so far, and those of the GUI thread.
  int waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting;
  }
  int looks() const {
    std::lock_guard lock(state_->mutex);
    return state_->looks;
  }
  int looks_on_the_gui_thread() const {
    std::lock_guard lock(state_->mutex);
    return state_->looks_on_the_gui_thread;
  }

 private:
  // Shared with the hook, which a pool thread may still run after the share is gone.
  struct State {
    std::string root;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int waiting = 0;
    int looks = 0;
    int looks_on_the_gui_thread = 0;

    void look(const fs::path& path) {
      if (!path.string().starts_with(root)) return;
      std::unique_lock lock(mutex);
      ++looks;
      if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        ++looks_on_the_gui_thread;
        return;
      }
      ++waiting;
      changed.wait_for(lock, hang_limit, [this] { return !held; });
      --waiting;
    }
  };
  std::shared_ptr<State> state_;
};

// A file call on a path that hangs holds only its own answer: meanwhile the
// GUI thread turns (a timer fires, another call is answered), and the answer
// follows once the path answers.
TEST_F(FileBridgeTest, ACallOnAHangingPathHoldsOnlyItsOwnAnswer) {
  TempDir temp;
  const fs::path share = temp.path() / "share";
  fs::create_directories(share);
  std::ofstream(share / "project.scp") << "<ZELK/>";
  HangingShare hanging(share);
  auto* window = open_window(command::ModbusHelper{});
  ASSERT_NE(window, nullptr);
  QWebEnginePage* page = window->view()->page();
  ASSERT_TRUE(zelk_studio_test::run_async_js(page, zelk_studio_test::page_client_script()).toString() == "true");

  const auto in_share = [&](const char* name) { return QString::fromStdString((share / name).string()); };
  const QString share_name = QString::fromStdString(share.string());
  struct Case {
    QJsonArray call;
    QJsonObject answer;
  } cases[] = {
      {{"fsExists", in_share("project.scp")}, {{"ok", true}}},
      {{"fsReadDir", share_name},
       {{"ok", QJsonArray{QJsonObject{{"name", "project.scp"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}}}}},
      {{"fsMkdir", in_share("made"), false}, {{"ok", QJsonValue()}}},
      {{"openerRevealItemInDir", in_share("gone.scp")}, {{"error", "No such file: " + in_share("gone.scp")}}},
  };
  for (const auto& c : cases) {
    const QString call = QString::fromUtf8(QJsonDocument(c.call).toJson(QJsonDocument::Compact));
    SCOPED_TRACE(call.toStdString());
    hanging.hold();
    const int looks_before = hanging.looks();
    zelk_studio_test::run_js(page, "window.__hung = undefined; window.__call(..." + call +
                                       ").then(a => { window.__hung = JSON.stringify(a); }); true");
    ASSERT_TRUE(zelk_studio_test::wait_until([&] { return hanging.looks() > looks_before; }))
        << "the call never looked at its path";
    ASSERT_EQ(hanging.looks_on_the_gui_thread(), 0) << "the GUI thread looked at the path";

    std::optional<bool> held_when_the_timer_fired;
    QTimer::singleShot(0, window, [&] { held_when_the_timer_fired = hanging.waiting() > 0; });
    ASSERT_TRUE(zelk_studio_test::wait_until([&] { return held_when_the_timer_fired.has_value(); }));
    EXPECT_TRUE(*held_when_the_timer_fired);
    const QVariant other =
        zelk_studio_test::run_async_js(page, "return JSON.stringify([await window.__call('osType'), window.__hung ?? null]);");
    EXPECT_EQ(other.toString(), R"([{"ok":"linux"},null])");
    EXPECT_GT(hanging.waiting(), 0);

    hanging.let_go();
    QVariant answer;
    ASSERT_TRUE(zelk_studio_test::wait_until([&] {
      answer = zelk_studio_test::run_js(page, "window.__hung === undefined ? null : window.__hung");
      return !answer.isNull();
    })) << "no answer after the path answered";
    EXPECT_EQ(QJsonDocument::fromJson(answer.toString().toUtf8()).object(), c.answer) << answer.toString().toStdString();
  }
  EXPECT_TRUE(fs::is_directory(share / "made"));
}

}  // namespace
