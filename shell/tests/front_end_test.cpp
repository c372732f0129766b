// The front end in the shell's own webview: the developer window's pages,
// the stylesheet and fonts as the Chromium 102 engine applies them, and the
// console's records in the program's log.

#include <QRegularExpression>
#include <QWebEngineView>

#include "support/shell_fixture.hpp"
#include "support/sim_central.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;

class FrontEndTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The window root asks for its configuration over IPC.
    ipc_.emplace(*app_);
  }
  void TearDown() override {
    ipc_.reset();
    ShellTest::TearDown();
  }

  QWebEnginePage* open_dev_window() {
    auto* window = open_window(cli::command::Dev{});
    return window != nullptr ? window->view()->page() : nullptr;
  }

  std::optional<ipc::Installation> ipc_;
};

TEST_F(FrontEndTest, TheDeveloperWindowListsItsPages) {
  auto* page = open_dev_window();
  ASSERT_NE(page, nullptr);
  const QString labels = "JSON.stringify([...document.querySelectorAll('nav a')].map(a => a.textContent))";
  ASSERT_TRUE(wait_until([&] { return run_js(page, labels).toString() != "[]"; }));
  EXPECT_EQ(run_js(page, labels).toString(),
            R"(["Start Page","Components Page","Config Reader","Log Viewer","API Viewer","WebDFF","Modbus Helper",)"
            R"("Zaroz Ovaravavodiv","CFG Uploader","Datapoint List","Manager","Agent View"])");
}

TEST_F(FrontEndTest, TheWebviewAppliesTheStylesheetAndTheFonts) {
  auto* page = open_dev_window();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(wait_until([&] { return run_js(page, "document.querySelectorAll('nav a').length").toInt() == 12; }));
  run_js(page, "location.hash = '#/components-page'");
  const QString primary =
      "(() => { const b = [...document.querySelectorAll('main button')].find(b => b.classList.contains('bg-zelk') && !b.disabled);"
      " return b ? getComputedStyle(b).backgroundColor : ''; })()";
  ASSERT_TRUE(wait_until([&] { return !run_js(page, primary).toString().isEmpty(); }));
  EXPECT_EQ(run_js(page, primary).toString(), "rgb(174, 209, 61)");
  EXPECT_GT(run_async_js(page, R"(return (await document.fonts.load('16px "Open Sans"')).length;)").toInt(), 0);
}

TEST_F(FrontEndTest, ConsoleMessagesReachTheLogWithTheirLocation) {
  auto* page = open_dev_window();
  ASSERT_NE(page, nullptr);
  // Forwarding is in place once the root has drawn.
  ASSERT_TRUE(wait_until([&] { return run_js(page, "document.querySelectorAll('nav a').length").toInt() == 12; }));
  run_js(page, "console.error('x')");
  // Its source is the page and the caller's location; the text is the message alone.
  const QRegularExpression record(R"(^webview:\S+:\d+:\d+ x$)");
  EXPECT_TRUE(wait_until([&] {
    for (const auto& line : log_->lines()) {
      if (record.match(QString::fromStdString(line)).hasMatch()) return true;
    }
    return false;
  }));
}

TEST_F(FrontEndTest, AWindowOnTheSimulatedBusShowsItsCentralUnitAsConnected) {
  app_->set_server_state(ZelkServerState::start());
  zelk::sim::SimCentral central;
  auto config = central.central();
  config.ident_text = "NQ8 V2.10";
  central.set_central(config);
  const std::string bus = "127.0.0.1:" + std::to_string(central.port());
  auto outcome = run_command(*app_, cli::command::Log{ipc::NetUnitConnection{bus, ipc::ZelkUnitCentral{}}});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  ASSERT_TRUE(outcome->output.has_value());
  auto* window = app_->windows().find(*outcome->output);
  ASSERT_NE(window, nullptr);
  auto* page = window->view()->page();
  const QString status =
      "(() => { const b = document.querySelector('[data-testid=connect-button]');"
      " return b ? b.dataset.picture + ' ' + b.textContent : ''; })()";
  EXPECT_TRUE(zelk_studio_test::wait_until([&] { return run_js(page, status).toString() == "NQ8 Connected"; }))
      << run_js(page, status).toString().toStdString();
  EXPECT_TRUE(zelk_studio_test::wait_until(
      [&] { return run_js(page, "document.title").toString() == "Central unit - Log"; }));
  EXPECT_FALSE(central.received("28").empty());
}

// The Manager page in the shell's webview: the connect dialog opens, and after
// connecting to the simulated bus the grid fills from the agent's WebSocket.
TEST_F(FrontEndTest, TheManagerFillsFromTheAgentFeedOfTheSimulatedBus) {
  app_->set_server_state(ZelkServerState::start());
  zelk::sim::SimCentral central;
  central.add_module(zelk::sim::VirtualModule{});  // 00:01
  const QString bus = QString("127.0.0.1:%1").arg(central.port());

  auto* page = open_dev_window();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(wait_until([&] { return run_js(page, "document.querySelectorAll('nav a').length").toInt() == 12; }));
  run_js(page, "location.hash = '#/manager'");

  const QString fill = QString(
      "(() => { const d = document.querySelector('[role=dialog]'); if (!d) return 'no dialog';"
      " const label = [...d.querySelectorAll('label')].find(l => l.textContent.trim() === 'IP-address');"
      " const input = label && (label.htmlFor ? document.getElementById(label.htmlFor) : label.querySelector('input'));"
      " if (!input) return 'no input';"
      " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '%1');"
      " input.dispatchEvent(new Event('input', { bubbles: true })); return 'ok'; })()")
                           .arg(bus);
  ASSERT_TRUE(wait_until([&] { return run_js(page, fill).toString() == "ok"; })) << run_js(page, fill).toString().toStdString();
  const QString connect =
      "(() => { const b = [...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent === 'Connect');"
      " if (!b || b.disabled) return false; b.click(); return true; })()";
  ASSERT_TRUE(wait_until([&] { return run_js(page, connect).toBool(); }));

  const QString rows =
      "[...document.querySelectorAll('[role=grid] [role=row]')].slice(1).map(r => r.children[0].textContent).join(',')";
  EXPECT_TRUE(wait_until([&] { return run_js(page, rows).toString().contains("00:01"); }, std::chrono::seconds(60)))
      << run_js(page, rows).toString().toStdString();
}

}  // namespace
