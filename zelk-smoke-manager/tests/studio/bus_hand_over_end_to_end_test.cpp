// The loop worker and the desktop program link against the real
// `zelk-studio server start` beside the app, with a simulated network central
// unit whose bus is the test's bus model: the bus is lent to a device window
// and to the CFG window and taken back each time.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/bus_model.hpp"
#include "support/dff_writer.hpp"
#include "support/sim_central.hpp"
#include "studio/studio_support/real_studio.hpp"
#include "studio/studio_support/sim_central_bus.hpp"
#include "zelk/zelk_loop.hpp"
#include "zelk_studio/zelk_studio.hpp"

namespace smoke_manager::zelk_loop {
namespace {

using namespace std::chrono_literals;
using zelk_client::testing::BusModel;
using zelk_client::testing::ModelModule;
namespace studio = zelk_studio_messages;

using smoke_manager::testing::busHandlerOf;
using smoke_manager::testing::deviceForm;

class BusHandOverEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ZELK_CLI_GREETING");
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // zelk-studio opens no window without a display it was pointed at.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    model_.addModule(ModelModule{.group = 0, .station = 1, .typeText = "GZ5 V3.90:800"});
    central_.set_bus_handler(busHandlerOf(model_));
    // Its own bus address 0:10 and 50 mA of bus current, in EEPROM 1.
    auto unit = central_.central();
    unit.eeprom[1] = 0x0A02;
    central_.set_central(unit);

    // The test main points ProgramData at the test's own folder.
    const QString dffs = qEnvironmentVariable("ProgramData") + QStringLiteral("/Kelvarn/ZELK Rivod Aderare/dffs");
    ASSERT_TRUE(QDir().mkpath(dffs));
    QFile dff(dffs + QStringLiteral("/GZ5.dff"));
    ASSERT_TRUE(dff.open(QIODevice::WriteOnly));
    dff.write(deviceForm());
    dff.close();
    cfgPath_ = folder_.filePath(QStringLiteral("module.cfg"));
    QFile cfg(cfgPath_);
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("P0100\n1234 5678\n");
  }

  void TearDown() override {
    replySubscription_.cancel();
    linkSubscription_.cancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The link first, then the loop worker on the API the link announced, then
  // the loop worker's studio channel handed to the link.
  bool startWorkers() {
    auto [controllerSide, linkSide] = studio::ZelkStudioChannelEnd::make();
    toLink_ = controllerSide;
    linkSubscription_ = toLink_.receive.listen([this](studio::ZelkStudioMessage message) {
      if (const auto* response = message.response()) fromLink_.push_back(*response);
    });
    zelk_studio::ZelkStudioSettings settings;
    settings.programFolder = QStringLiteral(ZELK_SM_APP_FOLDER);
    settings.logDirectory = folder_.filePath(QStringLiteral("logs"));
    settings.betaAllowed = [] { return false; };
    settings.startLineTimeout = smoke_manager::real_studio::start_line_limit;
    link_ = zelk_studio::startZelkStudio(settings, linkSide);
    if (!QTest::qWaitFor([this] { return serverAddress() != nullptr; }, 60000)) return false;

    replySubscription_ = replies_.listen([this](ZelkLoopReply reply) { received_.push_back(std::move(reply)); });
    const auto* address = serverAddress();
    loop_ = startZelkLoop(ZelkLoopConfig{replies_,
                                         zelk_client::NetworkConnectionConfig{QStringLiteral("127.0.0.1"), central_.port()},
                                         folder_.filePath(QStringLiteral("logs")), address->socketAddr,
                                         address->authToken, {63}});
    if (!QTest::qWaitFor([this] { return handshake() != nullptr; }, 30000)) return false;
    toLink_.send.send(studio::ZelkStudioRequest{studio::SetZelkLoopChannelRequest{handshake()->studioPort}});
    return true;
  }

  const studio::ZelkServerAddressResponse* serverAddress() const {
    for (const auto& response : fromLink_) {
      if (const auto* found = std::get_if<studio::ZelkServerAddressResponse>(&response)) return found;
    }
    return nullptr;
  }
  const ZelkLoopHandshake* handshake() const {
    for (const auto& reply : received_) {
      if (const auto* found = std::get_if<ZelkLoopHandshake>(&reply)) return found;
    }
    return nullptr;
  }
  void send(ZelkLoopRequest request) { handshake()->requestPort.send(std::move(request)); }

  template <typename R>
  std::vector<R> responsesOf() const {
    std::vector<R> found;
    for (const auto& reply : received_) {
      if (const auto* response = std::get_if<ZelkLoopResponse>(&reply)) {
        if (const auto* typed = std::get_if<R>(response)) found.push_back(*typed);
      }
    }
    return found;
  }
  template <typename R>
  bool waitFor(std::size_t count = 1, int limitMs = 60000) {
    return QTest::qWaitFor([&] { return responsesOf<R>().size() >= count; }, limitMs);
  }
  template <typename R>
  bool waitForLink(std::size_t count = 1, int limitMs = 60000) {
    return QTest::qWaitFor(
        [&] {
          return static_cast<std::size_t>(std::count_if(fromLink_.begin(), fromLink_.end(), [](const auto& r) {
                   return std::holds_alternative<R>(r);
                 })) >= count;
        },
        limitMs);
  }

  // The bus is the worker's again: an existence check gets its answer.
  bool busAnswers() {
    const std::size_t before = responsesOf<ModuleExistsResponse>().size();
    send(ModuleExistsRequest{ModuleIdentifier(1, 0)});
    if (!waitFor<ModuleExistsResponse>(before + 1)) return false;
    const auto answer = responsesOf<ModuleExistsResponse>().back().result;
    return std::holds_alternative<bool>(answer) && std::get<bool>(answer);
  }

  // Runs zelk-studio as a second process with the same folders; it hands
  // its line to the running instance and prints that one's reply.
  QString studioCommand(const QStringList& words) {
    QProcess process;
    process.setProgram(QStringLiteral(ZELK_SM_APP_FOLDER "/zelk-studio/zelk-studio"));
    process.setArguments(words);
    process.start();
    if (!process.waitForFinished(60000)) {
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

  QTemporaryDir folder_;
  QString cfgPath_;
  BusModel model_;
  zelk::sim::SimCentral central_;
  studio::ZelkStudioChannelEnd toLink_;
  studio::ZelkStudioPort::Subscription linkSubscription_;
  std::vector<studio::ZelkStudioResponse> fromLink_;
  ZelkLoopReplyPort replies_;
  ZelkLoopReplyPort::Subscription replySubscription_;
  std::vector<ZelkLoopReply> received_;
  WorkerHandle link_;
  WorkerHandle loop_;
};

TEST_F(BusHandOverEndToEnd, LendsTheBusToADeviceWindowAndTheCfgWindowAndTakesItBack) {
  ASSERT_TRUE(startWorkers());
  ASSERT_TRUE(busAnswers());

  // The central unit and its own bus address.
  send(ReadCentralUnitInfoRequest{});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto infos = responsesOf<CentralUnitInfoResponse>();
        return !infos.empty() && !infos.back().scanning;
      },
      60000));
  const CentralUnitInfo unit = responsesOf<CentralUnitInfoResponse>().back().info;
  EXPECT_EQ(unit.deviceType, ZelkDeviceType(zelk_client::KnownDeviceType::nw7));
  EXPECT_TRUE(unit.isNetworkConnection);
  ASSERT_TRUE(unit.centralAddress);
  EXPECT_EQ(unit.centralAddress->stationAddress, 10);
  EXPECT_EQ(unit.centralAddress->groupAddress, 0);

  // A search of 0:1 to 0:3 with status bits: one module, two empty places.
  send(SearchRequest{0, 1, 0, 3, {}, true, false});
  ASSERT_TRUE(waitFor<FinishedSearchingResponse>());
  const auto found = responsesOf<SearchResultFoundResponse>();
  ASSERT_EQ(found.size(), 1u);
  const auto& result = std::get<FoundSearchResult>(found[0].result);
  EXPECT_EQ(result.identifier.stationAddress, 1);
  EXPECT_EQ(result.device.deviceType, ZelkDeviceType(zelk_client::KnownDeviceType::gz5));
  EXPECT_FALSE(result.statusBitValues.empty());
  EXPECT_EQ(responsesOf<SearchResultNotFoundResponse>().size(), 2u);

  // Identification writes the blink command into RAM 8 until it is stopped.
  const SearchResultId identified = SearchResultId::create();
  send(IdentifyRequest{result.identifier, identified});
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_.module(0, 1)->ram[8] == 256; }, 30000));
  send(StopIdentifyingRequest{});
  ASSERT_TRUE(waitFor<StoppedIdentifyingResponse>());
  EXPECT_EQ(responsesOf<StoppedIdentifyingResponse>()[0].searchResultId, identified);

  // A device window: opened by the link, closed on request, bus reopened.
  const DffId dff = DffId::create();
  send(OpenDffRequest{dff, ZelkDeviceType(zelk_client::KnownDeviceType::gz5), {}, {}, {}, ModuleIdentifier(1, 0)});
  ASSERT_TRUE(waitForLink<studio::DffOpenedResponse>());
  EXPECT_EQ(windowLabels().size(), 1);
  EXPECT_TRUE(responsesOf<DffErrorResponse>().empty());
  send(CloseDffRequest{dff});
  ASSERT_TRUE(waitFor<DffClosedResponse>());
  EXPECT_EQ(responsesOf<DffClosedResponse>()[0].dffId, dff);
  ASSERT_TRUE(busAnswers());
  EXPECT_TRUE(QTest::qWaitFor([&] { return windowLabels().isEmpty(); }, 30000));

  // The CFG window, closed by the user (a second process here).
  send(UploadCfgRequest{CurrentCentralUnit{}, cfgPath_});
  QStringList labels;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !(labels = windowLabels()).isEmpty(); }, 60000));
  ASSERT_EQ(labels.size(), 1);
  EXPECT_TRUE(responsesOf<UploadCfgFinishedResponse>().empty());
  studioCommand({"window", "close", labels[0]});
  ASSERT_TRUE(waitFor<UploadCfgFinishedResponse>());
  ASSERT_TRUE(busAnswers());
  EXPECT_TRUE(responsesOf<DisconnectedResponse>().empty());
  EXPECT_TRUE(responsesOf<ZelkLoopError>().empty());

  // Disconnect, then stop the server: the child ends.
  send(DisconnectionRequest{});
  ASSERT_TRUE(waitFor<DisconnectedResponse>());
  EXPECT_TRUE(loop_.waitForEnd(10s));
  toLink_.send.send(studio::ZelkStudioRequest{studio::ExitRequest{}});
  EXPECT_TRUE(link_.waitForEnd(30s));
}

}  // namespace
}  // namespace smoke_manager::zelk_loop
