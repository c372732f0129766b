// A page that has asked its user something is answering: every dialog the
// bridge offers, and every close or end that comes while one is up. The
// window waits for the answer, past the close deadline, and then does what
// the answer says; an end that cannot wait ends the dialog as its Cancel,
// and the program then ends with 0 and no sanitizer report.
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework_bridge.hpp"
#include "support/devtools.hpp"
#include "support/line_client.hpp"
#include "support/page_client.hpp"
#include "support/shell_fixture.hpp"
#include "support/studio_process.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/cli_server.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace std::chrono_literals;
using namespace zelk_studio_test;
using namespace zelk_studio_lib;
namespace command = cli::command;
namespace fs = std::filesystem;

// Past the 5 s in which a page must answer a close request.
constexpr auto thinking_time = 8s;

// One dialog of the bridge: the call that opens it, how the user answers it
// and the answer the page then gets.
struct Dialog {
  const char* name;    // the dialog's kind, its object name
  QString call;        // the page's call, arguments after the caller and id
  std::function<void(QDialog*, const fs::path& folder)> answer;
  std::function<std::string(const fs::path& folder)> answered;
};

void click(QDialog* dialog, QMessageBox::StandardButton button) {
  static_cast<QMessageBox*>(dialog)->button(button)->click();
}

// Types the path into the dialog's name field, as the user does, and accepts it.
void choose(QDialog* dialog, const fs::path& path) {
  auto* files = static_cast<QFileDialog*>(dialog);
  auto* name = files->findChild<QLineEdit*>("fileNameEdit");
  if (name != nullptr) name->setText(QString::fromStdString(path.string()));
  else files->selectFile(QString::fromStdString(path.string()));
  // The dialog's own accept, as its Save or Open button does.
  static_cast<QDialog*>(files)->accept();
}

std::string ok(const std::string& json_value) { return R"({"ok":)" + json_value + "}"; }
std::string quoted(const fs::path& path) { return nlohmann::json(path.string()).dump(); }

const std::vector<Dialog>& dialogs() {
  static const std::vector<Dialog> all = {
      {"message", R"('dialogMessage', 'Title', 'Written', 'info')",
       [](QDialog* d, const fs::path&) { click(d, QMessageBox::Ok); }, [](const fs::path&) { return ok("null"); }},
      {"question", R"('dialogAsk', 'Title', 'Go on?')",
       [](QDialog* d, const fs::path&) { click(d, QMessageBox::Yes); }, [](const fs::path&) { return ok("true"); }},
      {"confirmation", R"('dialogConfirm', 'Title', 'Sure?')",
       [](QDialog* d, const fs::path&) { click(d, QMessageBox::Ok); }, [](const fs::path&) { return ok("true"); }},
      {"message with buttons", R"('dialogMessageButtons', 'Title', 'Unsaved', 'warning', ['Save', 'Discard', 'Cancel'])",
       [](QDialog* d, const fs::path&) {
         for (auto* button : static_cast<QMessageBox*>(d)->buttons())
           if (button->text() == "Discard") button->click();
       },
       [](const fs::path&) { return ok(R"("Discard")"); }},
      {"open-file", R"('dialogOpen', {filters: [{name: 'DFF', extensions: ['dff']}]})",
       [](QDialog* d, const fs::path& folder) { choose(d, folder / "form.dff"); },
       [](const fs::path& folder) { return ok(quoted(folder / "form.dff")); }},
      {"save-file", R"('dialogSave', {defaultPath: 'project.scp'})",
       [](QDialog* d, const fs::path& folder) { choose(d, folder / "saved.scp"); },
       [](const fs::path& folder) { return ok(quoted(folder / "saved.scp")); }},
      {"directory", R"('dialogOpen', {directory: true})",
       [](QDialog* d, const fs::path& folder) { choose(d, folder / "forms"); },
       [](const fs::path& folder) { return ok(quoted(folder / "forms")); }},
  };
  return all;
}

// Every way a close or an end comes while a dialog is up, short of the
// program's own end.
enum class End { title_bar, window_manager, window_close, second_window_close, server_stop, last_connection };

std::string name(End end) {
  switch (end) {
    case End::title_bar: return "TheTitleBarsClose";
    case End::window_manager: return "TheWindowManagersClose";
    case End::window_close: return "WindowClose";
    case End::second_window_close: return "ASecondWindowClose";
    case End::server_stop: return "ServerStop";
    case End::last_connection: return "TheLastConnectionClosing";
  }
  return "?";
}

// The ends that ask the window to close; the others come once for the whole run.
bool closes(End end) { return end != End::server_stop && end != End::last_connection; }
// The closes that reach a window under a modal dialog: all but a click on the
// page's own title bar, which the dialog keeps from it. (The toolkit keeps a
// window manager's close from it too; the test sends what the window gets
// when one comes through all the same.)
bool reaches_a_blocked_window(End end) { return end != End::title_bar && closes(end); }

// The answer the page heard, in its log record, and then agreeing to close.
QString page_client_without_its_end() {
  QString script = page_client_script();
  return script.left(script.lastIndexOf("return true;"));
}

QString page_that_agrees_to_close(int close_signal) {
  return page_client_without_its_end() + QString(R"(;
    const transport = qt.webChannelTransport; const before = transport.onmessage;
    transport.onmessage = m => {
      before(m);
      const d = JSON.parse(m.data);
      if (d.type === 1 && d.object === 'framework' && d.signal === %1) window.__call('windowDestroy');
    };
    transport.send(JSON.stringify({type: 7, object: 'framework', signal: %1}));
    return true;)")
                                     .arg(close_signal);
}

class WindowDialogs : public ShellTest, public testing::WithParamInterface<End> {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The pages ask for their configuration.
    ipc_ = std::make_unique<ipc::Installation>(*app_);
    std::ofstream(folder_.path() / "form.dff") << "form";
    fs::create_directory(folder_.path() / "forms");
    auto started = run_command(*app_, command::StartServer{});
    ASSERT_TRUE(started.has_value()) << started.error();
    client_ = std::make_unique<LineClient>(nlohmann::json::parse(*started->output).value("cli_server", ""));
    client_->send(std::string(cli_server::default_greeting) + "\n");
  }

  // Opens a window through the command server, shown and listening for close requests.
  window::StudioWindow* open(const std::string& line) {
    client_->send(line + "\n");
    std::optional<std::string> label;
    if (!wait_until([&] { return (label = client_->read_line(20ms)).has_value(); })) return nullptr;
    auto* window = app_->windows().find(*label);
    if (window == nullptr || !wait_until([&] { return window->isVisible() && window->close_listened(); })) return nullptr;
    // Its front end has its configuration and has drawn its title bar.
    if (!wait_until([&] { return run_js(window->view()->page(), "document.querySelector('header') !== null").toBool(); }))
      return nullptr;
    return window;
  }

  QDialog* dialog_of(window::StudioWindow* window, const char* kind) {
    QDialog* found = nullptr;
    wait_until([&] {
      found = window->findChild<QDialog*>(kind);
      return found != nullptr && found->isVisible();
    });
    return found;
  }

  // The close or end `end` while the dialog is up; false when it did not come.
  bool end_comes(End end, window::StudioWindow* window) {
    const std::string label = window->label();
    switch (end) {
      case End::title_bar: {
        // A click, as the user's: a window under a modal dialog takes none.
        QVariantList at;
        const bool drawn = wait_until([&] {
          at = run_js(window->view()->page(), R"((() => {
            const button = document.querySelector('header button[aria-label="Close"]');
            if (!button) return null;
            const r = button.getBoundingClientRect();
            return [r.x + r.width / 2, r.y + r.height / 2]; })())")
                   .toList();
          return at.size() == 2;
        });
        if (!drawn) return false;
        // Through the window system, as a user's click comes, where a modal dialog keeps it from its window.
        const QPoint point = window->view()->mapTo(window, QPoint(at[0].toInt(), at[1].toInt()));
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, point);
        break;
      }
      case End::window_manager:
      {
        // What the window gets of a window manager's close (a key, the task bar).
        QCloseEvent close;
        QCoreApplication::sendEvent(window->windowHandle(), &close);
        break;
      }
      case End::window_close:
      case End::second_window_close:
        client_->send("window close " + label + "\n");
        break;
      case End::server_stop:
        client_->send("server stop\n");
        return wait_until([&] { return !server_runs(); });
      case End::last_connection:
        client_.reset();
        return wait_until([&] { return log_->contains("CLI server shutting down (last connection closed)"); });
    }
    return true;
  }

  bool server_runs() {
    auto lock = app_->lock_cli_server();
    return app_->cli_server().is_running();
  }

  void TearDown() override {
    client_.reset();
    ipc_.reset();
    ShellTest::TearDown();
  }

  std::unique_ptr<ipc::Installation> ipc_;
  TempDir folder_;
  std::unique_ptr<LineClient> client_;
};

// The bridge's dialogs opened by a page of its own; the end comes while each
// is up, and the user answers at once or after thinking past the deadline.
TEST_P(WindowDialogs, EveryDialogWaitsForItsAnswerWhateverCloseOrEndComesMeanwhile) {
  const End end = GetParam();
  const int close_signal = context::FrameworkBridge::staticMetaObject.indexOfSignal("closeRequested()");
  struct Row {
    const Dialog* dialog;
    bool thinks;
    QPointer<window::StudioWindow> window;
    QPointer<QDialog> shown;
    std::string label;
  };
  std::vector<Row> rows;
  for (const auto& dialog : dialogs())
    for (bool thinks : {false, true}) rows.push_back(Row{&dialog, thinks, nullptr, nullptr, {}});
  for (auto& row : rows) {
    row.window = open("modbus-helper");
    ASSERT_NE(row.window, nullptr);
    row.label = row.window->label();
    auto* page = row.window->view()->page();
    ASSERT_EQ(run_async_js(page, page_that_agrees_to_close(close_signal)).toBool(), true);
    run_js(page, "window.__call(" + row.dialog->call +
                     ").then(a => window.__call('log', 3, 'dialog answer ' + JSON.stringify(a), '')); true");
    row.shown = dialog_of(row.window, row.dialog->name);
    ASSERT_NE(row.shown, nullptr) << row.dialog->name;
  }
  if (closes(end)) {
    for (auto& row : rows) {
      SCOPED_TRACE(std::string(row.dialog->name) + (row.thinks ? ", answered after thinking" : ", answered at once"));
      ASSERT_TRUE(end_comes(end, row.window));
      if (end == End::second_window_close) ASSERT_TRUE(end_comes(end, row.window));
    }
  } else {
    ASSERT_TRUE(end_comes(end, rows.front().window));
  }
  // Every close request has reached its window: the last one sent is the last handled.
  if (reaches_a_blocked_window(end)) {
    ASSERT_TRUE(wait_until([&] {
      return log_->contains("Window " + rows.back().label + " closes once its user has answered its dialog");
    }));
  }
  const auto answer = [&](bool thinking) {
    for (auto& row : rows) {
      if (row.thinks != thinking) continue;
      SCOPED_TRACE(std::string(row.dialog->name) + (row.thinks ? ", answered after thinking" : ", answered at once"));
      ASSERT_NE(row.shown, nullptr) << "the dialog went unanswered";
      EXPECT_NE(app_->windows().find(row.label), nullptr);
      row.dialog->answer(row.shown, folder_.path());
    }
  };
  answer(false);
  wait_until([] { return false; }, thinking_time);
  answer(true);

  for (auto& row : rows) {
    SCOPED_TRACE(std::string(row.dialog->name) + (row.thinks ? ", answered after thinking" : ", answered at once"));
    const std::string& label = row.label;
    EXPECT_TRUE(wait_until([&] { return log_->contains("dialog answer " + row.dialog->answered(folder_.path())); }));
    // Closed once answered, when a close reached it.
    if (reaches_a_blocked_window(end)) EXPECT_TRUE(wait_until([&] { return app_->windows().find(label) == nullptr; })) << "window " << label;
    else EXPECT_NE(app_->windows().find(label), nullptr) << "window " << label;
  }
  EXPECT_FALSE(log_->contains("did not answer"));
  EXPECT_TRUE(exits_.empty());
  // The windows left open close as the user closes them, and the run then ends.
  if (!reaches_a_blocked_window(end)) {
    if (end != End::server_stop && end != End::last_connection) ASSERT_TRUE(end_comes(End::server_stop, rows.front().window));
    for (const auto& label : app_->windows().labels()) app_->windows().find(label)->close();
    EXPECT_TRUE(wait_until([&] { return !exits_.empty(); }));
    EXPECT_EQ(exits_, std::vector<int>{0});
  }
}

// A project of one damper module in one fire cell, which saves as it is.
constexpr const char* saved_project =
    R"(<ZELK><Component Type="SmokeControl" Name="Hall" Watchdog="30"><Component Type="SC_NQ8" PinCode="1111" )"
    R"(Language="English"><Component Type="FireCell" ID="1" Name="Cell 1" DamperFunctionTest.Input="Yes">)"
    R"(<Component Type="DamperModule" ProductName="8GZ5-1:004" StationAddress="1" GroupAddress="0">)"
    R"(<Component Type="Damper" Name="D"/><Component Type="SmokeDetector" Name="Alarm"/></Component></Component>)"
    R"(</Component></Component></ZELK>)";

std::string text_of(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The configurator's own question about its unsaved project, asked because
// its window was asked to close; the end comes while it is up, and the user
// answers after it, at once or after thinking.
TEST_P(WindowDialogs, TheUnsavedProjectQuestionIsHonouredWhateverCloseOrEndComesMeanwhile) {
  const End end = GetParam();
  // A project given by its text has no file yet: its Save is "Save as".
  enum class Choice { save_as, discard, cancel };
  struct Row {
    Choice choice;
    bool thinks;
    QPointer<window::StudioWindow> window;
    QPointer<QDialog> question;
    fs::path file;
    std::string label;
    fs::path saved;  // where Save as writes
  };
  std::vector<Row> rows;
  for (Choice choice : {Choice::save_as, Choice::discard, Choice::cancel})
    for (bool thinks : {false, true}) rows.push_back(Row{choice, thinks, nullptr, nullptr, {}, {}, {}});
  int index = 0;
  for (auto& row : rows) {
    row.file = folder_.path() / ("project" + std::to_string(++index) + ".scp");
    std::ofstream(row.file) << saved_project;
    row.saved = folder_.path() / ("saved" + std::to_string(index) + ".scp");
    row.window = open("smoke-configurator \"" + row.file.string() + "\"");
    ASSERT_NE(row.window, nullptr);
    row.label = row.window->label();
    auto* page = row.window->view()->page();
    // The project opened, and another name typed: unsaved.
    ASSERT_TRUE(wait_until([&] { return run_js(page, "document.getElementById('project-name')?.value === 'Hall'").toBool(); }));
    run_js(page, R"(const input = document.getElementById('project-name');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Hall2');
      input.dispatchEvent(new Event('input', {bubbles: true})); true)");
    ASSERT_TRUE(wait_until([&] { return row.window->windowTitle().contains(QString::fromUtf8("●")); }));
    // The connect dialog, which a window without a connection opens first, is left.
    run_js(page, "[...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent.trim() === 'Cancel')"
                 "?.click(); true");
    ASSERT_TRUE(wait_until([&] { return run_js(page, "document.querySelector('[role=dialog]') === null").toBool(); }));
    // The close that brings the question, and then the end while it is up.
    ASSERT_TRUE(end_comes(closes(end) ? end : End::window_close, row.window));
    row.question = dialog_of(row.window, "message with buttons");
    ASSERT_NE(row.question, nullptr);
    // For a person to look at.
    if (index == 1) {
      QDir().mkpath(QStringLiteral(ZELK_STUDIO_TEST_OUTPUT_DIR));
      row.question->grab().save(QStringLiteral(ZELK_STUDIO_TEST_OUTPUT_DIR "/unsaved-question.png"), "PNG");
    }
    if (end == End::second_window_close) ASSERT_TRUE(end_comes(end, row.window));
  }
  if (!closes(end)) ASSERT_TRUE(end_comes(end, rows.front().window));
  const auto answer = [&](bool thinking) {
    for (auto& row : rows) {
      if (row.thinks != thinking) continue;
      ASSERT_NE(row.question, nullptr) << "the question went unanswered";
      const QString text = row.choice == Choice::save_as ? "Save as" : row.choice == Choice::discard ? "Discard" : "Cancel";
      for (auto* button : static_cast<QMessageBox*>(row.question.data())->buttons())
        if (button->text() == text) button->click();
      if (row.choice != Choice::save_as) continue;
      auto* save = dialog_of(row.window, "save-file");
      ASSERT_NE(save, nullptr);
      choose(save, row.saved);
    }
  };
  answer(false);
  wait_until([] { return false; }, thinking_time);
  answer(true);

  for (auto& row : rows) {
    SCOPED_TRACE(std::string(row.choice == Choice::save_as   ? "Save as"
                             : row.choice == Choice::discard ? "Discard"
                                                             : "Cancel") +
                 (row.thinks ? ", after thinking" : ", at once"));
    const std::string& label = row.label;
    if (row.choice == Choice::cancel) {
      wait_until([&] { return row.question == nullptr; });
      EXPECT_NE(app_->windows().find(label), nullptr);
      EXPECT_TRUE(row.window->windowTitle().contains(QString::fromUtf8("●")));
      EXPECT_EQ(run_js(row.window->view()->page(), "document.getElementById('project-name').value").toString(), "Hall2");
      EXPECT_FALSE(fs::exists(row.saved));
      continue;
    }
    EXPECT_TRUE(wait_until([&] { return app_->windows().find(label) == nullptr; })) << "window " << label;
    if (row.choice == Choice::save_as) EXPECT_NE(text_of(row.saved).find(R"(Name="Hall2")"), std::string::npos) << text_of(row.saved);
    else EXPECT_FALSE(fs::exists(row.saved));
  }
  EXPECT_FALSE(log_->contains("did not answer"));
  EXPECT_TRUE(exits_.empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, WindowDialogs,
                         testing::Values(End::title_bar, End::window_manager, End::window_close,
                                         End::second_window_close, End::server_stop, End::last_connection),
                         [](const testing::TestParamInfo<End>& info) { return name(info.param); });

// The program's own end, by a signal, while every dialog is up in a window
// of its own and a configurator asks about its unsaved project: each dialog
// is ended as its Cancel, and the program ends at once with 0.
class ProgramEndUnderDialogs : public testing::TestWithParam<int> {};

TEST_P(ProgramEndUnderDialogs, EndsEveryDialogAsItsCancelAndEndsWithZero) {
  StudioEnvironment environment;
  const int port = DevTools::free_port();
  environment.set_variable("QTWEBENGINE_REMOTE_DEBUGGING", QString("127.0.0.1:%1").arg(port));
  DevTools pages(port);
  StudioProcess studio(environment, {"server", "start"});
  LineClient client(read_start_reply(studio).cli_server);
  client.send(std::string(cli_server::default_greeting) + "\n");
  const auto& all = dialogs();
  for (std::size_t index = 0; index < all.size(); ++index) {
    client.send("modbus-helper\n");
    ASSERT_EQ(client.read_line(StudioProcess::start_limit), std::to_string(index + 1));
  }
  client.send("smoke-configurator\n");
  ASSERT_EQ(client.read_line(StudioProcess::start_limit), std::to_string(all.size() + 1));
  // Each page opens its own dialog, once it runs the front end; the
  // configurator types a name and is asked to close.
  QString calls = "const label = await window.__call('windowLabel'); const calls = [";
  for (const auto& dialog : all) calls += "() => window.__call(" + dialog.call + "), ";
  calls += "]; const call = calls[Number(label.ok) - 1]; if (call) call(); return true;";
  const QString open_dialogs =
      "(async () => { if (window.__opened || !location.search.includes('modbus-helper') || "
      "!document.querySelector('header')) return false; window.__opened = true; " +
      page_client_without_its_end() + calls + " })()";
  for (std::size_t index = 0; index < all.size(); ++index) {
    ASSERT_TRUE(pages.until_true(open_dialogs, StudioProcess::start_limit)) << index;
  }
  const QString make_unsaved = R"((() => {
    if (!location.search.includes('smoke-configurator')) return false;
    [...document.querySelectorAll('a, button')].find(e => e.textContent.trim() === 'New empty project')?.click();
    const input = document.getElementById('project-name');
    if (!input) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Hall');
    input.dispatchEvent(new Event('input', {bubbles: true}));
    return true; })())";
  ASSERT_TRUE(pages.until_true(make_unsaved, StudioProcess::start_limit));
  ASSERT_TRUE(pages.until_true("document.title.includes('●')", StudioProcess::start_limit));
  client.send("window close " + std::to_string(all.size() + 1) + "\n");
  for (std::size_t label = 1; label <= all.size() + 1; ++label) {
    ASSERT_TRUE(environment.log_holds("full.log", "Window " + std::to_string(label) + " asks its user")) << label;
  }

  ASSERT_EQ(::kill(static_cast<pid_t>(studio.pid()), GetParam()), 0);
  const Finished finished = studio.finish(60s);
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "double free"}) {
    EXPECT_EQ(finished.err.find(mark), std::string::npos) << finished.err;
  }
  const std::string log = environment.log_text("full.log");
  for (std::size_t label = 1; label <= all.size() + 1; ++label) {
    EXPECT_NE(log.find("Window " + std::to_string(label) + " ends its"), std::string::npos) << label;
  }
  EXPECT_NE(log.find("ZELK Studio shutting down. Exit code: Some(0)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEndUnderDialogs, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "CtrlC");
                         });

}  // namespace
