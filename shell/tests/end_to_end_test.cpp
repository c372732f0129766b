// The front end end to end in the shell's own webview: windows of several
// modes against the real API server and one simulated central unit, driven
// and checked by script in their pages, then closed with the bus released.
// One shell per test, several windows in it, to keep Chromium starts few.

#include <QWebEngineView>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "support/dff_forms.hpp"
#include "support/screenshots.hpp"
#include "support/shell_fixture.hpp"
#include "support/sim_central.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;
namespace command = cli::command;

// Helpers every script below may use; each script runs in a function of its own.
constexpr const char* page_helpers = R"(
  const byText = (selector, text, root = document) =>
    [...root.querySelectorAll(selector)].find(e => e.textContent.trim() === text);
  const press = (text, root = document) => {
    const b = byText('button', text, root);
    if (!b || b.disabled) return false;
    b.click();
    return true;
  };
  const type = (input, value) => {
    input.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const key = (element, name) => element.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));
)";

QVariant in_page(QWebEnginePage* page, const QString& body) {
  return run_js(page, QString("(() => { %1\n%2\n})()").arg(page_helpers, body));
}

bool page_holds(QWebEnginePage* page, const QString& body, std::chrono::milliseconds timeout = page_timeout) {
  return wait_until([&] { return in_page(page, body).toBool(); }, timeout);
}

// A damper module's event log in EEPROM: a ring at 0x1100 with a fire flag
// that came on at 12:00:00 and a watchdog event at 12:30:00.
void put_log(zelk::sim::VirtualModule& module) {
  const auto set = [&](std::uint16_t start, std::initializer_list<std::uint16_t> words) {
    for (auto word : words) module.eeprom[start++] = word;
  };
  set(4096, {1, 0x1100, 0x0100, 3, 0x1110, 0x1100, 0x1108, 0x3021, 0x6000, 0, 0, 0});
  set(0x1100, {1, 0x3021, 0x6000, 1, 0, 32, 2, 0});
  set(0x1108, {3, 0x3021, 0x6000 + (30 << 5), 2, 0x1100, 0x8002, 0x8002, 0x8002});
}

// A project "Hall" with one damper module at 00:01 in fire cell 1.
constexpr const char* hall_project =
    R"(<ZELK><Component Type="SmokeControl" Name="Hall" Watchdog="30">)"
    R"(<Component Type="SC_NQ8" PinCode="1111" Language="English">)"
    R"(<Component Type="FireCell" ID="1" Name="Fire Cell 1" DamperFunctionTest.Input="Yes">)"
    R"(<Component Type="DamperModule" ProductName="8GZ5-1:004" StationAddress="1" GroupAddress="0">)"
    R"(<Component Type="Damper" Name="Hall damper"/><Component Type="SmokeDetector" Name="Hall alarm"/>)"
    R"(</Component></Component></Component></Component></ZELK>)";

class EndToEndTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    app_->set_server_state(ZelkServerState::start());
    ipc_.emplace(*app_);
    auto config = central_.central();
    config.ident_text = "NQ8 V2.10";
    central_.set_central(config);
    bus_ = "127.0.0.1:" + std::to_string(central_.port());
  }
  void TearDown() override {
    ipc_.reset();
    ShellTest::TearDown();
  }

  // Closes the window as its close button does and waits until it is gone.
  bool close(const std::string& label) {
    auto outcome = run_command(*app_, command::CloseWindow{label});
    if (!outcome) return false;
    return wait_until([&] { return app_->windows().find(label) == nullptr; });
  }

  std::filesystem::path write_file(const std::string& name, const std::string& text) {
    const auto file = dir_.path() / name;
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  std::size_t deletes_of_the_bus() {
    const std::string target = "DELETE /net/127.0.0.1%3A" + std::to_string(central_.port());
    std::size_t count = 0;
    for (const auto& line : log_->lines()) count += line.find(target) != std::string::npos ? 1 : 0;
    return count;
  }

  std::optional<ipc::Installation> ipc_;
  zelk::sim::SimCentral central_;
  std::string bus_;
  TempDir dir_;
};

// A DFF window follows and writes a module's value, a CFG window writes its
// file to Completed, a log window reads a module's log, the Modbus helper
// walks to a register and switches the language for the windows after it;
// then every window closes and the bus is released.
TEST_F(EndToEndTest, WindowsWorkOnTheSimulatedBusAndReleaseItWhenClosed) {
  zelk::sim::VirtualModule damper;  // 00:01
  damper.ram[bound_parameter] = 0x1234;
  central_.add_module(damper);
  zelk::sim::VirtualModule cfg_target;
  cfg_target.station = 2;
  central_.add_module(cfg_target);
  zelk::sim::VirtualModule logging;
  logging.station = 5;
  logging.type_text = "GZ6-1 1.0";
  put_log(logging);
  central_.add_module(logging);
  const auto module = [&](std::uint8_t station) { return ipc::NetUnitConnection{bus_, ipc::ZelkUnitModule{{0, station}}}; };

  // DFF: the field follows the module's value and writes a typed one.
  std::vector<std::uint8_t> form = form_with_a_field();
  auto* dff = open_window(command::Dff{write_file("module.dff", std::string(form.begin(), form.end())), module(1)});
  ASSERT_NE(dff, nullptr);
  auto* page = dff->view()->page();
  const QString field = "const input = document.querySelector('[data-type=TVSEdit] input');";
  ASSERT_TRUE(page_holds(page, field + "return input?.value === '3';")) << run_js(page, "document.body.innerText").toString().toStdString();
  damper.ram[bound_parameter] = 0x1254;
  central_.add_module(damper);
  ASSERT_TRUE(page_holds(page, field + "return input?.value === '5';"));
  in_page(page, field + "type(input, '9'); key(input, 'Enter');");
  EXPECT_TRUE(wait_until([&] { return central_.module(0, 1)->ram.at(bound_parameter) == 0x1294; }));
  EXPECT_TRUE(page_holds(page, field + "return input.value === '9' && document.activeElement !== input;"));
  save_screenshot(*dff, "end-to-end-dff");

  // CFG: Continue on the confirm card, then the completed card with only Close.
  auto* cfg = open_window(command::Cfg{write_file("module.cfg", "P0100\n1234 5678\n"), module(2)});
  ASSERT_NE(cfg, nullptr);
  page = cfg->view()->page();
  ASSERT_TRUE(page_holds(page, "return press('Continue');"));
  ASSERT_TRUE(page_holds(page, "return document.querySelectorAll('main button').length === 1 && !!byText('main button', 'Close');"));
  EXPECT_EQ(central_.module(0, 2)->eeprom.at(0x100), 0x1234);
  EXPECT_EQ(central_.module(0, 2)->eeprom.at(0x101), 0x5678);
  save_screenshot(*cfg, "end-to-end-cfg-completed");

  // Log: both entries, newest first.
  auto* log = open_window(command::Log{module(5)});
  ASSERT_NE(log, nullptr);
  page = log->view()->page();
  const QString entries = "return [...document.querySelectorAll('[data-testid=log-table] tbody tr')].map(r => r.textContent);";
  // The rows come first, their entries as they are read.
  ASSERT_TRUE(page_holds(page, entries.chopped(1) + ".filter(r => !r.includes('Unknown resource')).length === 2;"))
      << run_js(page, "document.body.innerText").toString().toStdString();
  const QStringList rows = in_page(page, entries).toStringList();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_TRUE(rows[0].contains("Watchdog timeout (no communication)")) << rows[0].toStdString();
  EXPECT_TRUE(rows[1].contains("Fire state")) << rows[1].toStdString();
  save_screenshot(*log, "end-to-end-log");

  // Modbus helper: central unit, module type, then the register of a damper's fire state at 00:05.
  auto* modbus = open_window(command::ModbusHelper{});
  ASSERT_NE(modbus, nullptr);
  page = modbus->view()->page();
  ASSERT_TRUE(page_holds(page, "const b = [...document.querySelectorAll('button')].find(b => b.textContent.includes('ZK:VORQAN'));"
                               " b?.click(); return !!b;"));
  ASSERT_TRUE(page_holds(page, "const b = [...document.querySelectorAll('button')].find(b => b.textContent.includes('Standard single damper module'));"
                               " b?.click(); return !!b;"));
  ASSERT_TRUE(page_holds(page, "return !!document.querySelector('[data-testid=modbus-step-result]');"));
  in_page(page, "const radio = [...document.querySelectorAll('label')].find(l => l.textContent.trim() === '0-base')?.querySelector('input');"
                " radio?.click();");
  for (const auto& [part, value] : {std::pair{"group", "0"}, std::pair{"station", "5"}}) {
    in_page(page, QString("const input = document.getElementById('modbus-address-%1'); type(input, '%2'); key(input, 'Enter');").arg(part, value));
  }
  const QString fire_state =
      "const row = [...document.querySelectorAll('[data-testid=modbus-row]')].find(r => r.textContent.includes('Fire state'));"
      " const cells = row ? [...row.querySelectorAll('td')].map(c => c.textContent.trim()) : [];";
  EXPECT_TRUE(page_holds(page, fire_state + "return cells[2] === '60' && cells[3] === '261';"))
      << in_page(page, fire_state + "return cells.join('|');").toString().toStdString();
  in_page(page, "document.activeElement?.blur();");
  save_screenshot(*modbus, "end-to-end-modbus-helper");

  // The settings dialog switches this window to Swedish; a window opened afterwards starts in it.
  const QString choose_language =
      "const d = document.querySelector('[role=dialog]'); if (!d) { document.querySelector('[aria-label=Settings]')?.click(); return false; }"
      " const radio = [...d.querySelectorAll('label')].find(l => l.textContent.trim() === '%1')?.querySelector('input');"
      " radio?.click(); return !!radio?.checked;";
  ASSERT_TRUE(page_holds(page, choose_language.arg("Svenska")));
  EXPECT_TRUE(page_holds(page, "return !!byText('button', 'Börja om');"));
  in_page(page, "key(document.querySelector('[role=dialog]'), 'Escape');");
  auto* later = open_window(command::Log{module(5)});
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(page_holds(later->view()->page(), "return !!byText('button', 'Uppdatera logg');"))
      << run_js(later->view()->page(), "document.body.innerText").toString().toStdString();
  save_screenshot(*later, "end-to-end-log-in-swedish");
  ASSERT_TRUE(page_holds(later->view()->page(), choose_language.arg("English")));
  EXPECT_TRUE(page_holds(later->view()->page(), "return !!byText('button', 'Refresh log');"));

  // Every window closes; each of the four bus windows releases its bus.
  for (auto* window : {dff, cfg, log, modbus, later}) {
    const std::string label = window->label();
    EXPECT_TRUE(close(label)) << "window " << label << " still open";
  }
  EXPECT_TRUE(wait_until([&] { return deletes_of_the_bus() >= 4; })) << deletes_of_the_bus() << " DELETE requests logged";
  EXPECT_TRUE(wait_until([&] { return central_.open_connections() == 0; })) << central_.open_connections() << " connections open";
}

// The configurator writes a project's image to the central unit, writes it
// again once the unit holds a setting of its own, and reads it back into the
// editor.
TEST_F(EndToEndTest, TheConfiguratorWritesAProjectToTheCentralUnitAndReadsItBack) {
  auto* window = open_window(command::SmokeConfigurator{write_file("hall.scp", hall_project), ipc::NetConnection{bus_}, false});
  ASSERT_NE(window, nullptr);
  auto* page = window->view()->page();
  const QString damper_names =
      "return [...document.querySelectorAll('input[aria-label=\"Damper 1 name\"]')].map(i => i.value).join(',')";
  ASSERT_TRUE(page_holds(page, damper_names + " === 'Hall damper';")) << run_js(page, "document.body.innerText").toString().toStdString();

  // Write: the upload's confirm card, then Completed.
  ASSERT_TRUE(page_holds(page, "return press('Write to ZK:VORQAN');"));
  ASSERT_TRUE(page_holds(page, "return press('Continue', document.querySelector('[role=dialog]') ?? document);"))
      << run_js(page, "document.body.innerText").toString().toStdString();
  ASSERT_TRUE(page_holds(page, "const d = document.querySelector('[role=dialog]');"
                               " return !!d && !!byText('button', 'Close', d) && d.querySelectorAll('button').length === 1;",
                         std::chrono::seconds(60)))
      << run_js(page, "document.body.innerText").toString().toStdString();
  save_screenshot(*window, "end-to-end-configurator-written");
  const auto written = central_.central().eeprom;
  EXPECT_GT(written.size(), 20U);
  in_page(page, "press('Close', document.querySelector('[role=dialog]'));");
  ASSERT_TRUE(page_holds(page, "return !document.querySelector('[role=dialog]');"));

  // The unit's own menu gives the damper a setpoint: the project of the file holds none, so the
  // next write reads the unit first and names the setting it resets.
  auto config = central_.central();
  const auto damper = std::find_if(config.eeprom.lower_bound(288), config.eeprom.end(), [](const auto& word) { return word.second == 0xDA01; });
  ASSERT_NE(damper, config.eeprom.end());
  const std::uint16_t setpoint = damper->first + 3;
  config.eeprom[setpoint] = 500;
  central_.set_central(config);
  ASSERT_TRUE(page_holds(page, "return press('Write to ZK:VORQAN');"));
  ASSERT_TRUE(page_holds(page, "const d = document.querySelector('[role=dialog]'); return !!d && d.textContent.includes('00:01 (setpoint 1 500)');",
                         std::chrono::seconds(60)))
      << run_js(page, "document.body.innerText").toString().toStdString();
  save_screenshot(*window, "end-to-end-configurator-resets-named");
  ASSERT_TRUE(page_holds(page, "return press('Continue', document.querySelector('[role=dialog]'));"));
  ASSERT_TRUE(page_holds(page, "const d = document.querySelector('[role=dialog]');"
                               " return !!d && !!byText('button', 'Close', d) && d.querySelectorAll('button').length === 1;",
                         std::chrono::seconds(60)))
      << run_js(page, "document.body.innerText").toString().toStdString();
  EXPECT_EQ(central_.central().eeprom.at(setpoint), 0);
  in_page(page, "press('Close', document.querySelector('[role=dialog]'));");
  ASSERT_TRUE(page_holds(page, "return !document.querySelector('[role=dialog]');"));

  // Read back: the summary names the project; the import shows its damper module.
  ASSERT_TRUE(page_holds(page, "return press('Read from ZK:VORQAN');"));
  // The project is unchanged since it was opened, so no question comes first.
  ASSERT_TRUE(page_holds(page, "const d = document.querySelector('[role=dialog]'); return !!d && d.textContent.includes(': Hall');",
                         std::chrono::seconds(60)))
      << run_js(page, "document.body.innerText").toString().toStdString();
  save_screenshot(*window, "end-to-end-configurator-read");
  in_page(page, "const d = document.querySelector('[role=dialog]'); const box = d.querySelector('input[type=checkbox]'); box?.click();");
  ASSERT_TRUE(page_holds(page, "return press('Continue', document.querySelector('[role=dialog]'));"))
      << run_js(page, "document.querySelector('[role=dialog]')?.innerText").toString().toStdString();
  ASSERT_TRUE(page_holds(page, "return !document.querySelector('[role=dialog]');"));
  EXPECT_TRUE(page_holds(page, damper_names + " === 'Hall damper';"));
  EXPECT_TRUE(page_holds(page, "return document.querySelectorAll('[data-module-id]').length === 1;"));
  save_screenshot(*window, "end-to-end-configurator-imported");
}

}  // namespace
