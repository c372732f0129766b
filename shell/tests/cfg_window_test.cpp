// A cfg window in the shell's own webview, against the real API server and a
// simulated central unit: the CFG text reaches the module's EEPROM.

#include <chrono>
#include <csignal>
#include <fstream>

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QWindow>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <QWebEngineView>

#include "framework_bridge.hpp"
#include "support/line_client.hpp"
#include "support/screenshots.hpp"
#include "support/shell_fixture.hpp"
#include "support/sim_central.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/cli_server.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;

// What a page that does not answer is given before its window closes anyway.
constexpr auto close_answer_time = std::chrono::seconds(5);

// Each answer this late keeps a write running while a test acts on it, and
// stays far inside the gateway's 2 s reply limit on a busy machine too.
constexpr auto slow_answer = std::chrono::milliseconds(150);
// One-word blocks: at the slow pace twelve seconds of writing.
constexpr int blocks = 80;

// The page's primary button: Continue on the confirm card.
constexpr const char* primary_button = "[...document.querySelectorAll('main button')].find(b => b.classList.contains('bg-zelk'))";
// The completed card: its check mark and nothing but a Close button.
constexpr const char* completed_card =
    "document.querySelectorAll('main button').length === 1 && document.querySelector('main svg') !== null";

class CfgWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    app_->set_server_state(ZelkServerState::start());
    ipc_.emplace(*app_);
    zelk::sim::VirtualModule module;
    module.group = 0;
    module.station = 1;
    sim_.add_module(module);
  }
  void TearDown() override {
    ipc_.reset();
    ShellTest::TearDown();
  }

  // Opens the cfg window of `file` for module 00:01 of the simulator and
  // presses Continue on its confirm card.
  window::StudioWindow* start_transfer(const std::filesystem::path& file) {
    const auto simulator = "127.0.0.1:" + std::to_string(sim_.port());
    auto* window = open_window(cli::command::Cfg{file, ipc::NetUnitConnection{simulator, ipc::ZelkUnitModule{{0, 1}}}});
    if (window == nullptr) return nullptr;
    auto* page = window->view()->page();
    if (!wait_until([&] { return run_js(page, QString(primary_button) + " !== undefined").toBool(); })) return nullptr;
    run_js(page, QString(primary_button) + ".click()");
    return window;
  }

  std::optional<ipc::Installation> ipc_;
  zelk::sim::SimCentral sim_;
  TempDir dir_;
};

TEST_F(CfgWindowTest, WritesTheFileToTheModuleAndCompletes) {
  const auto file = dir_.path() / "module.cfg";
  std::ofstream(file) << "P0100\n1234 5678\n";
  auto* window = start_transfer(file);
  ASSERT_NE(window, nullptr);
  auto* page = window->view()->page();
  ASSERT_TRUE(wait_until([&] { return run_js(page, completed_card).toBool(); }));
  const auto module = sim_.module(0, 1);
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ(module->eeprom.at(0x100), 0x1234);
  EXPECT_EQ(module->eeprom.at(0x101), 0x5678);
}

// While the transfer runs the page marks the window not closable: no close
// request of any kind ends the window, and so none cuts the transfer off.
TEST_F(CfgWindowTest, NotClosableWhileTheTransferRunsAndClosableOnceItEnded) {
  std::string text;
  for (int block = 0; block < blocks; ++block) text += fmt::format("P{:04X} {:04X}\n", 0x100 + 2 * block, block + 1);
  const auto file = dir_.path() / "many.cfg";
  std::ofstream(file) << text;
  // Slow answers keep the transfer running while the window is tried.
  zelk::sim::Faults slow;
  slow.reply_delay = slow_answer;
  sim_.set_faults(slow);
  auto* window = start_transfer(file);
  ASSERT_NE(window, nullptr);
  auto* page = window->view()->page();
  ASSERT_TRUE(wait_until([&] { return !window->closable(); }));

  window->close();  // the system's close, as a key or the task bar give it
  QCloseEvent from_the_system;
  QCoreApplication::sendEvent(window->windowHandle(), &from_the_system);
  EXPECT_TRUE(run_command(*app_, cli::command::CloseWindow{"1"}).has_value());
  auto* bridge = window->findChild<context::FrameworkBridge*>();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->windowClose().value("error").toString(), "The window is not closable now");
  EXPECT_EQ(bridge->windowState().value("ok").toObject().value("closable").toBool(true), false);
  // The page answers when asked whether it is alive, so the refusal stands
  // past the time a page that does not answer is given.
  wait_until([] { return false; }, close_answer_time + std::chrono::seconds(1));
  ASSERT_EQ(app_->windows().find("1"), window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(log_->contains("Window 1 is not closable now; its close request is refused"));
  EXPECT_FALSE(log_->contains("did not answer"));

  sim_.set_faults({});
  ASSERT_TRUE(wait_until([&] { return run_js(page, completed_card).toBool(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(wait_until([&] { return window->closable(); }));
  const auto module = sim_.module(0, 1);
  ASSERT_TRUE(module.has_value());
  for (int block = 0; block < blocks; ++block) EXPECT_EQ(module->eeprom.at(0x100 + 2 * block), block + 1) << block;

  ASSERT_TRUE(run_command(*app_, cli::command::CloseWindow{"1"}).has_value());
  EXPECT_TRUE(wait_until([&] { return app_->windows().find("1") == nullptr; }));
}

// A page that made its window not closable and then stopped (its renderer
// hangs mid-transfer) no longer keeps it: `window close` closes it once the
// page has not answered in time and the gateway's write has ended, and
// `server stop` then ends the run.
TEST_F(CfgWindowTest, AWindowWhosePageStoppedWhileNotClosableClosesAfterTheWriteAndServerStopEndsTheRun) {
  auto started = run_command(*app_, cli::command::StartServer{});
  ASSERT_TRUE(started.has_value()) << started.error();
  LineClient client(nlohmann::json::parse(started->output.value_or("{}")).value("cli_server", std::string("127.0.0.1:1")));
  client.send(std::string(cli_server::default_greeting) + "\n");

  std::string text;
  for (int block = 0; block < blocks; ++block) text += fmt::format("P{:04X} {:04X}\n", 0x100 + 2 * block, block + 1);
  const auto file = dir_.path() / "many.cfg";
  std::ofstream(file) << text;
  zelk::sim::Faults slow;
  slow.reply_delay = slow_answer;
  sim_.set_faults(slow);
  auto* window = start_transfer(file);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_until([&] { return !window->closable(); }));

  const auto renderer = static_cast<pid_t>(window->view()->page()->renderProcessPid());
  ASSERT_GT(renderer, 0);
  ASSERT_EQ(::kill(renderer, SIGSTOP), 0);
  // A stopped renderer left behind would hold every page that shares it.
  struct Ended {
    pid_t pid;
    ~Ended() { ::kill(pid, SIGKILL); }
  } ended{renderer};

  const auto written = [&] {
    const auto module = sim_.module(0, 1);
    int count = 0;
    for (int block = 0; block < blocks; ++block) count += module && module->eeprom.contains(0x100 + 2 * block) ? 1 : 0;
    return count;
  };
  std::optional<int> written_at_close;
  QObject::connect(window, &QObject::destroyed, [&] { written_at_close = written(); });
  client.send("window close 1\n");
  ASSERT_TRUE(wait_until([&] { return app_->windows().count() == 0; }, close_answer_time + std::chrono::seconds(90)));
  EXPECT_EQ(written_at_close, blocks) << "the window closed before the module was written";
  EXPECT_TRUE(log_->contains(
      "Window 1 did not answer its close request within 5 s; it closes once the CFG writes under way have ended"));
  EXPECT_TRUE(exits_.empty()) << "the command server still runs";
  client.send("server stop\n");
  EXPECT_TRUE(wait_until([&] { return !exits_.empty(); }));
  EXPECT_EQ(exits_, std::vector<int>{0});
}

// A page that is alive but busy past the close probe's deadline while its
// module is written: `window close` does not cut the write off; every word
// arrives, and then the window closes.
TEST_F(CfgWindowTest, ABusyPageIsClosedOnlyOnceItsCfgWriteHasEnded) {
  constexpr int words = 400;
  std::string text = "P0100\n";
  for (int i = 0; i < words; ++i) text += fmt::format("{:04X} ", (0x2000 + i) & 0xFFFF);
  const auto file = dir_.path() / "long.cfg";
  std::ofstream(file) << text;
  // Each answer a little late: the write lasts well past the probe's deadline.
  zelk::sim::Faults slow;
  slow.reply_delay = std::chrono::milliseconds(30);
  sim_.set_faults(slow);
  auto* window = start_transfer(file);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_until([&] { return !window->closable(); }));
  const auto written = [&] {
    const auto module = sim_.module(0, 1);
    int count = 0;
    for (int i = 0; i < words; ++i) count += module && module->eeprom.contains(0x100 + i) ? 1 : 0;
    return count;
  };
  std::optional<int> written_at_close;
  QObject::connect(window, &QObject::destroyed, [&] { written_at_close = written(); });

  // Busy for 8 s: the close probe gets no answer in time.
  window->view()->page()->runJavaScript("{ const until = Date.now() + 8000; while (Date.now() < until) {} }");
  ASSERT_TRUE(run_command(*app_, cli::command::CloseWindow{"1"}).has_value());
  ASSERT_TRUE(wait_until([&] { return log_->contains("it closes once the CFG writes under way have ended"); },
                         close_answer_time + page_timeout));
  ASSERT_LT(written(), words) << "the write ended before the probe's deadline; nothing was tried";
  EXPECT_EQ(app_->windows().find("1"), window);

  ASSERT_TRUE(wait_until([&] { return app_->windows().find("1") == nullptr; }, std::chrono::seconds(120)))
      << written() << " words written";
  EXPECT_EQ(written_at_close, words) << "the window closed in the middle of the write";
  const auto module = sim_.module(0, 1);
  ASSERT_TRUE(module.has_value());
  for (int i = 0; i < words; ++i) EXPECT_EQ(module->eeprom.at(0x100 + i), (0x2000 + i) & 0xFFFF) << i;
}

// Helpers the scripts below use; each script runs in a function of its own.
constexpr const char* page_helpers = R"(
  const dialog = () => document.querySelector('[role=dialog]');
  const press = (text, root) => {
    const b = root && [...root.querySelectorAll('button')].find(b => b.textContent.trim() === text);
    if (!b || b.disabled) return false;
    b.click();
    return true;
  };
)";

bool page_holds(QWebEnginePage* page, const QString& body) {
  return wait_until([&] { return run_js(page, QString("(() => { %1\n%2\n})()").arg(page_helpers, body)).toBool(); });
}

// Presses a button of the dialog once, without waiting for it to be enabled.
bool press_now(QWebEnginePage* page, const QString& text) {
  return run_js(page, QString("(() => { %1\nreturn press('%2', dialog());\n})()").arg(page_helpers, text)).toBool();
}

// While the module is being written the connect dialog refuses Disconnect
// with its message and no close request ends the window: the progress stays,
// the gateway keeps one connection to the central unit for the whole write and
// every word arrives; after the write Disconnect releases the bus.
TEST_F(CfgWindowTest, DisconnectIsRefusedWhileTheModuleIsWrittenAndReleasesTheBusAfterTheWrite) {
  // At the slow pace a minute of writing: on a loaded machine the refusals
  // below come long before the end. The rest goes fast once they are tried.
  constexpr int words = 400;
  const auto file = dir_.path() / "module.cfg";
  {
    std::ofstream out(file);
    out << "P0100\n";
    for (int i = 0; i < words; ++i) out << fmt::format("{:04X} ", 0x1000 + i);
  }
  // Slow answers keep the write running while the refusals are tried.
  auto faults = sim_.faults();
  faults.reply_delay = slow_answer;
  sim_.set_faults(faults);
  const auto simulator = "127.0.0.1:" + std::to_string(sim_.port());

  auto outcome = run_command(*app_, cli::command::ConfigurableCfg{file});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  auto* window = app_->windows().find("1");
  ASSERT_NE(window, nullptr);
  auto* page = window->view()->page();

  // The dialog asks at once; the remembered form fills it with module 00:01 of the simulator.
  ASSERT_TRUE(page_holds(page, "return !!dialog();"));
  run_js(page, QString("localStorage.setItem('PrevConnectionFormProps', JSON.stringify({connectionType: 'net',"
                       " socketAddr: '%1', baudrate: 4800, unitType: 'module', zelkAddr: {group: 0, station: 1}}));")
                   .arg(QString::fromStdString(simulator)));
  ASSERT_TRUE(page_holds(page, "press('Cancel', dialog()); return !dialog();"));
  // Each press of the title bar's button toggles the dialog: one press, then wait.
  ASSERT_TRUE(page_holds(page, "return press('Connect', document.querySelector('[data-testid=title-bar]'));"));
  ASSERT_TRUE(page_holds(page, "return !!dialog();"));
  ASSERT_TRUE(page_holds(page, "return press('Connect', dialog());"));
  ASSERT_TRUE(page_holds(page, "return press('Continue', document.querySelector('main'));"));

  const auto written = [&] {
    const auto module = sim_.module(0, 1);
    int count = 0;
    for (int i = 0; i < words; ++i) count += module && module->eeprom.contains(0x100 + i) ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(wait_until([&] { return written() >= 2; }));
  ASSERT_LT(written(), words) << "the write ended before the disconnect";
  ASSERT_TRUE(page_holds(page, "const b = document.querySelector('[data-testid=connect-button]'); b?.click(); return !!b;"));
  ASSERT_TRUE(page_holds(page, R"(
    const b = [...(dialog()?.querySelectorAll('button') ?? [])].find(b => b.textContent.trim() === 'Disconnect');
    return !!b && b.disabled && dialog().textContent.includes('A CFG file is being written. Disconnect once the writing has ended.');
  )"));
  EXPECT_FALSE(press_now(page, "Disconnect"));
  EXPECT_TRUE(run_command(*app_, cli::command::CloseWindow{"1"}).has_value());
  EXPECT_FALSE(window->closable());
  EXPECT_EQ(app_->windows().find("1"), window);
  EXPECT_TRUE(run_js(page, "document.querySelector('main').textContent.includes('Writing to 00:01...')").toBool());
  ASSERT_LT(written(), words) << "the write ended before the refusals were tried";

  sim_.set_faults({});
  ASSERT_TRUE(wait_until([&] { return written() == words; }, std::chrono::seconds(120))) << written() << " words written";
  ASSERT_TRUE(page_holds(page, "return press('Disconnect', dialog());"));
  ASSERT_TRUE(wait_until([&] { return sim_.open_connections() == 0; })) << sim_.open_connections() << " connections open";
  const auto module = sim_.module(0, 1);
  for (int i = 0; i < words; ++i) EXPECT_EQ(module->eeprom.at(0x100 + i), 0x1000 + i);
  EXPECT_EQ(sim_.connections_accepted(), 1u);
  run_js(page, "localStorage.removeItem('PrevConnectionFormProps')");
}

// A module that answers three of the words with the values it keeps: the
// window ends on the card that names the module and the three values, never on
// the success card, and the module still holds its old words.
TEST_F(CfgWindowTest, AModuleThatKeepsItsOldValuesIsNeverReportedAsWritten) {
  zelk::sim::VirtualModule keeping;
  keeping.eeprom = {{0x100, 0}, {0x101, 0}, {0x102, 0}};
  keeping.kept_eeprom = {0x100, 0x101, 0x102};
  sim_.add_module(keeping);
  const auto file = dir_.path() / "kept.cfg";
  std::ofstream(file) << "P0100\n1234 5678 9ABC\nP0110\n0042\n";
  auto* window = start_transfer(file);
  ASSERT_NE(window, nullptr);
  auto* page = window->view()->page();
  const auto text = [&] { return run_js(page, "document.querySelector('main').innerText").toString().toStdString(); };
  ASSERT_TRUE(page_holds(page, "return document.querySelector('main').innerText.includes('3 values not taken');")) << text();
  EXPECT_NE(text().find("Writing has ended, but not every value was taken:"), std::string::npos) << text();
  EXPECT_NE(text().find("If a partial write occurred, please try again."), std::string::npos) << text();
  EXPECT_EQ(text().find("completed successfully"), std::string::npos) << text();
  EXPECT_TRUE(window->closable());
  save_screenshot(*window, "cfg-window-values-not-taken");

  const auto module = sim_.module(0, 1);
  ASSERT_TRUE(module.has_value());
  for (std::uint16_t param : {0x100, 0x101, 0x102}) EXPECT_EQ(module->eeprom.at(param), 0) << param;
  EXPECT_EQ(module->eeprom.at(0x110), 0x42);
}

}  // namespace
