// The controller with the app's own workers, where zelk-studio serves the
// API itself and is killed while an operation runs: at its first request,
// midway, or at its last write. The operation either goes on through the
// fresh child that the app starts, or fails with its failure shown; it never
// ends short or with an old value as if the bus had answered.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>
#include <tuple>

#include "support/fake_studio_children.hpp"
#include "support/fake_clock.hpp"
#include "zelk/error_texts.hpp"
#include "zelk/zelk_controller.hpp"
#include "zelk/utils.hpp"
#include "zelk/zelk_loop.hpp"
#include "zelk_studio/zelk_studio.hpp"

namespace smoke_manager {
namespace {

using namespace std::chrono_literals;
namespace lm = zelk_loop_messages;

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

// The controller and the app's workers against the fake zelk-studio, which
// serves the API on its own bus model and follows the script it is given.
class ChildKilledDuringOperation : public ::testing::Test {
 protected:
  void startWith(const QString& lines) {
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(fake_studio_children::useScript(QDir(folder.path()), lines));

    zelk_studio::ZelkStudioSettings link;
    link.programFolder = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER);
    link.logDirectory = folder.filePath("logs");
    link.betaAllowed = [] { return false; };
    // Long enough for the fresh child on a busy machine, where an
    // instrumented child may take many seconds to print its start line.
    link.startLineTimeout = 15000ms;
    link.replyTimeout = replyTimeout;
    link.stopStepWait = 300ms;
    ZelkController::Workers workers{
        [this, link](zelk_studio_messages::ZelkStudioChannelEnd end) {
          studioWorker = zelk_studio::startZelkStudio(link, end);
        },
        [this](zelk_loop_messages::ZelkLoopConfig config) {
          if (catchLoopRequests) relayReplies(config);
          loopWorker = zelk_loop::startZelkLoop(std::move(config));
        },
    };
    controller = std::make_unique<ZelkController>(ZelkController::Context{
        state, settings, form, logger, dialogs, serverState, scanOrder, lifetime, std::move(workers),
        [this]() -> std::expected<QString, QString> { return folder.filePath("logs"); }});
  }

  void TearDown() override {
    // What the app and the fake logged tells a slow restart from a lost one.
    if (HasFailure()) {
      for (const QString& name : {QString("logs/latest.log"), QString("studio.log")}) {
        QFile log(folder.filePath(name));
        if (log.open(QIODevice::ReadOnly)) std::fprintf(stderr, "--- %s\n%s\n", qPrintable(name), log.readAll().constData());
      }
    }
    if (!controller) return;
    controller->dispose();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !loopWorker.running() && !studioWorker.running(); }, 10000));
    controller.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The bus worker's replies go through the test on their way to the
  // controller, which catches the worker's request port from its hand-shake.
  void relayReplies(zelk_loop_messages::ZelkLoopConfig& config) {
    const zelk_loop_messages::ZelkLoopReplyPort toController = config.replyPort;
    const zelk_loop_messages::ZelkLoopReplyPort relayed;
    relay = relayed.listen([this, toController, relayed](zelk_loop_messages::ZelkLoopReply reply) {
      if (const auto* handshake = std::get_if<zelk_loop_messages::ZelkLoopHandshake>(&reply)) {
        loopRequests = handshake->requestPort;
      }
      // Refused by the controller, refused to the worker.
      if (!toController.send(std::move(reply))) relayed.close();
    });
    config.replyPort = relayed;
  }

  static bool waitUntil(const std::function<bool()>& done, int limit_ms = 60000) {
    return QTest::qWaitFor(done, limit_ms);
  }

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

  // The bus frames that child number `child` was sent, as the fake names
  // them: from the start byte to the end of the payload, in hexadecimal.
  QStringList framesOf(int child) const {
    QStringList frames;
    for (const QString& line : apiLinesOf(child)) {
      const QStringList words = line.split(u' ');
      if (words.size() < 3 || words[0] != "POST" || !words[1].endsWith("/message")) continue;
      const QJsonArray bytes =
          QJsonDocument::fromJson(words.mid(2).join(u' ').toUtf8()).object().value("message").toArray();
      QByteArray frame;
      for (qsizetype i = 0; i + 2 < bytes.size(); ++i) frame.append(static_cast<char>(bytes[i].toInt()));
      frames << QString::fromLatin1(frame.toHex().toUpper());
    }
    return frames;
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

  // Served after everything the worker took before it.
  void waitForTheWorker() {
    bool answered = false;
    controller->moduleExists(ModuleIdentifier(4, 0), nullptr, [&](ZelkController::ModuleExistsResult) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
  }

  // The first child died at the request that the script line `kill`
  // names: nothing reached it after that one.
  void expectTheFirstChildDiedAt(const std::string& kill) {
    const QStringList lines = apiLinesOf(1);
    ASSERT_FALSE(lines.isEmpty());
    const QStringList words = QString::fromStdString(kill).split(u' ');
    if (words[0] == "api-die-on-frame") {
      EXPECT_EQ(framesOf(1).last(), words[1]);
      EXPECT_TRUE(lines.last().startsWith("POST ")) << lines.last().toStdString();
    } else {
      EXPECT_TRUE(lines.last().section(u' ', 0, 1).contains(words[1])) << lines.last().toStdString();
    }
  }

  static qsizetype countOf(const QStringList& frames, const std::string& hex) {
    return frames.count(QString::fromStdString(hex));
  }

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
  bool catchLoopRequests = false;
  std::chrono::milliseconds replyTimeout = 5000ms;
  std::optional<zelk_loop_messages::ZelkLoopRequestPort> loopRequests;
  zelk_loop_messages::ZelkLoopReplyPort::Subscription relay;
  std::unique_ptr<ZelkController> controller;
};

class ControllerGatewayLoss : public ChildKilledDuringOperation, public ::testing::WithParamInterface<Fault> {
 protected:
  void SetUp() override {
    const Fault& fault = GetParam();
    QString lines = "serve-api\nlifetime 30000\n";
    for (const char* module : modules) lines += QString("api-module %1\n").arg(module);
    lines += QString("first: api-die-on %1 %2\n").arg(fault.request).arg(fault.count);
    startWith(lines);
  }

  static inline const char* const modules[] = {"0 2", "0 4", "0 6"};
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

// --- the module commands, sequential addressing and the change of address

enum class Command { identify, setWatchdog, resetDetectors, globalFunctionTest, functionTest, changeAddress, seqAddr };

// A bus frame as the fake names it: the start byte, the recipient bytes
// (hexadecimal) and the payload (its characters).
std::string frame(const char* recipient, const char* payload) {
  return "C0" + std::string(recipient) + QByteArray(payload).toHex().toUpper().toStdString();
}

// The frames of the commands, from the layouts of the bus protocol: write
// 256 into RAM parameter 8 (blink), read RAM parameter 32 (status), set bit
// 4 or 2 of RAM parameter 44 (function test, detector reset), write the
// high byte of EEPROM parameter 3 (watchdog: 30 s), the plain type enquiry,
// the group field (EEPROM 0) and the station field (EEPROM 1).
const std::string blinkAt02 = frame("02", "C80100");
const std::string statusReadAt02 = frame("02", "60");
const std::string testStartAt02 = frame("02", "S4EC");
const std::string detectorResetAt02 = frame("02", "S2EC");
const std::string detectorResetAt06 = frame("06", "S2EC");
const std::string watchdogAt04 = frame("04", "831E00");
const std::string enquiryAt01 = frame("01", "\x05");
const std::string groupBitReadAt02 = frame("02", "02");
const std::string groupWriteAt02 = frame("02", "80003D");
const std::string stationWriteAt61_2 = frame("7D02", "810900");
// The broadcasts of the global function test, in their order.
const std::string globalTestStarts[] = {frame("00", "TGZ4S4EC"), frame("4000", "TGZ4S4EC"), frame("00", "TGZ5S4EC"),
                                        frame("4000", "TGZ5S4EC"), frame("4000", "TGZ6S4EC")};
// The first frame of a sequential-addressing offer of 0:station.
std::string offerOf(int station) { return frame("00", QByteArray("Q").append(static_cast<char>(station)).constData()); }

struct CommandFault {
  const char* name;
  Command command;
  // The script line that kills the first child: api-die-on or api-die-on-frame.
  std::string kill;
  // What the fresh child's bus holds that the first child's took.
  const char* busLeftBehind = "";
};

void PrintTo(const CommandFault& fault, std::ostream* out) { *out << fault.name; }

std::string atFrame(const std::string& hex, int count = 1) {
  return "api-die-on-frame " + hex + ' ' + std::to_string(count);
}

class ControllerGatewayLossOfCommands : public ChildKilledDuringOperation,
                                        public ::testing::WithParamInterface<CommandFault> {
 protected:
  // From the command to its end through the fresh child. Walks of the
  // whole bus go through some 250 addresses, twice when the first child dies
  // late; a busy machine needs far longer for them and for a child's start.
  static constexpr int command_limit_ms = 90000;

  void SetUp() override {
    const CommandFault& fault = GetParam();
    QString lines = "serve-api\nlifetime 110000\n";
    lines += modulesOf(fault.command);
    lines += QString("first: %1\n").arg(QString::fromStdString(fault.kill));
    lines += QString::fromLatin1(fault.busLeftBehind);
    // Reads of their own between the command's frames would take the
    // command's place in the count.
    state.setStatusBitMode(StatusBitMode::disabled);
    startWith(lines);
  }

  static QString modulesOf(Command command) {
    switch (command) {
      case Command::resetDetectors:
        // Smoke detected (RAM parameter 32, bit 13) at 0:2 and 0:6.
        return "api-module 0 2 ram 32 0x2000\napi-module 0 4\napi-module 0 6 ram 32 0x2000\n";
      case Command::changeAddress:
        // Its group bit (EEPROM parameter 2, bit 11) set: the change writes
        // the address fields only.
        return "api-module 0 2 eeprom 2 0x0800 moves\napi-module 0 4\napi-module 0 6\n";
      case Command::seqAddr:
        return "first: api-module 0 50 takes-seq-addr\napi-module 0 51 takes-seq-addr\n";
      default:
        return "api-module 0 2\napi-module 0 4\napi-module 0 6\n";
    }
  }

  std::optional<SearchResultId> searchedModuleAt02() {
    controller->startSearch(0, 1, 0, 7);
    EXPECT_TRUE(waitUntil([&] { return state.searchingStatus() == ProcessStatus::finished; }));
    EXPECT_EQ(state.searchResultsLength(), 3u);
    return state.getSearchResultIdFromAddress({0, 2});
  }

  void expectTheFirstChildDiedAtTheFault() { expectTheFirstChildDiedAt(GetParam().kill); }

  void expectConnectedThroughTheFreshChild() {
    ASSERT_TRUE(waitUntil([&] { return starts() == 2 && state.connectionStatus() == ZelkConnectionStatus::connected; }));
  }
};

TEST_P(ControllerGatewayLossOfCommands, TheCommandEndsCompleteOrWithItsFailureShown) {
  const CommandFault& fault = GetParam();
  switch (fault.command) {
    case Command::identify: {
      connectSerial();
      const std::optional<SearchResultId> id = searchedModuleAt02();
      ASSERT_TRUE(id);
      arm();
      controller->identify(*id);
      // The blink goes on through the fresh child until it is stopped.
      ASSERT_TRUE(waitUntil([&] { return countOf(framesOf(2), blinkAt02) > 0; }, command_limit_ms));
      EXPECT_EQ(state.identifyingModule(), id);
      controller->stopIdentifying();
      ASSERT_TRUE(waitUntil([&] { return !state.identifyingModule(); }));
      break;
    }
    case Command::setWatchdog: {
      // On the network, where the central unit's watchdog is written too.
      connectNet();
      arm();
      controller->setAllWatchdogs(30);
      ASSERT_TRUE(waitUntil([&] { return state.settingWatchdogStatus() == ProcessStatus::finished; }, command_limit_ms));
      EXPECT_FALSE(state.setWatchdogError().has_value());
      EXPECT_EQ(state.watchdogsSet(), 3);
      // Run again whole through the fresh child: every watchdog is written there.
      const QStringList frames = framesOf(2);
      for (const char* station : {"02", "04", "06"}) EXPECT_EQ(countOf(frames, frame(station, "831E00")), 1) << station;
      const QStringList centralWrites = apiLinesOf(2).filter(QRegularExpression("^PUT .*/central/eeprom/param/66 "));
      ASSERT_EQ(centralWrites.size(), 1);
      EXPECT_TRUE(centralWrites.front().endsWith("{\"data\":30}")) << centralWrites.front().toStdString();
      break;
    }
    case Command::resetDetectors: {
      connectSerial();
      arm();
      controller->resetAllDetectors();
      ASSERT_TRUE(waitUntil([&] { return !state.isResettingDetectors(); }, command_limit_ms));
      const QStringList frames = framesOf(2);
      EXPECT_EQ(countOf(frames, enquiryAt01), 1);
      EXPECT_EQ(countOf(frames, detectorResetAt02), 1);
      EXPECT_EQ(countOf(frames, detectorResetAt06), 1);
      break;
    }
    case Command::globalFunctionTest: {
      connectSerial();
      arm();
      controller->startGlobalFunctionTest();
      ASSERT_TRUE(waitUntil([&] { return !state.isStartingGlobalFunctionTest(); }, command_limit_ms));
      QStringList expected;
      for (const std::string& start : globalTestStarts) expected << QString::fromStdString(start);
      EXPECT_EQ(framesOf(2), expected);
      break;
    }
    case Command::functionTest: {
      connectSerial();
      const std::optional<SearchResultId> id = searchedModuleAt02();
      ASSERT_TRUE(id);
      arm();
      controller->runFunctionTest(*id);
      ASSERT_TRUE(waitUntil([&] { return countOf(framesOf(2), testStartAt02) > 0; }, command_limit_ms));
      waitForTheWorker();
      // Started through the fresh child after its fire state was read there.
      const QStringList frames = framesOf(2);
      EXPECT_EQ(frames.indexOf(QString::fromStdString(statusReadAt02)), 0);
      EXPECT_EQ(countOf(frames, testStartAt02), 1);
      EXPECT_FALSE(state.functionTestError().has_value());
      EXPECT_EQ(state.functionTestingModules(), std::vector<SearchResultId>{*id});
      break;
    }
    case Command::changeAddress: {
      connectSerial();
      const std::optional<SearchResultId> id = searchedModuleAt02();
      ASSERT_TRUE(id);
      arm();
      std::optional<ZelkController::ModifyAddressResult> answer;
      controller->modifyResultAddress(*id, 61, 9, nullptr, [&](ZelkController::ModifyAddressResult error) { answer = error; });
      ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, command_limit_ms));
      // Failed, and said so: a second run could write to a module that has
      // already moved.
      EXPECT_EQ(*answer, ZelkController::ModifyAddressResult(ZelkCommunicationError::zelkServerError));
      // The table shows the module where the first child last confirmed it:
      // moved to group 61 once that write was answered.
      const bool groupWritten = framesOf(1).last() == QString::fromStdString(stationWriteAt61_2);
      const FoundSearchResult* changed = state.getFoundSearchResult(*id);
      ASSERT_NE(changed, nullptr);
      EXPECT_EQ(changed->identifier.groupAddress, groupWritten ? 61 : 0);
      EXPECT_EQ(changed->identifier.stationAddress, 2);
      expectConnectedThroughTheFreshChild();
      waitForTheWorker();
      for (const QString& sent : framesOf(2)) {
        for (const char* recipient : {"02", "7D02"}) {
          for (const char* field : {"80", "81"}) {
            EXPECT_FALSE(sent.startsWith(QString::fromStdString(frame(recipient, field)))) << sent.toStdString();
          }
        }
      }
      break;
    }
    case Command::seqAddr: {
      connectSerial();
      arm();
      controller->startSeqAddr({0, 10});
      // The first child died at the offer of the address the run stood at,
      // or after a module had taken it; the fresh child goes on from there.
      ASSERT_TRUE(waitUntil([&] { return state.getSeqAddrResultIdFromAddress({0, 11}).has_value(); }, command_limit_ms));
      controller->stopSeqAddr();
      ASSERT_TRUE(waitUntil([&] { return state.seqAddrStatus() == ProcessStatus::finished; }));
      std::vector<GroupStation> addressed;
      for (const SeqAddrResultId& result : state.seqAddrResultsOrder()) {
        const auto info = state.getSeqAddrResult(result);
        if (info) addressed.emplace_back(info->group, info->station);
      }
      EXPECT_EQ(addressed, (std::vector<GroupStation>{{0, 10}, {0, 11}}));
      // An address that a module took through the first child is not
      // offered again: a second module could take it too.
      if (framesOf(1).last() != QString::fromStdString(offerOf(10))) EXPECT_EQ(countOf(framesOf(2), offerOf(10)), 0);
      break;
    }
  }
  expectTheFirstChildDiedAtTheFault();
  expectOnlyTheFreshChildRuns();
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
  EXPECT_TRUE(dialogs.shown.empty()) << (dialogs.shown.empty() ? "" : dialogs.shown.front().toStdString());
}

// Killed at the command's first request, midway, or at its last write.
// Identify, the watchdog, the detector reset and the function tests write
// values and start again whole; sequential addressing goes on from its
// address; the change of address fails.
INSTANTIATE_TEST_SUITE_P(
    Moments, ControllerGatewayLossOfCommands,
    ::testing::Values(
        CommandFault{"IdentifyAtItsFirstBlink", Command::identify, atFrame(blinkAt02)},
        CommandFault{"IdentifyMidway", Command::identify, atFrame(blinkAt02, 2)},
        CommandFault{"WatchdogAtItsFirstEnquiry", Command::setWatchdog, atFrame(enquiryAt01)},
        CommandFault{"WatchdogMidway", Command::setWatchdog, atFrame(watchdogAt04)},
        CommandFault{"WatchdogAtItsLastWrite", Command::setWatchdog, "api-die-on PUT 1"},
        CommandFault{"ResetDetectorsAtItsFirstEnquiry", Command::resetDetectors, atFrame(enquiryAt01)},
        CommandFault{"ResetDetectorsMidway", Command::resetDetectors, atFrame(detectorResetAt02)},
        CommandFault{"ResetDetectorsAtItsLastWrite", Command::resetDetectors, atFrame(detectorResetAt06)},
        CommandFault{"GlobalFunctionTestAtItsFirstWrite", Command::globalFunctionTest, atFrame(globalTestStarts[0])},
        CommandFault{"GlobalFunctionTestMidway", Command::globalFunctionTest, atFrame(globalTestStarts[2])},
        CommandFault{"GlobalFunctionTestAtItsLastWrite", Command::globalFunctionTest, atFrame(globalTestStarts[4])},
        CommandFault{"FunctionTestAtItsFirstRead", Command::functionTest, atFrame(statusReadAt02)},
        CommandFault{"FunctionTestAtItsWrite", Command::functionTest, atFrame(testStartAt02)},
        CommandFault{"ChangeAddressAtItsFirstRequest", Command::changeAddress, atFrame(groupBitReadAt02)},
        CommandFault{"ChangeAddressMidway", Command::changeAddress, atFrame(groupWriteAt02)},
        CommandFault{"ChangeAddressAtItsLastWrite", Command::changeAddress, atFrame(stationWriteAt61_2)},
        CommandFault{"SeqAddrAtItsFirstOffer", Command::seqAddr, atFrame(offerOf(10)),
                     "later: api-module 0 50 takes-seq-addr\n"},
        // The module that took 0:10 through the first child keeps it.
        CommandFault{"SeqAddrAtTheEnquiryOfTheModuleThatTookAnAddress", Command::seqAddr,
                     atFrame(frame("0A", "\x05\x05")), "later: api-module 0 10\n"},
        CommandFault{"SeqAddrAtTheBlinkOfTheModuleThatTookAnAddress", Command::seqAddr, atFrame(frame("0A", "C80100")),
                     "later: api-module 0 10\n"},
        CommandFault{"SeqAddrMidway", Command::seqAddr, atFrame(offerOf(11)), "later: api-module 0 10\n"}),
    [](const ::testing::TestParamInfo<CommandFault>& info) { return std::string(info.param.name); });

// --- the readings: status polling, function-test results, a column read for
// all results, the refresh of one result, the check whether a module exists

enum class Reading { statusPolling, functionTestResults, column, refresh, moduleExists };

// Reads of RAM parameter 32 (the status word) and of EEPROM parameter 3 (the
// watchdog), the extended and the plain type enquiry, and the start of a
// function test.
const std::string statusReadAt04 = frame("04", "60");
const std::string statusReadAt06 = frame("06", "60");
const std::string watchdogReadAt02 = frame("02", "03");
const std::string watchdogReadAt04 = frame("04", "03");
const std::string extendedEnquiryAt02 = frame("02", "\x05\x05");
const std::string enquiryAt04 = frame("04", "\x05");
const std::string testStartAt04 = frame("04", "S4EC");

struct ReadingFault {
  const char* name;
  Reading reading;
  // The script line that kills the first child at a frame (api-die-on-frame).
  std::string kill;
  // The watchdogs of 0:2, 0:4 and 0:6 that the column shows in the end: a
  // module read before the fault keeps what the first child answered.
  std::vector<QString> watchdogs = {};
};

void PrintTo(const ReadingFault& fault, std::ostream* out) { *out << fault.name; }

class ControllerGatewayLossOfReadings : public ChildKilledDuringOperation,
                                        public ::testing::WithParamInterface<ReadingFault> {
 protected:
  static constexpr int reading_limit_ms = 90000;

  void SetUp() override {
    const ReadingFault& fault = GetParam();
    // The fresh child's bus answers otherwise than the first one's, so a
    // value tells which child gave it.
    QString lines = "serve-api\nlifetime 110000\n";
    switch (fault.reading) {
      case Reading::statusPolling:
        // Smoke detected (RAM parameter 32, bit 13) on the fresh bus.
        for (const char* station : {"2", "4", "6"}) {
          lines += QString("api-module 0 %1\nlater: api-module 0 %1 ram 32 0x2000\n").arg(station);
        }
        break;
      case Reading::functionTestResults:
        // Under test on the first bus (bit 4); ended on the fresh one, 0:4
        // with a damper fault (bit 3).
        lines += "api-module 0 2 ram 32 0x0010\napi-module 0 4 ram 32 0x0010\n";
        lines += "later: api-module 0 2 ram 32 0x0001\nlater: api-module 0 4 ram 32 0x0009\n";
        break;
      default:
        // Watchdogs of 10 s on the first bus and 30 s on the fresh one.
        for (const char* station : {"2", "4", "6"}) {
          lines += QString("api-module 0 %1 eeprom 3 0x0A00\nlater: api-module 0 %1 eeprom 3 0x1E00\n").arg(station);
        }
        break;
    }
    lines += QString("first: %1\n").arg(QString::fromStdString(fault.kill));
    // The polling's own reads would take the place of the reading's in the
    // count; the status rows switch it on after the search.
    state.setStatusBitMode(StatusBitMode::disabled);
    state.setParameterField(ParameterField::moduleId, false);
    state.setParameterField(ParameterField::watchdog, fault.reading != Reading::column);
    QObject::connect(&state, &ObservableState::changed, &state, [this] { noteErrorsShown(); });
    startWith(lines);
  }

  // Every module of the fake buses answers every read: an error in the
  // table can only have come from a failed request.
  void noteErrorsShown() {
    for (const SearchResultId& id : state.defaultSearchResultsOrder()) {
      const FoundSearchResult* found = state.getFoundSearchResult(id);
      if (!found) continue;
      const QString at = stIdToAddressStr(found->identifier, true);
      for (const auto& [field, value] : found->paramFieldValues) {
        if (const auto* error = std::get_if<ZelkCommunicationError>(&value)) noteError(at, toString(field), *error);
      }
      for (const auto& [bit, value] : found->statusBitValues) {
        if (const auto* error = std::get_if<ZelkCommunicationError>(&value)) noteError(at, toString(bit), *error);
      }
    }
  }

  void noteError(const QString& at, const QString& what, ZelkCommunicationError error) {
    const QString text = at + ' ' + what + ": " + zelk_client::toString(error);
    if (!errorsShown.contains(text)) errorsShown << text;
  }

  void search() {
    controller->startSearch(0, 1, 0, 7);
    ASSERT_TRUE(waitUntil([&] { return state.searchingStatus() == ProcessStatus::finished; }));
  }

  const FoundSearchResult* resultAt(int station) const {
    const auto id = state.getSearchResultIdFromAddress({0, station});
    return id ? state.getFoundSearchResult(*id) : nullptr;
  }

  bool readsTrue(int station, PrimaryStatusBit bit) const {
    const FoundSearchResult* found = resultAt(station);
    if (!found) return false;
    const auto value = found->statusBitValues.find(bit);
    return value != found->statusBitValues.end() && value->second == StatusBitValue(true);
  }

  std::optional<ParamFieldValue> watchdogAt(int station) const {
    const FoundSearchResult* found = resultAt(station);
    if (!found) return std::nullopt;
    const auto value = found->paramFieldValues.find(ParameterField::watchdog);
    if (value == found->paramFieldValues.end()) return std::nullopt;
    return value->second;
  }

  QStringList errorsShown;
};

TEST_P(ControllerGatewayLossOfReadings, TheReadingEndsCompleteFromTheFreshChild) {
  const ReadingFault& fault = GetParam();
  connectSerial();
  switch (fault.reading) {
    case Reading::statusPolling: {
      search();
      arm();
      controller->setStatusBitMode(StatusBitMode::all);
      // Polled on through the fresh child: every module shows its bus, and
      // is read there again and again.
      ASSERT_TRUE(waitUntil(
          [&] {
            const QStringList frames = framesOf(2);
            for (const std::string& read : {statusReadAt02, statusReadAt04, statusReadAt06}) {
              if (countOf(frames, read) < 2) return false;
            }
            return starts() == 2;
          },
          reading_limit_ms));
      for (int station : {2, 4, 6}) EXPECT_TRUE(readsTrue(station, PrimaryStatusBit::sdSmokeDetected)) << station;
      break;
    }
    case Reading::functionTestResults: {
      search();
      for (int station : {2, 4}) controller->runFunctionTest(*state.getSearchResultIdFromAddress({0, station}));
      // Both started; a test's own read of its module would take the
      // results' place in the count.
      ASSERT_TRUE(waitUntil([&] {
        const QStringList frames = framesOf(1);
        return countOf(frames, testStartAt02) == 1 && countOf(frames, testStartAt04) == 1;
      }));
      arm();
      // Each look at the tests reads the modules still under test; one that
      // a look found running is read at the next.
      ASSERT_TRUE(waitUntil(
          [&] {
            if (state.functionTestingModules().empty() && !state.isReadingFunctionTestStatus()) return true;
            if (!state.isReadingFunctionTestStatus()) clock.advance(function_test_poll_interval);
            return false;
          },
          reading_limit_ms));
      EXPECT_TRUE(readsTrue(2, PrimaryStatusBit::standBy));
      EXPECT_FALSE(readsTrue(2, PrimaryStatusBit::functionTest));
      EXPECT_TRUE(readsTrue(4, PrimaryStatusBit::damper1Error));
      EXPECT_EQ(state.functionTestError(), FunctionTestError::timeout);
      break;
    }
    case Reading::column: {
      search();
      arm();
      controller->setParameterField(ParameterField::watchdog, true);
      ASSERT_TRUE(waitUntil([&] { return watchdogAt(6).has_value(); }, reading_limit_ms));
      for (std::size_t i = 0; i < fault.watchdogs.size(); ++i) {
        const int station = 2 + 2 * static_cast<int>(i);
        EXPECT_EQ(watchdogAt(station), std::optional<ParamFieldValue>(fault.watchdogs[i])) << station;
      }
      break;
    }
    case Reading::refresh: {
      search();
      ASSERT_EQ(watchdogAt(2), std::optional<ParamFieldValue>(QString("10")));
      arm();
      controller->refreshSearchResultData(*state.getSearchResultIdFromAddress({0, 2}));
      ASSERT_TRUE(waitUntil([&] { return watchdogAt(2) == std::optional<ParamFieldValue>(QString("30")); },
                            reading_limit_ms));
      // Read once through the fresh child, from where the refresh stood.
      waitForTheWorker();
      const QStringList frames = framesOf(2);
      EXPECT_EQ(countOf(frames, watchdogReadAt02), 1);
      EXPECT_EQ(countOf(frames, extendedEnquiryAt02), fault.kill == atFrame(extendedEnquiryAt02) ? 1 : 0);
      break;
    }
    case Reading::moduleExists: {
      arm();
      std::optional<ZelkController::ModuleExistsResult> answer;
      controller->moduleExists(ModuleIdentifier(4, 0), nullptr,
                               [&](ZelkController::ModuleExistsResult result) { answer = result; });
      ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, reading_limit_ms));
      // The fresh child's bus answered: the module is there.
      EXPECT_EQ(*answer, ZelkController::ModuleExistsResult(true));
      break;
    }
  }
  expectTheFirstChildDiedAt(fault.kill);
  // The reading went on through the fresh child at the request that failed.
  const QStringList fresh = framesOf(2);
  ASSERT_FALSE(fresh.isEmpty());
  EXPECT_EQ(fresh.front(), QString::fromStdString(fault.kill).section(u' ', 1, 1));
  expectOnlyTheFreshChildRuns();
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
  EXPECT_TRUE(errorsShown.isEmpty()) << errorsShown.join(u'\n').toStdString();
  EXPECT_TRUE(dialogs.shown.empty()) << (dialogs.shown.empty() ? "" : dialogs.shown.front().toStdString());
}

// Killed at the reading's first request or midway; every reading goes on
// through the fresh child from the module or field it stood at.
INSTANTIATE_TEST_SUITE_P(
    Moments, ControllerGatewayLossOfReadings,
    ::testing::Values(
        ReadingFault{"StatusPollingAtItsFirstRead", Reading::statusPolling, atFrame(statusReadAt02)},
        ReadingFault{"StatusPollingMidway", Reading::statusPolling, atFrame(statusReadAt04)},
        ReadingFault{"StatusPollingInItsSecondCycle", Reading::statusPolling, atFrame(statusReadAt02, 2)},
        ReadingFault{"FunctionTestResultsAtTheirFirstRead", Reading::functionTestResults, atFrame(statusReadAt02)},
        ReadingFault{"FunctionTestResultsMidway", Reading::functionTestResults, atFrame(statusReadAt04)},
        ReadingFault{"ColumnAtItsFirstRead", Reading::column, atFrame(watchdogReadAt02), {"30", "30", "30"}},
        ReadingFault{"ColumnMidway", Reading::column, atFrame(watchdogReadAt04), {"10", "30", "30"}},
        ReadingFault{"RefreshAtItsEnquiry", Reading::refresh, atFrame(extendedEnquiryAt02)},
        ReadingFault{"RefreshAtItsFieldRead", Reading::refresh, atFrame(watchdogReadAt02)},
        ReadingFault{"ModuleExistsAtItsEnquiry", Reading::moduleExists, atFrame(enquiryAt04)}),
    [](const ::testing::TestParamInfo<ReadingFault>& info) { return std::string(info.param.name); });

// Killed at the first read after the bus opened, while the link is still
// in a window list (its child answers those late) and has the bus worker's
// channel only queued: the worker hears of the fresh child all the same and
// reads the central unit there.
class ControllerGatewayLossAtConnect : public ChildKilledDuringOperation {
 protected:
  void SetUp() override {
    startWith("serve-api\nlifetime 110000\napi-module 0 2\nfirst: api-die-on central 2\nfirst: delay window 1500\n");
    arm();
  }
};

TEST_F(ControllerGatewayLossAtConnect, TheFirstReadGoesOnThroughTheFreshChild) {
  ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
  controller->serialConnect("COM5", 4800);
  ASSERT_TRUE(waitUntil(
      [&] { return state.hasReadCentralUnitInfo() || state.connectionStatus() == ZelkConnectionStatus::error; },
      90000));
  EXPECT_TRUE(state.hasReadCentralUnitInfo());
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
  expectTheFirstChildDiedAt("api-die-on central");
  EXPECT_FALSE(apiLinesOf(2).filter(QRegularExpression("^GET .*/central ")).isEmpty());
  expectOnlyTheFreshChildRuns();
  EXPECT_TRUE(dialogs.shown.empty()) << (dialogs.shown.empty() ? "" : dialogs.shown.front().toStdString());
}

// --- the other peers: the window's close and the Disconnect button, while an
// operation writes to a unit. The fake carries each write out on its bus
// and holds the answer of one until the test lets it go, so a write can
// have taken effect before the link goes; at a slow unit's pace each request
// reaches the bus late and each write takes long, as over a busy network.

enum class Peer { close, disconnect };
enum class Writing { ipChange, changeAddress, seqAddr, watchdog, resetDetectors, globalFunctionTest, functionTest };

struct PeerFault {
  const char* name;
  Writing writing;
  Peer peer;
  // The script line that holds the answer: api-hold-on or api-hold-on-frame.
  std::string hold;
  // What every unit holds at the end, as `describe` writes it.
  const char* holds;
  // What the closing window says was left unfinished, or the detectors the
  // info bar names after a Disconnect.
  const char* told = "(none)";
};

void PrintTo(const PeerFault& fault, std::ostream* out) { *out << fault.name; }

// The fake bus's pace (api-pace): a delay per write and one per request.
struct Pace {
  const char* name;
  int writeMs;
  int frameMs;
};

void PrintTo(const Pace& pace, std::ostream* out) { *out << pace.name; }

constexpr Pace atOnce{"AtOnce", 0, 0};
// A unit that takes 1.5 s for each write, behind a slow network.
constexpr Pace slowUnit{"AtASlowUnitsPace", 1500, 40};

std::string holdAtFrame(const std::string& hex, int count = 1) {
  return "api-hold-on-frame " + hex + ' ' + std::to_string(count);
}

// One unit's parameters as the fake's bus holds them.
struct UnitMemory {
  std::map<int, int> eeprom;
  std::map<int, int> ram;
};

// "central" or "G:S" to its memory, from a "# unit" line of the fake.
std::map<QString, UnitMemory> parseUnits(const QString& line) {
  std::map<QString, UnitMemory> units;
  for (const QString& part : line.split(QStringLiteral("; "))) {
    const QStringList words = part.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) continue;
    UnitMemory& unit = units[words.front()];
    std::map<int, int>* memory = nullptr;
    for (const QString& word : words.mid(1)) {
      if (word == "eeprom" || word == "ram") {
        memory = word == "eeprom" ? &unit.eeprom : &unit.ram;
      } else if (memory != nullptr) {
        (*memory)[word.section(u'=', 0, 0).toInt()] = word.section(u'=', 1).toInt();
      }
    }
  }
  return units;
}

std::string describe(const std::map<QString, UnitMemory>& units) {
  std::string text;
  for (const auto& [name, unit] : units) {
    text += name.toStdString() + ':';
    for (const auto& [p, v] : unit.eeprom) text += " e" + std::to_string(p) + '=' + std::to_string(v);
    for (const auto& [p, v] : unit.ram) text += " r" + std::to_string(p) + '=' + std::to_string(v);
    text += "; ";
  }
  return text;
}

// A central unit at 127.0.0.122, its bit 15 clear; the change goes to
// 127.1.2.6.
const char* const centralAt122 = "api-central eeprom 0 0x0800 eeprom 8 127 eeprom 9 0 eeprom 10 0 eeprom 11 122\n";
const char* const centralChanged = "central: e0=34816 e8=127 e9=1 e10=2 e11=6 r0=65535; ";

// What the peers' tests share: the bus of the fake as its requests left it.
class PeerEndsDuringAWrite : public ChildKilledDuringOperation {
 protected:
  static constexpr int operation_limit_ms = 90000;

  // The bus of the only child as its last request left it.
  std::map<QString, UnitMemory> units() const {
    QString last;
    for (const QString& line : studioLines()) {
      if (line.startsWith("# unit ")) last = line.mid(7);
    }
    return parseUnits(last);
  }

  bool logged(const QString& text) const {
    QFile log(folder.filePath("logs/latest.log"));
    return log.open(QIODevice::ReadOnly) && QString::fromUtf8(log.readAll()).contains(text);
  }

  void release() {
    QFile file(folder.filePath("script.txt.release"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  // The API requests that have reached the fake whose "METHOD TARGET"
  // contains `text`.
  qsizetype requestsWith(const QString& text) const {
    qsizetype found = 0;
    for (const QString& line : apiLinesOf(1)) found += line.section(u' ', 0, 1).contains(text) ? 1 : 0;
    return found;
  }

  void connectNetAt122() {
    ASSERT_TRUE(waitUntil([&] { return serverState.connection() != nullptr; }));
    form.setIpAddress("127.0.0.122");
    controller->netConnect("127.0.0.122", 1100);
    ASSERT_TRUE(waitUntil([&] { return state.hasReadCentralUnitInfo(); }, operation_limit_ms));
  }

  std::optional<SearchResultId> searched() {
    controller->startSearch(0, 1, 0, 7);
    EXPECT_TRUE(waitUntil([&] { return state.searchingStatus() == ProcessStatus::finished; }, operation_limit_ms));
    return state.getSearchResultIdFromAddress({0, 2});
  }

  // The app's close: the controller goes, and with it the workers, once
  // they have ended. What the close waited for lands in `closing`.
  void closeAndWaitForTheWorkers() {
    closing = controller->dispose();
    ASSERT_TRUE(waitUntil([&] { return !loopWorker.running() && !studioWorker.running(); }, operation_limit_ms));
    controller.reset();
    // Stopped after the bus worker had let go of the bus.
    ASSERT_TRUE(waitUntil([&] { return studioLines().contains("server stop"); }));
    ASSERT_TRUE(waitUntil([&] { return fake_studio_children::runningIn(studioLog()).empty(); }));
  }

  std::unique_ptr<ClosingWrite> closing;
};

class ControllerPeerEndsDuringAWrite : public PeerEndsDuringAWrite,
                                       public ::testing::WithParamInterface<std::tuple<PeerFault, Pace>> {
 protected:
  const PeerFault& fault() const { return std::get<0>(GetParam()); }
  const Pace& pace() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    QString lines = "serve-api\nlifetime 110000\n";
    lines += modulesOf(fault().writing);
    lines += QString("first: %1\n").arg(QString::fromStdString(fault().hold));
    if (pace().writeMs > 0 || pace().frameMs > 0) lines += QString("api-pace %1 %2\n").arg(pace().writeMs).arg(pace().frameMs);
    state.setStatusBitMode(StatusBitMode::disabled);
    startWith(lines);
  }

  static QString modulesOf(Writing writing) {
    switch (writing) {
      case Writing::ipChange:
        return centralAt122;
      case Writing::changeAddress:
        return "api-module 0 2 eeprom 2 0x0800 moves\napi-module 0 4\napi-module 0 6\n";
      case Writing::seqAddr:
        return "api-module 0 50 takes-seq-addr\napi-module 0 51 takes-seq-addr\n";
      case Writing::watchdog:
        // Watchdogs of 10 s.
        return "api-module 0 2 eeprom 3 0x0A00\napi-module 0 4 eeprom 3 0x0A00\napi-module 0 6 eeprom 3 0x0A00\n";
      case Writing::resetDetectors:
        return "api-module 0 2 ram 32 0x2000\napi-module 0 4\napi-module 0 6 ram 32 0x2000\n";
      default:
        return "api-module 0 2\napi-module 0 4\napi-module 0 6\n";
    }
  }

  // Starts the operation; the answer of a change of address lands in `answer`.
  void start(Writing writing) {
    switch (writing) {
      case Writing::ipChange:
        arm();
        controller->changeIpAddress("127.1.2.6");
        break;
      case Writing::changeAddress: {
        const auto id = searched();
        ASSERT_TRUE(id);
        arm();
        controller->modifyResultAddress(*id, 61, 9, nullptr,
                                        [this](ZelkController::ModifyAddressResult error) { answer = error; });
        break;
      }
      case Writing::seqAddr:
        arm();
        controller->startSeqAddr({0, 10});
        break;
      case Writing::watchdog:
        arm();
        controller->setAllWatchdogs(30);
        break;
      case Writing::resetDetectors:
        arm();
        controller->resetAllDetectors();
        break;
      case Writing::globalFunctionTest:
        arm();
        controller->startGlobalFunctionTest();
        break;
      case Writing::functionTest: {
        const auto id = searched();
        ASSERT_TRUE(id);
        arm();
        controller->runFunctionTest(*id);
        break;
      }
    }
  }

  std::optional<ZelkController::ModifyAddressResult> answer;
};

TEST_P(ControllerPeerEndsDuringAWrite, TheUnitEndsAsItWasOrAsAskedAndTheAppEndsOrShowsIt) {
  const PeerFault& row = fault();
  const bool network = row.writing == Writing::ipChange || row.writing == Writing::watchdog;
  if (network) {
    connectNetAt122();
  } else {
    connectSerial();
  }
  start(row.writing);
  ASSERT_TRUE(waitUntil([&] { return studioLines().filter(QRegularExpression("^# held ")).size() == 1; },
                        operation_limit_ms));
  if (row.peer == Peer::close) {
    closing = controller->dispose();
    // zelk-studio is stopped at once, or waits for the bus worker.
    ASSERT_TRUE(waitUntil([&] {
      return studioLines().contains("server stop") ||
             logged("Closing: zelk-studio is stopped once the bus worker has ended");
    }));
    release();
    ASSERT_TRUE(waitUntil([&] { return !loopWorker.running() && !studioWorker.running(); }, operation_limit_ms));
    controller.reset();
    // Stopped after the bus worker had let go of the bus, which the held
    // write's answer and the rest of its sequence had reached: nothing cut
    // it short, however slow the unit.
    ASSERT_TRUE(waitUntil([&] { return studioLines().contains("server stop"); }));
    const QStringList lines = studioLines();
    const auto stop = lines.indexOf("server stop");
    ASSERT_GE(stop, 0);
    const auto held = lines.indexOf(QRegularExpression("# held .*"));
    const auto released = lines.indexOf(QRegularExpression("# api DELETE .*"), held);
    EXPECT_GT(released, held);
    EXPECT_LT(released, stop);
    ASSERT_TRUE(waitUntil([&] { return fake_studio_children::runningIn(studioLog()).empty(); }));
    // Every write ended whole; a reset stopped before its later modules
    // says where.
    if (closing) EXPECT_EQ(closing->leftUnfinished().value_or("(none)").toStdString(), row.told);
  } else {
    controller->disconnect();
    release();
    ASSERT_TRUE(waitUntil([&] { return state.connectionStatus() == ZelkConnectionStatus::notConnected; },
                          operation_limit_ms));
    EXPECT_EQ(fake_studio_children::runningIn(studioLog()).size(), 1u);
    // The field shows where Connect goes: where the unit answers now.
    if (row.writing == Writing::ipChange) EXPECT_EQ(form.ipAddress(), QString("127.1.2.6"));
    if (row.writing == Writing::changeAddress) {
      ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
      EXPECT_EQ(*answer, ZelkController::ModifyAddressResult{});
    }
    const auto& left = state.detectorsLeftInAlarm();
    EXPECT_EQ(left ? detectorsNotResetList(*left).toStdString() : "(none)", row.told);
  }
  EXPECT_EQ(describe(units()), row.holds);
  EXPECT_EQ(starts(), 1);
  EXPECT_TRUE(dialogs.shown.empty()) << (dialogs.shown.empty() ? "" : dialogs.shown.front().toStdString());
}

PeerFault onClose(const char* name, Writing writing, std::string hold, const char* holds,
                  const char* told = "(none)") {
  return {name, writing, Peer::close, std::move(hold), holds, told};
}
PeerFault onDisconnect(const char* name, Writing writing, std::string hold, const char* holds,
                       const char* told = "(none)") {
  return {name, writing, Peer::disconnect, std::move(hold), holds, told};
}

// What each sequence leaves when it ends whole.
const char* const addressChanged = "0:4:; 0:6:; 61:9: e0=61 e1=2304 e2=2048; central:; ";
const char* const firstModuleAddressed = "0:10: r8=256; 0:51:; central:; ";
const char* const bothModulesAddressed = "0:10: r8=256; 0:11: r8=256; central:; ";
const char* const watchdogsSet = "0:2: e3=7680; 0:4: e3=7680; 0:6: e3=7680; central: e66=30; ";
// The walk stops before its next module once the disconnection is asked,
// and says where.
const char* const firstDetectorReset = "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192; central:; ";
const char* const bothDetectorsReset = "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192 r44=4; central:; ";
std::string stoppedAt(const char* address) {
  return std::string("from [") + address + "] on (the reset stopped there, before its later modules)";
}
std::string resetLeft(const char* reset, const char* stopped) {
  return std::string("The detector reset was left unfinished: it reset ") + reset + "; smoke detectors not reset: " +
         stoppedAt(stopped) + ". They may still be in alarm.";
}
const std::string stoppedAt03 = stoppedAt("00:03");
const std::string stoppedAt05 = stoppedAt("00:05");
const std::string stoppedAt07 = stoppedAt("00:07");
const std::string closedAt03 = resetLeft("[00:02]", "00:03");
const std::string closedAt05 = resetLeft("[00:02]", "00:05");
const std::string closedAt07 = resetLeft("[00:02], [00:06]", "00:07");
const char* const everyTestStarted = "0:2: r44=16; 0:4: r44=16; 0:6: r44=16; central:; ";
const char* const testStarted = "0:2: r44=16; 0:4:; 0:6:; central:; ";

// The change of the IP address writes EEPROM 0 (bit 15), the four numbers
// and the restart command (RAM 0), each a PUT. Every row at once and at a
// slow unit's pace, where the rest of a sequence takes far longer than any
// fixed wait of a few seconds.
INSTANTIATE_TEST_SUITE_P(
    Moments, ControllerPeerEndsDuringAWrite,
    ::testing::Combine(
        ::testing::Values(
            onClose("CloseAtTheIpChangesFirstWrite", Writing::ipChange, "api-hold-on PUT 1", centralChanged),
            onClose("CloseMidwayThroughTheIpChange", Writing::ipChange, "api-hold-on PUT 3", centralChanged),
            onClose("CloseAtTheIpChangesLastWrite", Writing::ipChange, "api-hold-on PUT 6", centralChanged),
            onDisconnect("DisconnectAtTheIpChangesFirstWrite", Writing::ipChange, "api-hold-on PUT 1", centralChanged),
            onDisconnect("DisconnectMidwayThroughTheIpChange", Writing::ipChange, "api-hold-on PUT 3", centralChanged),
            onDisconnect("DisconnectAtTheIpChangesLastWrite", Writing::ipChange, "api-hold-on PUT 6", centralChanged),
            onClose("CloseAtTheAddressChangesFirstWrite", Writing::changeAddress, holdAtFrame(groupWriteAt02),
                    addressChanged),
            onClose("CloseMidwayThroughTheAddressChange", Writing::changeAddress, holdAtFrame(frame("7D02", "01")),
                    addressChanged),
            onClose("CloseAtTheAddressChangesLastWrite", Writing::changeAddress, holdAtFrame(stationWriteAt61_2),
                    addressChanged),
            onDisconnect("DisconnectAtTheAddressChangesFirstWrite", Writing::changeAddress,
                         holdAtFrame(groupWriteAt02), addressChanged),
            onDisconnect("DisconnectMidwayThroughTheAddressChange", Writing::changeAddress,
                         holdAtFrame(frame("7D02", "01")), addressChanged),
            onDisconnect("DisconnectAtTheAddressChangesLastWrite", Writing::changeAddress,
                         holdAtFrame(stationWriteAt61_2), addressChanged),
            onClose("CloseAtSeqAddrsFirstOffer", Writing::seqAddr, holdAtFrame(offerOf(10)), firstModuleAddressed),
            onClose("CloseMidwayThroughSeqAddr", Writing::seqAddr, holdAtFrame(frame("0A", "C80100")),
                    firstModuleAddressed),
            onClose("CloseAtSeqAddrsLastOffer", Writing::seqAddr, holdAtFrame(offerOf(11)), bothModulesAddressed),
            onDisconnect("DisconnectAtSeqAddrsFirstOffer", Writing::seqAddr, holdAtFrame(offerOf(10)),
                         firstModuleAddressed),
            onDisconnect("DisconnectMidwayThroughSeqAddr", Writing::seqAddr, holdAtFrame(frame("0A", "C80100")),
                         firstModuleAddressed),
            onDisconnect("DisconnectAtSeqAddrsLastOffer", Writing::seqAddr, holdAtFrame(offerOf(11)),
                         bothModulesAddressed),
            onClose("CloseAtTheWatchdogsFirstWrite", Writing::watchdog, holdAtFrame(frame("02", "831E00")),
                    watchdogsSet),
            onClose("CloseMidwayThroughTheWatchdogs", Writing::watchdog, holdAtFrame(watchdogAt04), watchdogsSet),
            onClose("CloseAtTheWatchdogsLastWrite", Writing::watchdog, "api-hold-on PUT 1", watchdogsSet),
            onDisconnect("DisconnectAtTheWatchdogsFirstWrite", Writing::watchdog, holdAtFrame(frame("02", "831E00")),
                         watchdogsSet),
            onDisconnect("DisconnectMidwayThroughTheWatchdogs", Writing::watchdog, holdAtFrame(watchdogAt04),
                         watchdogsSet),
            onDisconnect("DisconnectAtTheWatchdogsLastWrite", Writing::watchdog, "api-hold-on PUT 1", watchdogsSet),
            onClose("CloseAtTheDetectorResetsFirstWrite", Writing::resetDetectors, holdAtFrame(detectorResetAt02),
                    firstDetectorReset, closedAt03.c_str()),
            onClose("CloseMidwayThroughTheDetectorReset", Writing::resetDetectors, holdAtFrame(frame("04", "\x05")),
                    firstDetectorReset, closedAt05.c_str()),
            onClose("CloseAtTheDetectorResetsLastWrite", Writing::resetDetectors, holdAtFrame(detectorResetAt06),
                    bothDetectorsReset, closedAt07.c_str()),
            onDisconnect("DisconnectAtTheDetectorResetsFirstWrite", Writing::resetDetectors,
                         holdAtFrame(detectorResetAt02), firstDetectorReset, stoppedAt03.c_str()),
            onDisconnect("DisconnectMidwayThroughTheDetectorReset", Writing::resetDetectors,
                         holdAtFrame(frame("04", "\x05")), firstDetectorReset, stoppedAt05.c_str()),
            onDisconnect("DisconnectAtTheDetectorResetsLastWrite", Writing::resetDetectors,
                         holdAtFrame(detectorResetAt06), bothDetectorsReset, stoppedAt07.c_str()),
            onClose("CloseAtTheGlobalTestsFirstWrite", Writing::globalFunctionTest, holdAtFrame(globalTestStarts[0]),
                    everyTestStarted),
            onClose("CloseMidwayThroughTheGlobalTest", Writing::globalFunctionTest, holdAtFrame(globalTestStarts[2]),
                    everyTestStarted),
            onClose("CloseAtTheGlobalTestsLastWrite", Writing::globalFunctionTest, holdAtFrame(globalTestStarts[4]),
                    everyTestStarted),
            onDisconnect("DisconnectAtTheGlobalTestsFirstWrite", Writing::globalFunctionTest,
                         holdAtFrame(globalTestStarts[0]), everyTestStarted),
            onDisconnect("DisconnectMidwayThroughTheGlobalTest", Writing::globalFunctionTest,
                         holdAtFrame(globalTestStarts[2]), everyTestStarted),
            onDisconnect("DisconnectAtTheGlobalTestsLastWrite", Writing::globalFunctionTest,
                         holdAtFrame(globalTestStarts[4]), everyTestStarted),
            onClose("CloseAtTheFunctionTestsWrite", Writing::functionTest, holdAtFrame(testStartAt02), testStarted),
            onDisconnect("DisconnectAtTheFunctionTestsWrite", Writing::functionTest, holdAtFrame(testStartAt02),
                         testStarted)),
        ::testing::Values(atOnce, slowUnit)),
    [](const ::testing::TestParamInfo<std::tuple<PeerFault, Pace>>& info) {
      return std::string(std::get<0>(info.param).name) + '_' + std::get<1>(info.param).name;
    });

// A write whose answer never comes holds the close only for the bus's
// time-out on that one exchange: the change fails there, the app ends, and
// what the change left is said, EEPROM 0 as either value.
class ControllerCloseDuringAWriteThatNeverEnds : public PeerEndsDuringAWrite {
 protected:
  void SetUp() override { startWith(QString("serve-api\nlifetime 60000\n") + centralAt122 + "first: api-hold-on PUT 1\n"); }
};

TEST_F(ControllerCloseDuringAWriteThatNeverEnds, ItEndsWithTheBusTimeOutAndSaysWhatItLeft) {
  connectNetAt122();
  arm();
  controller->changeIpAddress("127.1.2.6");
  ASSERT_TRUE(waitUntil([&] { return studioLines().filter(QRegularExpression("^# held ")).size() == 1; }));
  closeAndWaitForTheWorkers();
  // The held write was carried out; nothing after it was sent.
  EXPECT_EQ(describe(units()), "central: e0=34816 e8=127 e9=0 e10=0 e11=122; ");
  EXPECT_EQ(requestsWith("PUT"), 1);
  ASSERT_TRUE(closing);
  ASSERT_TRUE(closing->leftUnfinished());
  EXPECT_EQ(*closing->leftUnfinished(),
            "The IP address change was left unfinished: the central unit at 127.0.0.122 holds ? in EEPROM 0 and its "
            "old IP address in EEPROM 8 to 11, and was not restarted. \"?\": a write that got no answer; the old or "
            "the new value.");
  EXPECT_TRUE(logged("Closing: The IP address change was left unfinished"));
}

// The user closes again while the change goes on at a slow unit's pace: the
// write under way ends whole, nothing after it is sent, and what the window
// then says is what the unit holds.
struct ForcedEnd {
  const char* name;
  Writing writing;
  // The request under way when the user closes again: the N-th whose
  // "METHOD TARGET" contains the text, or the N-th frame that is HEX.
  const char* request;
  std::string frame;
  int count;
  const char* holds;
  // What the window is left saying; none: the sequence had ended whole.
  std::optional<QString> said;
  // The fake's modules, in place of those of the sequence.
  const char* modules = nullptr;
};

void PrintTo(const ForcedEnd& row, std::ostream* out) { *out << row.name; }

class ControllerForcedEndDuringAWrite : public PeerEndsDuringAWrite, public ::testing::WithParamInterface<ForcedEnd> {
 protected:
  void SetUp() override {
    QString lines = QString("serve-api\nlifetime 110000\napi-pace %1 %2\n").arg(slowUnit.writeMs).arg(slowUnit.frameMs);
    lines += modules();
    state.setStatusBitMode(StatusBitMode::disabled);
    startWith(lines);
  }

  static QString modules() {
    if (GetParam().modules != nullptr) return GetParam().modules;
    switch (GetParam().writing) {
      case Writing::ipChange: return centralAt122;
      case Writing::changeAddress: return "api-module 0 2 eeprom 2 0x0800 moves\n";
      // Smoke detected at 0:2 and 0:6.
      case Writing::resetDetectors:
        return "api-module 0 2 ram 32 0x2000\napi-module 0 4\napi-module 0 6 ram 32 0x2000\n";
      case Writing::seqAddr: return "api-module 0 50 takes-seq-addr\napi-module 0 51 takes-seq-addr\n";
      default: return "api-module 0 2 eeprom 3 0x0A00\napi-module 0 4 eeprom 3 0x0A00\n";
    }
  }

  bool underWay() const {
    const ForcedEnd& row = GetParam();
    if (!row.frame.empty()) return countOf(framesOf(1), row.frame) >= row.count;
    return requestsWith(row.request) >= row.count;
  }
};

TEST_P(ControllerForcedEndDuringAWrite, TheWriteUnderWayEndsWholeAndTheWindowSaysWhatTheUnitHolds) {
  const ForcedEnd& row = GetParam();
  if (row.writing == Writing::changeAddress) {
    connectSerial();
    const auto id = searched();
    ASSERT_TRUE(id);
    controller->modifyResultAddress(*id, 61, 9, nullptr, [](ZelkController::ModifyAddressResult) {});
  } else {
    connectNetAt122();
    switch (row.writing) {
      case Writing::ipChange: controller->changeIpAddress("127.1.2.6"); break;
      case Writing::watchdog: controller->setAllWatchdogs(30); break;
      case Writing::resetDetectors: controller->resetAllDetectors(); break;
      case Writing::globalFunctionTest: controller->startGlobalFunctionTest(); break;
      case Writing::seqAddr: controller->startSeqAddr({0, 10}); break;
      default: FAIL() << "no forced end for this sequence";
    }
  }
  // Closed once the write is under way: a walk that stops before its next
  // module at a close would not have begun.
  ASSERT_TRUE(waitUntil([&] { return underWay(); }, operation_limit_ms));
  closing = controller->dispose();
  ASSERT_TRUE(closing);
  closing->forceEnd();
  ASSERT_TRUE(waitUntil([&] { return !loopWorker.running() && !studioWorker.running(); }, operation_limit_ms));
  controller.reset();
  ASSERT_TRUE(waitUntil([&] { return fake_studio_children::runningIn(studioLog()).empty(); }));
  EXPECT_EQ(describe(units()), row.holds);
  EXPECT_EQ(closing->leftUnfinished().value_or("(none)").toStdString(), row.said.value_or("(none)").toStdString());
  // The bus was let go before zelk-studio stopped.
  const QStringList lines = studioLines();
  EXPECT_LT(lines.indexOf(QRegularExpression("# api DELETE .*")), lines.indexOf("server stop"));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ControllerForcedEndDuringAWrite,
    ::testing::Values(
        ForcedEnd{"AtTheIpChangesFirstWrite", Writing::ipChange, "PUT", {}, 1,
                  "central: e0=34816 e8=127 e9=0 e10=0 e11=122; ",
                  QString("The IP address change was left unfinished: the central unit at 127.0.0.122 holds 0x8800 in "
                          "EEPROM 0 and its old IP address in EEPROM 8 to 11, and was not restarted.")},
        ForcedEnd{"MidwayThroughTheIpChange", Writing::ipChange, "PUT", {}, 3,
                  "central: e0=34816 e8=127 e9=1 e10=0 e11=122; ",
                  QString("The IP address change was left unfinished: the central unit at 127.0.0.122 holds "
                          "127.1.0.122 in EEPROM 8 to 11 and 0x8800 in EEPROM 0, and was not restarted.")},
        // The restart is the last write: once it is under way the change
        // ends whole.
        ForcedEnd{"AtTheIpChangesRestart", Writing::ipChange, "PUT", {}, 6, centralChanged, std::nullopt},
        ForcedEnd{"BetweenTheAddressFields", Writing::changeAddress, "", groupWriteAt02, 1,
                  "61:2: e0=61 e2=2048; central:; ",
                  QString("The address change was left unfinished: module 00:02 now answers at 61:02 (61:09 was "
                          "asked).")},
        ForcedEnd{"AtTheFirstWatchdog", Writing::watchdog, "", frame("02", "831E00"), 1,
                  "0:2: e3=7680; 0:4: e3=2560; central:; ",
                  QString("Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old one "
                          "still by [00:04] and the central unit.")},
        ForcedEnd{"AtTheLastWatchdog", Writing::watchdog, "", watchdogAt04, 1,
                  "0:2: e3=7680; 0:4: e3=7680; central:; ",
                  QString("Setting the watchdogs was left unfinished: the new watchdog is held by [00:02], [00:04]; "
                          "the old one still by the central unit.")},
        // The reset under way ends whole; the walk stops before its next
        // module.
        ForcedEnd{"AtTheFirstDetectorReset", Writing::resetDetectors, "", detectorResetAt02, 1,
                  "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192; central:; ",
                  QString("The detector reset was left unfinished: it reset [00:02]; smoke detectors not reset: from "
                          "[00:03] on (the reset stopped there, before its later modules). They may still be in "
                          "alarm.")},
        // The fake's modules are GZ5s of group 0.
        ForcedEnd{"AtTheGlobalTestsFirstStart", Writing::globalFunctionTest, "", globalTestStarts[0], 1,
                  "0:2: e3=2560; 0:4: e3=2560; central:; ",
                  QString("The start of the function test was left unfinished: the modules of type GZ4 (group 0) "
                          "were started; those of type GZ4 (group 64), GZ5 (group 0), GZ5 (group 64) and GZ6 (group "
                          "64) were not.")},
        ForcedEnd{"AtTheGlobalTestsGZ5Start", Writing::globalFunctionTest, "", globalTestStarts[2], 1,
                  "0:2: e3=2560 r44=16; 0:4: e3=2560 r44=16; central:; ",
                  QString("The start of the function test was left unfinished: the modules of type GZ4 (group 0), "
                          "GZ4 (group 64) and GZ5 (group 0) were started; those of type GZ5 (group 64) and GZ6 "
                          "(group 64) were not.")},
        ForcedEnd{"AtTheOfferAModuleTakes", Writing::seqAddr, "", offerOf(10), 1, "0:10:; 0:51:; central:; ",
                  QString("Sequential addressing was left unfinished: 00:10, offered last, was taken by a module, "
                          "which now holds it; the modules not yet addressed keep their old addresses.")},
        // Nobody presses a module: its second form is never sent.
        ForcedEnd{"AtAnOfferNoModuleTakes", Writing::seqAddr, "", offerOf(10), 1, "0:50:; central:; ",
                  QString("Sequential addressing was left unfinished: no module took 00:10, offered last; the modules "
                          "not yet addressed keep their old addresses."),
                  "api-module 0 50\n"}),
    [](const ::testing::TestParamInfo<ForcedEnd>& info) { return std::string(info.param.name); });

// --- every write sequence, every way it ends --------------------------------

// What the closing window or the information bar says at the end of each
// sequence, and of each zelk-studio window lent the bus, and the exit code
// the app then ends with, for every way it can end: an error the bus worker
// has no case for among them. The words follow what the units hold as far as they
// answered: the same units give the same words whatever ended it.

enum class Sequence {
  detectorReset,
  watchdogs,
  globalTest,
  functionTest,
  seqAddr,
  addressChange,
  restartingAddressChange,
  ipChange,
  // zelk-studio's windows, lent the bus: a CFG upload to [00:02], and the
  // device window of the module found there.
  cfgUpload,
  deviceWindow
};

enum class End {
  completed,
  refused,          // the unit answers the write without taking it
  readBackDiffers,  // the central unit answers the write as taken, and keeps its old value
  dropBefore,       // the link drops before the frame reaches the bus
  dropAfter,        // the frame takes effect, then the link drops
  silentThenClose,     // the user closes while the answer is on its way, then the child stops (SIGSTOP)
  silentNoFreshChild,  // the child stops with the answer on its way, and no fresh child comes
  goneThenClose,       // the user closes while the answer is on its way, then the child is killed
  goneNoFreshChild,    // the child is killed as the frame arrives, and a fresh child cannot start
  close,
  secondClose,
  disconnect,
  unexpectedError  // the bus worker meets an error it has no case for (a message it does not know)
};

const char* nameOf(End end) {
  switch (end) {
    case End::completed: return "Completed";
    case End::refused: return "RefusedByTheUnit";
    case End::readBackDiffers: return "ReadBackDiffers";
    case End::dropBefore: return "LinkDropsBeforeTheFrame";
    case End::dropAfter: return "LinkDropsAfterTheFrame";
    case End::silentThenClose: return "GatewaySilentThenClose";
    case End::silentNoFreshChild: return "GatewaySilentNoFreshChild";
    case End::goneThenClose: return "GatewayGoneThenClose";
    case End::goneNoFreshChild: return "GatewayGoneNoFreshChild";
    case End::close: return "Close";
    case End::secondClose: return "SecondClose";
    case End::disconnect: return "Disconnect";
    case End::unexpectedError: return "UnexpectedError";
  }
  return "?";
}

const char* nameOf(Sequence sequence) {
  switch (sequence) {
    case Sequence::detectorReset: return "DetectorReset";
    case Sequence::watchdogs: return "Watchdogs";
    case Sequence::globalTest: return "GlobalFunctionTest";
    case Sequence::functionTest: return "FunctionTest";
    case Sequence::seqAddr: return "SeqAddr";
    case Sequence::addressChange: return "AddressChange";
    case Sequence::restartingAddressChange: return "AddressChangeOfAW26";
    case Sequence::ipChange: return "IpChange";
    case Sequence::cfgUpload: return "CfgUpload";
    case Sequence::deviceWindow: return "DeviceWindow";
  }
  return "?";
}

struct SequenceEnd {
  Sequence sequence;
  End end;
  // Every unit at the end, as `describe` writes it.
  const char* holds;
  // The closing window's last text, or the information bar's after an end
  // without a close: the words of what was left, else the sequence's own
  // error.
  const char* said;
  int exitCode;
};

void PrintTo(const SequenceEnd& row, std::ostream* out) { *out << nameOf(row.sequence) << ' ' << nameOf(row.end); }

class ControllerSequenceEnds : public PeerEndsDuringAWrite, public ::testing::WithParamInterface<SequenceEnd> {
 protected:
  static constexpr int walk_limit_ms = 60000;
  // Past the bus worker's wait for a fresh child.
  static constexpr int verdict_limit_ms = 90000;

  void SetUp() override {
    const SequenceEnd& row = GetParam();
    catchLoopRequests = row.end == End::unexpectedError;
    QObject::connect(&state, &ObservableState::changed, &state, [this] {
      if (state.dffError()) dffShown = state.dffError();
    });
    if (isWindow()) {
      setUpWindow(row);
      return;
    }
    QString lines = "serve-api\nlifetime 240000\n" + modules();
    const QString at = QString::fromStdString(moment());
    const bool central = row.sequence == Sequence::ipChange;
    // The central unit's moment names its count already.
    const QString fault = (central ? QString("api-fault-on %1 ") : QString("api-frame-fault %1 1 ")).arg(at);
    switch (row.end) {
      case End::completed: break;
      case End::refused:
        lines += central ? QString("api-central-refuse 9\n")
                         : QString("first: api-frame-fault %1 1 refuse\n").arg(QString::fromStdString(refusedFrame()));
        break;
      case End::readBackDiffers: lines += "api-central-forget 9\n"; break;
      case End::dropBefore: lines += "first: " + fault + "drop-before\n"; break;
      case End::dropAfter: lines += "first: " + fault + "drop-after\n"; break;
      case End::goneNoFreshChild:
        lines += "first: " + (central ? QString("api-die-on %1\n") : QString("api-die-on-frame %1 1\n")).arg(at);
        lines += "later: start-exit 1\n";
        break;
      default:
        lines += "first: " + (central ? QString("api-hold-on %1\n") : QString("api-hold-on-frame %1 1\n")).arg(at);
        lines += "later: start-exit 1\n";
        break;
    }
    state.setStatusBitMode(StatusBitMode::disabled);
    startWith(lines);
  }

  void TearDown() override {
    // A child this test stopped and the app has not ended.
    for (const pid_t pid : stopped) {
      if (fake_studio_children::processRuns(pid)) ::kill(pid, SIGKILL);
    }
    PeerEndsDuringAWrite::TearDown();
    if (GetParam().sequence == Sequence::deviceWindow) qputenv("ProgramData", previousProgramData);
  }

  static bool isWindow() {
    return GetParam().sequence == Sequence::cfgUpload || GetParam().sequence == Sequence::deviceWindow;
  }

  // The API request that releases the bus, which a device window's click
  // starts with.
  static constexpr const char* busRelease = "DELETE";

  // A window holds nothing of its own on the bus. A fault meets the CFG
  // window while it is open; it meets the device window's click, at the
  // release of the bus the click starts with.
  void setUpWindow(const SequenceEnd& row) {
    const bool cfg = row.sequence == Sequence::cfgUpload;
    QString lines = "serve-api\nlifetime 240000\napi-module 0 2\n";
    switch (row.end) {
      case End::completed: lines += "user-close 1 300\n"; break;
      // Closed by the user a while after the Disconnect.
      case End::disconnect: lines += "user-close 1 4000\n"; break;
      case End::goneNoFreshChild:
        if (!cfg) lines += QString("first: api-die-on %1 1\n").arg(busRelease);
        lines += "later: start-exit 1\n";
        break;
      case End::silentThenClose:
      case End::silentNoFreshChild:
      case End::goneThenClose:
        if (!cfg) lines += QString("first: api-hold-on %1 1\n").arg(busRelease);
        lines += "later: start-exit 1\n";
        break;
      default: break;
    }
    if (!cfg) {
      // Read by the bus worker when it opens the window.
      previousProgramData = qgetenv("ProgramData");
      qputenv("ProgramData", programData.path().toLocal8Bit());
      const QString dffs = programData.filePath("Kelvarn/ZELK Rivod Aderare/dffs");
      ASSERT_TRUE(QDir().mkpath(dffs));
      QFile dff(dffs + "/GZ5.dff");
      ASSERT_TRUE(dff.open(QIODevice::WriteOnly));
    }
    state.setStatusBitMode(StatusBitMode::disabled);
    startWith(lines);
  }

  // The window's line has reached the first child and a poll has listed it
  // since.
  bool windowHeld() const {
    const QStringList lines = studioLines();
    const QString kind = GetParam().sequence == Sequence::cfgUpload ? "cfg" : "dff";
    const auto window = lines.lastIndexOf(QRegularExpression(kind + " .*"));
    return starts() == 1 && window >= 0 && lines.lastIndexOf("window list") > window;
  }

  // The fault of the row waits at the fake's hold.
  static bool heldByTheFake() {
    switch (GetParam().end) {
      case End::silentThenClose:
      case End::silentNoFreshChild:
      case End::goneThenClose: return GetParam().sequence != Sequence::cfgUpload;
      case End::close:
      case End::secondClose:
      case End::disconnect:
      case End::unexpectedError: return !isWindow();
      default: return false;
    }
  }

  static QString modules() {
    switch (GetParam().sequence) {
      case Sequence::detectorReset:
        return "api-module 0 2 ram 32 0x2000\napi-module 0 4\napi-module 0 6 ram 32 0x2000\n";
      case Sequence::watchdogs: return "api-module 0 2 eeprom 3 0x0A00\napi-module 0 4 eeprom 3 0x0A00\n";
      case Sequence::globalTest: return "api-module 0 2\napi-module 0 4\n";
      case Sequence::functionTest: return "api-module 0 2\n";
      case Sequence::seqAddr: return "api-module 0 50 takes-seq-addr\napi-module 0 51 takes-seq-addr\n";
      case Sequence::addressChange: return "api-module 0 2 eeprom 2 0x0800 moves\n";
      case Sequence::restartingAddressChange:
        return "api-module 0 7 eeprom 1 0x0700 eeprom 2 0x0800 moves type W26 V1.0\n";
      case Sequence::ipChange: return centralAt122;
      case Sequence::cfgUpload:
      case Sequence::deviceWindow: break;
    }
    return {};
  }

  // Where an ending meets the sequence: the second detector's reset, the
  // second watchdog, the start of the GZ5s of group 0, the module's start,
  // the first offer, the write of the station field, the W26's enquiry at its
  // new address after its restart, the write of the second number.
  static std::string moment() {
    switch (GetParam().sequence) {
      case Sequence::detectorReset: return detectorResetAt06;
      case Sequence::watchdogs: return watchdogAt04;
      case Sequence::globalTest: return globalTestStarts[2];
      case Sequence::functionTest: return testStartAt02;
      case Sequence::seqAddr: return offerOf(10);
      case Sequence::addressChange: return stationWriteAt61_2;
      case Sequence::restartingAddressChange: return frame("08", "\x05");
      case Sequence::ipChange: return "PUT 3";
      case Sequence::cfgUpload:
      case Sequence::deviceWindow: break;
    }
    return {};
  }

  // The write a unit does not take: for the W26 its station field.
  static std::string refusedFrame() {
    if (GetParam().sequence == Sequence::restartingAddressChange) return frame("07", "810800");
    return moment();
  }

  void connect() {
    if (GetParam().sequence == Sequence::ipChange || GetParam().sequence == Sequence::watchdogs) {
      connectNetAt122();
    } else {
      connectSerial();
    }
  }

  void start() {
    switch (GetParam().sequence) {
      case Sequence::detectorReset: arm(); controller->resetAllDetectors(); break;
      case Sequence::watchdogs: arm(); controller->setAllWatchdogs(30); break;
      case Sequence::globalTest: arm(); controller->startGlobalFunctionTest(); break;
      case Sequence::functionTest: {
        const auto id = searched();
        ASSERT_TRUE(id);
        arm();
        controller->runFunctionTest(*id);
        break;
      }
      case Sequence::seqAddr: arm(); controller->startSeqAddr({0, 10}); break;
      case Sequence::addressChange:
      case Sequence::restartingAddressChange: {
        const bool w26 = GetParam().sequence == Sequence::restartingAddressChange;
        controller->startSearch(0, 1, 0, 7);
        ASSERT_TRUE(waitUntil([&] { return state.searchingStatus() == ProcessStatus::finished; }, operation_limit_ms));
        const auto id = state.getSearchResultIdFromAddress(w26 ? GroupStation{0, 7} : GroupStation{0, 2});
        ASSERT_TRUE(id);
        arm();
        controller->modifyResultAddress(*id, w26 ? 0 : 61, w26 ? 8 : 9, nullptr,
                                        [this](ZelkController::ModifyAddressResult error) { answer = error; });
        break;
      }
      case Sequence::ipChange: arm(); controller->changeIpAddress("127.1.2.6"); break;
      case Sequence::cfgUpload: arm(); controller->uploadCfg("/cfg/a.cfg", GroupStation{0, 2}); break;
      case Sequence::deviceWindow:
        window = searched();
        ASSERT_TRUE(window);
        arm();
        controller->openSearchResultDff(*window);
        break;
    }
  }

  // The sequence has ended by itself, as far as the controller can tell.
  bool ended() const {
    switch (GetParam().sequence) {
      case Sequence::detectorReset: return !state.isResettingDetectors();
      case Sequence::watchdogs: return state.settingWatchdogStatus() == ProcessStatus::finished;
      case Sequence::globalTest: return !state.isStartingGlobalFunctionTest();
      // A start that went well says nothing: its frame and the bus worker's
      // next answer tell.
      case Sequence::functionTest: return state.functionTestError().has_value() || workerAnswered;
      case Sequence::seqAddr: return state.seqAddrStatus() == ProcessStatus::finished;
      case Sequence::addressChange:
      case Sequence::restartingAddressChange: return answer.has_value();
      case Sequence::ipChange: return !state.isChangingIpAddress();
      case Sequence::cfgUpload: return !state.isUploadingCfg();
      case Sequence::deviceWindow: return window && !state.dffIsOpen(*window);
    }
    return false;
  }

  // Until the sequence ends by itself: a run of sequential addressing is
  // stopped once the second module has its address.
  void waitForTheEnd(int limit_ms) {
    const Sequence sequence = GetParam().sequence;
    if (sequence == Sequence::functionTest && state.connectionStatus() == ZelkConnectionStatus::connected) {
      controller->moduleExists(ModuleIdentifier(4, 0), nullptr, [this](ZelkController::ModuleExistsResult) {
        workerAnswered = true;
      });
    }
    if (sequence == Sequence::seqAddr) {
      ASSERT_TRUE(waitUntil(
          [&] {
            return state.getSeqAddrResultIdFromAddress({0, 11}).has_value() || disconnected();
          },
          limit_ms));
      if (!disconnected()) controller->stopSeqAddr();
    }
    ASSERT_TRUE(waitUntil([&] { return ended() || disconnected(); }, limit_ms));
  }

  // The answer held by the fake has been carried out on its bus, and the
  // bus logged.
  bool heldAndLogged() const {
    if (!heldByTheFake() && isWindow()) return windowHeld();
    const QStringList lines = studioLines();
    const auto held = lines.indexOf(QRegularExpression("# held .*"));
    return held >= 0 && lines.lastIndexOf(QRegularExpression("# unit .*")) > held;
  }

  // Stopped (SIGSTOP), it answers nothing more, as a hung child; killed,
  // it is gone.
  void endTheChild(int signal) {
    const auto pids = fake_studio_children::pidsIn(studioLog());
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(::kill(pids.front(), signal), 0);
    stopped.push_back(pids.front());
  }

  // The connection has ended: by a Disconnect, or with its failure shown.
  bool disconnected() const {
    return state.connectionStatus() == ZelkConnectionStatus::notConnected ||
           state.connectionStatus() == ZelkConnectionStatus::error;
  }

  // The app's close: what it waited for lands in `closing`.
  void closeTheApp() {
    closing = controller->dispose();
    ASSERT_TRUE(waitUntil([&] { return !loopWorker.running() && !studioWorker.running(); }, verdict_limit_ms));
    controller.reset();
    ASSERT_TRUE(waitUntil([&] { return fake_studio_children::runningIn(studioLog()).empty(); }));
  }

  // What the information bar says of the sequence: what it left, else its
  // own error.
  std::string barSays() const {
    if (const auto& left = state.sequenceLeftUnfinished()) return left->text.toStdString();
    // Shown until the disconnection that may follow replaces it.
    if (dffShown) return "Device window: " + toString(*dffShown).toStdString();
    if (const auto& left = state.detectorsLeftInAlarm()) {
      return "Smoke detectors not reset: " + detectorsNotResetList(*left).toStdString();
    }
    if (const auto& error = state.functionTestError()) return "Function test: " + toString(*error).toStdString();
    if (const auto& error = state.changeIpAddressError()) return "IP address change: " + toString(*error).toStdString();
    if (const auto& error = state.setWatchdogError()) {
      return "Watchdogs: " + (error->error ? toString(*error->error).toStdString() : std::string("not taken"));
    }
    if (answer && *answer) return "Address change: " + toString(**answer).toStdString();
    return "(none)";
  }

  std::optional<ZelkController::ModifyAddressResult> answer;
  bool workerAnswered = false;
  std::vector<pid_t> stopped;
  std::optional<SearchResultId> window;
  std::optional<DffError> dffShown;
  QTemporaryDir programData;
  QByteArray previousProgramData;
};

TEST_P(ControllerSequenceEnds, TheWindowOrTheBarSaysWhatTheUnitsHoldAndTheExitCodeFollows) {
  const SequenceEnd& row = GetParam();
  connect();
  start();
  if (HasFatalFailure()) return;
  std::string said;
  switch (row.end) {
    case End::completed:
    case End::refused:
    case End::readBackDiffers:
    case End::dropBefore:
    case End::dropAfter:
    case End::goneNoFreshChild:
      if (row.sequence == Sequence::cfgUpload && row.end == End::goneNoFreshChild) {
        ASSERT_TRUE(waitUntil([&] { return windowHeld(); }, walk_limit_ms));
        ASSERT_NO_FATAL_FAILURE(endTheChild(SIGKILL));
      }
      ASSERT_NO_FATAL_FAILURE(waitForTheEnd(row.end == End::goneNoFreshChild ? verdict_limit_ms : walk_limit_ms));
      said = barSays();
      ASSERT_NO_FATAL_FAILURE(closeTheApp());
      break;
    case End::silentNoFreshChild:
      ASSERT_TRUE(waitUntil([&] { return heldAndLogged(); }, walk_limit_ms));
      ASSERT_NO_FATAL_FAILURE(endTheChild(SIGSTOP));
      ASSERT_NO_FATAL_FAILURE(waitForTheEnd(verdict_limit_ms));
      said = barSays();
      ASSERT_NO_FATAL_FAILURE(closeTheApp());
      break;
    case End::silentThenClose:
    case End::goneThenClose:
      ASSERT_TRUE(waitUntil([&] { return heldAndLogged(); }, walk_limit_ms));
      closing = controller->dispose();
      ASSERT_NO_FATAL_FAILURE(endTheChild(row.end == End::silentThenClose ? SIGSTOP : SIGKILL));
      ASSERT_TRUE(waitUntil([&] { return !loopWorker.running() && !studioWorker.running(); }, verdict_limit_ms));
      controller.reset();
      ASSERT_TRUE(waitUntil([&] { return fake_studio_children::runningIn(studioLog()).empty(); }));
      break;
    case End::close:
    case End::secondClose:
      ASSERT_TRUE(waitUntil([&] { return heldAndLogged(); }, walk_limit_ms));
      closing = controller->dispose();
      if (row.end == End::secondClose && closing) {
        closing->forceEnd();
        ASSERT_TRUE(waitUntil([&] { return logged("Closing at once"); }));
      } else {
        ASSERT_TRUE(waitUntil([&] {
          return studioLines().contains("server stop") ||
                 logged("Closing: zelk-studio is stopped once the bus worker has ended");
        }));
      }
      release();
      ASSERT_TRUE(waitUntil([&] { return !loopWorker.running() && !studioWorker.running(); }, walk_limit_ms));
      controller.reset();
      ASSERT_TRUE(waitUntil([&] { return fake_studio_children::runningIn(studioLog()).empty(); }));
      break;
    case End::disconnect:
      ASSERT_TRUE(waitUntil([&] { return heldAndLogged(); }, walk_limit_ms));
      controller->disconnect();
      release();
      ASSERT_TRUE(waitUntil([&] { return disconnected(); }, walk_limit_ms));
      said = barSays();
      ASSERT_NO_FATAL_FAILURE(closeTheApp());
      break;
    case End::unexpectedError: {
      ASSERT_TRUE(waitUntil([&] { return heldAndLogged(); }, walk_limit_ms));
      ASSERT_TRUE(loopRequests);
      loopRequests->send(lm::ZelkLoopInbound{lm::ZelkLoopResponse{lm::FinishedSearchingResponse{}}});
      ASSERT_TRUE(waitUntil([&] { return !dialogs.shown.empty(); }, walk_limit_ms));
      // The held answer lets the worker release its bus and end.
      release();
      ASSERT_TRUE(waitUntil([&] { return !loopWorker.running(); }, walk_limit_ms));
      said = barSays();
      const std::vector<QString> shown{"An error occurred (zelk-loop): FinishedSearchingResponse is not a ZelkLoopRequest"};
      EXPECT_EQ(dialogs.shown, shown);
      ASSERT_NO_FATAL_FAILURE(closeTheApp());
      break;
    }
  }
  // The ending met the sequence where the row says.
  const QStringList lines = studioLines();
  bool met = true;
  switch (row.end) {
    case End::refused:
    case End::readBackDiffers:
      met = row.sequence == Sequence::ipChange ? requestsWith("central/eeprom/param/9") > 0
                                               : !lines.filter(QRegularExpression("^# fault refuse ")).isEmpty();
      break;
    case End::dropBefore:
    case End::dropAfter: met = !lines.filter(QRegularExpression("^# fault drop-")).isEmpty(); break;
    case End::goneNoFreshChild: {
      if (row.sequence == Sequence::cfgUpload) {
        met = !lines.filter(QRegularExpression("^cfg ")).isEmpty();
        break;
      }
      if (row.sequence == Sequence::deviceWindow) {
        met = !apiLinesOf(1).isEmpty() && apiLinesOf(1).last().startsWith(busRelease);
        break;
      }
      // Nothing reached the first child after the frame it died at.
      const QStringList frames = framesOf(1);
      met = row.sequence == Sequence::ipChange ? requestsWith("PUT") == 3
                                               : !frames.isEmpty() && frames.last() == QString::fromStdString(moment());
      break;
    }
    case End::completed: break;
    default:
      met = heldByTheFake() ? !lines.filter(QRegularExpression("^# held ")).isEmpty()
                            : !lines.filter(QRegularExpression("^(cfg|dff) ")).isEmpty();
      break;
  }
  EXPECT_TRUE(met) << "the ending never met the sequence";
  const bool closed = row.end == End::silentThenClose || row.end == End::goneThenClose || row.end == End::close ||
                      row.end == End::secondClose;
  if (closed) said = closing && closing->leftUnfinished() ? closing->leftUnfinished()->toStdString() : "(none)";
  // As the app ends: 1 while the closing window says what was left.
  const int exitCode = closing && closing->leftUnfinished() ? 1 : 0;
  std::printf("[ sequence ends ] %s, %s: holds %s; said %s; exit code %d\n", nameOf(row.sequence), nameOf(row.end),
              describe(units()).c_str(), said.c_str(), exitCode);
  EXPECT_EQ(describe(units()), row.holds);
  EXPECT_EQ(said, row.said);
  EXPECT_EQ(exitCode, row.exitCode);
}

std::string sequenceEndName(const ::testing::TestParamInfo<SequenceEnd>& info) {
  return std::string(nameOf(info.param.sequence)) + '_' + nameOf(info.param.end);
}

std::vector<SequenceEnd> sequenceEnds();

INSTANTIATE_TEST_SUITE_P(EveryEnd, ControllerSequenceEnds, ::testing::ValuesIn(sequenceEnds()), sequenceEndName);

std::vector<SequenceEnd> sequenceEnds() {
  using enum End;
  using enum Sequence;
  return {
      {detectorReset, completed, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192 r44=4; central:; ",
       "(none)", 0},
      {detectorReset, refused, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192; central:; ",
       "Smoke detectors not reset: [00:06] (Invalid value)", 0},
      {detectorReset, dropBefore, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192 r44=4; central:; ",
       "(none)", 0},
      {detectorReset, dropAfter, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192 r44=4; central:; ",
       "(none)", 0},
      {detectorReset, silentThenClose, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192 r44=4; central:; ",
       "The detector reset was left unfinished: it reset [00:02]; smoke detectors not reset: from [00:06] on "
       "(Internal error (server)). They may still be in alarm.", 1},
      {detectorReset, silentNoFreshChild, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192 r44=4; central:; ",
       "Smoke detectors not reset: from [00:06] on (Internal error (server))", 0},
      {detectorReset, goneThenClose, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192 r44=4; central:; ",
       "The detector reset was left unfinished: it reset [00:02]; smoke detectors not reset: from [00:06] on "
       "(Internal error (server)). They may still be in alarm.", 1},
      {detectorReset, goneNoFreshChild, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192; central:; ",
       "Smoke detectors not reset: from [00:06] on (Internal error (server))", 0},
      {detectorReset, close, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192 r44=4; central:; ",
       "The detector reset was left unfinished: it reset [00:02], [00:06]; smoke detectors not reset: from [00:07] "
       "on (the reset stopped there, before its later modules). They may still be in alarm.", 1},
      {detectorReset, secondClose, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192 r44=4; central:; ",
       "The detector reset was left unfinished: it reset [00:02], [00:06]; smoke detectors not reset: from [00:07] "
       "on (the reset stopped there, before its later modules). They may still be in alarm.", 1},
      {detectorReset, disconnect, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192 r44=4; central:; ",
       "Smoke detectors not reset: from [00:07] on (the reset stopped there, before its later modules)", 0},
      {detectorReset, unexpectedError, "0:2: r32=8192 r44=4; 0:4:; 0:6: r32=8192 r44=4; central:; ",
       "Smoke detectors not reset: from [00:06] on (Internal error (server))", 0},
      {watchdogs, completed, "0:2: e3=7680; 0:4: e3=7680; central: e66=30; ",
       "(none)", 0},
      {watchdogs, refused, "0:2: e3=7680; 0:4: e3=2560; central:; ",
       "Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old one still by [00:04] "
       "and the central unit.", 0},
      {watchdogs, dropBefore, "0:2: e3=7680; 0:4: e3=7680; central: e66=30; ",
       "(none)", 0},
      {watchdogs, dropAfter, "0:2: e3=7680; 0:4: e3=7680; central: e66=30; ",
       "(none)", 0},
      {watchdogs, silentThenClose, "0:2: e3=7680; 0:4: e3=7680; central:; ",
       "Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old one still by the "
       "central unit; [00:04] may hold either, as its write got no answer.", 1},
      {watchdogs, silentNoFreshChild, "0:2: e3=7680; 0:4: e3=7680; central:; ",
       "Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old one still by the "
       "central unit; [00:04] may hold either, as its write got no answer.", 0},
      {watchdogs, goneThenClose, "0:2: e3=7680; 0:4: e3=7680; central:; ",
       "Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old one still by the "
       "central unit; [00:04] may hold either, as its write got no answer.", 1},
      {watchdogs, goneNoFreshChild, "0:2: e3=7680; 0:4: e3=2560; central:; ",
       "Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old one still by the "
       "central unit; [00:04] may hold either, as its write got no answer.", 0},
      {watchdogs, close, "0:2: e3=7680; 0:4: e3=7680; central: e66=30; ",
       "(none)", 0},
      {watchdogs, secondClose, "0:2: e3=7680; 0:4: e3=7680; central:; ",
       "Setting the watchdogs was left unfinished: the new watchdog is held by [00:02], [00:04]; the old one still "
       "by the central unit.", 1},
      {watchdogs, disconnect, "0:2: e3=7680; 0:4: e3=7680; central: e66=30; ",
       "(none)", 0},
      {watchdogs, unexpectedError, "0:2: e3=7680; 0:4: e3=7680; central:; ",
       "Setting the watchdogs was left unfinished: the new watchdog is held by [00:02]; the old one still by the "
       "central unit; [00:04] may hold either, as its write got no answer.", 0},
      {globalTest, completed, "0:2: r44=16; 0:4: r44=16; central:; ",
       "(none)", 0},
      {globalTest, dropBefore, "0:2: r44=16; 0:4: r44=16; central:; ",
       "(none)", 0},
      {globalTest, dropAfter, "0:2: r44=16; 0:4: r44=16; central:; ",
       "(none)", 0},
      {globalTest, silentThenClose, "0:2: r44=16; 0:4: r44=16; central:; ",
       "The start of the function test was left unfinished: the modules of type GZ4 (group 0) and GZ4 (group 64) "
       "were started; those of type GZ5 (group 64) and GZ6 (group 64) were not; those of type GZ5 (group 0) may or "
       "may not have been, as their start got no answer.", 1},
      {globalTest, silentNoFreshChild, "0:2: r44=16; 0:4: r44=16; central:; ",
       "The start of the function test was left unfinished: the modules of type GZ4 (group 0) and GZ4 (group 64) "
       "were started; those of type GZ5 (group 64) and GZ6 (group 64) were not; those of type GZ5 (group 0) may or "
       "may not have been, as their start got no answer.", 0},
      {globalTest, goneThenClose, "0:2: r44=16; 0:4: r44=16; central:; ",
       "The start of the function test was left unfinished: the modules of type GZ4 (group 0) and GZ4 (group 64) "
       "were started; those of type GZ5 (group 64) and GZ6 (group 64) were not; those of type GZ5 (group 0) may or "
       "may not have been, as their start got no answer.", 1},
      {globalTest, goneNoFreshChild, "0:2:; 0:4:; central:; ",
       "The start of the function test was left unfinished: the modules of type GZ4 (group 0) and GZ4 (group 64) "
       "were started; those of type GZ5 (group 64) and GZ6 (group 64) were not; those of type GZ5 (group 0) may or "
       "may not have been, as their start got no answer.", 0},
      {globalTest, close, "0:2: r44=16; 0:4: r44=16; central:; ",
       "(none)", 0},
      {globalTest, secondClose, "0:2: r44=16; 0:4: r44=16; central:; ",
       "The start of the function test was left unfinished: the modules of type GZ4 (group 0), GZ4 (group 64) and "
       "GZ5 (group 0) were started; those of type GZ5 (group 64) and GZ6 (group 64) were not.", 1},
      {globalTest, disconnect, "0:2: r44=16; 0:4: r44=16; central:; ",
       "(none)", 0},
      {globalTest, unexpectedError, "0:2: r44=16; 0:4: r44=16; central:; ",
       "The start of the function test was left unfinished: the modules of type GZ4 (group 0) and GZ4 (group 64) "
       "were started; those of type GZ5 (group 64) and GZ6 (group 64) were not; those of type GZ5 (group 0) may or "
       "may not have been, as their start got no answer.", 0},
      {functionTest, completed, "0:2: r44=16; central:; ",
       "(none)", 0},
      {functionTest, refused, "0:2:; central:; ",
       "Function test: FunctionTestError.failedToStart", 0},
      {functionTest, dropBefore, "0:2: r44=16; central:; ",
       "(none)", 0},
      {functionTest, dropAfter, "0:2: r44=16; central:; ",
       "(none)", 0},
      {functionTest, silentThenClose, "0:2: r44=16; central:; ",
       "(none)", 0},
      {functionTest, silentNoFreshChild, "0:2: r44=16; central:; ",
       "Function test: FunctionTestError.failedToStart", 0},
      {functionTest, goneThenClose, "0:2: r44=16; central:; ",
       "(none)", 0},
      {functionTest, goneNoFreshChild, "0:2:; central:; ",
       "Function test: FunctionTestError.failedToStart", 0},
      {functionTest, close, "0:2: r44=16; central:; ",
       "(none)", 0},
      {functionTest, secondClose, "0:2: r44=16; central:; ",
       "(none)", 0},
      {functionTest, disconnect, "0:2: r44=16; central:; ",
       "(none)", 0},
      {functionTest, unexpectedError, "0:2: r44=16; central:; ",
       "Function test: FunctionTestError.failedToStart", 0},
      {seqAddr, completed, "0:10: r8=256; 0:11: r8=256; central:; ",
       "(none)", 0},
      {seqAddr, dropBefore, "0:10: r8=256; 0:11: r8=256; central:; ",
       "(none)", 0},
      {seqAddr, dropAfter, "0:10: r8=256; 0:11: r8=256; central:; ",
       "(none)", 0},
      {seqAddr, silentThenClose, "0:10:; 0:51:; central:; ",
       "Sequential addressing was left unfinished: 00:10 was offered last, and whether a module took it could not be "
       "seen; the module pressed then holds 00:10 or its old address.", 1},
      {seqAddr, silentNoFreshChild, "0:10:; 0:51:; central:; ",
       "Sequential addressing was left unfinished: 00:10 was offered last, and whether a module took it could not be "
       "seen; the module pressed then holds 00:10 or its old address.", 0},
      {seqAddr, goneThenClose, "0:10:; 0:51:; central:; ",
       "Sequential addressing was left unfinished: 00:10 was offered last, and whether a module took it could not be "
       "seen; the module pressed then holds 00:10 or its old address.", 1},
      {seqAddr, goneNoFreshChild, "0:50:; 0:51:; central:; ",
       "Sequential addressing was left unfinished: 00:10 was offered last, and whether a module took it could not be "
       "seen; the module pressed then holds 00:10 or its old address.", 0},
      {seqAddr, close, "0:10: r8=256; 0:51:; central:; ",
       "(none)", 0},
      {seqAddr, secondClose, "0:10:; 0:51:; central:; ",
       "Sequential addressing was left unfinished: 00:10, offered last, was taken by a module, which now holds it; "
       "the modules not yet addressed keep their old addresses.", 1},
      {seqAddr, disconnect, "0:10: r8=256; 0:51:; central:; ",
       "(none)", 0},
      {seqAddr, unexpectedError, "0:10:; 0:51:; central:; ",
       "Sequential addressing was left unfinished: 00:10 was offered last, and whether a module took it could not "
       "be seen; the module pressed then holds 00:10 or its old address.", 0},
      {addressChange, completed, "61:9: e0=61 e1=2304 e2=2048; central:; ",
       "(none)", 0},
      {addressChange, refused, "61:2: e0=61 e2=2048; central:; ",
       "The address change was left unfinished: module 00:02 now answers at 61:02 (61:09 was asked).", 0},
      {addressChange, dropBefore, "61:9: e0=61 e1=2304 e2=2048; central:; ",
       "(none)", 0},
      {addressChange, dropAfter, "61:9: e0=61 e1=2304 e2=2048; central:; ",
       "(none)", 0},
      {addressChange, silentThenClose, "61:9: e0=61 e1=2304 e2=2048; central:; ",
       "The address change was left unfinished: module 00:02 answers at 61:02 or at 61:09, which could not be seen "
       "(61:09 was asked). Search for it before using it.", 1},
      {addressChange, silentNoFreshChild, "61:9: e0=61 e1=2304 e2=2048; central:; ",
       "The address change was left unfinished: module 00:02 answers at 61:02 or at 61:09, which could not be seen "
       "(61:09 was asked). Search for it before using it.", 0},
      {addressChange, goneThenClose, "61:9: e0=61 e1=2304 e2=2048; central:; ",
       "The address change was left unfinished: module 00:02 answers at 61:02 or at 61:09, which could not be seen "
       "(61:09 was asked). Search for it before using it.", 1},
      {addressChange, goneNoFreshChild, "61:2: e0=61 e2=2048; central:; ",
       "The address change was left unfinished: module 00:02 answers at 61:02 or at 61:09, which could not be seen "
       "(61:09 was asked). Search for it before using it.", 0},
      {addressChange, close, "61:9: e0=61 e1=2304 e2=2048; central:; ",
       "(none)", 0},
      {addressChange, secondClose, "61:9: e0=61 e1=2304 e2=2048; central:; ",
       "(none)", 0},
      {addressChange, disconnect, "61:9: e0=61 e1=2304 e2=2048; central:; ",
       "(none)", 0},
      {addressChange, unexpectedError, "61:9: e0=61 e1=2304 e2=2048; central:; ",
       "The address change was left unfinished: module 00:02 answers at 61:02 or at 61:09, which could not be seen "
       "(61:09 was asked). Search for it before using it.", 0},
      {restartingAddressChange, completed, "0:8: e1=2048 e2=2048 r0=65535; central:; ",
       "(none)", 0},
      {restartingAddressChange, refused, "0:7: e1=1792 e2=2048 r0=65535; central:; ",
       "Address change: ZelkCommunicationError.invalidValue", 0},
      {restartingAddressChange, dropBefore, "0:8: e1=2048 e2=2048 r0=65535; central:; ",
       "(none)", 0},
      {restartingAddressChange, dropAfter, "0:8: e1=2048 e2=2048 r0=65535; central:; ",
       "(none)", 0},
      {restartingAddressChange, silentThenClose, "0:8: e1=2048 e2=2048 r0=65535; central:; ",
       "The address change was left unfinished: module 00:07 answers at 00:07 or at 00:08, which could not be seen "
       "(00:08 was asked). Search for it before using it.", 1},
      {restartingAddressChange, silentNoFreshChild, "0:8: e1=2048 e2=2048 r0=65535; central:; ",
       "The address change was left unfinished: module 00:07 answers at 00:07 or at 00:08, which could not be seen "
       "(00:08 was asked). Search for it before using it.", 0},
      {restartingAddressChange, goneThenClose, "0:8: e1=2048 e2=2048 r0=65535; central:; ",
       "The address change was left unfinished: module 00:07 answers at 00:07 or at 00:08, which could not be seen "
       "(00:08 was asked). Search for it before using it.", 1},
      {restartingAddressChange, goneNoFreshChild, "0:8: e1=2048 e2=2048 r0=65535; central:; ",
       "The address change was left unfinished: module 00:07 answers at 00:07 or at 00:08, which could not be seen "
       "(00:08 was asked). Search for it before using it.", 0},
      {restartingAddressChange, close, "0:8: e1=2048 e2=2048 r0=65535; central:; ",
       "(none)", 0},
      {restartingAddressChange, secondClose, "0:8: e1=2048 e2=2048 r0=65535; central:; ",
       "(none)", 0},
      {restartingAddressChange, disconnect, "0:8: e1=2048 e2=2048 r0=65535; central:; ",
       "(none)", 0},
      {restartingAddressChange, unexpectedError, "0:8: e1=2048 e2=2048 r0=65535; central:; ",
       "The address change was left unfinished: module 00:07 answers at 00:07 or at 00:08, which could not be seen "
       "(00:08 was asked). Search for it before using it.", 0},
      {ipChange, completed, "central: e0=34816 e8=127 e9=1 e10=2 e11=6 r0=65535; ",
       "(none)", 0},
      {ipChange, refused, "central: e0=2048 e8=127 e9=0 e10=0 e11=122; ",
       "IP address change: ChangeIpAddressError.write", 0},
      {ipChange, readBackDiffers, "central: e0=2048 e8=127 e9=0 e10=0 e11=122; ",
       "IP address change: ChangeIpAddressError.write", 0},
      {ipChange, dropBefore, "central: e0=2048 e8=127 e9=0 e10=0 e11=122; ",
       "IP address change: ChangeIpAddressError.communication", 0},
      {ipChange, dropAfter, "central: e0=2048 e8=127 e9=0 e10=0 e11=122; ",
       "IP address change: ChangeIpAddressError.communication", 0},
      {ipChange, silentThenClose, "central: e0=34816 e8=127 e9=1 e10=0 e11=122; ",
       "The IP address change was left unfinished: the central unit at 127.0.0.122 holds 127.?.0.122 in EEPROM 8 to "
       "11 and 0x8800 in EEPROM 0, and was not restarted. \"?\": a write that got no answer; the old or the new "
       "value.", 1},
      {ipChange, silentNoFreshChild, "central: e0=34816 e8=127 e9=1 e10=0 e11=122; ",
       "The IP address change was left unfinished: the central unit at 127.0.0.122 holds 127.?.0.122 in EEPROM 8 to "
       "11 and 0x8800 in EEPROM 0, and was not restarted. \"?\": a write that got no answer; the old or the new "
       "value.", 0},
      {ipChange, goneThenClose, "central: e0=34816 e8=127 e9=1 e10=0 e11=122; ",
       "The IP address change was left unfinished: the central unit at 127.0.0.122 holds 127.?.0.122 in EEPROM 8 to "
       "11 and 0x8800 in EEPROM 0, and was not restarted. \"?\": a write that got no answer; the old or the new "
       "value.", 1},
      {ipChange, goneNoFreshChild, "central: e0=34816 e8=127 e9=0 e10=0 e11=122; ",
       "The IP address change was left unfinished: the central unit at 127.0.0.122 holds 127.?.0.122 in EEPROM 8 to "
       "11 and 0x8800 in EEPROM 0, and was not restarted. \"?\": a write that got no answer; the old or the new "
       "value.", 0},
      {ipChange, close, "central: e0=34816 e8=127 e9=1 e10=2 e11=6 r0=65535; ",
       "(none)", 0},
      {ipChange, secondClose, "central: e0=34816 e8=127 e9=1 e10=0 e11=122; ",
       "The IP address change was left unfinished: the central unit at 127.0.0.122 holds 127.1.0.122 in EEPROM 8 to "
       "11 and 0x8800 in EEPROM 0, and was not restarted.", 1},
      {ipChange, disconnect, "central: e0=34816 e8=127 e9=1 e10=2 e11=6 r0=65535; ",
       "(none)", 0},
      {ipChange, unexpectedError, "central: e0=34816 e8=127 e9=1 e10=0 e11=122; ",
       "The IP address change was left unfinished: the central unit at 127.0.0.122 holds 127.?.0.122 in EEPROM 8 to "
       "11 and 0x8800 in EEPROM 0, and was not restarted. \"?\": a write that got no answer; the old or the new "
       "value.", 0},
      // The close does not wait for a CFG upload, whose window goes on in
      // zelk-studio: a child that stops after the close meets no app.
      {cfgUpload, completed, "0:2:; central:; ",
       "(none)", 0},
      {cfgUpload, silentNoFreshChild, "0:2:; central:; ",
       "The CFG upload to [00:02] was cut off: zelk-studio stopped while its window was open. If a partial write "
       "occurred, please try again. A unit with an incomplete configuration may not function as expected.", 0},
      {cfgUpload, goneNoFreshChild, "0:2:; central:; ",
       "The CFG upload to [00:02] was cut off: zelk-studio stopped while its window was open. If a partial write "
       "occurred, please try again. A unit with an incomplete configuration may not function as expected.", 0},
      {cfgUpload, close, "0:2:; central:; ",
       "(none)", 0},
      {cfgUpload, disconnect, "0:2:; central:; ",
       "(none)", 0},
      {cfgUpload, unexpectedError, "0:2:; central:; ",
       "(none)", 0},
      // Its close and second close are the same: nothing holds the close.
      {deviceWindow, completed, "0:2:; central:; ",
       "(none)", 0},
      {deviceWindow, silentThenClose, "0:2:; central:; ",
       "(none)", 0},
      {deviceWindow, silentNoFreshChild, "0:2:; central:; ",
       "Device window: DffError.failedToOpen", 0},
      {deviceWindow, goneThenClose, "0:2:; central:; ",
       "(none)", 0},
      {deviceWindow, goneNoFreshChild, "0:2:; central:; ",
       "Device window: DffError.failedToOpen", 0},
      {deviceWindow, close, "0:2:; central:; ",
       "(none)", 0},
      {deviceWindow, disconnect, "0:2:; central:; ",
       "(none)", 0},
      {deviceWindow, unexpectedError, "0:2:; central:; ",
       "(none)", 0},
  };
}

// --- sequential addressing through a gateway that is silent or gone ---------

// The offer of 00:10 meets zelk-studio, which serves the API: its answer is
// late, or it stops answering (SIGSTOP) until the link gives it up, or it is
// killed before the frame reaches the bus or after a module took it, with
// the fresh child at once or a few seconds later. Only a module's taking on
// the bus gives an address: the rows and their count are those the buses
// hold, an offer whose answer was lost is looked for before anything is
// offered, one that never reached the bus is offered again, the run says it
// waits for zelk-studio while it does, and the module pressed next takes
// 00:11.
enum class GatewayFault { late, silent, goneBeforeTheFrame, goneAfterTheFrame };

struct GatewayOutage {
  const char* name;
  GatewayFault fault;
  // Lines for the fresh child, whose bus is as the first one left it.
  const char* later;
  // The offer of 00:10 reaches the fresh child's bus.
  bool offeredAgain;
};

void PrintTo(const GatewayOutage& row, std::ostream* out) { *out << row.name; }

// The fresh child's bus when the first child's took 00:10, and when it did not.
const char* const took10 = "later: api-module 0 10\nlater: api-module 0 51 takes-seq-addr\n";
const char* const tookNothing = "later: api-module 0 50 takes-seq-addr\nlater: api-module 0 51 takes-seq-addr\n";

class ControllerSeqAddrThroughAGatewayOutage : public PeerEndsDuringAWrite,
                                               public ::testing::WithParamInterface<GatewayOutage> {
 protected:
  static constexpr int run_limit_ms = 90000;

  void SetUp() override {
    const GatewayOutage& row = GetParam();
    QString lines = "serve-api\nlifetime 240000\nfirst: api-module 0 50 takes-seq-addr\n"
                    "first: api-module 0 51 takes-seq-addr\n";
    const QString offer = QString::fromStdString(offerOf(10));
    lines += row.fault == GatewayFault::goneBeforeTheFrame ? QString("first: api-die-on-frame %1 1\n").arg(offer)
                                                           : QString("first: api-hold-on-frame %1 1\n").arg(offer);
    lines += row.later;
    state.setStatusBitMode(StatusBitMode::disabled);
    QObject::connect(&state, &ObservableState::changed, &state, [this] {
      if (const auto reason = state.seqAddrWaitingFor()) waitedFor.insert(*reason);
    });
    startWith(lines);
  }

  void TearDown() override {
    PeerEndsDuringAWrite::TearDown();
    for (const pid_t pid : fake_studio_children::pidsIn(studioLog())) {
      if (fake_studio_children::processRuns(pid)) ::kill(pid, SIGKILL);
    }
  }

  // The stations of group 0 from 10 to 49 that child number `child`'s bus
  // held at its last request: the addresses its modules took, the modules
  // waiting for one being parked from 50 on.
  std::vector<int> takenOn(int child) const {
    QString last;
    int current = 0;
    for (const QString& line : studioLines()) {
      if (line == "# start") ++current;
      if (current == child && line.startsWith("# unit ")) last = line.mid(7);
    }
    std::vector<int> taken;
    for (const auto& [name, memory] : parseUnits(last)) {
      const int station = name.startsWith("0:") ? name.mid(2).toInt() : 0;
      if (station >= 10 && station < 50) taken.push_back(station);
    }
    std::ranges::sort(taken);
    return taken;
  }

  // The offer's answer is held by the fake, which has carried it out.
  bool held() const {
    const QStringList lines = studioLines();
    const auto at = lines.indexOf(QRegularExpression("# held .*"));
    return at >= 0 && lines.lastIndexOf(QRegularExpression("# unit .*")) > at;
  }

  std::set<ZelkCommunicationError> waitedFor;
};

TEST_P(ControllerSeqAddrThroughAGatewayOutage, TheAddressesGivenAreThoseTheModulesTookOnTheBus) {
  const GatewayOutage& row = GetParam();
  connectSerial();
  arm();
  controller->startSeqAddr({0, 10});
  const auto pid = fake_studio_children::pidsIn(studioLog()).front();
  switch (row.fault) {
    case GatewayFault::late:
      ASSERT_TRUE(waitUntil([&] { return held(); }));
      release();
      break;
    case GatewayFault::silent:
      ASSERT_TRUE(waitUntil([&] { return held(); }));
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      break;
    case GatewayFault::goneAfterTheFrame:
      ASSERT_TRUE(waitUntil([&] { return held(); }));
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      break;
    case GatewayFault::goneBeforeTheFrame: break;
  }
  ASSERT_TRUE(waitUntil([&] { return state.getSeqAddrResultIdFromAddress({0, 11}).has_value(); }, run_limit_ms));
  // The fresh child answers: the run no longer waits.
  const std::optional<ZelkCommunicationError> waitingAtTheEnd = state.seqAddrWaitingFor();
  controller->stopSeqAddr();
  ASSERT_TRUE(waitUntil([&] { return state.seqAddrStatus() == ProcessStatus::finished; }));

  std::vector<int> given;
  for (const SeqAddrResultId& id : state.seqAddrResultsOrder()) {
    const auto info = state.getSeqAddrResult(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->group, 0);
    given.push_back(info->station);
    // A module that answered, not a failure listed as a module.
    EXPECT_TRUE(std::holds_alternative<ModuleDevice>(info->device)) << info->station;
  }
  const bool fresh = row.fault != GatewayFault::late;
  std::vector<int> taken = takenOn(1);
  if (fresh) {
    for (const int station : takenOn(2)) {
      if (std::ranges::find(taken, station) == taken.end()) taken.push_back(station);
    }
  }
  std::ranges::sort(taken);
  std::printf("[ seq addr gateway ] %s: first bus took", row.name);
  for (const int station : takenOn(1)) std::printf(" 00:%02d", station);
  std::printf(", fresh bus holds");
  for (const int station : fresh ? takenOn(2) : std::vector<int>{}) std::printf(" 00:%02d", station);
  std::printf("; rows");
  for (const int station : given) std::printf(" 00:%02d", station);
  std::printf("; waited for");
  for (const auto reason : waitedFor) std::printf(" %s", qPrintable(zelk_client::toString(reason)));
  std::printf("\n");

  EXPECT_EQ(given, (std::vector<int>{10, 11}));
  EXPECT_EQ(taken, given);
  EXPECT_EQ(starts(), fresh ? 2 : 1);
  if (fresh) {
    EXPECT_EQ(countOf(framesOf(2), offerOf(10)), row.offeredAgain ? 1 : 0);
    EXPECT_EQ(countOf(framesOf(2), offerOf(11)), 1);
    EXPECT_EQ(waitedFor, std::set<ZelkCommunicationError>{ZelkCommunicationError::zelkServerError});
  } else {
    EXPECT_TRUE(waitedFor.empty());
  }
  EXPECT_EQ(waitingAtTheEnd, std::nullopt);
  EXPECT_EQ(state.sequenceLeftUnfinished(), std::nullopt);
  EXPECT_EQ(state.connectionStatus(), ZelkConnectionStatus::connected);
}

INSTANTIATE_TEST_SUITE_P(
    Gateways, ControllerSeqAddrThroughAGatewayOutage,
    ::testing::Values(GatewayOutage{"LateWithinItsTimeOut", GatewayFault::late, "later: start-exit 1\n", false},
                      GatewayOutage{"SilentUntilGivenUp", GatewayFault::silent, took10, false},
                      GatewayOutage{"GoneBeforeTheFrame", GatewayFault::goneBeforeTheFrame, tookNothing, true},
                      GatewayOutage{"GoneBeforeTheFrameWithASlowFreshChild", GatewayFault::goneBeforeTheFrame,
                                    "later: start-delay 3000\nlater: api-module 0 50 takes-seq-addr\n"
                                    "later: api-module 0 51 takes-seq-addr\n",
                                    true},
                      GatewayOutage{"GoneAfterTheFrame", GatewayFault::goneAfterTheFrame, took10, false}),
    [](const ::testing::TestParamInfo<GatewayOutage>& info) { return std::string(info.param.name); });

// --- a device window asked for while zelk-studio has stopped answering ------

// zelk-studio stops answering (SIGSTOP) before the click or as the click's
// release of the bus is on its way, or its command server alone hangs at the
// window's command: the click is answered within the link's time-out, by the
// window opened through the fresh child or by the words that it could not
// be opened, never left to the bus worker's wait for a fresh child.
struct HungStudio {
  const char* name;
  // Lines for the starts after the first.
  const char* later;
  // A fresh child can start, and may open the window.
  bool mayOpen;
  // The central unit's window on the network, else a module's on the serial bus.
  bool network = false;
  // Stopped as the click's release of the bus is on its way, else before the click.
  bool atTheRelease = false;
  // In place of the stop: the first child's command server answers nothing
  // from this command on, while its API goes on.
  const char* hangsOn = nullptr;
};

void PrintTo(const HungStudio& row, std::ostream* out) { *out << row.name; }

class ControllerDeviceWindowWhileStudioHangs : public ChildKilledDuringOperation,
                                               public ::testing::WithParamInterface<HungStudio> {
 protected:
  void SetUp() override {
    previousProgramData = qgetenv("ProgramData");
    qputenv("ProgramData", programData.path().toLocal8Bit());
    const QString dffs = programData.filePath("Kelvarn/ZELK Rivod Aderare/dffs");
    ASSERT_TRUE(QDir().mkpath(dffs));
    for (const char* name : {"GZ5.dff", "NQ8.dff"}) {
      QFile dff(dffs + "/" + name);
      ASSERT_TRUE(dff.open(QIODevice::WriteOnly));
    }
    // The app's own: the link gives the child up only after it.
    replyTimeout = zelk_studio::replyTimeout;
    state.setStatusBitMode(StatusBitMode::disabled);
    QString hold = GetParam().atTheRelease ? "first: api-hold-on DELETE 1\n" : "";
    if (GetParam().hangsOn) hold += QString("first: hang-on %1\n").arg(GetParam().hangsOn);
    startWith(QString("serve-api\nlifetime 240000\napi-module 0 2\n") + hold + GetParam().later);
    QObject::connect(&state, &ObservableState::changed, &state, [this] {
      if (state.dffError()) shown = state.dffError();
    });
  }
  void TearDown() override {
    ChildKilledDuringOperation::TearDown();
    // The stopped child, should the link not have ended it.
    for (const pid_t pid : fake_studio_children::pidsIn(studioLog())) {
      if (fake_studio_children::processRuns(pid)) ::kill(pid, SIGKILL);
    }
    qputenv("ProgramData", previousProgramData);
  }

  // The window's line reached the fresh child, and a poll listed it since.
  bool openedOnTheFreshChild() const {
    const QStringList lines = studioLines();
    const auto start = lines.lastIndexOf("# start");
    const auto window = lines.lastIndexOf(QRegularExpression("dff .*"));
    return starts() == 2 && window > start && lines.lastIndexOf("window list") > window;
  }

  QTemporaryDir programData;
  QByteArray previousProgramData;
  std::optional<DffError> shown;
};

TEST_P(ControllerDeviceWindowWhileStudioHangs, TheClickIsAnsweredByTheWindowOrByWordsThatItCouldNotOpen) {
  const bool network = GetParam().network;
  network ? connectNet() : connectSerial();
  controller->startSearch(0, 1, 0, 7);
  ASSERT_TRUE(waitUntil([&] { return state.searchingStatus() == ProcessStatus::finished; }));
  const auto result = state.getSearchResultIdFromAddress({0, 2});
  ASSERT_TRUE(result);
  const DffTarget found = network ? DffTarget{CurrentCentralUnit{}} : DffTarget{*result};
  const auto pids = fake_studio_children::pidsIn(studioLog());
  ASSERT_EQ(pids.size(), 1u);
  if (!GetParam().atTheRelease && !GetParam().hangsOn) ASSERT_EQ(::kill(pids.front(), SIGSTOP), 0);

  QElapsedTimer clicked;
  clicked.start();
  arm();
  network ? controller->openCentralUnitDff() : controller->openSearchResultDff(*result);
  if (GetParam().atTheRelease) {
    ASSERT_TRUE(waitUntil([&] { return !studioLines().filter(QRegularExpression("^# held DELETE")).isEmpty(); }));
    ASSERT_EQ(::kill(pids.front(), SIGSTOP), 0);
  }
  ASSERT_TRUE(waitUntil([&] { return shown || openedOnTheFreshChild(); }, 120000));
  std::printf("[ device window ] %s: %s after %lld ms\n", GetParam().name,
              shown ? qPrintable(toString(*shown)) : "opened on the fresh child", clicked.elapsed());
  // Not left to the bus worker's wait for a fresh child, which would end it
  // without a word.
  EXPECT_LT(clicked.elapsed(), std::chrono::milliseconds(zelk_loop::gatewayVerdictLimit).count());
  // Which comes first, the window's command to the stopped child or the
  // poll that gives it up, decides between the two.
  if (shown) {
    EXPECT_EQ(*shown, DffError::failedToOpen);
    EXPECT_FALSE(state.dffIsOpen(found));
  } else {
    EXPECT_TRUE(GetParam().mayOpen);
    EXPECT_TRUE(openedOnTheFreshChild());
    EXPECT_TRUE(state.dffIsOpen(found));
  }
}

INSTANTIATE_TEST_SUITE_P(Studios, ControllerDeviceWindowWhileStudioHangs,
                         ::testing::Values(HungStudio{"AFreshChildStarts", "", true},
                                           HungStudio{"NoFreshChildStarts", "later: start-exit 1\n", false},
                                           HungStudio{"CentralUnitAFreshChildStarts", "", true, true},
                                           HungStudio{"AtTheClicksReleaseAFreshChildStarts", "", true, false, true},
                                           // Its API answers: only the window's own command fails.
                                           HungStudio{"CommandsHangAtTheWindowsCommand", "", false, false, false, "dff"}),
                         [](const ::testing::TestParamInfo<HungStudio>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace smoke_manager
