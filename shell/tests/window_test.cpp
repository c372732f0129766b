#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "framework_bridge.hpp"
#include "support/devtools.hpp"
#include "support/line_client.hpp"
#include "support/page_client.hpp"
#include "support/shell_fixture.hpp"
#include "support/studio_process.hpp"
#include "zelk_studio_lib/cli_server.hpp"
#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;
namespace command = cli::command;
using zelk_studio_test::LineClient;

constexpr auto close_deadline = std::chrono::seconds(5);

class WindowTest : public ShellTest {
 protected:
  window::StudioWindow* open_shown(cli::CliCommand cmd, const std::string& expected_label) {
    auto outcome = run_command(*app_, std::move(cmd));
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error());
    if (!outcome) return nullptr;
    EXPECT_EQ(outcome->output, expected_label);
    auto* window = app_->windows().find(expected_label);
    EXPECT_NE(window, nullptr);
    // Built hidden, shown once the page has loaded.
    EXPECT_TRUE(window == nullptr || wait_until([&] { return window->isVisible(); })) << "window never shown";
    return window;
  }
};

TEST_F(WindowTest, ModbusHelperWindowShowsTheIndexPageOfTheAssetTable) {
  auto* window = open_shown(command::ModbusHelper{}, "1");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window->minimumSize(), QSize(560, 460));
  EXPECT_TRUE(log_->contains("zelk_studio_lib::window Building window: ModbusHelper"));

  auto* page = window->view()->page();
  EXPECT_EQ(page->url().toString(), "zelk://app/index.html?mode=modbus-helper");
  EXPECT_EQ(page->backgroundColor(), QColor(47, 48, 47));
  EXPECT_EQ(run_js(page, "document.title").toString(), "ZELK Studio");
  EXPECT_EQ(run_js(page, "document.documentElement.className").toString(), "h-full w-full");
  EXPECT_EQ(run_js(page, "document.getElementById('root').className").toString(), "h-full");
  EXPECT_EQ(run_js(page, "document.querySelector('meta[http-equiv=\"Content-Security-Policy\"]').content").toString(),
            "script-src 'self' 'unsafe-inline'");
  const QString script = run_js(page, "document.querySelector('script[type=module]').src").toString();
  EXPECT_TRUE(script.startsWith("zelk://app/assets/index-")) << script.toStdString();
  // The module script ran: the page's script reached the channel of its window.
  EXPECT_EQ(run_async_js(page, "return typeof qt === 'object' && typeof qt.webChannelTransport === 'object';")
                .toBool(),
            true);
  // The stylesheet was served with its type and applied.
  EXPECT_EQ(run_js(page, "getComputedStyle(document.body).margin").toString(), "0px");

  {
    auto lock = app_->lock_window_state();
    const auto& config = app_->window_state().windows.at("1");
    EXPECT_EQ(config->mode, ipc::WindowMode{ipc::mode::ModbusHelper{}});
    EXPECT_EQ(config->server_address, "127.0.0.1:4711");
    EXPECT_EQ(config->auth_token, token);
    EXPECT_FALSE(config->allow_unreleased);
  }
  EXPECT_EQ(run_command(*app_, command::ListWindows{})->output, "[\"1\"]");
}

TEST_F(WindowTest, PagesReachOnlyTheLoopbackOverPlainHttp) {
  // A loopback server that answers every request, so an admitted fetch succeeds.
  QTcpServer api;
  ASSERT_TRUE(api.listen(QHostAddress::LocalHost));
  QObject::connect(&api, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = api.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
        socket->readAll();
        socket->write("HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: 2\r\n"
                      "Connection: close\r\n\r\nok");
        socket->disconnectFromHost();
      });
    }
  });
  auto* window = open_shown(command::Dev{}, "1");
  ASSERT_NE(window, nullptr);
  auto* page = window->view()->page();
  const QString port = QString::number(api.serverPort());

  EXPECT_EQ(run_async_js(page, "return (await fetch('http://127.0.0.1:" + port + "/serial')).text();").toString(),
            "ok");
  EXPECT_EQ(run_async_js(page, "return (await fetch('http://localhost:" + port + "/api')).text();").toString(), "ok");

  // HTTPS to the loopback is outside the rules: blocked before any traffic.
  const QString https = "https://127.0.0.1:" + port + "/";
  EXPECT_TRUE(run_async_js(page, "return await fetch('" + https + "');").toString().startsWith("rejected"));
  EXPECT_TRUE(log_->contains("Blocked a request to " + https.toStdString()));

  // Any other host: the rule refuses it, so the page's request never leaves.
  const QUrl private_host("http://10.0.0.1/");
  ASSERT_FALSE(context::request_allowed(private_host));
  EXPECT_TRUE(run_async_js(page, "return await fetch('http://10.0.0.1/');").toString().startsWith("rejected"));
  EXPECT_TRUE(log_->contains("Blocked a request to http://10.0.0.1/"));

  // No window creation from a page.
  run_js(page, "window.open('zelk://app/index.html'); true");
  wait_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(app_->windows().count(), 1u);
  // The page prepared for the next window draws into a hidden widget of its own.
  EXPECT_EQ(std::ranges::count_if(QApplication::topLevelWidgets(), [](QWidget* w) { return w->isVisible(); }), 1);
}

TEST_F(WindowTest, ClosingTheLastWindowEndsTheRunAndLabelsAreNotReused) {
  auto* first = open_shown(command::ModbusHelper{}, "1");
  ASSERT_NE(first, nullptr);
  // An unknown id does nothing and answers nothing.
  auto unknown = run_command(*app_, command::CloseWindow{"9"});
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->output, std::nullopt);
  EXPECT_EQ(app_->windows().count(), 1u);

  ASSERT_TRUE(run_command(*app_, command::CloseWindow{"1"}).has_value());
  ASSERT_TRUE(wait_until([&] { return !exits_.empty(); }));
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_TRUE(log_->contains("ZELK Studio shutting down. Exit code: None"));
  EXPECT_EQ(run_command(*app_, command::ListWindows{})->output, "[]");

  auto second = run_command(*app_, command::ModbusHelper{});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->output, "2");
  // The configuration of a closed window stays stored.
  auto lock = app_->lock_window_state();
  EXPECT_EQ(app_->window_state().windows.count("1"), 1u);
}

TEST_F(WindowTest, APageThatListensForCloseRequestsMayRefuseThem) {
  auto* window = open_shown(command::ModbusHelper{}, "1");
  ASSERT_NE(window, nullptr);
  auto* page = window->view()->page();
  // The page's own channel client: listen for close requests and count them.
  const QVariant listening = run_async_js(page, R"(
    const ch = await new Promise(resolve => {
      const t = qt.webChannelTransport; let id = 1; const pending = {};
      t.onmessage = m => { const d = JSON.parse(m.data);
        if (d.type === 10) pending[d.id](d.data);
        if (d.type === 1) window.__closeRequests = (window.__closeRequests || 0) + 1; };
      const send = (msg) => new Promise(r => { const i = id++; pending[i] = r; t.send(JSON.stringify({...msg, id: i})); });
      send({type: 3}).then(objects => resolve({send, info: objects.framework}));
    });
    const method = name => ch.info.methods.find(m => m[0] === name)[1];
    const signal = ch.info.signals.find(s => s[0] === 'closeRequested')[1];
    qt.webChannelTransport.send(JSON.stringify({type: 7, object: 'framework', signal}));
    const answer = await ch.send({type: 6, object: 'framework', method: method('windowListenCloseRequested'), args: [true]});
    return JSON.stringify(answer);)");
  EXPECT_EQ(listening.toString(), "{\"ok\":null}");

  ASSERT_TRUE(run_command(*app_, command::CloseWindow{"1"}).has_value());
  EXPECT_TRUE(wait_until([&] { return run_js(page, "window.__closeRequests || 0").toInt() == 1; }));
  // A page that answers keeps the say, however long it takes to decide.
  wait_until([] { return false; }, close_deadline + std::chrono::seconds(1));
  EXPECT_EQ(app_->windows().count(), 1u);
  EXPECT_TRUE(exits_.empty());

  // A move within the document is no new document: the page is asked again.
  run_js(page, "location.hash = '#/elsewhere'; true");
  ASSERT_TRUE(wait_until([&] { return run_js(page, "location.hash").toString() == "#/elsewhere"; }));
  EXPECT_TRUE(window->close_listened());
  window->close();  // as the system's close does
  EXPECT_TRUE(wait_until([&] { return run_js(page, "window.__closeRequests || 0").toInt() == 2; }));
  EXPECT_EQ(app_->windows().count(), 1u);
  EXPECT_FALSE(log_->contains("did not answer"));
}

// A page stuck in a script does not keep its window: `window close` closes it
// once the page has not answered in time, and `server stop` then ends the run.
TEST_F(WindowTest, APageStuckInAScriptIsClosedAndServerStopThenEndsTheRun) {
  auto started = run_command(*app_, command::StartServer{});
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto reply = nlohmann::json::parse(started->output.value_or("{}"));
  LineClient client(reply.value("cli_server", std::string("127.0.0.1:1")));
  client.send(std::string(cli_server::default_greeting) + "modbus-helper\n");
  std::optional<std::string> label;
  ASSERT_TRUE(wait_until([&] { return (label = client.read_line(std::chrono::milliseconds(20))).has_value(); }));
  EXPECT_EQ(*label, "1");
  auto* window = app_->windows().find("1");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_until([&] { return window->isVisible() && window->close_listened(); }));

  window->view()->page()->runJavaScript("for (;;) {}");
  client.send("window close 1\n");
  EXPECT_TRUE(wait_until([&] { return app_->windows().count() == 0; }, close_deadline + page_timeout));
  EXPECT_TRUE(log_->contains("Window 1 did not answer its close request within 5 s; closing it"));
  EXPECT_TRUE(exits_.empty()) << "the command server still runs";
  client.send("server stop\n");
  EXPECT_TRUE(wait_until([&] { return !exits_.empty(); }));
  EXPECT_EQ(exits_, std::vector<int>{0});
}

// A page whose renderer is gone is loaded again in a new one and is in use
// again; a page whose new document is stuck before it could listen is not
// waited for.
TEST_F(WindowTest, APageWhoseRendererIsGoneIsLoadedAgainAndOneWhoseNewDocumentHangsClosesAtOnce) {
  const ipc::Installation ipc_procedures(*app_);
  auto* first = open_shown(command::ModbusHelper{}, "1");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(wait_until([&] { return first->close_listened(); }));
  auto* second = open_shown(command::ModbusHelper{}, "2");
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(wait_until([&] { return second->close_listened(); }));

  const auto renderer = static_cast<pid_t>(first->view()->page()->renderProcessPid());
  ASSERT_GT(renderer, 0);
  // Both pages may share the renderer: the second is given one of its own.
  if (renderer == static_cast<pid_t>(second->view()->page()->renderProcessPid())) GTEST_SKIP() << "one renderer";
  const auto starts = [&] {
    int count = 0;
    for (const auto& line : log_->lines()) count += line.find("Starting App, config:") != std::string::npos;
    return count;
  };
  const int started = starts();
  ASSERT_EQ(::kill(renderer, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return log_->contains("The page of window 1 is gone (its renderer was killed, exit code 9); it is loaded again"); }));
  // The front end runs again: it asked for its configuration, draws its
  // title bar and listens for close requests, which it then answers.
  ASSERT_TRUE(wait_until([&] { return starts() > started && first->close_listened(); }));
  EXPECT_NE(static_cast<pid_t>(first->view()->page()->renderProcessPid()), renderer);
  EXPECT_TRUE(wait_until([&] { return run_js(first->view()->page(), "document.querySelector('header button[aria-label=\"Close\"]') !== null").toBool(); }));
  ASSERT_TRUE(run_command(*app_, command::CloseWindow{"1"}).has_value());
  EXPECT_TRUE(wait_until([&] { return app_->windows().find("1") == nullptr; }));

  // A reload whose page hangs before its script runs: the old page's wish to
  // be asked went with it.
  QWebEngineScript hang;
  hang.setSourceCode("for (;;) {}");
  hang.setInjectionPoint(QWebEngineScript::DocumentCreation);
  hang.setWorldId(QWebEngineScript::MainWorld);
  second->view()->page()->scripts().insert(hang);
  second->view()->page()->runJavaScript("location.reload()");
  ASSERT_TRUE(wait_until([&] { return !second->close_listened(); }));
  ASSERT_TRUE(run_command(*app_, command::CloseWindow{"2"}).has_value());
  EXPECT_TRUE(wait_until([&] { return app_->windows().count() == 0; }));
  EXPECT_FALSE(log_->contains("did not answer"));
}

// A renderer that keeps ending is not started again without end: the window
// then says what happened and closes by its button.
TEST_F(WindowTest, APageWhoseRendererKeepsEndingSaysSoAndClosesByItsButton) {
  auto* window = open_shown(command::ModbusHelper{}, "1");
  ASSERT_NE(window, nullptr);
  const auto ends = [&] {
    int count = 0;
    for (const auto& line : log_->lines()) count += line.find("The page of window 1 is gone") != std::string::npos;
    return count;
  };
  for (int ended = 1; ended <= 4; ++ended) {
    SCOPED_TRACE(ended);
    pid_t renderer = 0;
    ASSERT_TRUE(wait_until([&] { return (renderer = static_cast<pid_t>(window->view()->page()->renderProcessPid())) > 0; }));
    ASSERT_EQ(::kill(renderer, SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return ends() == ended; }));
    if (ended < 4) ASSERT_TRUE(wait_until([&] { return static_cast<pid_t>(window->view()->page()->renderProcessPid()) != renderer; }));
  }
  EXPECT_TRUE(log_->contains("the 4th time within 60 s; it is not loaded again"));
  auto* close = window->findChild<QPushButton*>("page_lost_close");
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->isVisible());
  // For a person to look at: the page cannot be asked to draw, so the window is grabbed as it is.
  QDir().mkpath(QStringLiteral(ZELK_STUDIO_TEST_OUTPUT_DIR));
  window->grab().save(QStringLiteral(ZELK_STUDIO_TEST_OUTPUT_DIR "/page-lost.png"), "PNG");
  // From the event loop, as the user's click comes.
  QTimer::singleShot(0, close, &QPushButton::click);
  EXPECT_TRUE(wait_until([&] { return app_->windows().count() == 0; }));
}

TEST(WindowGeometry, SizesFollowTheMode) {
  using window::Size;
  nlohmann::json client = {{"ClientWidth", 400}, {"ClientHeight", 300}, {"Width", 600}};
  nlohmann::json outer = {{"Width", 500}, {"Height", 200.5}};
  nlohmann::json width_only = {{"Width", 500}};
  nlohmann::json texts = {{"Width", "500"}, {"Height", "200"}};
  ipc::UnitConnectionProps con = ipc::NetUnitConnection{"127.0.0.5", ipc::ZelkUnitCentral{}};
  struct Case {
    const char* name;
    ipc::WindowMode mode;
    window::WindowGeometry geometry;
  } cases[] = {
      {"dev", ipc::mode::Dev{}, {{1460, 800}, Size{560, 460}, true}},
      {"smoke", ipc::mode::SmokeConfigurator{}, {{1460, 800}, Size{560, 460}, true}},
      {"modbus", ipc::mode::ModbusHelper{}, {{1460, 800}, Size{560, 460}, true}},
      {"dff client size", ipc::mode::Dff{client, con}, {{400, 372}, std::nullopt, false}},
      {"dff outer size", ipc::mode::ConfigurableDff{outer}, {{500, 272.5}, std::nullopt, false}},
      {"dff width only", ipc::mode::ConfigurableDff{width_only}, {{300, 300}, Size{300, 300}, true}},
      {"dff texts", ipc::mode::ConfigurableDff{texts}, {{300, 300}, Size{300, 300}, true}},
      {"dff not an object", ipc::mode::ConfigurableDff{nlohmann::json::array()}, {{300, 300}, Size{300, 300}, true}},
      {"cfg", ipc::mode::Cfg{"P0000 0001", con}, {{512, 384}, std::nullopt, false}},
      {"configurable cfg", ipc::mode::ConfigurableCfg{""}, {{512, 384}, std::nullopt, false}},
      {"log", ipc::mode::Log{con}, {{840, 720}, Size{300, 300}, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window::window_geometry(c.mode), c.geometry);
  }
}

}  // namespace

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;

TEST_F(ShellTest, LocalStorageIsSharedByWindowsAndKeptAcrossRuns) {
  auto open = [&](const char* label) -> QWebEnginePage* {
    auto outcome = run_command(*app_, cli::command::Dev{});
    EXPECT_TRUE(outcome.has_value());
    auto* window = app_->windows().find(label);
    if (window == nullptr || !wait_until([&] { return window->isVisible(); })) return nullptr;
    return window->view()->page();
  };
  auto* first = open("1");
  ASSERT_NE(first, nullptr);
  run_js(first, "localStorage.setItem('smoke-configurator.project', 'kept'); true");
  auto* second = open("2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(run_js(second, "localStorage.getItem('smoke-configurator.project')").toString(), "kept");

  // A new run: the windows and the profile go, then a fresh profile reads the same storage.
  app_->close_all_windows();
  context::release_profile();
  auto* third = open("3");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(run_js(third, "localStorage.getItem('smoke-configurator.project')").toString(), "kept");
}

}  // namespace

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;

// The bridge double of the front end's browser tests answers these names,
// and answers by signal the calls that the bridge answers later (those that
// return nothing and take the caller's number and the call's id first).
TEST(FrameworkBridgeNames, TheBrowserTestsDoubleKnowsTheBridgesMethodsAndSignals) {
  const char* root = std::getenv("ZELK_SOURCE_ROOT");
  ASSERT_NE(root, nullptr);
  QFile file(QString::fromUtf8(root) + "/web/tests/support/frameworkBridge.json");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject names = QJsonDocument::fromJson(file.readAll()).object();
  QStringList methods, signals_, answered_later;
  const QMetaObject& meta = context::FrameworkBridge::staticMetaObject;
  for (int i = QObject::staticMetaObject.methodCount(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    if (method.methodType() == QMetaMethod::Method) {
      methods << QString::fromLatin1(method.name());
      if (method.returnType() == QMetaType::Void) {
        answered_later << QString::fromLatin1(method.name());
        EXPECT_EQ(method.parameterNames().mid(0, 2), (QList<QByteArray>{"caller", "id"}))
            << method.methodSignature().toStdString();
        EXPECT_EQ(method.parameterType(0), QMetaType::Int) << method.methodSignature().toStdString();
        EXPECT_EQ(method.parameterType(1), QMetaType::Int) << method.methodSignature().toStdString();
      } else if (method.name() == "caller") {
        EXPECT_EQ(method.returnType(), QMetaType::Int);
      } else {
        EXPECT_EQ(method.returnType(), QMetaType::QJsonObject) << method.methodSignature().toStdString();
      }
    }
    if (method.methodType() == QMetaMethod::Signal) signals_ << QString::fromLatin1(method.name());
  }
  EXPECT_EQ(names.value("methods").toVariant().toStringList(), methods);
  EXPECT_EQ(names.value("signals").toVariant().toStringList(), signals_);
  EXPECT_EQ(names.value("answeredLater").toVariant().toStringList(), answered_later);
}

TEST_F(ShellTest, ThePageHearsWhenItsWindowIsResizedOrMaximised) {
  auto outcome = run_command(*app_, cli::command::Dev{});
  ASSERT_TRUE(outcome.has_value());
  auto* window = app_->windows().find("1");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
  QSignalSpy spy(window, &window::StudioWindow::resized);
  auto* page = window->view()->page();
  const QVariant connected = run_async_js(page, R"(
    const t = qt.webChannelTransport; let id = 1; const pending = {};
    t.onmessage = m => { const d = JSON.parse(m.data);
      if (d.type === 10) pending[d.id](d.data);
      if (d.type === 1) window.__resizes = (window.__resizes || 0) + 1; };
    const send = (msg) => new Promise(r => { const i = id++; pending[i] = r; t.send(JSON.stringify({...msg, id: i})); });
    const objects = await send({type: 3});
    const signal = objects.framework.signals.find(s => s[0] === 'resized')[1];
    t.send(JSON.stringify({type: 7, object: 'framework', signal}));
    return true;)");
  ASSERT_TRUE(connected.toBool());
  window->resize(window->width() + 40, window->height() + 30);
  EXPECT_TRUE(wait_until([&] { return run_js(page, "window.__resizes || 0").toInt() >= 1; }));
  const int before = spy.count();
  window->setWindowState(window->windowState() ^ Qt::WindowMaximized);
  EXPECT_TRUE(wait_until([&] { return spy.count() > before; }));
}

}  // namespace

namespace {

TEST_F(ShellTest, TheThreeButtonMessageAnswersTheChosenButtonOrTheLastOnEscapeOrWhenEnded) {
  auto* window = open_window(command::ModbusHelper{});
  ASSERT_NE(window, nullptr);
  auto* page = window->view()->page();
  ASSERT_EQ(run_async_js(page, zelk_studio_test::page_client_script()).toBool(), true);
  const auto ask = [&](const QString& buttons) {
    run_js(page, "window.__asked = window.__call('dialogMessageButtons', 'Title', 'Unsaved changes', 'warning', " +
                     buttons + ").then(a => JSON.stringify(a)); true");
  };
  const auto answer = [&] { return run_async_js(page, "return await window.__asked;").toString().toStdString(); };
  for (const auto& [click, expected] : {std::pair{QString("Discard"), std::string(R"({"ok":"Discard"})")},
                                        std::pair{QString("Save as"), std::string(R"({"ok":"Save as"})")},
                                        std::pair{QString(), std::string(R"({"ok":"Cancel"})")}}) {
    SCOPED_TRACE(click.toStdString());
    ask("['Save as', 'Discard', 'Cancel']");
    QMessageBox* box = nullptr;
    ASSERT_TRUE(wait_until([&] { return (box = window->findChild<QMessageBox*>()) != nullptr && box->isVisible(); }));
    if (click.isEmpty()) QTest::keyClick(box, Qt::Key_Escape);
    for (QAbstractButton* b : box->buttons())
      if (b->text() == click) b->click();
    EXPECT_EQ(answer(), expected);
  }
  ask("[]");
  EXPECT_EQ(answer(), R"({"error":"dialogMessageButtons: no buttons"})");
  // Ended with its window: as Cancel, answered before the window goes.
  ask("['Save', 'Discard', 'Cancel']");
  ASSERT_TRUE(wait_until([&] { return window->dialog_open(); }));
  // From the event loop, as the page's own windowDestroy comes.
  QTimer::singleShot(0, window, [window] { window->destroy_window(); });
  EXPECT_TRUE(wait_until([&] { return log_->contains("Window 1 ends its message with buttons dialog as its Cancel"); }));
  EXPECT_TRUE(wait_until([&] { return app_->windows().count() == 0; }));
}

}  // namespace

namespace {

using namespace std::chrono_literals;
using zelk_studio_test::LineClient;
using zelk_studio_test::StudioEnvironment;
using zelk_studio_test::StudioProcess;

// The renderer processes of the program `root`.
std::vector<pid_t> renderers_of(pid_t root) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parents[std::stoi(name)] = parent;
  }
  const auto is_zygote = [](pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string args{std::istreambuf_iterator<char>(cmdline), {}};
    return args.find("--type=zygote") != std::string::npos;
  };
  // A renderer is forked by a zygote that the program started, and so keeps
  // the zygote's command line.
  std::vector<pid_t> found;
  for (const auto& [pid, parent] : parents) {
    const auto grandparent = parents.find(parent);
    if (grandparent != parents.end() && grandparent->second == root && is_zygote(parent) && is_zygote(pid)) {
      found.push_back(pid);
    }
  }
  return found;
}

// A reload soon after the window opened, a navigation to the window's own
// entry page and a renderer killed: each time the page is in use again (it
// asks for its configuration and draws its screen), and `window close` then
// closes the window. Run also against a release build of the program
// (ZELK_STUDIO_PROGRAM_UNDER_TEST).
TEST(WindowProgram, APageReloadedNavigatedOrWhoseRendererWasKilledIsInUseAgain) {
  StudioEnvironment environment;
  const int port = zelk_studio_test::DevTools::free_port();
  environment.set_variable("QTWEBENGINE_REMOTE_DEBUGGING", QString("127.0.0.1:%1").arg(port));
  zelk_studio_test::DevTools pages(port);
  StudioProcess studio(environment, {"server", "start"});
  LineClient client(zelk_studio_test::read_start_reply(studio).cli_server);
  client.send(std::string(cli_server::default_greeting) + "\n");
  const auto starts = [&] {
    const std::string log = environment.log_text("frontend.log");
    int count = 0;
    for (auto at = log.find("Starting App"); at != std::string::npos; at = log.find("Starting App", at + 1)) ++count;
    return count;
  };
  // The developer window's start page, drawn by a front end that runs.
  // (A window may show the page prepared ahead, whose address names no mode.)
  const QString in_use = "document.body.innerText.includes('Start Page')";
  struct Row {
    const char* what;
    std::function<bool()> leave;
  };
  const Row rows[] = {
      {"a reload", [&] { return pages.until_true(in_use + " && (setTimeout(() => location.reload(), 0), true)", 30s); }},
      {"a navigation to its own entry page",
       [&] { return pages.until_true(in_use + " && (setTimeout(() => location.assign(location.href), 0), true)", 30s); }},
      {"its renderer killed",
       [&] {
         std::vector<pid_t> renderers;
         if (!zelk_studio_test::wait_until([&] { return !(renderers = renderers_of(static_cast<pid_t>(studio.pid()))).empty(); }, 30s)) return false;
         for (pid_t renderer : renderers) ::kill(renderer, SIGKILL);
         return true;
       }},
  };
  int label = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A window of its own, left soon after its page started.
    client.send("dev\n");
    ASSERT_EQ(client.read_line(StudioProcess::start_limit), std::to_string(++label));
    const int started = starts();
    ASSERT_TRUE(pages.until_true(in_use, StudioProcess::start_limit));
    const int before = starts();
    ASSERT_TRUE(row.leave());
    ASSERT_TRUE(zelk_studio_test::wait_until([&] { return starts() > std::max(before, started); }, StudioProcess::start_limit));
    EXPECT_TRUE(pages.until_true(in_use, StudioProcess::start_limit));
    client.send("window close " + std::to_string(label) + "\n");
    bool closed = false;
    for (int attempt = 0; attempt < 100 && !closed; ++attempt) {
      client.send("window list\n");
      closed = client.read_line(std::chrono::seconds(10)) == "[]";
    }
    EXPECT_TRUE(closed);
  }
  client.send("server stop\n");
  const auto finished = studio.finish();
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
}

}  // namespace
