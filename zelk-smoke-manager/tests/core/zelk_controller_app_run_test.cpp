// The controller with the app's own workers: the desktop program link
// starting the fake zelk-studio, which names the fake API of this test, and
// a loop worker with the app's handlers on that API's bus model. A scripted
// sequence drives the central state from connecting to disconnecting.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_api_server.hpp"
#include "support/fake_clock.hpp"
#include "zelk/zelk_controller.hpp"
#include "zelk/zelk_loop.hpp"
#include "zelk_studio/zelk_studio.hpp"

namespace smoke_manager {
namespace {

using namespace std::chrono_literals;
using zelk_client::KnownDeviceType;
using zelk_client::testing::FakeRoute;
using zelk_client::testing::ModelModule;

constexpr std::uint16_t standByBit = 0x0001;
constexpr std::uint16_t functionTestBit = 0x0010;

class NoDialogs final : public ErrorReporter {
 public:
  void showErrorDialog(const QString& title, const QString& error, const QString&) override {
    shown.push_back(title + ": " + error);
  }
  std::vector<QString> shown;
};

class ControllerAppRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    QFile script(folder.filePath("script.txt"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("api " + api.address() + " " + api.token() + "\n" + studioScript).toUtf8());
    script.close();
    ::setenv("ZELK_FAKE_STUDIO_SCRIPT", folder.filePath("script.txt").toLocal8Bit().constData(), 1);
    ::setenv("ZELK_FAKE_STUDIO_LOG", folder.filePath("studio.log").toLocal8Bit().constData(), 1);
    ::unsetenv("ZELK_CLI_GREETING");

    zelk_studio::ZelkStudioSettings link{
        .programFolder = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER),
        .logDirectory = folder.filePath("logs"),
        .betaAllowed = [] { return false; },
    };
    ZelkController::Workers workers{
        [this, link](zelk_studio_messages::ZelkStudioChannelEnd end) {
          studioWorker = zelk_studio::startZelkStudio(link, end);
        },
        [this](zelk_loop_messages::ZelkLoopConfig config) { loopWorker = zelk_loop::startZelkLoop(std::move(config)); },
    };
    controller = std::make_unique<ZelkController>(ZelkController::Context{
        state, settings, form, logger, dialogs, serverState, scanOrder, lifetime, std::move(workers),
        [this]() -> std::expected<QString, QString> { return folder.filePath("logs"); }});
  }

  void TearDown() override {
    controller->dispose();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !loopWorker.running() && !studioWorker.running(); }, 10000));
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front().toStdString();
  }

  static bool waitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

  QStringList studioLines() const {
    QFile file(folder.filePath("studio.log"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

  void setStatusWord(std::uint16_t word) {
    auto module = *api.bus().module(0, 5);
    module.ram[32] = word;
    api.bus().addModule(module);
  }

  // A configurator window outlives the link; the fake then ends by itself.
  QString studioScript = "lifetime 15000\n";
  testing::FakeClock clock;
  QTemporaryDir folder;
  zelk_client::testing::FakeApiServer api;
  zelk_client::Lifetime lifetime;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  std::shared_ptr<Logger> logger = std::make_shared<Logger>(std::make_shared<LogSink>(folder.filePath("logs")));
  ZelkState state{store};
  SettingsState settings{store};
  ConnectionFormState form{settings, store};
  zelk_server_state::ZelkServerState serverState{lifetime};
  CentralUnitZelkAddrScanOrderState scanOrder{store};
  NoDialogs dialogs;
  WorkerHandle studioWorker;
  WorkerHandle loopWorker;
  std::unique_ptr<ZelkController> controller;
};

TEST_F(ControllerAppRun, ConnectSearchFunctionTestAndDisconnect) {
  api.bus().addModule(ModelModule{.group = 0, .station = 5, .ram = {{32, standByBit}}});

  // The link has started zelk-studio and handed its API over.
  ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
  controller->serialConnect("COM5", 4800);
  ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::connected; }));
  ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));
  ASSERT_TRUE(state.centralUnitInfo());
  EXPECT_EQ(state.centralUnitInfo()->deviceType, ZelkDeviceType(KnownDeviceType::nq8));
  EXPECT_EQ(state.centralUnitInfo()->stringFields.at(CentralUnitField::comPort), "COM5");

  controller->startSearch(0, 1, 0, 7);
  ASSERT_TRUE(waitUntil([&] { return state.searchingStatus() == ProcessStatus::finished; }));
  ASSERT_EQ(state.searchResultsLength(), 1u);
  const SearchResultId id = state.defaultSearchResultsOrder().front();
  const FoundSearchResult* found = state.getFoundSearchResult(id);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->device.deviceType, ZelkDeviceType(KnownDeviceType::gz5));
  EXPECT_EQ(std::get<QString>(found->paramFieldValues.at(ParameterField::fwVersion)), "3.90.0");

  // Status polling follows the search and picks up a change on the bus.
  setStatusWord(standByBit | 0x0002);
  ASSERT_TRUE(waitUntil([&] {
    const FoundSearchResult* polled = state.getFoundSearchResult(id);
    const auto fire = polled->statusBitValues.find(PrimaryStatusBit::fireState);
    return fire != polled->statusBitValues.end() && std::get<bool>(fire->second);
  }));
  setStatusWord(standByBit);

  // The test starts on the bus, runs while its bit reads set and ends once
  // the bit has cleared.
  controller->runFunctionTest(id);
  EXPECT_EQ(state.functionTestingModules(), std::vector<SearchResultId>{id});
  ASSERT_TRUE(waitUntil([&] { return (api.bus().module(0, 5)->ram[44] & functionTestBit) != 0; }));
  setStatusWord(standByBit | functionTestBit);
  clock.advance(function_test_poll_interval);
  ASSERT_TRUE(waitUntil([&] { return !state.isReadingFunctionTestStatus(); }));
  EXPECT_EQ(state.functionTestingModules(), std::vector<SearchResultId>{id});
  setStatusWord(standByBit);
  clock.advance(function_test_poll_interval);
  ASSERT_TRUE(waitUntil([&] { return state.functionTestingModules().empty(); }));
  EXPECT_EQ(state.functionTestError(), std::nullopt);

  controller->disconnect();
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::disconnecting);
  ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::notConnected; }));
  EXPECT_EQ(state.searchResultsLength(), 0u);
  EXPECT_TRUE(waitUntil([&] { return !loopWorker.running(); }));
  EXPECT_FALSE(api.requests(FakeRoute::disconnect).empty());
}

TEST_F(ControllerAppRun, TheConfiguratorOpenedAfterAnIpChangeReachesTheNewAddress) {
  ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
  controller->netConnect("127.0.0.5", 1100);
  ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));
  ASSERT_EQ(state.centralUnitInfo()->deviceType, ZelkDeviceType(KnownDeviceType::nq8));

  // Set the IP, then configure: the usual order of commissioning.
  controller->changeIpAddress("127.0.0.6");
  ASSERT_TRUE(waitUntil([&] { return !state.isChangingIpAddress(); }));
  ASSERT_EQ(state.changeIpAddressError(), std::nullopt);
  ASSERT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
  controller->openSmokeConfigurator();
  ASSERT_TRUE(waitUntil([&] { return studioLines().filter("smoke-configurator").size() == 1; }));
  EXPECT_EQ(studioLines().filter("smoke-configurator").front().toStdString(),
            R"(smoke-configurator --net "127.0.0.6:1100")");
}

// The bus worker's own order after a change whose bus does not open again
// at the new address: the failure naming the address, then the
// disconnection. A configurator opened before the change goes with the old
// address; the next one reaches the new address.
TEST_F(ControllerAppRun, AfterAChangeWhoseBusDoesNotReopenTheConfiguratorReachesTheReportedAddress) {
  ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
  controller->netConnect("127.0.0.5", 1100);
  ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));
  const auto configurators = [&] { return studioLines().filter("smoke-configurator"); };
  controller->openSmokeConfigurator();
  ASSERT_TRUE(waitUntil([&] { return configurators().size() == 1; }));
  EXPECT_EQ(configurators().back().toStdString(), R"(smoke-configurator --net "127.0.0.5:1100")");

  // Every attempt to open the bus at the new address fails.
  api.script(FakeRoute::central, {404, zelk_client::testing::problemBody("/errors/silent")}, 6);
  controller->changeIpAddress("127.0.0.6");
  ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::error; }));
  ASSERT_TRUE(state.connectionError());
  EXPECT_EQ(state.connectionError()->error, ConnectionError::reconnectionFailureChangeIp);
  EXPECT_FALSE(state.isChangingIpAddress());
  EXPECT_EQ(form.ipAddress(), "127.0.0.6");
  EXPECT_EQ(api.bus().central().eeprom[11], 6);

  // The link reports the window closed once it has sent the command, which
  // zelk-studio may log a little later.
  ASSERT_TRUE(waitUntil([&] { return !state.smokeConfiguratorOpen(); }));
  EXPECT_TRUE(waitUntil([&] { return studioLines().filter("window close") == QStringList{"window close 1"}; }));
  controller->openSmokeConfigurator();
  ASSERT_TRUE(waitUntil([&] { return configurators().size() == 2; }));
  EXPECT_EQ(configurators().back().toStdString(), R"(smoke-configurator --net "127.0.0.6:1100")");
}

// zelk-studio answers a DFF window with a byte that is not UTF-8: the link
// ends on that error.
class ControllerAppRunBrokenLink : public ControllerAppRun {
 protected:
  ControllerAppRunBrokenLink() { studioScript = "raw dff ff0a\nlifetime 15000\n"; }

  void SetUp() override {
    // Set before the workers start, which read the environment.
    previousProgramData = qgetenv("ProgramData");
    qputenv("ProgramData", programData.path().toLocal8Bit());
    const QString dffs = programData.filePath("Kelvarn/ZELK Rivod Aderare/dffs");
    ASSERT_TRUE(QDir().mkpath(dffs));
    QFile dff(dffs + "/GZ5.dff");
    ASSERT_TRUE(dff.open(QIODevice::WriteOnly));
    dff.close();
    ControllerAppRun::SetUp();
  }
  void TearDown() override {
    ControllerAppRun::TearDown();
    qputenv("ProgramData", previousProgramData);
  }

  QTemporaryDir programData;
  QByteArray previousProgramData;
};

TEST_F(ControllerAppRunBrokenLink, LaterWindowsFailAtOnceAndTheBusWorkerGoesOn) {
  api.bus().addModule(ModelModule{.group = 0, .station = 5, .ram = {{32, standByBit}}});
  ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
  controller->serialConnect("COM5", 4800);
  ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));
  controller->startSearch(0, 1, 0, 7);
  ASSERT_TRUE(waitUntil([&] { return state.searchingStatus() == ProcessStatus::finished; }));
  ASSERT_EQ(state.searchResultsLength(), 1u);
  const SearchResultId id = state.defaultSearchResultsOrder().front();

  // The window in hand fails with the link.
  controller->openSearchResultDff(id);
  ASSERT_TRUE(waitUntil([&] { return !state.dffIsOpen(id); }));
  EXPECT_EQ(state.dffError(), DffError::failedToOpen);
  ASSERT_TRUE(waitUntil([&] { return dialogs.shown.size() == 1; }));
  EXPECT_EQ(dialogs.shown[0], "An error occurred (zelk-studio): ZELK Studio CLI reply is not valid UTF-8");

  // Later ones, and a CFG upload, fail at once and give the bus back.
  state.setDffError(std::nullopt);
  controller->openSearchResultDff(id);
  ASSERT_TRUE(waitUntil([&] { return !state.dffIsOpen(id); }));
  EXPECT_EQ(state.dffError(), DffError::failedToOpen);
  controller->uploadCfg("/cfg/a.cfg", GroupStation{0, 5});
  ASSERT_TRUE(waitUntil([&] { return !state.isUploadingCfg(); }));

  // The bus worker still serves: a search finds a module added since.
  api.bus().addModule(ModelModule{.group = 0, .station = 6, .ram = {{32, standByBit}}});
  controller->startSearch(0, 1, 0, 7);
  ASSERT_TRUE(waitUntil([&] {
    return state.searchingStatus() == ProcessStatus::finished && state.searchResultsLength() == 2u;
  }));
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
  // Nothing reached zelk-studio after the failed line, and it was not started again.
  const QStringList lines = studioLines();
  EXPECT_EQ(lines.filter("dff").size(), 1);
  EXPECT_EQ(lines.filter("cfg").size(), 0);
  EXPECT_EQ(lines.filter("# start").size(), 1);

  controller->disconnect();
  ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::notConnected; }));
  EXPECT_EQ(dialogs.shown.size(), 1u);
  dialogs.shown.clear();
}

}  // namespace
}  // namespace smoke_manager
