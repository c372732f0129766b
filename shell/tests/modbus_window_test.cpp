/*
 * Opens the Modbus helper through the shell's command path and checks that its title and first
 * step appear.
 */
#include <QWebEngineView>

#include <optional>

#include "support/shell_fixture.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;

class ModbusWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The window root asks for its configuration over IPC.
    ipc_.emplace(*app_);
  }
  void TearDown() override {
    // Ends the IPC before the base class tears down, the reverse of SetUp.
    ipc_.reset();
    ShellTest::TearDown();
  }

  std::optional<ipc::Installation> ipc_;
};

TEST_F(ModbusWindowTest, OpensAtTheFirstStepWithItsTitle) {
  auto outcome = run_command(*app_, cli::command::ModbusHelper{});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // The command's output is the id under which the window is found.
  auto* window = app_->windows().find(*outcome->output);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(wait_until([&] { return window->windowTitle() == "Modbus helper"; }))
      << window->windowTitle().toStdString();
  auto* page = window->view()->page();
  // The page draws in its own time, so the step is polled for.
  EXPECT_TRUE(wait_until([&] {
    return run_js(page, "!!document.querySelector('[data-testid=modbus-step-central]')").toBool();
  }));
}

}  // namespace
