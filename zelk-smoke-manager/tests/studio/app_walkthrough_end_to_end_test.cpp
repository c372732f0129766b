// One run of the whole app against the real zelk-studio beside it and a
// simulated network central unit whose bus is the test's bus model: the
// first start with the change log, connecting, a search, identifying, a
// function test, the watchdogs, the detector reset, a DFF file added by a
// drop and its device window, sequential addressing (which starts from an
// empty list of search results), a CFG upload whose window a second
// zelk-studio process closes, the central unit moved to another loopback
// address, disconnecting, and closing the window, which stops zelk-studio.
// One app start and one zelk-studio start; a screenshot of each step.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "layout/base_layout.hpp"
#include "layout/global_state_provider.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "screens/seq_addr/seq_addr_screen.hpp"
#include "state_management/main_area_navigation_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/search_config_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/app_style.hpp"
#include "support/bus_model.hpp"
#include "support/dff_writer.hpp"
#include "support/fake_clock.hpp"
#include "support/sim_central.hpp"
#include "studio/studio_support/real_studio.hpp"
#include "studio/studio_support/sim_central_bus.hpp"
#include "ui/ui_support/fake_file_picker.hpp"
#include "ui/ui_support/app_window.hpp"
#include "ui/ui_support/fake_window_control.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "ui/ui_support/walkthrough_steps.hpp"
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
#include "window/app_workers.hpp"
#include "window/window.hpp"
#include "window/window_error_reporter.hpp"
#include "zelk_client/lifetime.hpp"

namespace smoke_manager {
namespace {

using zelk_client::testing::BusModel;
using zelk_client::testing::ModelModule;

constexpr int wait_limit_ms = 60000;
// A walk over every address of the bus (watchdogs, detector reset).
constexpr int bus_walk_limit_ms = 120000;
constexpr std::uint16_t stand_by_bit = 0x0001;
constexpr std::uint16_t function_test_bit = 0x0010;
const QString program = QStringLiteral(ZELK_SM_APP_FOLDER "/zelk-studio/zelk-studio");

using smoke_manager::testing::busHandlerOf;
using smoke_manager::testing::deviceForm;

using testing::visibleChild;

class AppWalkthroughEndToEnd : public ::testing::Test {
 protected:
  AppWalkthroughEndToEnd() {
    // The program's style, fonts and palette, as its main sets them.
    applyAppStyle(*qApp);
    ::unsetenv("ZELK_CLI_GREETING");
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QDir().mkpath(dffFolder());
    central.set_bus_handler(busHandlerOf(model));
    // It stands at 127.0.0.1 (EEPROM 8 to 11) until the test moves it.
    auto unit = central.central();
    for (auto [parameter, value] : {std::pair{8, 127}, {9, 0}, {10, 0}, {11, 1}}) {
      unit.eeprom[static_cast<std::uint16_t>(parameter)] = static_cast<std::uint16_t>(value);
    }
    central.set_central(unit);
    model.addModule(ModelModule{.group = 0, .station = 3});
    model.addModule(ModelModule{.group = 0, .station = 5, .ram = {{32, stand_by_bit}}});
    // A new module, parked outside the searched groups, that takes the
    // address sequential addressing offers.
    model.addModule(ModelModule{.group = 50, .station = 1, .typeText = "W26 V1.0",
                                .takesSeqAddr = ModelModule::SeqAddr::firstFrame});
  }

  ~AppWalkthroughEndToEnd() override {
    testing::closeAppWindow(window, lifetime, wait_limit_ms);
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
    testing::saveStepShot(*window, *provider, QStringLiteral("studio_walkthrough_") + QString::fromLatin1(step));
  }

  void click(QWidget* widget) { testing::clickCentre(widget); }

  static bool waitUntil(const std::function<bool()>& done, int limit = wait_limit_ms) {
    return QTest::qWaitFor(done, limit);
  }

  void setStatusWord(std::uint16_t word) {
    auto module = *model.module(0, 5);
    module.ram[32] = word;
    model.addModule(module);
  }

  std::vector<ModuleRow*> rows() const { return testing::shownRows(*window); }

  static void typeInto(StandardTextField* field, const QString& text) {
    QLineEdit* edit = field->lineEdit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }

  // zelk-studio run as a second process with the test's folders: it hands
  // its line to the running instance and prints that one's reply. Waited
  // for with the event loop running, so the app goes on meanwhile.
  QString studioCommand(const QStringList& words) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(words);
    process.start();
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; })) {
      process.kill();
      process.waitForFinished(5000);
      ADD_FAILURE() << "zelk-studio " << words.join(' ').toStdString() << " did not end";
      return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }
  QStringList windowLabels() {
    QStringList labels;
    for (const auto& label : QJsonDocument::fromJson(studioCommand({"window", "list"}).toUtf8()).array()) {
      labels << label.toString();
    }
    return labels;
  }
  // Whether the instance still takes command lines handed over.
  static bool studioRuns() {
    QLocalSocket socket;
    socket.connectToServer(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/zelk_studio.sock"));
    const bool connected = socket.waitForConnected(1000);
    socket.abort();
    return connected;
  }

  // zelk-studio's log files, in the XDG data folder the test main gave.
  static QString studioLog() {
    QString text;
    const QDir logs(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/com.zelk.studio/logs"));
    for (const QString& name : logs.entryList(QDir::Files)) {
      QFile file(logs.filePath(name));
      if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
    }
    return text;
  }

  QString dffFolder() const {
    return qEnvironmentVariable("ProgramData") + QStringLiteral("/Kelvarn/ZELK Rivod Aderare/dffs");
  }
  const AppContext& app() const { return provider->context(); }
  ZelkState& state() const { return *app().state; }

  testing::FakeClock clock;
  QTemporaryDir folder;
  BusModel model;
  zelk::sim::SimCentral central;
  testing::FakeFilePicker picker;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  std::shared_ptr<Registry> registry = std::make_shared<FileRegistry>(folder.filePath("registry.json"));
  std::shared_ptr<Logger> logger = std::make_shared<Logger>(std::make_shared<LogSink>(folder.filePath("logs")));
  zelk_client::Lifetime lifetime;
  WindowErrorReporter dialogs;
  testing::FakeWindowControl control;
  std::shared_ptr<AppWorkers> workers = std::make_shared<AppWorkers>(zelk_studio::ZelkStudioSettings{
      .programFolder = QStringLiteral(ZELK_SM_APP_FOLDER),
      .logDirectory = folder.filePath("logs"),
      .betaAllowed = [] { return false; },
      .startLineTimeout = smoke_manager::real_studio::start_line_limit,
  });
  std::unique_ptr<Window> window;
  GlobalStateProvider* provider = nullptr;
};

TEST_F(AppWalkthroughEndToEnd, FromTheFirstStartToClosingTheWindow) {
  // First start: the change log over the connect screen.
  start();
  ASSERT_TRUE(app().changelog->isOpen());
  shot("01_changelog");
  click(visibleChild<StandardTextButton>(window.get(), "changelogClose"));
  ASSERT_FALSE(app().changelog->isOpen());

  // Connect from the connect screen to the simulated central unit, whose
  // port the system chose: the settings' own port field is switched on.
  app().settings->setZelkNetPortEnabled(true);
  QApplication::processEvents();
  auto* form = window->findChild<ConnectionForm*>();
  ASSERT_NE(form, nullptr);
  typeInto(form->ipField(), "127.0.0.1");
  typeInto(form->portField(), QString::number(central.port()));
  click(form->connectButton());
  ASSERT_TRUE(waitUntil([&] { return state().hasReadCentralUnitInfo(); }));
  ASSERT_EQ(state().connectionStatus(), ZelkConnectionStatus::connected);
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
  ASSERT_TRUE(waitUntil([&] { return model.module(0, 5)->ram[8] == 256; }));
  shot("04_identifying");
  auto stop = rows()[1]->capabilities().stopIdentifying();
  ASSERT_TRUE(stop.has_value());
  (*stop)();
  ASSERT_TRUE(waitUntil([&] { return !state().identifyingModule().has_value(); }));

  // A function test on it: it runs while its bit reads set.
  auto test = rows()[1]->capabilities().runFunctionTest();
  ASSERT_TRUE(test.has_value());
  (*test)();
  ASSERT_TRUE(waitUntil([&] { return (model.module(0, 5)->ram[44] & function_test_bit) != 0; }));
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

  // Reset every detector from the commands card.
  click(visibleChild<QWidget>(window.get(), "resetDetectorsButton"));
  click(visibleChild<QWidget>(window.get(), "resetDetectorsConfirm"));
  EXPECT_TRUE(state().isResettingDetectors());
  shot("07_resetting_detectors");
  ASSERT_TRUE(waitUntil([&] { return !state().isResettingDetectors(); }, bus_walk_limit_ms));
  EXPECT_FALSE(window->findChild<ResetDetectorsOverlay*>()->isOpen());

  // A DFF file dropped onto the main area, named and stored.
  const QString source = folder.filePath("GZ5.dff");
  AddDffModal* dff_modal = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::dropAGz5Dff(*window, source, deviceForm(), dff_modal));
  shot("08_add_dff");
  click(dff_modal->submitButton());
  ASSERT_TRUE(dff_modal->hasSucceeded());
  EXPECT_TRUE(QFile::exists(QDir(dffFolder()).filePath("GZ5.dff")));
  click(dff_modal->findChild<OverlayCard*>()->closeButton());
  EXPECT_EQ(app().addDff->openReason(), OpenReason::closed);

  // A double click on the first row opens its device window in zelk-studio
  // with that file; its menu entry closes it again.
  app().navigation->navigateTo(Screen::search);
  ASSERT_TRUE(waitUntil([&] { return rows().size() == 2; }));
  ModuleRow* row = rows()[0];
  QTest::mouseDClick(row, Qt::LeftButton, {}, row->bodyRect().center());
  ASSERT_TRUE(waitUntil([&] { return state().dffIsOpen(first); }));
  ASSERT_TRUE(waitUntil([&] { return windowLabels().size() == 1; }));
  shot("09_device_window_open");
  auto close_dff = rows()[0]->capabilities().closeDff();
  ASSERT_TRUE(close_dff.has_value());
  (*close_dff)();
  ASSERT_TRUE(waitUntil([&] { return !state().anyDffOpen(); }));
  EXPECT_TRUE(waitUntil([&] { return windowLabels().isEmpty(); }));

  // Sequential addressing gives the new module the offered address (a run
  // starts from an empty list of search results).
  SeqAddrScreen* addressing = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::addressTheNewModule(*window, app(), wait_limit_ms, addressing));
  EXPECT_TRUE(model.module(0, 1).has_value());
  shot("10_module_addressed");
  click(addressing->startButton());
  ASSERT_TRUE(waitUntil([&] { return state().seqAddrStatus() == ProcessStatus::finished; }));

  // A CFG upload from the settings' advanced section; its window is closed
  // by a second zelk-studio process.
  const QString cfg_path = folder.filePath("reset.cfg");
  {
    QFile file(cfg_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("P0100\n1234 5678\n");
  }
  UploadCfgPopup* popup = nullptr;
  UploadCfgModal* cfg = nullptr;
  ASSERT_NO_FATAL_FAILURE(testing::chooseCfgForTheCentralUnit(*window, app(), picker, cfg_path, popup, cfg));
  click(cfg->uploadButton());
  ASSERT_TRUE(state().isUploadingCfg());
  QStringList labels;
  ASSERT_TRUE(waitUntil([&] { return !(labels = windowLabels()).isEmpty(); }));
  ASSERT_EQ(labels.size(), 1);
  shot("11_cfg_uploading");
  EXPECT_TRUE(state().isUploadingCfg());
  studioCommand({"window", "close", labels[0]});
  ASSERT_TRUE(waitUntil([&] { return !state().isUploadingCfg(); }));
  EXPECT_FALSE(popup->isOpen());
  EXPECT_EQ(state().connectionStatus(), ZelkConnectionStatus::connected);

  // The central unit moves to 127.0.0.2, where a second simulator with the
  // first one's port takes over the bus.
  zelk::sim::SimCentral moved("127.0.0.2", central.port());
  moved.set_bus_handler(busHandlerOf(model));
  app().navigation->navigateTo(Screen::connect);
  auto* ip_field = visibleChild<ChangeIpAddressField>(window.get());
  ASSERT_NE(ip_field, nullptr);
  click(ip_field->actionButton());
  ASSERT_TRUE(ip_field->isEditing());
  ip_field->textField()->setText("127.0.0.2");
  QTest::keyClick(ip_field->textField()->lineEdit(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return state().changeIpAddressSuccessTime().has_value(); }));
  EXPECT_EQ(state().changeIpAddressError(), std::nullopt);
  EXPECT_EQ(central.central().eeprom.at(11), 2);
  EXPECT_EQ(state().connectionStatus(), ZelkConnectionStatus::connected);
  shot("12_ip_changed");
  // The bus now runs through the unit at its new address.
  const auto frames_before = moved.received("27").size();
  app().navigation->navigateTo(Screen::search);
  click(visibleChild<QWidget>(window.get(), "searchButton"));
  ASSERT_TRUE(waitUntil([&] { return state().searchingStatus() == ProcessStatus::finished; }));
  EXPECT_GT(moved.received("27").size(), frames_before);
  // The success message has had its time.
  clock.advance(std::chrono::seconds(4));

  // Disconnect from the connect screen, then close the window: zelk-studio
  // is told to stop and ends.
  app().navigation->navigateTo(Screen::connect);
  form = window->findChild<ConnectionForm*>();
  click(form->connectButton());
  ASSERT_TRUE(waitUntil([&] { return state().connectionStatus() == ZelkConnectionStatus::notConnected; }));
  shot("13_disconnected");
  ASSERT_TRUE(studioRuns());
  QSignalSpy closed(window.get(), &Window::closed);
  window->close();
  ASSERT_TRUE(waitUntil([&] { return closed.count() == 1; }));
  EXPECT_TRUE(waitUntil([] { return !studioRuns(); }, 30000));
  // Its own log names the command that ended it.
  EXPECT_TRUE(studioLog().contains(QStringLiteral(": \"server stop\"")));
}

}  // namespace
}  // namespace smoke_manager
