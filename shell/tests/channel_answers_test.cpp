// Every answer a page can get, from either object of its window's channel,
// reaches it whole, and none holds up the GUI thread, which answers every
// other window and client, for longer than a small window's start does.

#include <signal.h>

#include <QImage>
#include <QWebChannel>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/dff_writer.hpp"
#include "support/latency.hpp"
#include "support/line_client.hpp"
#include "support/page_client.hpp"
#include "support/shell_fixture.hpp"
#include "support/temp_dir.hpp"
#include "channel_answers.hpp"
#include "zelk_studio_lib/cli_server.hpp"
#include "zelk_studio_lib/files.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/prepared_page.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zelk_studio_lib;
using zelk_studio_test::TempDir;
namespace fs = std::filesystem;
namespace command = cli::command;
using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A client of the command server on a thread of its own that asks for the
// window list all the time: the longest it waited for an answer, counted
// from the last take.
class SteadyAsker {
 public:
  explicit SteadyAsker(const std::string& address) : thread_([this, address] { run(address); }) {}
  // Its last question is answered on the GUI thread, which turns meanwhile.
  ~SteadyAsker() {
    stop_ = true;
    zelk_studio_test::wait_until([this] { return ended_.load(); });
    thread_.join();
  }

  Ms take_longest() {
    std::lock_guard lock(mutex_);
    Ms longest = longest_;
    if (asked_) longest = std::max(longest, std::chrono::duration_cast<Ms>(Clock::now() - *asked_));
    longest_ = Ms{0};
    return longest;
  }
  int answered() const { return answered_; }

 private:
  void run(const std::string& address) {
    zelk_studio_test::LineClient client(address);
    client.send(std::string(cli_server::default_greeting) + "\n");
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        asked_ = Clock::now();
      }
      client.send("window list\n");
      const bool got = client.read_line().has_value();
      std::lock_guard lock(mutex_);
      longest_ = std::max(longest_, std::chrono::duration_cast<Ms>(Clock::now() - *asked_));
      asked_.reset();
      if (!got) break;
      ++answered_;
    }
    ended_ = true;
  }

  std::mutex mutex_;
  Ms longest_{0};                         // guarded by mutex_
  std::optional<Clock::time_point> asked_;  // guarded by mutex_
  std::atomic<int> answered_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// A form of `objects` objects of `properties` numbers each, the most costly
// kind of form to copy; of a class that the page does not draw.
std::vector<std::uint8_t> form_of(int objects, int properties) {
  dff_convert::testing::DffWriter w;
  w.header().begin_object("TZELKForm", "Large").property("ClientHeight").int16(200).end();
  for (int i = 0; i < objects; ++i) {
    w.begin_object("TOvcController", "Controller" + std::to_string(i));
    for (int p = 0; p < properties; ++p) w.property("Value" + std::to_string(p)).int32(i * properties + p);
    w.end().end();
  }
  w.end();
  return w.data();
}

fs::path write(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file;
}

// The rows of AnswersOfMegabytes.
constexpr int answer_rows = 7;

class ChannelAnswersTest : public zelk_studio_test::ShellTest {
 protected:
  // Pages that have asked for and got their configuration.
  int pages_started() {
    int started = 0;
    for (const auto& line : log_->lines()) started += line.find("Starting App, config:") != std::string::npos;
    return started;
  }
};

// An answer's text is cut into parts that join to it again, each as long as
// a part may be, save the last, and none ends between the two code units of
// one character (which the channel's JSON could not carry apart).
TEST(ChannelAnswerParts, JoinToTheTextAndKeepEveryCharacterWhole) {
  constexpr qsizetype part = context::ChannelAnswers::part_length;
  const QString pair = QString::fromUtf8("\xF0\x9F\x94\xA5");  // one character of two code units
  const auto text_of = [](qsizetype length, QChar fill = u'x') { return QString(length, fill); };
  struct Case {
    const char* what;
    QString text;
    std::vector<qsizetype> lengths;
  } cases[] = {
      {"no text at all", QString(), {0}},
      {"a short text", "{\"ok\":1}", {8}},
      {"a text of one part exactly", text_of(part), {part}},
      {"one code unit more", text_of(part + 1), {part, 1}},
      {"three parts", text_of(2 * part + 7), {part, part, 7}},
      {"a character across the first cut", text_of(part - 1) + pair + "y", {part - 1, 3}},
      {"a character just before the cut", text_of(part - 2) + pair + "y", {part, 1}},
      {"a character just after the cut", text_of(part) + pair, {part, 2}},
      {"characters of two units only", QString(pair).repeated(part), {part, part}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<QString> parts = context::ChannelAnswers::parts_of(c.text);
    std::vector<qsizetype> lengths;
    QString joined;
    for (const QString& p : parts) {
      lengths.push_back(p.size());
      joined += p;
      EXPECT_FALSE(!p.isEmpty() && p.back().isHighSurrogate()) << "a part ends inside a character";
    }
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(joined, c.text);
  }
}

// One row a test: each row's answers and re-measurements take tens of
// seconds on a loaded machine, and together they would not keep within one
// test's time.
class AnswersOfMegabytes : public ChannelAnswersTest, public testing::WithParamInterface<int> {};

TEST_P(AnswersOfMegabytes, ReachThePageWholeAndHoldUpNoOtherClient) {
  TempDir dir;
  const ipc::Installation ipc_procedures(*app_);
  // Every window is built afresh, the small one of the baseline as the large ones.
  app_->prepared_pages().end();
  std::optional<std::string> address;
  {
    auto lock = app_->lock_cli_server();
    app_->cli_server().start(*app_);
    address = app_->cli_server().address();
  }
  ASSERT_TRUE(address);

  SteadyAsker asker(*address);
  ASSERT_TRUE(zelk_studio_test::wait_until([&] { return asker.answered() > 0; }));

  // The largest file a page may read, in text and as bytes.
  const std::size_t file_size = files::max_file_size - 4096;
  const fs::path text_file = dir.path() / "large.cfg";
  {
    std::string lines;
    for (int block = 0; block < 0x4000; ++block) lines += fmt::format("P{:04X} {:04X}\n", block, block);
    std::ofstream out(text_file, std::ios::binary);
    for (std::size_t written = 0; written < file_size; written += lines.size()) {
      out.write(lines.data(), static_cast<std::streamsize>(std::min(lines.size(), file_size - written)));
    }
  }
  const fs::path small_form = write(dir.path() / "small.dff", form_of(1, 1));
  const fs::path form = write(dir.path() / "form.dff", form_of(6'000, 10));
  // Pictures for the window's icon: one of the largest size the picture
  // reader takes, and one just beyond it.
  const auto write_picture = [&](const char* name, int side) {
    const fs::path file = dir.path() / name;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
    return QString::fromStdString(nlohmann::json(file.string()).dump());
  };
  const QString picture = write_picture("icon.png", 5700);
  const QString too_large_picture = write_picture("huge.png", 6000);

  // A window whose page makes the calls below, through a client of the test's own.
  auto* caller = open_window(command::ConfigurableDff{small_form});
  ASSERT_NE(caller, nullptr);
  ASSERT_TRUE(zelk_studio_test::wait_until([&] { return pages_started() >= 1; }));
  QWebEnginePage* page = caller->view()->page();
  ASSERT_EQ(zelk_studio_test::run_async_js(page, zelk_studio_test::page_client_script()).toString(), "true");

  // Opens windows and waits until each page has its configuration: the
  // longest wait of the other client meanwhile.
  const auto starting = [&](std::vector<cli::CliCommand> commands) {
    const int before = pages_started();
    const int count = static_cast<int>(commands.size());
    asker.take_longest();
    auto failed = std::make_shared<int>(0);
    for (auto& c : commands) {
      handle_command(*app_, std::move(c), false, [failed](CommandOutcome outcome) {
        if (!outcome) ADD_FAILURE() << outcome.error();
        *failed += !outcome;
      });
    }
    EXPECT_TRUE(zelk_studio_test::wait_until([&] { return *failed > 0 || pages_started() >= before + count; }));
    return asker.take_longest();
  };
  struct Row {
    const char* what;
    // How many small windows make the baseline: as many as the row opens.
    int small_windows;
    std::function<Ms()> measure;
  };
  const auto page_call = [&](QString call, QString expected) {
    return [&, call, expected] {
      zelk_studio_test::run_js(page, "window.__got = undefined; (async () => " + call +
                                         ")().then(v => { window.__got = JSON.stringify(v); }, e => { window.__got = 'rejected: ' + e; }); true");
      asker.take_longest();
      QVariant got;
      EXPECT_TRUE(zelk_studio_test::wait_until([&] {
        got = zelk_studio_test::run_js(page, "window.__got === undefined ? null : window.__got");
        return !got.isNull();
      }));
      const Ms longest = asker.take_longest();
      EXPECT_EQ(got.toString().toStdString(), expected.toStdString());
      return longest;
    };
  };
  const QString text_name = QString::fromStdString(nlohmann::json(text_file.string()).dump());
  const QString form_name = QString::fromStdString(nlohmann::json(form.string()).dump());
  Row rows[] = {
      {"a page reads the largest file as bytes", 1,
       page_call("__call('fsReadFile', " + text_name + ").then(a => [a.ok.length, atob(a.ok).length])",
                 QString::fromStdString(fmt::format("[{},{}]", (file_size + 2) / 3 * 4, file_size)))},
      {"a page reads the largest file as text", 1,
       page_call("__call('fsReadTextFile', " + text_name + ").then(a => [a.ok.length, a.ok.slice(0, 11)])",
                 QString::fromStdString(fmt::format(R"([{},"P0000 0000\n"])", file_size)))},
      {"a page asks for the JSON of a large form", 1,
       page_call("__ipc('get_dff_json', {file: " + form_name + "}).then(a => [a.ok.Children.length, a.ok.Children[5999].Value9])",
                 "[6000,59999]")},
      {"a page sets its window's icon from a large picture", 1,
       page_call("__call('windowSetIcon', " + picture + ")", R"({"ok":null})")},
      {"a page sets its window's icon from a picture beyond the reader's bound", 1,
       page_call("__call('windowSetIcon', " + too_large_picture + ").then(a => a.error.startsWith('cannot read the icon '))",
                 "true")},
      {"the configuration of a window of the largest CFG text", 1,
       [&] { return starting({command::ConfigurableCfg{text_file}}); }},
      {"the configurations of four windows of large forms opened at once", 4,
       [&] {
         return starting({command::ConfigurableDff{form}, command::ConfigurableDff{form},
                          command::ConfigurableDff{form}, command::ConfigurableDff{form}});
       }},
  };
  const auto bound = [](Ms building) { return zelk_studio_test::allowed_beside(building, 500ms); };
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(answer_rows));
  for (auto& row : rows) {
    if (&row - rows != GetParam()) continue;
    SCOPED_TRACE(row.what);
    // What small windows' start costs the GUI thread here and now, and the
    // row beside it. A spike of the machine's load may hold every thread
    // once or twice; a hold of the answer's own comes back every time: a row
    // over its bound is measured again, up to three times.
    Ms building{};
    Ms longest{};
    for (int measured = 0; measured < 3 && (measured == 0 || longest >= bound(building)); ++measured) {
      building = starting(std::vector<cli::CliCommand>(row.small_windows, command::ConfigurableDff{small_form}));
      longest = row.measure();
      std::cout << row.what << ": " << longest.count() << " ms against " << building.count() << " ms\n";
    }
    EXPECT_LT(longest, bound(building)) << longest.count() << " ms against a small window's " << building.count() << " ms";
    // The next row is measured without this one's windows.
    for (const auto& label : app_->windows().labels()) {
      if (auto* window = app_->windows().find(label); window != caller) delete window;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, AnswersOfMegabytes, testing::Range(0, answer_rows));

// A window's page that asked for large answers reloads, navigates or loses
// its renderer while their parts are under way; its new document makes
// calls under the same ids. Each of those gets its own answer, no part of an answer to the
// document before reaches the new one, and the parts left of those answers
// are not sent at all.
TEST_F(ChannelAnswersTest, AnAnswerGoesOnlyToTheDocumentThatAskedAcrossAReloadOrANavigation) {
  TempDir dir;
  const ipc::Installation ipc_procedures(*app_);
  app_->prepared_pages().end();
  const fs::path large = dir.path() / "large.bin";
  {
    std::ofstream out(large, std::ios::binary);
    const std::string block(1024 * 1024, 'z');
    for (int i = 0; i < 16; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // A form whose JSON is about as long as a file's answer: a picture of 15 MiB.
  const fs::path form = [&] {
    constexpr std::uint32_t picture = 15 * 1024 * 1024;
    dff_convert::testing::DffWriter w;
    w.header().begin_object("TZELKForm", "Pictured").property("Picture.Data").byte(10).u32(picture);
    w.raw(std::string(picture, 'p')).end().end();
    return write(dir.path() / "form.dff", w.data());
  }();
  constexpr int reads = 4;
  constexpr int forms = 3;
  const fs::path small_form = write(dir.path() / "small.dff", form_of(1, 1));
  const fs::path small_text = dir.path() / "hall.scp";
  std::ofstream(small_text, std::ios::binary) << "<ZELK/>";
  const auto name = [](const fs::path& path) { return QString::fromStdString(nlohmann::json(path.string()).dump()); };
  const QString shows_icon = "document.querySelector('img[src^=\"data:image/png;base64,\"]') !== null";

  // How the page leaves its document; true once it has gone.
  using Leave = std::function<bool(QWebEnginePage*)>;
  const auto runs = [](QString script) {
    return [script](QWebEnginePage* page) {
      zelk_studio_test::run_js(page, "setTimeout(() => " + script + ", 0); true");
      return true;
    };
  };
  struct Row {
    const char* what;
    Leave leave;
  } rows[] = {
      {"a reload", runs("location.reload()")},
      {"a navigation", runs("location.assign(location.pathname + location.search + '&again=1')")},
      {"its renderer ending, then a reload",
       [](QWebEnginePage* page) {
         auto ended = std::make_shared<bool>(false);
         QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page, [ended] { *ended = true; },
                          Qt::SingleShotConnection);
         EXPECT_EQ(::kill(static_cast<pid_t>(page->renderProcessPid()), SIGKILL), 0);
         if (!zelk_studio_test::wait_until([&] { return *ended; })) return false;
         page->triggerAction(QWebEnginePage::Reload);
         return true;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const int started = pages_started();
    auto* window = open_window(command::Dev{});
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(zelk_studio_test::wait_until([&] { return pages_started() > started; }));
    QWebEnginePage* page = window->view()->page();
    const auto objects = page->webChannel()->registeredObjects();

    // Every answer's signal the shell sends, in order.
    struct Sent {
      QString object;
      int caller;
      int id;
      bool last;
      Clock::time_point at;
    };
    // Shared with the connections, which a failed assertion leaves behind.
    auto sent = std::make_shared<std::vector<Sent>>();
    for (const QString& object : {QStringLiteral("framework"), QStringLiteral("ipc")}) {
      auto* answers = qobject_cast<context::ChannelAnswers*>(objects.value(object));
      ASSERT_NE(answers, nullptr) << object.toStdString();
      QObject::connect(answers, &context::ChannelAnswers::answered_part, window,
                       [sent, object](int caller, int id, const QString&) { sent->push_back({object, caller, id, false, Clock::now()}); });
      QObject::connect(answers, &context::ChannelAnswers::answered, window,
                       [sent, object](int caller, int id, const QString&) { sent->push_back({object, caller, id, true, Clock::now()}); });
    }

    // The document before, once the front end has set its icon: large forms
    // and reads from both objects, numbered from 1. The forms take longer to
    // make ready, so they start first; each object's answers are under way
    // when the page leaves.
    ASSERT_TRUE(zelk_studio_test::wait_until([&] { return zelk_studio_test::run_js(page, shows_icon).toBool(); }));
    ASSERT_EQ(zelk_studio_test::run_async_js(page, zelk_studio_test::page_client_script(1)).toString(), "true");
    const QVariant callers = zelk_studio_test::run_js(page, "JSON.stringify(window.__callers)");
    const auto before = nlohmann::json::parse(callers.toString().toStdString());
    const int framework_before = before.at("framework").get<int>();
    const int ipc_before = before.at("ipc").get<int>();
    const auto heard_from = [&](const char* object) {
      return zelk_studio_test::wait_until([&] {
        return zelk_studio_test::run_js(page, QString("window.__heard.some(h => h[0] === '%1')").arg(object)).toBool();
      });
    };
    zelk_studio_test::run_js(page, QString("for (let i = 0; i < %1; ++i) window.__ipc('get_dff_json', {file: %2}); true")
                                       .arg(forms)
                                       .arg(name(form)));
    ASSERT_TRUE(heard_from("ipc"));
    zelk_studio_test::run_js(page, QString("for (let i = 0; i < %1; ++i) window.__call('fsReadFile', %2); true")
                                       .arg(reads)
                                       .arg(name(large)));
    ASSERT_TRUE(heard_from("framework"));
    // The icon the document before set is taken away: the new one sets it again.
    window->setWindowIcon(QIcon());
    const auto left = Clock::now();
    // Where the document before was gone for certain: at its renderer's end,
    // or else where the new document had its first answer.
    auto gone_at = std::make_shared<std::optional<std::size_t>>();
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, window, [gone_at, sent] { *gone_at = sent->size(); });
    ASSERT_TRUE(row.leave(page));

    // The new document: the front end's title bar shows its icon again,
    // through calls of its own from id 1.
    ASSERT_TRUE(zelk_studio_test::wait_until([&] { return pages_started() > started + 1; }));
    EXPECT_TRUE(zelk_studio_test::wait_until([&] { return zelk_studio_test::run_js(page, shows_icon).toBool(); }))
        << "the title bar shows no icon";
    EXPECT_TRUE(zelk_studio_test::wait_until([&] { return !window->windowIcon().isNull(); }));
    // Calls of the test's own client, numbered from 1 again.
    ASSERT_EQ(zelk_studio_test::run_async_js(page, zelk_studio_test::page_client_script(1)).toString(), "true");
    const QVariant answered = zelk_studio_test::run_async_js(page, "return JSON.stringify(await Promise.all([" +
        QString("window.__call('fsReadTextFile', %1), window.__call('fsReadFile', %1), window.__call('fsExists', %1), ")
            .arg(name(small_text)) +
        "window.__ipc('get_dff_json', {file: " + name(small_form) + "}).then(a => a.ok.Children[0].Name), " +
        "window.__ipc('get_startup_config').then(a => a.ok.mode)]));");
    EXPECT_EQ(answered.toString().toStdString(),
              R"([{"ok":"<ZELK/>"},{"ok":"PFpFTEsvPg=="},{"ok":true},"Controller0","dev"])");
    const auto after = nlohmann::json::parse(zelk_studio_test::run_js(page, "JSON.stringify(window.__callers)").toString().toStdString());
    EXPECT_NE(after.at("framework").get<int>(), framework_before);
    EXPECT_NE(after.at("ipc").get<int>(), ipc_before);
    // The callers of the document before: the front end's and the test's.
    const bool heard_before = zelk_studio_test::run_js(page, QString("window.__heard.some(([o, c]) => c <= (o === 'ipc' ? %1 : %2))")
                                                                 .arg(ipc_before)
                                                                 .arg(framework_before))
                                  .toBool();
    EXPECT_FALSE(heard_before) << "the new document heard a part of an answer to the one before";

    // What the shell sent: the answers to the document before were cut
    // short, and none of their parts went out once the new document had its
    // first answer.
    const auto of_before = [&](const Sent& s) {
      return s.caller <= (s.object == "ipc" ? ipc_before : framework_before);
    };
    const auto of_tests_before = [&](const Sent& s) {
      return s.caller == (s.object == "ipc" ? ipc_before : framework_before);
    };
    const auto first_new = std::find_if(sent->begin(), sent->end(), [&](const Sent& s) { return !of_before(s); });
    ASSERT_NE(first_new, sent->end());
    const auto gone = *gone_at ? sent->begin() + static_cast<std::ptrdiff_t>(**gone_at) : first_new;
    const auto late = std::count_if(gone, sent->end(), of_before);
    const auto whole = [&](const char* object) {
      return std::count_if(sent->begin(), sent->end(),
                           [&](const Sent& s) { return s.object == object && of_tests_before(s) && s.last; });
    };
    const auto parts = std::count_if(sent->begin(), sent->end(), of_tests_before);
    std::cout << row.what << ": " << parts << " parts of the document before were sent, " << whole("framework")
              << " of its " << reads << " reads and " << whole("ipc") << " of its " << forms << " forms whole, " << late
              << " parts after it had gone; the new document's first answer came "
              << std::chrono::duration_cast<Ms>(first_new->at - left).count() << " ms after the page left\n";
    EXPECT_EQ(late, 0);
    // Each object's answers were under way, and what was left of them never went out.
    EXPECT_LT(whole("framework"), reads);
    EXPECT_LT(whole("ipc"), forms);
    delete window;
  }
}

}  // namespace
