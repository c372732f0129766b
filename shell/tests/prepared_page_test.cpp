// The page prepared ahead for the next window, in the shell's own webview:
// a later window of another mode is drawn from it and works on the simulated
// bus, what a window reads at its start is read when the page is taken, the
// page is no window for the exit rule, a prepared page whose renderer is
// killed or that never becomes ready is replaced without anyone noticing,
// `server start` prepares one for the first window and `server stop` ends
// the preparing.

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/dff_forms.hpp"
#include "support/line_client.hpp"
#include "support/shell_fixture.hpp"
#include "support/sim_central.hpp"
#include "support/studio_process.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/cli_server.hpp"
#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/prepared_page.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;
namespace command = cli::command;

constexpr const char* field = "document.querySelector('[data-type=TVSEdit] input')";

class PreparedPageTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    app_->set_server_state(ZelkServerState::start());
    ipc_.emplace(*app_);
    damper_.ram[bound_parameter] = 0x1234;  // the form's field shows 3
    central_.add_module(damper_);           // 00:01
    const auto form = form_with_a_field();
    std::ofstream(form_file_, std::ios::binary).write(reinterpret_cast<const char*>(form.data()),
                                                      static_cast<std::streamsize>(form.size()));
  }
  void TearDown() override {
    let_documents_run();
    ipc_.reset();
    ShellTest::TearDown();
  }

  // Every new document of the profile hangs before its own script runs: a
  // page made now never becomes ready.
  void hang_new_documents() {
    QWebEngineScript hang;
    hang.setName("hang");
    hang.setSourceCode("for (;;) {}");
    hang.setInjectionPoint(QWebEngineScript::DocumentCreation);
    hang.setWorldId(QWebEngineScript::MainWorld);
    context::profile().scripts()->insert(hang);
  }
  void let_documents_run() {
    auto& scripts = *context::profile().scripts();
    for (const auto& script : scripts.find("hang")) scripts.remove(script);
  }

  // A DFF window of module 00:01 that shows the module's value.
  window::StudioWindow* open_dff() {
    const ipc::NetUnitConnection unit{"127.0.0.1:" + std::to_string(central_.port()), ipc::ZelkUnitModule{{0, 1}}};
    auto* window = open_window(command::Dff{form_file_, unit});
    if (window == nullptr) return nullptr;
    const bool shows = wait_until([&] { return run_js(window->view()->page(), QString(field) + "?.value ?? ''").toString() == "3"; });
    EXPECT_TRUE(shows) << run_js(window->view()->page(), "document.body.innerText").toString().toStdString();
    return shows ? window : nullptr;
  }

  bool prepared() {
    return wait_until([&] { return app_->prepared_pages().ready(); });
  }

  // `server start` with the driving program's connection held open, as the
  // smoke manager holds it: a server nobody connects to ends by itself.
  std::unique_ptr<LineClient> start_server() {
    const auto started = run_command(*app_, command::StartServer{});
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    const auto reply = nlohmann::json::parse(started ? started->output.value_or("{}") : "{}");
    auto client = std::make_unique<LineClient>(reply.value("cli_server", std::string("127.0.0.1:1")));
    client->send(std::string(cli_server::default_greeting) + "\n");
    return client;
  }

  std::size_t preparations() {
    return static_cast<std::size_t>(std::ranges::count_if(
        log_->lines(), [](const std::string& line) { return line.ends_with("Preparing a page for the next window"); }));
  }

  std::optional<ipc::Installation> ipc_;
  zelk::sim::SimCentral central_;
  zelk::sim::VirtualModule damper_;
  TempDir dir_;
  std::filesystem::path form_file_ = dir_.path() / "module.dff";
};

// A page is prepared once the first window has drawn; the next window, of
// another mode, shows it at once and works on the bus like any other.
TEST_F(PreparedPageTest, ASecondWindowOfAnotherModeIsDrawnFromThePreparedPageAndWorks) {
  EXPECT_FALSE(app_->prepared_pages().holds()) << "prepared before any window opened";
  auto* developer = open_window(command::Dev{});
  ASSERT_NE(developer, nullptr);
  EXPECT_FALSE(developer->from_prepared_page());
  ASSERT_TRUE(prepared());
  // Prepared because the page said it drew its first screen, not for want of a word.
  EXPECT_TRUE(developer->first_screen_reported());
  // The prepared page is no window, and nothing connects before a window takes it.
  EXPECT_EQ(run_command(*app_, command::ListWindows{})->output, "[\"1\"]");
  EXPECT_EQ(central_.connections_accepted(), 0u);

  auto* dff = open_dff();
  ASSERT_NE(dff, nullptr);
  EXPECT_TRUE(dff->from_prepared_page());
  EXPECT_TRUE(log_->contains("zelk_studio_lib::window Window 2 shows the prepared page"));
  EXPECT_TRUE(wait_until([&] { return dff->windowTitle() == "00:01 - DFF"; })) << dff->windowTitle().toStdString();
  EXPECT_EQ(dff->size(), QSize(240, 120 + 48 + 24));
  // Live values: the field follows the module.
  damper_.ram[bound_parameter] = 0x1254;
  central_.add_module(damper_);
  EXPECT_TRUE(wait_until([&] { return run_js(dff->view()->page(), QString(field) + ".value").toString() == "5"; }));
  const auto listed = nlohmann::json::parse(*run_command(*app_, command::ListWindows{})->output);
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_TRUE(std::ranges::find(listed, "2") != listed.end()) << listed.dump();

  // The window that took the page has drawn in turn: the next one is prepared.
  EXPECT_TRUE(prepared());
  // Closing the window releases the bus as a window of its own page does.
  ASSERT_TRUE(run_command(*app_, command::CloseWindow{"2"}).has_value());
  EXPECT_TRUE(wait_until([&] { return central_.open_connections() == 0; }));
}

// What a window reads at its start it reads when it takes the page: the
// language chosen and the connection form remembered in window 1 after the
// page was prepared.
TEST_F(PreparedPageTest, ALaterWindowStartsWithTheLanguageAndTheFormChosenAfterThePageWasPrepared) {
  auto* first = open_window(command::Dev{});
  ASSERT_NE(first, nullptr);
  auto* page = first->view()->page();
  ASSERT_TRUE(prepared());

  // Window 1 connects its Manager page to the bus, typed key by key; the form is remembered.
  run_js(page, "location.hash = '#/manager'; true");
  const QString ip_input =
      "(() => { const d = document.querySelector('[role=dialog]');"
      " const label = d && [...d.querySelectorAll('label')].find(l => l.textContent.trim() === 'IP-address');"
      " return label && (label.htmlFor ? document.getElementById(label.htmlFor) : label.querySelector('input')); })()";
  ASSERT_TRUE(wait_until([&] { return run_js(page, "!!" + ip_input).toBool(); }));
  const QString bus = QString("127.0.0.1:%1").arg(central_.port());
  // Keys go to the focused widget of the active window, as a user's do.
  QApplication::setActiveWindow(first);
  QWidget* keys = first->view()->focusProxy();
  keys->setFocus();
  ASSERT_TRUE(wait_until([&] { return keys->hasFocus(); }));
  // The dialog puts the focus on its first field once open; the user then clicks into the address.
  ASSERT_TRUE(wait_until([&] {
    return run_js(page, "(() => { const i = " + ip_input + "; i.focus(); return document.activeElement === i; })()").toBool();
  }));
  // A form remembered by an earlier run may fill the field: it is cleared first.
  QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(keys, Qt::Key_Backspace);
  QTest::keyClicks(keys, bus);
  ASSERT_TRUE(wait_until([&] { return run_js(page, ip_input + ".value").toString() == bus; }))
      << run_js(page, ip_input + ".value").toString().toStdString();
  const QString connect =
      "(() => { const b = [...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent === 'Connect');"
      " if (!b || b.disabled) return false; b.click(); return true; })()";
  ASSERT_TRUE(wait_until([&] { return run_js(page, connect).toBool(); }));
  ASSERT_TRUE(wait_until([&] { return run_js(page, "!document.querySelector('[role=dialog]')").toBool(); }));

  // Then it switches to Swedish in its settings dialog.
  const QString choose_swedish =
      "(() => { const d = document.querySelector('[role=dialog]');"
      " if (!d) { document.querySelector('[aria-label=Settings]')?.click(); return false; }"
      " const radio = [...d.querySelectorAll('label')].find(l => l.textContent.trim() === 'Svenska')?.querySelector('input');"
      " radio?.click(); return !!radio?.checked; })()";
  ASSERT_TRUE(wait_until([&] { return run_js(page, choose_swedish).toBool(); }));
  ASSERT_TRUE(app_->prepared_pages().ready()) << "the page was taken or lost meanwhile";

  // Window 2 takes the page prepared before both: Swedish texts, and its connect dialog shows the form.
  auto* second = open_window(command::ConfigurableDff{form_file_});
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->from_prepared_page());
  auto* later = second->view()->page();
  const QString dialog_texts = "document.querySelector('[role=dialog]')?.innerText ?? ''";
  EXPECT_TRUE(wait_until([&] { return run_js(later, dialog_texts).toString().contains("IP-adress"); }))
      << run_js(later, dialog_texts).toString().toStdString();
  const QString shown_ip =
      "(() => { const input = [...document.querySelectorAll('[role=dialog] input')].find(i => i.value.startsWith('127.'));"
      " return input?.value ?? ''; })()";
  EXPECT_EQ(run_js(later, shown_ip).toString(), bus);

  // The language stays with the profile: back to English for the tests after this one.
  ASSERT_TRUE(wait_until([&] { return run_js(page, QString(choose_swedish).replace("Svenska", "English")).toBool(); }));
}

// Killing the prepared page's renderer touches no window; another page is
// prepared, and a later window opens and works.
TEST_F(PreparedPageTest, KillingThePreparedPagesRendererLeavesTheWindowsWorking) {
  auto* dff = open_dff();
  ASSERT_NE(dff, nullptr);
  ASSERT_TRUE(prepared());
  const qint64 renderer = app_->prepared_pages().renderer_pid();
  ASSERT_GT(renderer, 0);
  ASSERT_NE(renderer, dff->view()->page()->renderProcessPid());
  ASSERT_EQ(::kill(static_cast<pid_t>(renderer), SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return !app_->prepared_pages().holds(); }));

  // The open window goes on following the module.
  damper_.ram[bound_parameter] = 0x1274;
  central_.add_module(damper_);
  EXPECT_TRUE(wait_until([&] { return run_js(dff->view()->page(), QString(field) + ".value").toString() == "7"; }));
  EXPECT_EQ(run_command(*app_, command::ListWindows{})->output, "[\"1\"]");
  EXPECT_TRUE(exits_.empty());

  // A new page is prepared in its place, and the next window is drawn from it.
  ASSERT_TRUE(prepared());
  EXPECT_NE(app_->prepared_pages().renderer_pid(), renderer);
  auto* later = open_window(command::ModbusHelper{});
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(later->from_prepared_page());
  EXPECT_TRUE(wait_until([&] { return later->windowTitle().startsWith("Modbus"); })) << later->windowTitle().toStdString();
}

// `server stop` drops the prepared page; the exit rule does not count it.
TEST_F(PreparedPageTest, ServerStopDropsThePageAndTheLastWindowEndsTheRun) {
  ASSERT_TRUE(run_command(*app_, command::StartServer{}).has_value());
  auto* window = open_window(command::ModbusHelper{});
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(prepared());
  ASSERT_TRUE(run_command(*app_, command::StopServer{}).has_value());
  EXPECT_FALSE(app_->prepared_pages().holds());
  EXPECT_TRUE(log_->contains("The prepared page is dropped"));
  ASSERT_TRUE(run_command(*app_, command::CloseWindow{"1"}).has_value());
  ASSERT_TRUE(wait_until([&] { return !exits_.empty(); }));
  EXPECT_EQ(exits_, std::vector<int>{0});
}

// `server stop` ends the preparing for good: neither the page being loaded,
// nor the retry after a lost page, nor a later window's first screen
// prepares another; only a new `server start` does.
TEST_F(PreparedPageTest, AfterServerStopNoPageIsPreparedUntilTheServerStartsAgain) {
  hang_new_documents();
  auto driver = start_server();
  ASSERT_TRUE(wait_until([&] { return app_->prepared_pages().renderer_pid() > 0; }));
  const auto loading = static_cast<pid_t>(app_->prepared_pages().renderer_pid());
  ASSERT_FALSE(app_->prepared_pages().ready());
  ASSERT_TRUE(run_command(*app_, command::StopServer{}).has_value());
  EXPECT_FALSE(app_->prepared_pages().holds());
  let_documents_run();
  ::kill(loading, SIGKILL);  // stuck in its script; the test has no more use for it

  // Started again: the page's renderer is lost, and the server stops before the retry.
  driver = start_server();
  ASSERT_TRUE(wait_until([&] { return app_->prepared_pages().renderer_pid() > 0; }));
  ASSERT_EQ(::kill(static_cast<pid_t>(app_->prepared_pages().renderer_pid()), SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return log_->contains("The prepared page's renderer ended"); }));
  ASSERT_TRUE(run_command(*app_, command::StopServer{}).has_value());
  QElapsedTimer since_stop;
  since_stop.start();

  auto* window = open_window(command::ModbusHelper{});
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->from_prepared_page());
  ASSERT_TRUE(wait_until([&] { return window->first_screen_reported(); }));
  // Past the retry's time.
  wait_until([&] { return since_stop.elapsed() > std::chrono::milliseconds(prepared_page::prepare_again_after).count() + 1000; });
  EXPECT_FALSE(app_->prepared_pages().holds());
  EXPECT_EQ(preparations(), 2u);

  driver = start_server();
  EXPECT_TRUE(prepared());
}

// A page that never becomes ready (its document hangs before its script
// runs) is replaced once its time is up, and the one in its place is taken.
TEST_F(PreparedPageTest, APreparedPageThatNeverBecomesReadyIsReplaced) {
  hang_new_documents();
  // Short here; time enough for a page that loads at all, under load and sanitizers.
  constexpr auto ready_deadline = std::chrono::seconds(8);
  prepared_page::PagePreparer pages(ready_deadline);
  pages.server_started();
  ASSERT_TRUE(wait_until([&] { return pages.renderer_pid() > 0; }));
  const auto stuck = static_cast<pid_t>(pages.renderer_pid());
  ASSERT_TRUE(wait_until([&] { return log_->contains("The prepared page did not become ready within 8 s; it is replaced"); },
                         ready_deadline + page_timeout));
  EXPECT_FALSE(pages.holds());
  let_documents_run();

  ASSERT_TRUE(wait_until([&] { return pages.ready(); }, prepared_page::prepare_again_after + page_timeout));
  EXPECT_NE(pages.renderer_pid(), stuck);
  ::kill(stuck, SIGKILL);
  const auto taken = pages.take();
  ASSERT_TRUE(taken.has_value());
  delete taken->page;
}

// The program driven as the smoke manager drives it: `server start` prepares
// the page its first DFF window is drawn from, another is prepared once that
// window has drawn, and once the command server stops and the window closes,
// the process ends.
TEST(PreparedPageProgram, TheFirstWindowAfterServerStartIsDrawnFromAPreparedPage) {
  StudioEnvironment environment;
  const auto form_file = environment.folder() / "module.dff";
  const auto form = form_with_a_field();
  std::ofstream(form_file, std::ios::binary).write(reinterpret_cast<const char*>(form.data()),
                                                   static_cast<std::streamsize>(form.size()));
  zelk::sim::SimCentral central;
  StudioProcess studio(environment, {"server", "start"});
  LineClient client(read_start_reply(studio).cli_server);
  ASSERT_TRUE(client.connected());
  client.send(std::string(cli_server::default_greeting) + "\n");
  const auto full_log = [&] { return environment.log_text("full.log"); };
  const auto times_logged = [&](const std::string& text) {
    const std::string log = full_log();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(wait_until([&] { return times_logged("A page is prepared for the next window") == 1; },
                         std::chrono::seconds(60)))
      << full_log();
  // A second `server start` keeps the page it has.
  client.send("server start\n");
  EXPECT_TRUE(client.read_line().value_or("").starts_with("{\"auth_token\""));
  EXPECT_EQ(times_logged("Preparing a page for the next window"), 1u);

  client.send("dff \"" + form_file.string() + "\" --zelk-addr 00:01 --net 127.0.0.1:" + std::to_string(central.port()) +
              "\n");
  EXPECT_EQ(client.read_line(), "1");
  EXPECT_TRUE(wait_until([&] { return times_logged("Window 1 shows the prepared page") == 1; })) << full_log();
  ASSERT_TRUE(wait_until([&] { return times_logged("A page is prepared for the next window") == 2; },
                         std::chrono::seconds(60)))
      << full_log();
  client.send("window list\n");
  EXPECT_EQ(client.read_line(), "[\"1\"]");

  client.send("server stop\nwindow close 1\n");
  const auto finished = studio.finish(std::chrono::seconds(30));
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  const std::string log = full_log();
  EXPECT_NE(log.find("The prepared page is dropped"), std::string::npos) << log;
  EXPECT_NE(log.find("ZELK Studio shutting down. Exit code: "), std::string::npos) << log;
}

}  // namespace
