#include <QWebEngineView>

#include <fstream>
#include <optional>

#include "support/dff_writer.hpp"
#include "support/shell_fixture.hpp"
#include "support/sim_central.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;
namespace command = cli::command;

constexpr std::uint16_t bound_parameter = 20;

// A form whose one field shows bits 4 to 7 of RAM parameter 20.
std::vector<std::uint8_t> form_with_a_field() {
  dff_convert::testing::DffWriter w;
  w.header();
  w.begin_object("TZELKForm", "DeviceForm");
  w.property("ClientHeight").int16(120).property("ClientWidth").int16(240);
  w.property("Font.Color").ident("clWindowText").property("Font.Height").int8(-11);
  w.property("Font.Name").string("MS Sans Serif").property("Font.Style").set({});
  w.end();
  w.begin_object("TVSEdit", "MaskEdit");
  w.property("Left").int8(10).property("Top").int8(10).property("Width").int8(60).property("Height").int8(21);
  w.property("NumericType").ident("ntUnsigned").property("ParamMaskStr").string("00F0");
  w.property("ParameterNr").int8(bound_parameter).property("MemoryType").ident("mtRam");
  w.property("Scale").int8(1);
  w.end().end();  // properties, children of the field
  w.end();        // children of the form
  return w.data();
}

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
