// A cfg window in the shell's own webview, against the real API server and a
// simulated central unit: the CFG text reaches the module's EEPROM.

#include <fstream>

#include <QWebEngineView>

#include "support/shell_fixture.hpp"
#include "support/sim_central.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;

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

  std::optional<ipc::Installation> ipc_;
  zelk::sim::SimCentral sim_;
  TempDir dir_;
};

// The page's primary button: Continue on the confirm card.
constexpr const char* primary_button = "[...document.querySelectorAll('main button')].find(b => b.classList.contains('bg-zelk'))";

TEST_F(CfgWindowTest, WritesTheFileToTheModuleAndCompletes) {
  const auto file = dir_.path() / "module.cfg";
  std::ofstream(file) << "P0100\n1234 5678\n";
  const auto simulator = "127.0.0.1:" + std::to_string(sim_.port());
  auto outcome = run_command(*app_, cli::command::Cfg{file, ipc::NetUnitConnection{simulator, ipc::ZelkUnitModule{{0, 1}}}});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  auto* window = app_->windows().find("1");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_until([&] { return window->isVisible(); }));
  auto* page = window->view()->page();

  ASSERT_TRUE(wait_until([&] { return run_js(page, QString(primary_button) + " !== undefined").toBool(); }));
  run_js(page, QString(primary_button) + ".click()");
  // The completed card draws its check mark and nothing but a Close button.
  ASSERT_TRUE(wait_until([&] {
    return run_js(page, "document.querySelectorAll('main button').length === 1 && document.querySelector('main svg') !== null").toBool();
  }));
  const auto module = sim_.module(0, 1);
  ASSERT_TRUE(module.has_value());
  EXPECT_EQ(module->eeprom.at(0x100), 0x1234);
  EXPECT_EQ(module->eeprom.at(0x101), 0x5678);
}

}  // namespace
