// The one reader of the files that pages and commands name: regular files
// only, bounded, answered at once; and the page's file calls that use it.
#include "zelk_studio_lib/files.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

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

TEST(Files, WritesOnlyRegularFiles) {
  HostileFiles hostile;
  const fs::path existing = hostile.dir.path() / "project.scp";
  std::ofstream(existing, std::ios::binary) << "a longer old content";
  const fs::path fresh = hostile.dir.path() / "fresh.scp";

  EXPECT_TRUE(files::write_file(existing, "new"));
  EXPECT_EQ(file_text(existing), "new");
  EXPECT_TRUE(files::write_file(fresh, "<ZELK/>"));
  EXPECT_EQ(file_text(fresh), "<ZELK/>");
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));

  // A FIFO with a reader takes nothing either: writing to it could wait for good.
  const int reader = ::open(hostile.fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    fs::path file;
    std::string error;
  } cases[] = {
      {hostile.fifo, "Not a regular file: " + quoted(hostile.fifo)},
      {"/dev/null", "Not a regular file: \"/dev/null\""},
      {hostile.dir.path(), "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    const auto written = files::write_file(c.file, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
  }
  char byte = 0;
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
  // Without a reader it is refused at once as well.
  const auto alone = files::write_file(hostile.fifo, "x");
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), "No such device or address (os error 6)");
}

// A page's own client of the web channel: calls the framework's methods one
// after the other and answers each answer with the time it took.
const char* const call_framework = R"(
  const ch = await new Promise(resolve => {
    const t = qt.webChannelTransport; let id = 1; const pending = {};
    t.onmessage = m => { const d = JSON.parse(m.data); if (d.type === 10) pending[d.id](d.data); };
    const send = msg => new Promise(r => { const i = id++; pending[i] = r; t.send(JSON.stringify({...msg, id: i})); });
    send({type: 3}).then(objects => resolve({send, info: objects.framework}));
  });
  const method = name => ch.info.methods.find(m => m[0] === name)[1];
  const answers = [];
  for (const [name, ...args] of calls) {
    const started = performance.now();
    const answer = await ch.send({type: 6, object: 'framework', method: method(name), args});
    answers.push({answer, ms: performance.now() - started});
  }
  return JSON.stringify(answers);)";

class FileBridgeTest : public zelk_studio_test::ShellTest {};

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
  } cases[] = {
      {{"fsReadTextFile", QString::fromStdString(good.string())}, {{"ok", "<ZELK/>"}}},
      {{"fsReadFile", QString::fromStdString(good.string())}, {{"ok", QString("<ZELK/>").toLatin1().toBase64().data()}}},
      {{"fsWriteTextFile", QString::fromStdString(saved.string()), "<ZELK/>"}, {{"ok", QJsonValue()}}},
      {{"fsWriteFile", QString::fromStdString(saved.string()), QString("<ZELK />").toLatin1().toBase64().data()},
       {{"ok", QJsonValue()}}},
      {{"windowSetIcon", icon}, {{"ok", QJsonValue()}}},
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
  all.push_back({{"fsWriteTextFile", QString::fromStdString(hostile.fifo.string()), "x"},
                 {{"error", "No such device or address (os error 6)"}}});
  all.push_back({{"fsWriteFile", "/dev/zero", "eA=="}, refused("/dev/zero")});

  QJsonArray calls;
  for (const auto& c : all) calls.append(c.call);
  const QString script = "const calls = " + QString::fromUtf8(QJsonDocument(calls).toJson(QJsonDocument::Compact)) +
                         ";" + call_framework;
  const QVariant answered = zelk_studio_test::run_async_js(window->view()->page(), script);
  const QJsonArray answers = QJsonDocument::fromJson(answered.toString().toUtf8()).array();
  ASSERT_EQ(answers.size(), static_cast<qsizetype>(all.size())) << answered.toString().toStdString();
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(QJsonDocument(all[i].call).toJson(QJsonDocument::Compact).toStdString());
    const QJsonObject got = answers[static_cast<qsizetype>(i)].toObject();
    EXPECT_EQ(got["answer"].toObject(), all[i].answer)
        << QJsonDocument(got["answer"].toObject()).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_LT(got["ms"].toDouble(), 5000.0);
  }
  EXPECT_EQ(file_text(saved), "<ZELK />");
  EXPECT_FALSE(window->windowIcon().isNull());

  // The other window and the commands answered meanwhile, and still do.
  EXPECT_EQ(zelk_studio_test::run_js(other->view()->page(), "1 + 1").toInt(), 2);
  auto listed = zelk_studio_test::run_command(*app_, command::ListWindows{});
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->output.value_or("").find("\"2\""), std::string::npos);
}

}  // namespace
