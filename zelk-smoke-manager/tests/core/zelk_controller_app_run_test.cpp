// The controller with the app's own workers: the desktop program link
// starting the fake zelk-studio, which names the fake API of this test, and
// a loop worker with the app's handlers on that API's bus model. A scripted
// sequence drives the central state from connecting to disconnecting.
#include <QCoreApplication>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "support/fake_api_server.hpp"
#include "support/fake_studio_children.hpp"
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

// Generous: the run shares a loaded machine with the rest of the test run.
constexpr int wait_limit_ms = 60000;
// Past the test's own time limit, so no child ends by itself during a test.
const QString child_lifetime = QStringLiteral("lifetime 130000\n");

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
    const QString apiLine = childServesApi ? QString() : "api " + api.address() + " " + api.token() + "\n";
    ASSERT_TRUE(fake_studio_children::useScript(QDir(folder.path()), apiLine + studioScript));

    zelk_studio::ZelkStudioSettings link = linkSettings;
    link.programFolder = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER);
    link.logDirectory = folder.filePath("logs");
    link.betaAllowed = [] { return false; };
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
    EXPECT_TRUE(QTest::qWaitFor([&] { return !loopWorker.running() && !studioWorker.running(); }, wait_limit_ms));
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front().toStdString();
  }

  static bool waitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, wait_limit_ms); }

  QString logText() const {
    logger->sink().flush();
    QFile file(folder.filePath("logs/latest.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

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
  QString studioScript = child_lifetime;
  // The link's time limits; the rest is set up here.
  zelk_studio::ZelkStudioSettings linkSettings;
  // Each child serves an API of its own, which ends with it; otherwise they
  // all name the one of this test.
  bool childServesApi = false;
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

// After an IP change the configurator window of the old address is asked
// to close, and its page keeps it (unsaved changes, Cancel): it is still the
// one window, shown open until zelk-studio no longer lists it, and the next
// click opens no second one beside it.
class ControllerAppRunKeptConfigurator : public ControllerAppRun {
 protected:
  ControllerAppRunKeptConfigurator() { studioScript = "keep-on-close 1\n" + child_lifetime; }
  qsizetype polls() const { return studioLines().count("window list"); }
  // Waits for a few of the link's polls, and for what they reported.
  void letPollsRun() {
    const qsizetype before = polls();
    ASSERT_TRUE(waitUntil([&] { return polls() >= before + 3; }));
    QCoreApplication::processEvents();
  }
};

TEST_F(ControllerAppRunKeptConfigurator, TheOldAddressWindowItsPageKeepsStaysTheOneWindowShownOpen) {
  ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
  controller->netConnect("127.0.0.5", 1100);
  ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));
  const auto configurators = [&] { return studioLines().filter("smoke-configurator"); };
  controller->openSmokeConfigurator();
  ASSERT_TRUE(waitUntil([&] { return configurators().size() == 1; }));

  controller->changeIpAddress("127.0.0.6");
  ASSERT_TRUE(waitUntil([&] { return !state.isChangingIpAddress(); }));
  ASSERT_EQ(state.changeIpAddressError(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return studioLines().contains("window close 1"); }));
  ASSERT_NO_FATAL_FAILURE(letPollsRun());
  EXPECT_TRUE(state.smokeConfiguratorOpen());

  controller->openSmokeConfigurator();
  ASSERT_NO_FATAL_FAILURE(letPollsRun());
  EXPECT_EQ(configurators().size(), 1);
  EXPECT_TRUE(state.smokeConfiguratorOpen());
}

// The first zelk-studio child goes wrong in one of the ways a child can; the
// app goes on with a fresh one at its next DFF window or connect, and no
// more than that one child runs then.
struct ChildFault {
  const char* name;
  // Lines that break the first child only.
  const char* script;
  // Whether the fault shows while the bus is connected (then the next DFF
  // window is the test), or before any connect (then the connect is).
  bool whileConnected;
  // Whether the first child fails a DFF window that asks for it.
  bool failsTheWindow;
  // Whether the controller has learnt that no child runs, where a connect
  // is the test: from its dialogs and the log.
  bool (*handled)(const std::vector<QString>& dialogs, const QString& log);
};

void PrintTo(const ChildFault& fault, std::ostream* out) { *out << fault.name; }

// A run whose DFF folder holds one (empty) DFF file, and that counts the
// children the fake was started as.
class ControllerAppRunWithDff : public ControllerAppRun {
 protected:
  explicit ControllerAppRunWithDff(QString dffName) : dffName_(std::move(dffName)) {}

  void SetUp() override {
    // Set before the workers start, which read the environment.
    previousProgramData_ = qgetenv("ProgramData");
    qputenv("ProgramData", programData_.path().toLocal8Bit());
    const QString dffs = programData_.filePath("Kelvarn/ZELK Rivod Aderare/dffs");
    ASSERT_TRUE(QDir().mkpath(dffs));
    QFile dff(dffs + "/" + dffName_);
    ASSERT_TRUE(dff.open(QIODevice::WriteOnly));
    dff.close();
    ControllerAppRun::SetUp();
  }
  void TearDown() override {
    ControllerAppRun::TearDown();
    qputenv("ProgramData", previousProgramData_);
  }

  QString studioLog() const { return folder.filePath("studio.log"); }
  int starts() const { return static_cast<int>(studioLines().filter(QRegularExpression("^# start$")).size()); }

 private:
  QString dffName_;
  QTemporaryDir programData_;
  QByteArray previousProgramData_;
};

class ControllerAppRunChildFault : public ControllerAppRunWithDff, public ::testing::WithParamInterface<ChildFault> {
 protected:
  ControllerAppRunChildFault() : ControllerAppRunWithDff("GZ5.dff") {
    // The link keeps the app's own time limits: the fresh child has to meet
    // them as the first one's fault runs them out, on a busy machine too.
    studioScript = QString::fromUtf8(GetParam().script) + child_lifetime;
  }


  void connectAndSearch() {
    controller->serialConnect("COM5", 4800);
    ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));
    controller->startSearch(0, 1, 0, 7);
    ASSERT_TRUE(waitUntil([&] { return state.searchingStatus() == ProcessStatus::finished; }));
    ASSERT_EQ(state.searchResultsLength(), 1u);
  }

  SearchResultId found() const { return state.defaultSearchResultsOrder().front(); }

};

TEST_P(ControllerAppRunChildFault, TheNextWindowOrConnectWorksAgainstAFreshChildAndOnlyThatOneRuns) {
  const ChildFault& fault = GetParam();
  api.bus().addModule(ModelModule{.group = 0, .station = 5, .ram = {{32, standByBit}}});
  // The fake notes its process id just after its start.
  ASSERT_TRUE(waitUntil([&] { return fake_studio_children::pidsIn(studioLog()).size() == 1; }));
  const auto firstChild = fake_studio_children::pidsIn(studioLog());

  if (fault.whileConnected) {
    connectAndSearch();
    if (fault.failsTheWindow) {
      controller->openSearchResultDff(found());
      ASSERT_TRUE(waitUntil([&] { return state.dffError().has_value(); }));
      EXPECT_EQ(state.dffError(), DffError::failedToOpen);
      ASSERT_TRUE(waitUntil([&] { return !state.dffIsOpen(found()); }));
      state.setDffError(std::nullopt);
    }
  }
  // The first child is given up and gone.
  ASSERT_TRUE(waitUntil([&] { return !fake_studio_children::processRuns(firstChild[0]); }));

  if (fault.whileConnected) {
    // Answered by the fresh child: its poll follows the window's line.
    controller->openSearchResultDff(found());
    ASSERT_TRUE(waitUntil([&] {
      const QStringList lines = studioLines();
      // An exact match, as QStringList takes one.
      const auto dff = lines.lastIndexOf(QRegularExpression("dff .*"));
      return starts() == 2 && dff > lines.lastIndexOf("# start") && lines.lastIndexOf("window list") > dff;
    }));
    EXPECT_EQ(state.dffError(), std::nullopt);
    EXPECT_TRUE(state.dffIsOpen(found()));
    EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
  } else {
    // The start failure, or the loss, was handled; the connect starts the
    // fresh child and reaches the bus through its API.
    ASSERT_TRUE(waitUntil([&] { return fault.handled(dialogs.shown, logText()); }));
    connectAndSearch();
    EXPECT_EQ(starts(), 2);
  }
  const auto pids = fake_studio_children::pidsIn(studioLog());
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(fake_studio_children::runningIn(studioLog()), std::vector<pid_t>{pids.back()});
  dialogs.shown.clear();
}

// The child that the bus worker's API belongs to is given up while the bus
// is connected: the bus worker gets the API of a fresh child without any
// action of the user's.
class ControllerAppRunOwnApi : public ControllerAppRun {
 protected:
  ControllerAppRunOwnApi() {
    childServesApi = true;
    studioScript = "serve-api\nfirst: raw window 7b7d0a\n" + child_lifetime;
  }
};

TEST_F(ControllerAppRunOwnApi, ABusWorkerGetsTheApiOfAFreshChildWhenItsOwnIsGone) {
  ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
  const QString first = serverState.connection()->address();
  controller->serialConnect("COM5", 4800);
  ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));
  ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr && serverState.connection()->address() != first; }));
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
  const QString log = folder.filePath("studio.log");
  const auto pids = fake_studio_children::pidsIn(log);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(fake_studio_children::runningIn(log), std::vector<pid_t>{pids.back()});
  // The bus is let go through the fresh API.
  controller->disconnect();
  ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::notConnected; }));
  EXPECT_EQ(state.connectionError(), std::nullopt);
}

// A child that serves the API itself dies while one of its windows has the
// bus. The windows go with it; the bus worker reopens the bus through the
// API of the fresh child that the controller asks for, never through the
// dead one, and the next window goes to that child.
class ControllerAppRunChildDies : public ControllerAppRunWithDff {
 protected:
  ControllerAppRunChildDies() : ControllerAppRunWithDff("NQ8.dff") {
    childServesApi = true;
    studioScript = "serve-api\n" + child_lifetime;
  }


  // On the network: zelk-studio opens a central unit's DFF window only there.
  void connectBus() {
    ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
    controller->netConnect("127.0.0.5", 1100);
    ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));
  }

  // A DFF window of the central unit, or a CFG upload.
  void openWindow(const std::string& kind) {
    if (kind == "dff") {
      controller->openCentralUnitDff();
    } else {
      controller->uploadCfg("/cfg/a.cfg", CurrentCentralUnit{});
    }
  }
  bool windowOpenInApp(const std::string& kind) const {
    return kind == "dff" ? state.dffIsOpen(CurrentCentralUnit{}) : state.isUploadingCfg();
  }

  // The window's line has reached child number `child` (1: the first), a
  // poll has listed it since, and the child did not refuse it.
  bool windowHeld(const std::string& kind, int child) const {
    const QStringList lines = studioLines();
    const auto start = lines.lastIndexOf("# start");
    const auto window = lines.lastIndexOf(QRegularExpression(QString::fromStdString(kind) + " .*"));
    return starts() == child && window > start && lines.lastIndexOf("window list") > window &&
           !logText().contains("ZELK Studio refused");
  }

  void killChild(int child) {
    const auto pids = fake_studio_children::pidsIn(studioLog());
    ASSERT_EQ(pids.size(), static_cast<std::size_t>(child));
    ASSERT_EQ(::kill(pids.back(), SIGKILL), 0);
  }

};

class ControllerAppRunWindowChildDies : public ControllerAppRunChildDies,
                                        public ::testing::WithParamInterface<std::string> {};

TEST_P(ControllerAppRunWindowChildDies, TheBusReopensThroughTheFreshChildsApiAndTheNextWindowGoesToThatChild) {
  const std::string kind = GetParam();
  connectBus();
  // Twice: the first fresh child's window, and its API, must serve as well.
  for (int child = 1; child <= 2; ++child) {
    SCOPED_TRACE(child);
    const QString api = serverState.connection()->address();
    openWindow(kind);
    ASSERT_TRUE(waitUntil([&] { return windowHeld(kind, child); }));
    killChild(child);
    ASSERT_TRUE(waitUntil([&] {
      return !windowOpenInApp(kind) && serverState.connection() != nullptr && serverState.connection()->address() != api;
    }));
  }
  // Once its bus is open again the worker serves the next request, and
  // only through the fresh API: the dead one would end the connection.
  controller->disconnect();
  ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::notConnected; }));
  EXPECT_EQ(state.connectionError(), std::nullopt);
  const auto pids = fake_studio_children::pidsIn(studioLog());
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_EQ(fake_studio_children::runningIn(studioLog()), std::vector<pid_t>{pids.back()});
}

INSTANTIATE_TEST_SUITE_P(Windows, ControllerAppRunWindowChildDies, ::testing::Values("dff", "cfg"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The child goes while the bus is connected, and the user disconnects
// before the fresh child is up: the bus went with the child's API, so the
// disconnection ends at once, and no bus is opened on the fresh child only
// to be closed again.
class ControllerAppRunSlowRestart : public ControllerAppRunChildDies {
 protected:
  ControllerAppRunSlowRestart() {
    // The fresh child is slow enough that the disconnect ends first on a
    // busy machine too.
    studioScript = "serve-api\nstart-delay 20000\nfirst: start-delay 0\n" + child_lifetime;
    linkSettings.startLineTimeout = 40000ms;
  }
};

TEST_F(ControllerAppRunSlowRestart, ADisconnectWhileTheChildIsGoneEndsAtOnce) {
  connectBus();
  killChild(1);
  ASSERT_TRUE(waitUntil([&] { return serverState.connection() == nullptr; }));
  controller->disconnect();
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::disconnecting);
  ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::notConnected; }));
  // Ended before the fresh child has printed its start line.
  EXPECT_EQ(serverState.connection(), nullptr);
  EXPECT_EQ(state.connectionError(), std::nullopt);
  EXPECT_TRUE(waitUntil([&] { return !loopWorker.running(); }));
  // The fresh child comes up with no bus worker left to open a bus on it.
  EXPECT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
  EXPECT_FALSE(logText().contains("Reconnection attempt"));
}

// The fresh child that the controller asks for cannot be started: the bus
// worker's API is gone for good, so the connection ends with the failure
// shown, whether the bus was open or lent to a window.
struct FailedRestart {
  const char* name;
  // The window open when the child dies, if any.
  const char* window;
  ConnectionError shown;
  std::optional<ZelkCommunicationError> detail;
};

void PrintTo(const FailedRestart& restart, std::ostream* out) { *out << restart.name; }

class ControllerAppRunFailedRestart : public ControllerAppRunChildDies,
                                      public ::testing::WithParamInterface<FailedRestart> {};

TEST_P(ControllerAppRunFailedRestart, EndsTheConnectionWithTheCauseShown) {
  const FailedRestart& c = GetParam();
  connectBus();
  if (c.window != nullptr) {
    openWindow(c.window);
    ASSERT_TRUE(waitUntil([&] { return windowHeld(c.window, 1); }));
  }
  // Every later child fails to start.
  QFile script(folder.filePath("script.txt"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
  script.write("start-exit 3\n");
  script.close();
  killChild(1);

  ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::error; }));
  EXPECT_EQ(state.connectionError(), (ConnectionErrorInfo{c.shown, c.detail})) << logText().toStdString();
  EXPECT_TRUE(waitUntil([&] { return !loopWorker.running(); }));
  ASSERT_EQ(dialogs.shown.size(), 1u);
  const std::string shown = dialogs.shown[0].toStdString();
  EXPECT_TRUE(shown.starts_with("An error occurred (zelk-studio): Failed to get ZELK Studio CLI server socket "
                                "address: "))
      << shown;
  EXPECT_TRUE(shown.ends_with("exited with code 3: fake zelk-studio failed to start")) << shown;
  EXPECT_EQ(starts(), 2);
  EXPECT_TRUE(fake_studio_children::runningIn(studioLog()).empty());
  dialogs.shown.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, ControllerAppRunFailedRestart,
    ::testing::Values(FailedRestart{"BusOpen", nullptr, ConnectionError::zelkServerError, std::nullopt},
                      FailedRestart{"DffWindowOpen", "dff", ConnectionError::reconnectionFailureDff,
                                    ZelkCommunicationError::zelkServerError}),
    [](const ::testing::TestParamInfo<FailedRestart>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ChildFaults, ControllerAppRunChildFault,
    ::testing::Values(ChildFault{"MalformedReplies", "first: raw window 7b7d0a\n", true, false, nullptr},
                      ChildFault{"ExitsMidCommand", "first: exit-on dff\n", true, true, nullptr},
                      ChildFault{"NoStartLine", "first: no-start-line\n", false, false,
                                 [](const std::vector<QString>& dialogs, const QString&) { return !dialogs.empty(); }},
                      ChildFault{"StopsAnswering", "first: hang-on window\nfirst: ignore-term\n", false, false,
                                 [](const std::vector<QString>&, const QString& log) {
                                   return log.contains("ZELK Studio was lost: ");
                                 }}),
    [](const ::testing::TestParamInfo<ChildFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace smoke_manager
