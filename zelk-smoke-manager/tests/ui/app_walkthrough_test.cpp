// One run of the whole app against the fake zelk-studio, whose start line
// names a fake API with its bus model served in this process: the first
// start with the change log, connecting from the connect screen, a search,
// identifying and function-testing a module, sequential addressing,
// setting the watchdogs, a DFF file added by a drop and its device window,
// a CFG upload whose window the user closes, the central unit's IP change,
// disconnecting, and closing the window; resetting every detector in a run
// of its own. A screenshot of each step.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <memory>

#include "layout/base_layout.hpp"
#include "layout/global_state_provider.hpp"
#include "os/dff_utils.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "state_management/main_area_navigation_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/search_config_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_clock.hpp"
#include "ui/ui_support/fake_file_picker.hpp"
#include "ui/ui_support/app_window.hpp"
#include "ui/ui_support/fake_window_control.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "ui/ui_support/walkthrough_steps.hpp"
#include "screens/seq_addr/seq_addr_screen.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/file_upload_box.hpp"
#include "widgets/module_table/module_row.hpp"
#include "widgets/screen_wrapper.hpp"
#include "widgets/screen_wrapper/add_dff.hpp"
#include "widgets/screen_wrapper/set_watchdog.hpp"
#include "widgets/screen_wrapper/upload_cfg.hpp"
#include "widgets/setup/change_ip_field.hpp"
#include "widgets/setup/connection_form.hpp"
#include "widgets/text_field.hpp"
#include "widgets/info_bar/info_bar.hpp"
#include "window/app_workers.hpp"
#include "window/idle_handler.hpp"
#include "window/window.hpp"
#include "window/window_error_reporter.hpp"
#include "zelk_client/lifetime.hpp"

namespace smoke_manager {
namespace {

using zelk_client::testing::FakeApiServer;
using zelk_client::testing::FakeRoute;
using zelk_client::testing::ModelModule;

// Generous: the walk-through shares a loaded machine with the whole test run.
constexpr int wait_limit_ms = 60000;
// A walk over every address of the bus (watchdogs, detector reset): one
// enquiry each, which takes some 100 s on two busy cores.
constexpr int bus_walk_limit_ms = 240000;
// Past the test's own time limit, so the child never goes during the walk.
constexpr int walk_child_lifetime_ms = 320000;
constexpr std::uint16_t stand_by_bit = 0x0001;
constexpr std::uint16_t function_test_bit = 0x0010;

QStringList linesOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

using testing::visibleChild;

class AppWalkthrough : public ::testing::Test {
 protected:
  AppWalkthrough() {
    previous_program_data_ = qgetenv("ProgramData");
    qputenv("ProgramData", program_data.path().toUtf8());
    QDir().mkpath(dffFolder());
    ::setenv("ZELK_FAKE_STUDIO_LOG", fakeLog().toLocal8Bit().constData(), 1);
    ::unsetenv("ZELK_CLI_GREETING");
    QFile script(folder.filePath("script.txt"));
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    // The first window is the device window, the second the CFG window,
    // which the user closes after a moment. The child lives as long as the
    // walk may take on a loaded machine: a child that went would restart the
    // bus walks, and the walk tests the app, not its restarts.
    script.write("api " + api.address().toUtf8() + " " + api.token().toUtf8() +
                 "\nuser-close 2 300\nlifetime " + QByteArray::number(walk_child_lifetime_ms) + "\n");
    script.close();
    ::setenv("ZELK_FAKE_STUDIO_SCRIPT", folder.filePath("script.txt").toLocal8Bit().constData(), 1);
    // Watchdogs are set from this app only for central units other than NQ8.
    api.bus().setCentral(zelk_client::testing::ModelCentral{.articleId = "NW7", .typeText = "NW7 V2.10"});
    // The central unit's own network settings: 127.0.0.1.
    for (auto [parameter, value] : {std::pair{8, 127}, {9, 0}, {10, 0}, {11, 1}}) {
      api.bus().setCentralParam(true, parameter, static_cast<std::uint16_t>(value));
    }
    api.bus().addModule(ModelModule{.group = 0, .station = 3});
    api.bus().addModule(ModelModule{.group = 0, .station = 5, .ram = {{32, stand_by_bit}}});
    // A new module, parked outside the searched groups, that takes the
    // address sequential addressing offers.
    api.bus().addModule(ModelModule{.group = 50, .station = 1, .typeText = "W26 V1.0",
                                    .takesSeqAddr = ModelModule::SeqAddr::firstFrame});
  }

  ~AppWalkthrough() override {
    testing::closeAppWindow(window, lifetime, wait_limit_ms);
    ::unsetenv("ZELK_FAKE_STUDIO_SCRIPT");
    qputenv("ProgramData", previous_program_data_);
  }

  void start() {
    window = std::make_unique<Window>();
    provider = testing::showAppWindow(*window, {.logger = logger,
                                                .store = store,
                                                .registry = registry,
                                                .lifetime = &lifetime,
                                                .workers = workers,
                                                .dialogs = &dialogs,
                                                .control = &control});
  }

  void shot(const char* step) {
    testing::saveStepShot(*window, *provider, QStringLiteral("walkthrough_") + QString::fromLatin1(step));
  }

  void click(QWidget* widget) { testing::clickCentre(widget); }

  static bool waitUntil(const std::function<bool()>& done, int limit = wait_limit_ms) {
    return testing::waitForEvents(done, limit);
  }

  void setStatusWord(std::uint16_t word) {
    auto module = *api.bus().module(0, 5);
    module.ram[32] = word;
    api.bus().addModule(module);
  }

  // The table's rows, top first.
  std::vector<ModuleRow*> rows() const { return testing::shownRows(*window); }

  void connect() {
    auto* form = window->findChild<ConnectionForm*>();
    ASSERT_NE(form, nullptr);
    QLineEdit* ip = form->ipField()->lineEdit();
    ip->setFocus();
    ip->selectAll();
    QTest::keyClicks(ip, "127.0.0.1");
    click(form->connectButton());
    ASSERT_TRUE(waitUntil([&] { return state().hasReadCentralUnitInfo(); }));
    EXPECT_EQ(state().connectionStatus(), ZelkConnectionStatus::connected);
  }

  QString fakeLog() const { return folder.filePath("fake-studio.log"); }
  QString dffFolder() const { return program_data.filePath("Kelvarn/ZELK Rivod Aderare/dffs"); }
  const AppContext& app() const { return provider->context(); }
  ZelkState& state() const { return *app().state; }

  testing::FakeClock clock;
  QTemporaryDir folder;
  QTemporaryDir program_data;
  FakeApiServer api;
  testing::FakeFilePicker picker;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  std::shared_ptr<Registry> registry = std::make_shared<FileRegistry>(folder.filePath("registry.json"));
  std::shared_ptr<Logger> logger = std::make_shared<Logger>(std::make_shared<LogSink>(folder.filePath("logs")));
  zelk_client::Lifetime lifetime;
  WindowErrorReporter dialogs;
  testing::FakeWindowControl control;
  std::shared_ptr<AppWorkers> workers = std::make_shared<AppWorkers>(zelk_studio::ZelkStudioSettings{
      .programFolder = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER),
      .logDirectory = folder.filePath("logs"),
      .betaAllowed = [] { return false; },
  });
  std::unique_ptr<Window> window;
  GlobalStateProvider* provider = nullptr;

 private:
  QByteArray previous_program_data_;
};

TEST_F(AppWalkthrough, FromTheFirstStartToClosingTheWindow) {
  // First start: the change log over the connect screen.
  start();
  ASSERT_TRUE(app().changelog->isOpen());
  shot("01_changelog");
  click(visibleChild<StandardTextButton>(window.get(), "changelogClose"));
  ASSERT_FALSE(app().changelog->isOpen());

  // Connect from the connect screen.
  connect();
  shot("02_connected");

  // Search a small range from the search bar.
  ASSERT_NO_FATAL_FAILURE(testing::searchTheFirstStations(*window, app(), wait_limit_ms));
  shot("03_searched");
  const SearchResultId first = state().defaultSearchResultsOrder()[0];
  const SearchResultId second = state().defaultSearchResultsOrder()[1];

  // Identify the second module from its row, and stop again.
  auto identify = rows()[1]->capabilities().identify();
  ASSERT_TRUE(identify.has_value());
  (*identify)();
  ASSERT_TRUE(waitUntil([&] { return state().identifyingModule() == second; }));
  shot("04_identifying");
  auto stop = rows()[1]->capabilities().stopIdentifying();
  ASSERT_TRUE(stop.has_value());
  (*stop)();
  ASSERT_TRUE(waitUntil([&] { return !state().identifyingModule().has_value(); }));

  // A function test on it: it runs while its bit reads set.
  auto test = rows()[1]->capabilities().runFunctionTest();
  ASSERT_TRUE(test.has_value());
  (*test)();
  ASSERT_TRUE(waitUntil([&] { return (api.bus().module(0, 5)->ram[44] & function_test_bit) != 0; }));
  setStatusWord(stand_by_bit | function_test_bit);
  clock.advance(function_test_poll_interval);
  QApplication::processEvents();
  shot("05_function_test");
  setStatusWord(stand_by_bit);
  ASSERT_TRUE(waitUntil([&] {
    clock.advance(Milliseconds{500});
    return state().functionTestingModules().empty();
  }));
  EXPECT_EQ(state().functionTestError(), std::nullopt);

  // Set the watchdogs from the commands card.
  SetWatchdogOverlay* watchdog = nullptr;
  SetWatchdogModal* modal = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::setWatchdogsTo(*window, state(), "30", bus_walk_limit_ms, watchdog, modal));
  EXPECT_EQ(modal->resultLines(), QStringList{"Watchdog set to 30 seconds on 2 damper modules"});
  shot("06_watchdogs_set");
  click(visibleChild<QWidget>(modal, "setWatchdogClose"));
  EXPECT_FALSE(watchdog->isOpen());

  // A DFF file dropped onto the main area, named and stored.
  const QString source = folder.filePath("GZ5.dff");
  AddDffModal* dff_modal = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::dropAGz5Dff(*window, source, QByteArray("dff form"), dff_modal));
  shot("07_add_dff");
  click(dff_modal->submitButton());
  ASSERT_TRUE(dff_modal->hasSucceeded());
  EXPECT_TRUE(QFile::exists(QDir(dffFolder()).filePath("GZ5.dff")));
  shot("08_dff_added");
  click(dff_modal->findChild<OverlayCard*>()->closeButton());
  EXPECT_EQ(app().addDff->openReason(), OpenReason::closed);

  // A double click on the first row of the search screen opens its device
  // window with that file; its menu entry closes it again.
  app().navigation->navigateTo(Screen::search);
  ASSERT_TRUE(waitUntil([&] { return rows().size() == 2; }));
  ModuleRow* row = rows()[0];
  QTest::mouseDClick(row, Qt::LeftButton, {}, row->bodyRect().center());
  ASSERT_TRUE(waitUntil([&] { return linesOf(fakeLog()).filter(QRegularExpression("^dff ")).size() == 1; }));
  EXPECT_TRUE(linesOf(fakeLog()).filter(QRegularExpression("^dff ")).front().contains("GZ5.dff"));
  EXPECT_TRUE(state().dffIsOpen(first));
  shot("09_device_window_open");
  // The row offers to close the window once the window has reported open.
  decltype(rows()[0]->capabilities().closeDff()) close_dff;
  ASSERT_TRUE(waitUntil([&] { return !rows().empty() && (close_dff = rows()[0]->capabilities().closeDff()).has_value(); }));
  (*close_dff)();
  ASSERT_TRUE(waitUntil([&] { return !state().anyDffOpen(); }));

  // Sequential addressing gives the new module the offered address (a run
  // starts from an empty list of search results).
  SeqAddrScreen* addressing = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::addressTheNewModule(*window, app(), wait_limit_ms, addressing));
  EXPECT_EQ(api.bus().module(0, 1).has_value(), true);
  shot("10_module_addressed");
  click(addressing->startButton());
  ASSERT_TRUE(waitUntil([&] { return state().seqAddrStatus() == ProcessStatus::finished; }));

  // A CFG upload from the settings' advanced section; the user closes the
  // CFG window.
  UploadCfgPopup* popup = nullptr;
  UploadCfgModal* cfg = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::chooseCfgForTheCentralUnit(*window, app(), picker, folder.filePath("reset.cfg"), popup, cfg));
  shot("11_cfg_chosen");
  const std::size_t before_upload = api.requests().size();
  click(cfg->uploadButton());
  ASSERT_TRUE(state().isUploadingCfg());
  shot("12_cfg_uploading");
  ASSERT_TRUE(waitUntil([&] { return !state().isUploadingCfg(); }));
  EXPECT_FALSE(popup->isOpen());
  EXPECT_EQ(linesOf(fakeLog()).filter(QRegularExpression("^cfg ")).size(), 1);

  // The central unit moves to another loopback address; the worker opens
  // the bus there with the old port.
  // The bus is given back after the upload and then opened again, which
  // waits out a pause: the address is changed on the bus opened again.
  ASSERT_TRUE(waitUntil([&] {
    const auto& requests = api.requests();
    const auto closed = std::find_if(requests.begin() + static_cast<std::ptrdiff_t>(before_upload), requests.end(),
                                     [](const auto& request) { return request.route == FakeRoute::disconnect; });
    return closed != requests.end() && std::any_of(closed + 1, requests.end(), [](const auto& request) {
             return request.route != FakeRoute::disconnect;
           });
  }));
  app().navigation->navigateTo(Screen::connect);
  QPointer<ChangeIpAddressField> change_ip;
  ASSERT_TRUE(waitUntil([&] { return (change_ip = visibleChild<ChangeIpAddressField>(window.get(), QString())) != nullptr; }));
  ASSERT_FALSE(change_ip->cannotChange());
  click(change_ip->actionButton());
  ASSERT_TRUE(change_ip->isEditing());
  QLineEdit* new_ip = change_ip->textField()->lineEdit();
  new_ip->setFocus();
  new_ip->selectAll();
  QTest::keyClicks(new_ip, "127.0.0.2");
  shot("13_change_ip");
  QTest::keyClick(new_ip, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return state().changeIpAddressSuccessTime().has_value(); }));
  EXPECT_EQ(state().changeIpAddressError(), std::nullopt);
  EXPECT_EQ(api.bus().central().eeprom[11], 2);
  bool reopened = false;
  for (const auto& request : api.requests(FakeRoute::central)) reopened |= request.target.contains("127.0.0.2%3A1024");
  EXPECT_TRUE(reopened);
  EXPECT_EQ(state().connectionStatus(), ZelkConnectionStatus::connected);
  shot("14_ip_changed");

  // Disconnect from the connect screen, then close the window.
  auto* form = window->findChild<ConnectionForm*>();
  click(form->connectButton());
  ASSERT_TRUE(waitUntil([&] { return state().connectionStatus() == ZelkConnectionStatus::notConnected; }));
  EXPECT_FALSE(api.requests(FakeRoute::disconnect).empty());
  shot("15_disconnected");
  QSignalSpy closed(window.get(), &Window::closed);
  window->close();
  ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return linesOf(fakeLog()).contains("server stop"); }, wait_limit_ms));
}

TEST_F(AppWalkthrough, ResetsEveryDetectorFromTheCommandsCard) {
  start();
  click(visibleChild<StandardTextButton>(window.get(), "changelogClose"));
  connect();
  app().navigation->navigateTo(Screen::search);
  click(visibleChild<QWidget>(window.get(), "resetDetectorsButton"));
  click(visibleChild<QWidget>(window.get(), "resetDetectorsConfirm"));
  EXPECT_TRUE(state().isResettingDetectors());
  shot("reset_detectors_running");
  ASSERT_TRUE(waitUntil([&] { return !state().isResettingDetectors(); }, bus_walk_limit_ms));
  EXPECT_FALSE(window->findChild<ResetDetectorsOverlay*>()->isOpen());
  shot("reset_detectors_done");
}

// Work in a device window is input of another program, which this app's
// idle timer never sees: an hour of it must not end the connection and
// close the window in the technician's hands. Once the window is closed,
// an hour without input disconnects again.
TEST_F(AppWalkthrough, AnOpenDeviceWindowHoldsOffTheIdleDisconnect) {
  start();
  click(visibleChild<StandardTextButton>(window.get(), "changelogClose"));
  connect();
  ASSERT_NO_FATAL_FAILURE(testing::searchTheFirstStations(*window, app(), wait_limit_ms));
  AddDffModal* dff_modal = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::dropAGz5Dff(*window, folder.filePath("GZ5.dff"), QByteArray("dff form"), dff_modal));
  click(dff_modal->submitButton());
  ASSERT_TRUE(dff_modal->hasSucceeded());
  click(dff_modal->findChild<OverlayCard*>()->closeButton());
  app().navigation->navigateTo(Screen::search);
  ASSERT_TRUE(waitUntil([&] { return rows().size() == 2; }));
  const SearchResultId first = state().defaultSearchResultsOrder()[0];
  ModuleRow* row = rows()[0];
  QTest::mouseDClick(row, Qt::LeftButton, {}, row->bodyRect().center());
  ASSERT_TRUE(waitUntil([&] { return !rows().empty() && rows()[0]->capabilities().closeDff().has_value(); }));
  ASSERT_TRUE(state().dffIsOpen(first));

  // The idle disconnect would mark the connection as ending at once.
  clock.advance(IdleHandler::idleTime);
  EXPECT_EQ(state().connectionStatus(), ZelkConnectionStatus::connected);
  EXPECT_TRUE(state().dffIsOpen(first));
  // Held off, it counts a fresh hour.
  clock.advance(IdleHandler::idleTime);
  EXPECT_EQ(state().connectionStatus(), ZelkConnectionStatus::connected);

  // Closed from the info bar.
  auto* info_bar = window->findChild<InfoBar*>();
  ASSERT_NE(info_bar, nullptr);
  ASSERT_TRUE(waitUntil([&] { return info_bar->mode() == InfoBarMode::dffOpen; }));
  click(info_bar->actionButton());
  ASSERT_TRUE(waitUntil([&] { return !state().anyDffOpen(); }));
  ASSERT_TRUE(waitUntil([&] { return state().connectionStatus() == ZelkConnectionStatus::connected; }));
  clock.advance(IdleHandler::idleTime);
  ASSERT_TRUE(waitUntil([&] { return state().connectionStatus() == ZelkConnectionStatus::notConnected; }));
}

}  // namespace
}  // namespace smoke_manager
