// The controller with the app's own workers, where zelk-studio serves the
// API itself and is killed while an operation runs: at its first request,
// midway, or at its last write. The operation either goes on through the
// fresh child that the app starts, or fails with its failure shown; it never
// ends short or with an old value as if the bus had answered.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fake_studio_children.hpp"
#include "support/fake_clock.hpp"
#include "zelk/zelk_controller.hpp"
#include "zelk/zelk_loop.hpp"
#include "zelk_studio/zelk_studio.hpp"

namespace smoke_manager {
namespace {

using namespace std::chrono_literals;

class NoDialogs final : public ErrorReporter {
 public:
  void showErrorDialog(const QString& title, const QString& error, const QString&) override {
    shown.push_back(title + ": " + error);
  }
  std::vector<QString> shown;
};

// Where the first child is killed: the N-th API request whose method and
// target contain the text.
struct Fault {
  const char* name;
  const char* operation;  // "search" or "ip"
  const char* request;
  int count;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class ControllerGatewayLoss : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    const Fault& fault = GetParam();
    ASSERT_TRUE(folder.isValid());
    QString lines = "serve-api\nlifetime 30000\n";
    for (const char* module : modules) lines += QString("api-module %1\n").arg(module);
    lines += QString("first: api-die-on %1 %2\n").arg(fault.request).arg(fault.count);
    ASSERT_TRUE(fake_studio_children::useScript(QDir(folder.path()), lines));

    zelk_studio::ZelkStudioSettings link;
    link.programFolder = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER);
    link.logDirectory = folder.filePath("logs");
    link.betaAllowed = [] { return false; };
    // Long enough for the fresh child on a busy machine.
    link.startLineTimeout = 5000ms;
    link.replyTimeout = 5000ms;
    link.stopStepWait = 300ms;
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
  }

  static bool waitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }

  QString studioLog() const { return folder.filePath("studio.log"); }
  QStringList studioLines() const {
    QFile file(studioLog());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  int starts() const { return static_cast<int>(studioLines().filter(QRegularExpression("^# start$")).size()); }
  // From now on the first child counts the requests it dies at.
  void arm() {
    QFile file(folder.filePath("script.txt.arm"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  // The API requests that child number `child` (1: the first) received.
  QStringList apiLinesOf(int child) const {
    QStringList found;
    int current = 0;
    for (const QString& line : studioLines()) {
      if (line == "# start") ++current;
      if (current == child && line.startsWith("# api ")) found << line.mid(6);
    }
    return found;
  }

  void connectSerial() {
    ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
    controller->serialConnect("COM5", 4800);
    ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));
  }
  void connectNet() {
    ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
    controller->netConnect("127.0.0.5", 1100);
    ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }));
  }

  // Exactly one child runs: the fresh one.
  void expectOnlyTheFreshChildRuns() {
    ASSERT_TRUE(waitUntil([&] { return fake_studio_children::runningIn(studioLog()).size() == 1; }));
    const auto pids = fake_studio_children::pidsIn(studioLog());
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(fake_studio_children::runningIn(studioLog()), std::vector<pid_t>{pids.back()});
  }

  static inline const char* const modules[] = {"0 2", "0 4", "0 6"};

  testing::FakeClock clock;
  QTemporaryDir folder;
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

TEST_P(ControllerGatewayLoss, TheOperationEndsCompleteOrWithItsFailureShown) {
  const Fault& fault = GetParam();
  if (std::string(fault.operation) == "search") {
    connectSerial();
    arm();
    controller->startSearch(0, 1, 0, 7);
    ASSERT_TRUE(waitUntil([&] { return state.searchingStatus() == ProcessStatus::finished; }));
    // Resumed on the fresh child where it stood: every module listed once.
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(state.searchResultsLength(), 3u);
    EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
    EXPECT_FALSE(apiLinesOf(2).filter(QRegularExpression("^POST .*/message ")).isEmpty());
  } else {
    connectNet();
    arm();
    controller->changeIpAddress("127.0.0.6");
    ASSERT_TRUE(waitUntil([&] { return !state.isChangingIpAddress() && starts() == 2; }));
    // Failed where it was, with the failure shown; the bus stays at the
    // old address through the fresh child.
    EXPECT_EQ(state.changeIpAddressError(), ChangeIpAddressError::communication);
    EXPECT_NE(form.ipAddress().value_or(QString()), "127.0.0.6");
    ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::connected; }));
    // What the first child may have written is written back through the
    // fresh one; nothing of the change went to it but that.
    const QStringList puts = apiLinesOf(2).filter(QRegularExpression("^PUT "));
    const QStringList written = apiLinesOf(1).filter(QRegularExpression("^PUT "));
    EXPECT_EQ(puts.size(), written.size());
    for (const QString& put : puts) EXPECT_TRUE(put.contains("127.0.0.5%3A1100")) << put.toStdString();
  }
  expectOnlyTheFreshChildRuns();
  EXPECT_TRUE(dialogs.shown.empty()) << (dialogs.shown.empty() ? "" : dialogs.shown.front().toStdString());
}

// The serial search's requests are frames; the change of address on the
// network writes EEPROM parameters, the numbers of the address last.
INSTANTIATE_TEST_SUITE_P(
    Moments, ControllerGatewayLoss,
    ::testing::Values(Fault{"SearchAtItsFirstProbe", "search", "POST", 1},
                      Fault{"IpChangeAtItsFirstRequest", "ip", "eeprom/param/0", 1},
                      Fault{"SearchMidway", "search", "POST", 6},
                      Fault{"SearchAtALateProbe", "search", "POST", 12},
                      Fault{"IpChangeAtItsFirstWrite", "ip", "PUT", 1},
                      Fault{"IpChangeMidway", "ip", "PUT", 3},
                      Fault{"IpChangeAtItsLastWrite", "ip", "param/11", 1}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace smoke_manager
