#include <QApplication>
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
#include <QWebEngineView>

#include <cstdlib>

#include "framework_bridge.hpp"
#include "support/shell_fixture.hpp"
#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;
namespace command = cli::command;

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
    EXPECT_EQ(config.mode, ipc::WindowMode{ipc::mode::ModbusHelper{}});
    EXPECT_EQ(config.server_address, "127.0.0.1:4711");
    EXPECT_EQ(config.auth_token, token);
    EXPECT_FALSE(config.allow_unreleased);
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
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 1);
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
  QCoreApplication::processEvents();
  EXPECT_EQ(app_->windows().count(), 1u);
  EXPECT_TRUE(exits_.empty());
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

// The bridge double of the front end's browser tests answers these names.
TEST(FrameworkBridgeNames, TheBrowserTestsDoubleKnowsTheBridgesMethodsAndSignals) {
  const char* root = std::getenv("ZELK_SOURCE_ROOT");
  ASSERT_NE(root, nullptr);
  QFile file(QString::fromUtf8(root) + "/web/tests/support/frameworkBridge.json");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject names = QJsonDocument::fromJson(file.readAll()).object();
  QStringList methods, signals_;
  const QMetaObject& meta = context::FrameworkBridge::staticMetaObject;
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    if (method.methodType() == QMetaMethod::Method) methods << QString::fromLatin1(method.name());
    if (method.methodType() == QMetaMethod::Signal) signals_ << QString::fromLatin1(method.name());
  }
  EXPECT_EQ(names.value("methods").toVariant().toStringList(), methods);
  EXPECT_EQ(names.value("signals").toVariant().toStringList(), signals_);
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

// Clicks the button with the given text, or presses Escape when it is empty,
// on the message box once it is shown.
void answer_message_box(const QString& button) {
  QTimer::singleShot(0, [button] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return answer_message_box(button);
    if (button.isEmpty()) {
      QTest::keyClick(box, Qt::Key_Escape);
      return;
    }
    for (QAbstractButton* b : box->buttons())
      if (b->text() == button) return b->click();
  });
}

TEST_F(ShellTest, TheThreeButtonMessageAnswersTheChosenButtonOrTheLastOnEscape) {
  context::FrameworkBridge bridge(nullptr, nullptr);
  const QStringList buttons{"Save as", "Discard", "Cancel"};
  for (const auto& [click, expected] : {std::pair{QString("Discard"), QString("Discard")},
                                        std::pair{QString("Save as"), QString("Save as")},
                                        std::pair{QString(), QString("Cancel")}}) {
    answer_message_box(click);
    const QJsonObject answer = bridge.dialogMessageButtons("Title", "Unsaved changes", "warning", buttons);
    EXPECT_EQ(answer.value("ok").toString(), expected) << click.toStdString();
  }
  EXPECT_TRUE(bridge.dialogMessageButtons("Title", "Text", "info", {}).contains("error"));
}

}  // namespace
