#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>

#include <fstream>
#include <cmath>
#include <optional>

#include <fmt/format.h>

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

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;

// A form of the given client size and nothing in it.
std::vector<std::uint8_t> empty_form(std::int32_t width, std::int32_t height) {
  dff_convert::testing::DffWriter w;
  w.header();
  w.begin_object("TZELKForm", "DeviceForm");
  w.property("ClientHeight").int32(height).property("ClientWidth").int32(width);
  w.end();
  w.end();
  return w.data();
}

// A form's size goes into the window only within the work area and above the
// least size; a form of no size would give a window nobody can see.
TEST_F(DffWindowTest, SizesOfAFormAreKeptWithinTheWorkArea) {
  TempDir dir;
  const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
  struct Case {
    std::int32_t side;
    QSize size;
  } cases[] = {
      {0, QSize(160, 120)},
      {-5, QSize(160, 120)},
      {1'000'000'000, area},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    const auto file = dir.path() / ("form" + std::to_string(c.side) + ".dff");
    const auto bytes = empty_form(c.side, c.side);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    auto outcome = run_command(*app_, cli::command::ConfigurableDff{file});
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    auto* window = app_->windows().find(*outcome->output);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return window->isVisible(); })) << "window never shown";
    EXPECT_EQ(window->size(), c.size);
    const double height = static_cast<double>(c.side) + 72;
    EXPECT_TRUE(log_->contains(fmt::format("zelk_studio_lib::window Window {} asked for a size of {} x {}; made it {} x {}",
                                           *outcome->output, static_cast<double>(c.side), height, c.size.width(),
                                           c.size.height())));
  }
  // A page asks for sizes too.
  auto* window = app_->windows().find("1");
  ASSERT_NE(window, nullptr);
  window->resize_within_work_area({std::nan(""), -1e300});
  EXPECT_EQ(window->size(), QSize(160, 120));
}

}  // namespace

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;

// Where the named button of the open dialog lies in the window, as the page
// draws it: its centre, and whether the whole button is inside the window.
struct ButtonPlace {
  QPoint centre;
  bool inside = false;
};

std::optional<ButtonPlace> dialog_button(QWebEnginePage* page, const QString& name) {
  const QVariant found = run_js(page, QString(R"((() => {
    const b = [...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent === '%1');
    if (!b) return null;
    const r = b.getBoundingClientRect();
    return [Math.round((r.left + r.right) / 2), Math.round((r.top + r.bottom) / 2),
            r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight];
  })())").arg(name));
  const auto list = found.toList();
  if (list.size() != 3) return std::nullopt;
  return ButtonPlace{{list[0].toInt(), list[1].toInt()}, list[2].toBool()};
}

// A usual form: its window cannot be resized, and the connect dialog that it
// opens at once fits in it, its buttons where the mouse reaches them.
TEST_F(DffWindowTest, TheConnectDialogOfAFormWindowFitsAndTheMouseReachesItsButtons) {
  TempDir dir;
  const auto file = dir.path() / "form.dff";
  const auto bytes = empty_form(400, 300);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  auto outcome = run_command(*app_, cli::command::ConfigurableDff{file});
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  auto* window = app_->windows().find(*outcome->output);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_until([&] { return window->isVisible(); })) << "window never shown";
  EXPECT_EQ(window->size(), QSize(400, 372));
  auto* page = window->view()->page();
  QWidget* input = window->view()->focusProxy();
  ASSERT_NE(input, nullptr);

  const auto shown = [&] { return run_js(page, "!!document.querySelector('[role=dialog]')").toBool(); };
  ASSERT_TRUE(wait_until([&] { return shown() && dialog_button(page, "Cancel").has_value(); }))
      << run_js(page, "document.body.innerText").toString().toStdString();
  // The fonts change the dialog's height once they have come.
  run_async_js(page, "await document.fonts.ready; return true;");
  save_screenshot(*window, "dff-window-connect-dialog");
  for (const auto* name : {"Connect", "Cancel"}) {
    const auto place = dialog_button(page, name);
    ASSERT_TRUE(place.has_value()) << name;
    EXPECT_TRUE(place->inside) << name << " at " << place->centre.x() << ", " << place->centre.y();
  }
  const auto cancel = dialog_button(page, "Cancel");
  QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, cancel->centre);
  EXPECT_TRUE(wait_until([&] { return !shown(); })) << "Cancel did not close the dialog";

  // The title bar's Connect opens it again, and its Cancel closes it again.
  const QVariant opener = run_js(page, R"((() => {
    const b = [...document.querySelectorAll('[data-testid=title-bar] button')].find(b => b.textContent === 'Connect');
    if (!b) return null;
    const r = b.getBoundingClientRect();
    return [Math.round((r.left + r.right) / 2), Math.round((r.top + r.bottom) / 2)];
  })())");
  ASSERT_EQ(opener.toList().size(), 2);
  QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, {opener.toList()[0].toInt(), opener.toList()[1].toInt()});
  ASSERT_TRUE(wait_until([&] { return shown() && dialog_button(page, "Cancel").has_value(); }));
  const auto again = dialog_button(page, "Cancel");
  EXPECT_TRUE(again->inside);
  QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, again->centre);
  EXPECT_TRUE(wait_until([&] { return !shown(); }));
}

}  // namespace
