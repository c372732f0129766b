#include <QWebEngineView>

#include <fstream>
#include <optional>

#include "support/dff_forms.hpp"
#include "support/shell_fixture.hpp"
#include "support/sim_central.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;
namespace command = cli::command;

class DffWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    app_->set_server_state(ZelkServerState::start());
    // The window root asks for its configuration over IPC.
    ipc_.emplace(*app_);
  }
  void TearDown() override {
    ipc_.reset();
    ShellTest::TearDown();
  }

  std::optional<ipc::Installation> ipc_;
};

TEST_F(DffWindowTest, ShowsTheModulesValueInABoundField) {
  zelk::sim::SimCentral central;
  zelk::sim::VirtualModule module;
  module.ram[bound_parameter] = 0x1234;
  central.add_module(module);

  TempDir dir;
  const auto file = dir.path() / "module.dff";
  {
    const auto bytes = form_with_a_field();
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const ipc::NetUnitConnection unit{"127.0.0.1:" + std::to_string(central.port()), ipc::ZelkUnitModule{{0, 1}}};

  auto outcome = run_command(*app_, command::Dff{file, unit});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  auto* window = app_->windows().find(*outcome->output);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_until([&] { return window->isVisible(); })) << "window never shown";
  // The form's height, the title bar and the parameter strip.
  EXPECT_EQ(window->size(), QSize(240, 120 + 48 + 24));

  auto* page = window->view()->page();
  EXPECT_TRUE(wait_until([&] { return window->windowTitle() == "00:01 - DFF"; }))
      << window->windowTitle().toStdString();
  const QString field = "document.querySelector('[data-type=TVSEdit] input')";
  EXPECT_TRUE(wait_until([&] { return run_js(page, field + "?.value ?? ''").toString() == "3"; }))
      << run_js(page, "document.body.innerText").toString().toStdString();
  EXPECT_FALSE(central.received("27").empty());
}

}  // namespace
