// The whole app against the fake zelk-studio, whose start line names a fake
// API served in this process: the technician connects from the connect
// screen, sees the central unit, and the bus is released on every way out
// (Disconnect, an hour without input, closing the window).
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>

#include "layout/global_state_provider.hpp"
#include "os/registry.hpp"
#include "os/settings_store.hpp"
#include "screens/search/search_screen.hpp"
#include "screens/seq_addr/seq_addr_screen.hpp"
#include "state_management/main_area_navigation_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/search_config_state.hpp"
#include "state_management/zelk_state.hpp"
#include "support/fake_api_server.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_studio_children.hpp"
#include "ui/ui_support/fake_studio_app.hpp"
#include "ui/ui_support/fake_window_control.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/buttons.hpp"
#include "widgets/info_bar/info_bar.hpp"
#include "widgets/input.hpp"
#include "widgets/module_table/module_row.hpp"
#include "widgets/module_table/row_prefix.hpp"
#include "widgets/navigation_controls.hpp"
#include "widgets/screen_wrapper.hpp"
#include "widgets/screen_wrapper/set_watchdog.hpp"
#include "widgets/search/search_bar.hpp"
#include "widgets/search/search_results.hpp"
#include "styles/context_menu.hpp"
#include "widgets/setup/central_unit.hpp"
#include "widgets/setup/change_ip_field.hpp"
#include "widgets/setup/connection_form.hpp"
#include "widgets/text.hpp"
#include "widgets/text_field.hpp"
#include "window/app_workers.hpp"
#include "window/idle_handler.hpp"
#include "window/window.hpp"
#include "window/window_error_reporter.hpp"
#include "zelk_client/lifetime.hpp"

namespace smoke_manager {
namespace {

using testing::linesOf;
using zelk_client::testing::FakeRoute;

constexpr int wait_limit_ms = testing::FakeStudioApp::waitLimitMs;
// A reset walks the whole bus; a busy machine needs long for it.
constexpr int reset_walk_limit_ms = 240000;

class AppConnectTest : public testing::FakeStudioApp {
 protected:
  // The pointer leaves the side bar, which the rest of the pointer over it
  // has opened over the table: for a picture of the table.
  void closeTheSideBar() {
    auto* bar = window->findChild<SideBar*>();
    ASSERT_NE(bar, nullptr);
    testing::hoverLeave(bar->findChild<QWidget*>("sideBarHoverArea"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->width() == SideBar::collapsedWidth; }, wait_limit_ms));
  }
};

TEST_F(AppConnectTest, TheTechnicianConnectsSeesTheCentralUnitAndDisconnects) {
  connectTo(QStringLiteral("127.000.0.1"));
  EXPECT_EQ(state().connectionStatus(), ZelkConnectionStatus::connected);
  // The bus the worker opened is the cleaned address with the default port.
  ASSERT_FALSE(api.requests(FakeRoute::central).empty());
  EXPECT_TRUE(api.requests(FakeRoute::central).front().target.contains("127.0.0.1%3A1024"))
      << api.requests(FakeRoute::central).front().target.toStdString();
  auto* unit = window->findChild<CentralUnit*>();
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->headerText(), "ZELK CENTRAL UNIT - CONNECTED");
  ASSERT_NE(unit->card(), nullptr);
  EXPECT_EQ(unit->card()->modelName()->text(), "ZK:VORQAN");
  EXPECT_EQ(form()->connectButton()->text(), "Disconnect");
  testing::saveScreenshot(*window, "app_connected");

  QTest::mouseClick(form()->connectButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().connectionStatus() == ZelkConnectionStatus::notConnected; },
                              wait_limit_ms));
  EXPECT_EQ(releases(), 1u);
  EXPECT_EQ(unit->card(), nullptr);
  EXPECT_EQ(unit->headerText(), "ZELK CENTRAL UNIT - NOT CONNECTED");
  EXPECT_EQ(form()->connectButton()->text(), "Connect");
}

TEST_F(AppConnectTest, TheSerialListComesFromTheApiOfTheStartedProgram) {
  ASSERT_NE(form(), nullptr);
  QTest::mouseClick(form()->serialButton(), Qt::LeftButton);
  ASSERT_NE(form()->serialPortList(), nullptr);
  // The link must have the API connection before the poll can ask.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        clock.advance(ConnectionForm::pollInterval);
        return form()->serialPorts() == QStringList({"/dev/ttyS0", "/dev/ttyUSB0"});
      },
      wait_limit_ms));
  EXPECT_EQ(form()->serialHelperText(), "");
}

// zelk-studio goes while nothing is connected: the poll itself needs a
// fresh one, so an adapter plugged in afterwards still shows.
TEST_F(AppConnectTest, APortPluggedInAfterTheProgramWentWhileNotConnectedAppears) {
  ASSERT_NE(form(), nullptr);
  QTest::mouseClick(form()->serialButton(), Qt::LeftButton);
  const auto poll_until = [&](const std::function<bool()>& done) {
    return QTest::qWaitFor(
        [&] {
          // Virtual time moves only between polls, so a poll's own wait for
          // the API is never cut short by the test.
          if (!form()->isPolling()) clock.advance(ConnectionForm::pollInterval);
          return done();
        },
        wait_limit_ms);
  };
  ASSERT_TRUE(poll_until([&] { return form()->serialPorts() == QStringList({"/dev/ttyS0", "/dev/ttyUSB0"}); }));
  const auto first = fake_studio_children::pidsIn(fakeLog());
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(::kill(first[0], SIGKILL), 0);
  // The app has learnt that its API went with it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return provider->context().serverState->connection() == nullptr; }, wait_limit_ms));

  api.setSerialPorts({"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"});
  ASSERT_TRUE(poll_until([&] { return form()->serialPorts() && form()->serialPorts()->contains("/dev/ttyUSB1"); }))
      << "polls: " << api.requests(FakeRoute::serialPorts).size();
  EXPECT_EQ(form()->serialHelperText(), "Found new ports: /dev/ttyUSB1");
  EXPECT_EQ(state().connectionStatus(), ZelkConnectionStatus::notConnected);
  EXPECT_EQ(window->findChild<QWidget*>("errorDialog"), nullptr);
  const auto pids = fake_studio_children::pidsIn(fakeLog());
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(fake_studio_children::runningIn(fakeLog()), std::vector<pid_t>{pids.back()});
}

TEST_F(AppConnectTest, AnHourWithoutInputReleasesTheBus) {
  connectTo(QStringLiteral("127.0.0.1"));
  clock.advance(IdleHandler::idleTime - Milliseconds{1000});
  QTest::qWait(50);
  EXPECT_EQ(state().connectionStatus(), ZelkConnectionStatus::connected);
  clock.advance(Milliseconds{1000});
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().connectionStatus() == ZelkConnectionStatus::notConnected; },
                              wait_limit_ms));
  EXPECT_EQ(releases(), 1u);
}

TEST_F(AppConnectTest, ClosingTheWindowReleasesTheBusAndStopsTheServer) {
  connectTo(QStringLiteral("127.0.0.1"));
  QSignalSpy closed(window.get(), &Window::closed);
  std::size_t releases_when_closed = 0;
  QObject::connect(window.get(), &Window::closed, [&] { releases_when_closed = releases(); });
  window->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, wait_limit_ms));
  // The loop worker had released the bus before the window went.
  EXPECT_EQ(releases_when_closed, 1u);
  EXPECT_FALSE(workers->anyRunning());
  // The fake, another process, logs the link's last line in its own time.
  EXPECT_TRUE(QTest::qWaitFor([&] { return linesOf(fakeLog()).contains("server stop"); }, 5000));
}

// The watchdog dialog open, the seconds typed, and then the bus goes (the
// idle disconnect, as a pulled cable would): "Set watchdog" waits for a
// connection, "Close" lets the technician back to the connect screen, and
// connecting again works from there.
TEST_F(AppConnectTest, TheWatchdogDialogStaysClosableThroughADisconnect) {
  api.bus().setCentral(zelk_client::testing::ModelCentral{.articleId = "NW7", .typeText = "NW7 V2.10"});
  connectTo(QStringLiteral("127.0.0.1"));
  const AppContext& context = provider->context();
  context.navigation->navigateTo(Screen::search);
  QWidget* open_button = nullptr;
  for (auto* button : window->findChildren<StandardTextButton*>("setWatchdogsButton")) {
    if (button->isVisible()) open_button = button;
  }
  ASSERT_NE(open_button, nullptr);
  QTest::mouseClick(open_button, Qt::LeftButton);
  auto* overlay = window->findChild<SetWatchdogOverlay*>();
  ASSERT_TRUE(overlay->isOpen());
  auto* modal = qobject_cast<SetWatchdogModal*>(overlay->overlay());
  QLineEdit* seconds = modal->input()->lineEdit();
  seconds->setFocus();
  QTest::keyClick(seconds, Qt::Key_3);
  QTest::keyClick(seconds, Qt::Key_0);
  EXPECT_TRUE(modal->setButton()->isEnabled());

  clock.advance(IdleHandler::idleTime);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().connectionStatus() == ZelkConnectionStatus::notConnected; },
                              wait_limit_ms));
  EXPECT_FALSE(modal->setButton()->isEnabled());
  QTest::mouseClick(modal->setButton(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(state().settingWatchdogStatus(), ProcessStatus::notStarted);
  EXPECT_EQ(window->findChild<QWidget*>("errorDialog"), nullptr);
  ASSERT_NE(modal->input(), nullptr) << "the form, not a progress view without a way out";
  testing::saveScreenshot(*window, "app_watchdog_after_disconnect");
  QTest::mouseClick(modal->findChild<QWidget*>("setWatchdogClose"), Qt::LeftButton);
  EXPECT_FALSE(overlay->isOpen());

  context.navigation->navigateTo(Screen::connect);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  connectTo(QStringLiteral("127.0.0.1"));
  EXPECT_EQ(state().connectionStatus(), ZelkConnectionStatus::connected);
}

TEST_F(AppConnectTest, ClosingTheWindowWhileConnectingReleasesTheBusWithoutWaitingOutTheLimit) {
  // The central unit answers late: the window closes while the bus opens.
  api.script(FakeRoute::central, {.delay = std::chrono::milliseconds{800}, .fromModel = true});
  ASSERT_NE(form(), nullptr);
  QLineEdit* ip = form()->ipField()->lineEdit();
  ip->setFocus();
  ip->selectAll();
  QTest::keyClicks(ip, QStringLiteral("127.0.0.1"));
  QTest::mouseClick(form()->connectButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !api.requests(FakeRoute::central).empty(); }, wait_limit_ms));
  EXPECT_EQ(state().connectionStatus(), ZelkConnectionStatus::connecting);

  QSignalSpy closed(window.get(), &Window::closed);
  QElapsedTimer closing;
  closing.start();
  window->close();
  // Time here is the test's clock: only the workers' end closes the window.
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, wait_limit_ms));
  EXPECT_LT(closing.elapsed(), Window::shutdownLimit.count());
  EXPECT_FALSE(workers->anyRunning());
  EXPECT_TRUE(QTest::qWaitFor([&] { return releases() == 1u; }, 5000));
}

// A central unit at 127.0.0.122 whose IP address the technician changes
// to 127.1.2.6 from its card; the bus answers the change's third write (the
// second number) only when the test lets it.
class AppIpChangeTest : public AppConnectTest {
 protected:
  void SetUp() override {
    for (const auto& [parameter, value] : std::map<int, std::uint16_t>{{0, 0x0800}, {8, 127}, {9, 0}, {10, 0}, {11, 122}}) {
      api.bus().setCentralParam(true, parameter, value);
    }
    connectTo(QStringLiteral("127.0.0.122"));
    api.script(FakeRoute::centralParamPut, {.fromModel = true}, 2);
    api.script(FakeRoute::centralParamPut, {.fromModel = true, .held = true});
    auto* field = window->findChild<ChangeIpAddressField*>();
    ASSERT_NE(field, nullptr);
    QTest::mouseClick(field->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(field->isEditing());
    QLineEdit* edit = field->textField()->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("127.1.2.6"));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return api.requests(FakeRoute::centralParamPut).size() == 3; }, wait_limit_ms));
  }

  // The unit took the whole change: bit 15, the four numbers, the restart.
  void expectTheUnitChanged() {
    const auto central = api.bus().central();
    EXPECT_EQ(central.eeprom, (std::map<int, std::uint16_t>{{0, 0x8800}, {8, 127}, {9, 1}, {10, 2}, {11, 6}}));
    EXPECT_EQ(central.ram, (std::map<int, std::uint16_t>{{0, 65535}}));
  }
};

TEST_F(AppIpChangeTest, ClosingTheWindowLetsTheChangeEndAndSaysSoMeanwhile) {
  QSignalSpy closed(window.get(), &Window::closed);
  window->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->closingNote(), QStringLiteral("Finishing the IP address change…"));
  auto* note = window->findChild<QLabel*>(QStringLiteral("closingNote"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  testing::saveScreenshot(*window, "app_closing_during_ip_change");
  api.releaseHeld();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, wait_limit_ms));
  EXPECT_FALSE(workers->anyRunning());
  expectTheUnitChanged();
  EXPECT_TRUE(QTest::qWaitFor([&] { return linesOf(fakeLog()).contains("server stop"); }, 5000));
}

TEST_F(AppIpChangeTest, ADisconnectLetsTheChangeEndAndTheFieldShowsWhereConnectGoes) {
  QTest::mouseClick(form()->connectButton(), Qt::LeftButton);
  api.releaseHeld();
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().connectionStatus() == ZelkConnectionStatus::notConnected; },
                              wait_limit_ms));
  QApplication::processEvents();
  expectTheUnitChanged();
  EXPECT_EQ(form()->ipField()->text(), "127.1.2.6");
  EXPECT_EQ(window->findChild<CentralUnit*>()->headerText(), "ZELK CENTRAL UNIT - NOT CONNECTED");
  // Connect goes where the field says, where the unit answers now.
  const std::size_t opened = api.requests(FakeRoute::central).size();
  QTest::mouseClick(form()->connectButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().hasReadCentralUnitInfo(); }, wait_limit_ms));
  ASSERT_GT(api.requests(FakeRoute::central).size(), opened);
  EXPECT_TRUE(api.requests(FakeRoute::central).back().target.contains("127.1.2.6%3A1024"))
      << api.requests(FakeRoute::central).back().target.toStdString();
}

// The central unit cannot be asked about 0:3 (every try ends in a network
// error): the search ends there and the info bar names the address and
// says the list may be incomplete, in place of a table that looks whole.
TEST_F(AppConnectTest, ASearchThatCannotAskAnAddressEndsThereAndSaysSo) {
  api.bus().addModule(zelk_client::testing::ModelModule{.group = 0, .station = 2});
  // Outlives the test body: the hook serves the requests of the close too.
  const auto failing = std::make_shared<bool>(false);
  api.onRequest([this, failing](const zelk_client::testing::RecordedRequest& request) {
    if (*failing || request.route != FakeRoute::message) return;
    // C0, station 3 (group 0 has no group byte), an enquiry (05).
    const QJsonArray frame = QJsonDocument::fromJson(request.body).object().value("message").toArray();
    if (frame.size() < 3 || frame[1].toInt() != 3 || frame[2].toInt() != 0x05) return;
    *failing = true;
    api.script(FakeRoute::message, {.status = 502, .body = zelk_client::testing::problemBody("/errors/network-error")},
               3);
  });
  connectTo(QStringLiteral("127.0.0.1"));
  clock.advance(Milliseconds{3000});
  const AppContext& context = provider->context();
  context.searchConfig->setEndGroupAddress(0);
  context.searchConfig->setEndStationAddress(6);
  context.navigation->navigateTo(Screen::search);
  auto* screen = window->findChild<SearchScreen*>();
  ASSERT_NE(screen, nullptr);
  QTest::mouseClick(screen->searchBar()->searchButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().searchingStatus() == ProcessStatus::finished; }, wait_limit_ms));
  EXPECT_TRUE(*failing);
  EXPECT_EQ(state().searchResultsLength(), 1u);
  ASSERT_TRUE(state().searchUnasked().has_value());
  EXPECT_EQ(state().searchUnasked()->address, (GroupStation{0, 3}));
  auto* info_bar = window->findChild<InfoBar*>();
  ASSERT_NE(info_bar, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return info_bar->mode() == InfoBarMode::searchIncomplete; }, wait_limit_ms));
  EXPECT_EQ(info_bar->shownText(),
            "Search ended at address [00:03], which could not be asked (Network error)  |  The list may be incomplete");
  // No address past it was asked.
  std::size_t probes = 0;
  for (const auto& request : api.requests(FakeRoute::message)) {
    const QJsonArray frame = QJsonDocument::fromJson(request.body).object().value("message").toArray();
    if (frame.size() >= 3 && frame[1].toInt() > 3 && frame[1].toInt() < 0x40 && frame[2].toInt() == 0x05) ++probes;
  }
  EXPECT_EQ(probes, 0u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->results()->table() != nullptr; }, wait_limit_ms));
  // The bar has slid in, for the picture.
  ASSERT_TRUE(QTest::qWaitFor([&] { return info_bar->stripOffset() == 0; }, wait_limit_ms));
  testing::saveScreenshot(*window, "app_search_incomplete");

  // A new search starts from a clean slate.
  QTest::mouseClick(screen->searchBar()->searchButton(), Qt::LeftButton);
  EXPECT_EQ(state().searchUnasked(), std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().searchingStatus() == ProcessStatus::finished; }, wait_limit_ms));
  EXPECT_EQ(state().searchUnasked(), std::nullopt);
  EXPECT_EQ(state().searchResultsLength(), 1u);
}

// A module whose extended enquiry has empty program-version and
// serial-number fields answers, though its reply cannot be read: it is
// listed without a type, its cells name the error, and the search goes on
// past it, every time.
TEST_F(AppConnectTest, AModuleWhoseReplyCannotBeReadIsListedAndTheSearchGoesOn) {
  for (int station : {2, 7}) api.bus().addModule(zelk_client::testing::ModelModule{.group = 0, .station = station});
  api.bus().addModule(zelk_client::testing::ModelModule{
      .group = 0, .station = 5, .extendedFields = QList<QByteArray>{"GZ5", "0", "015", "3.90.0", "", ""}});
  connectTo(QStringLiteral("127.0.0.1"));
  clock.advance(Milliseconds{3000});
  const AppContext& context = provider->context();
  context.searchConfig->setEndGroupAddress(0);
  context.searchConfig->setEndStationAddress(9);
  context.controller->setParameterField(ParameterField::serialNumber, true);
  context.navigation->navigateTo(Screen::search);
  auto* screen = window->findChild<SearchScreen*>();
  ASSERT_NE(screen, nullptr);
  for (int search = 1; search <= 2; ++search) {
    SCOPED_TRACE(search);
    QTest::mouseClick(screen->searchBar()->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().searchingStatus() == ProcessStatus::finished; }, wait_limit_ms));
    EXPECT_EQ(state().searchUnasked(), std::nullopt);
    ASSERT_EQ(state().searchResultsLength(), 3u);
    const std::optional<SearchResultId> odd = state().getSearchResultIdFromAddress({0, 5});
    ASSERT_TRUE(odd.has_value());
    const FoundSearchResult* found = state().getFoundSearchResult(*odd);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->device.deviceType, std::nullopt);
    EXPECT_EQ(found->paramFieldValues.at(ParameterField::serialNumber),
              ParamFieldValue(ZelkCommunicationError::invalidReply));
    EXPECT_TRUE(state().getSearchResultIdFromAddress({0, 7}).has_value());
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->results()->table() != nullptr; }, wait_limit_ms));
  auto* info_bar = window->findChild<InfoBar*>();
  ASSERT_NE(info_bar, nullptr);
  EXPECT_NE(info_bar->mode(), InfoBarMode::searchIncomplete);
  ASSERT_NO_FATAL_FAILURE(closeTheSideBar());
  testing::saveScreenshot(*window, "app_search_unreadable_module");
}

// The reset of detectors has ended leaving a detector it could not reach
// (the bus worker's walk and the controller's routing have tests of their
// own): the overlay closes, and the info bar names the detector in the
// error colours until the next reset starts.
TEST_F(AppConnectTest, AfterAResetThatLeftADetectorTheInfoBarNamesIt) {
  connectTo(QStringLiteral("127.0.0.1"));
  clock.advance(Milliseconds{3000});
  const AppContext& context = provider->context();
  context.navigation->navigateTo(Screen::search);
  state().setIsResettingDetectors(true);
  auto* overlay = window->findChild<ResetDetectorsOverlay*>();
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(overlay->isOpen());
  {
    const ObservableState::NotifyScope scope(state());
    state().setDetectorsLeftInAlarm(DetectorsLeftInAlarm{{{{0, 2}, ZelkCommunicationError::networkError}}, std::nullopt});
    state().setIsResettingDetectors(false);
  }
  EXPECT_FALSE(overlay->isOpen());
  auto* info_bar = window->findChild<InfoBar*>();
  ASSERT_NE(info_bar, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return info_bar->mode() == InfoBarMode::detectorsNotReset; }, wait_limit_ms))
      << toString(info_bar->mode()).toStdString();
  EXPECT_EQ(info_bar->shownText(), "Smoke detectors not reset: [00:02] (Network error)  |  They may still be in alarm");
  ASSERT_TRUE(QTest::qWaitFor([&] { return info_bar->stripOffset() == 0; }, wait_limit_ms));
  ASSERT_NO_FATAL_FAILURE(closeTheSideBar());
  // The search bar's cards, made anew as the screens are let go, are shown.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* found = window->findChild<QWidget*>("foundModules");
        return found && found->isVisible() && !found->visibleRegion().isEmpty();
      },
      wait_limit_ms));
  testing::saveScreenshot(*window, "app_detectors_not_reset");

  context.controller->resetAllDetectors();
  EXPECT_EQ(state().detectorsLeftInAlarm(), std::nullopt);
  ASSERT_TRUE(QTest::qWaitFor([&] { return info_bar->mode() != InfoBarMode::detectorsNotReset; }, wait_limit_ms));
  // Ended before the window closes: a close stops the walk, and the window
  // then stays to say where.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state().isResettingDetectors(); }, reset_walk_limit_ms));
}

// The road of one typical action: search, read the status, make a module
// blink from its row's menu, and stop it from the info bar.
TEST_F(AppConnectTest, AModuleFoundBySearchBlinksFromItsMenuUntilTheInfoBarStopsIt) {
  api.bus().addModule(zelk_client::testing::ModelModule{.group = 0, .station = 5, .ram = {{32, 0x0001}}});
  connectTo(QStringLiteral("127.0.0.1"));
  // The connected message has had its time.
  clock.advance(Milliseconds{3000});
  const AppContext& context = provider->context();
  context.searchConfig->setEndGroupAddress(0);
  context.searchConfig->setEndStationAddress(6);
  context.controller->setStatusBitMode(StatusBitMode::auto_);
  context.navigation->navigateTo(Screen::search);
  auto* screen = window->findChild<SearchScreen*>();
  ASSERT_NE(screen, nullptr);
  QTest::mouseClick(screen->searchBar()->searchButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return state().searchingStatus() == ProcessStatus::finished; }, wait_limit_ms));
  const std::optional<SearchResultId> id = state().getSearchResultIdFromAddress({0, 5});
  ASSERT_TRUE(id.has_value());
  ASSERT_EQ(state().searchResultsLength(), 1u);

  // The status bits are read, and their columns appear in the automatic mode.
  SearchResults::Table* table = screen->results()->table();
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !table->inputs().shownStatusBits.empty(); }, wait_limit_ms));
  EXPECT_EQ(table->inputs().shownStatusBits, std::vector<PrimaryStatusBit>{PrimaryStatusBit::standBy});
  QTest::qWait(400);
  testing::saveScreenshot(*window, "app_search_results");

  ModuleRow* row = table->rowOf(*id);
  ASSERT_NE(row, nullptr);
  row->openContextMenu({40, 10});
  QWidget* menu = shownContextMenu(row);
  ASSERT_NE(menu, nullptr);
  auto* identify = menu->findChild<QWidget*>("contextMenuEntry_Identify (blink lights)");
  ASSERT_NE(identify, nullptr);
  QTest::mouseClick(identify, Qt::LeftButton);
  EXPECT_EQ(state().identifyingModule(), id);
  auto* info_bar = window->findChild<InfoBar*>();
  ASSERT_NE(info_bar, nullptr);
  EXPECT_EQ(info_bar->shownText(), "Running identification blink on module [00 : 05]");
  EXPECT_EQ(info_bar->actionButton()->text(), "Stop");
  ASSERT_TRUE(row->prefix()->choice().has_value());
  EXPECT_TRUE(row->prefix()->choice()->cancel.has_value());
  testing::saveScreenshot(*window, "app_identifying");

  QTest::mouseClick(info_bar->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state().identifyingModule().has_value(); }, wait_limit_ms));
  EXPECT_EQ(info_bar->mode(), InfoBarMode::hidden);
  EXPECT_FALSE(table->rowOf(*id)->prefix()->choice().has_value());

  // The addressing screen opens without a field taking the focus.
  context.navigation->navigateTo(Screen::seqAddr);
  QApplication::processEvents();
  auto* addressing = window->findChild<SeqAddrScreen*>();
  ASSERT_NE(addressing, nullptr);
  QWidget* focused = QApplication::focusWidget();
  EXPECT_TRUE(focused == nullptr || !addressing->isAncestorOf(focused)) << focused->objectName().toStdString();
}

}  // namespace
}  // namespace smoke_manager

