// A controller between two scripted workers: the test plays the loop worker
// and the desktop program link, which only exchange messages with it. Time
// is a fake clock.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "support/fake_clock.hpp"
#include "zelk/zelk_controller.hpp"

namespace smoke_manager::testing {

// The arguments of one showErrorDialog() call.
struct ShownDialog {
  QString title;
  QString error;
  QString stackTrace;
};

// Keeps the dialogs in call order instead of showing them, so that a test can check their number
// and texts.
class RecordingReporter final : public ErrorReporter {
 public:
  void showErrorDialog(const QString& title, const QString& error, const QString& stackTrace) override {
    dialogs.push_back({title, error, stackTrace});
  }
  std::vector<ShownDialog> dialogs;
};

// A test usually calls connectBus(), acts on the controller, calls pump() so that queued messages
// arrive, and reads sent() or studioRequests. Answers go back through respond().
class ControllerTest : public ::testing::Test {
 protected:
  using Inbound = zelk_loop_messages::ZelkLoopInbound;

  // The two start functions only record what they are given, so no worker runs unless onLoopStart
  // is set. The controller is made in the body, when all the members it is given exist.
  ControllerTest() {
    ZelkController::Context context{
        state,
        settings,
        form,
        logger,
        reporter,
        serverState,
        scanOrder,
        lifetime,
        {[this](zelk_studio_messages::ZelkStudioChannelEnd link) {
           studio = link;
           studioSubscription = studio->receive.listen([this](zelk_studio_messages::ZelkStudioMessage message) {
             if (const auto* request = message.request()) studioRequests.push_back(*request);
           });
         },
         [this](zelk_loop_messages::ZelkLoopConfig config) {
           // Records a copy first, since the config is moved into onLoopStart on the next line.
           loopConfigs.push_back(config);
           if (onLoopStart) onLoopStart(std::move(config));
         }},
        [this]() -> std::expected<QString, QString> { return folder.filePath("logs"); },
    };
    controller = std::make_unique<ZelkController>(std::move(context));
  }

  // The controller goes first, while the members it was given still exist; pumping then delivers
  // what it left queued while the subscriptions and vectors are still there to receive it.
  ~ControllerTest() override {
    controller.reset();
    pump();
  }

  // Handling one message can queue another, such as a request that follows a response, so several
  // rounds are run.
  static void pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // The link announces the API of a started zelk-studio.
  void announceApi(const QString& address = "127.0.0.1:5", const QString& token = "token") {
    // Needs the controller to have started the link, as `studio` is empty until then.
    studio->send.send(zelk_studio_messages::ZelkStudioMessage{
        zelk_studio_messages::ZelkStudioResponse{zelk_studio_messages::ZelkServerAddressResponse{address, token}}});
    pump();
  }

  // The started loop worker opens its request port and shakes hands.
  void handshake() {
    // On failure this returns from the helper only; the calling test goes on.
    ASSERT_FALSE(loopConfigs.empty());
    loopRequests.clear();
    // A fresh port for each worker, so that requests sent to an earlier one are no longer
    // recorded.
    requestPort = zelk_loop_messages::ZelkLoopRequestPort{};
    requestSubscription = requestPort->listen([this](Inbound inbound) {
      if (const auto* request = std::get_if<zelk_loop_messages::ZelkLoopRequest>(&inbound)) {
        loopRequests.push_back(*request);
      }
    });
    auto [loop_side, studio_side] = zelk_studio_messages::ZelkStudioChannelEnd::make();
    loopStudioSide = studio_side;
    loopConfigs.back().replyPort.send(zelk_loop_messages::ZelkLoopHandshake{*requestPort, studio_side});
    pump();
  }

  // The API comes first, then the connection whose start fills loopConfigs, which handshake()
  // needs. Both request lists are emptied at the end, so a test sees only what its own steps
  // cause.
  void connectBus() {
    announceApi();
    controller->netConnect("127.0.0.5", 1024);
    pump();
    handshake();
    loopRequests.clear();
    studioRequests.clear();
  }

  // Goes to the worker started last; earlier ones stay in loopConfigs but get nothing.
  void respond(zelk_loop_messages::ZelkLoopResponse response) {
    loopConfigs.back().replyPort.send(std::move(response));
    pump();
  }

  // Requests of other kinds are skipped. Use sentNames() to check the order between kinds.
  template <typename R>
  std::vector<R> sent() const {
    std::vector<R> found;
    for (const auto& request : loopRequests) {
      if (const auto* r = request.get_if<R>()) found.push_back(*r);
    }
    return found;
  }

  QStringList sentNames() const {
    QStringList names;
    for (const auto& request : loopRequests) names << request.className();
    return names;
  }

  // Flushes first so that the file holds what was logged up to now. A file that cannot be opened
  // reads as empty text.
  QString logText() const {
    logger->sink().flush();
    QFile file(folder.filePath("logs/latest.log"));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
  }

  // The identifier takes the station before the group, the reverse of the parameters here:
  // addFound(0, 5) makes ModuleIdentifier(5, 0) and looks it up as {0, 5}. Without a type the
  // module has no presumed device.
  SearchResultId addFound(int group, int station, std::optional<zelk_client::KnownDeviceType> type = {}) {
    std::optional<zelk_client::PresumedDevice> presumed;
    if (type) presumed = zelk_client::PresumedDevice{*type, {1, 0, 0}};
    FoundSearchResult result{ModuleIdentifier(station, group, std::nullopt, presumed), {}, {}, {}, {}, {}, {},
                             {}, {}};
    state.addSearchResult(result);
    return *state.getSearchResultIdFromAddress({group, station});
  }

  // Declared first, so it is installed before the other members are built and goes after them.
  FakeClock clock;
  // Has to outlive the store and the logger below, whose files lie in it.
  QTemporaryDir folder;
  zelk_client::Lifetime lifetime;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  std::shared_ptr<Logger> logger = std::make_shared<Logger>(std::make_shared<LogSink>(folder.filePath("logs")));
  ZelkState state{store};
  SettingsState settings{store};
  ConnectionFormState form{settings, store};
  zelk_server_state::ZelkServerState serverState{lifetime};
  CentralUnitZelkAddrScanOrderState scanOrder{store};
  RecordingReporter reporter;

  std::optional<zelk_studio_messages::ZelkStudioChannelEnd> studio;
  zelk_studio_messages::ZelkStudioPort::Subscription studioSubscription;
  std::vector<zelk_studio_messages::ZelkStudioRequest> studioRequests;
  // One entry for each start of a loop worker; the last is the current one.
  std::vector<zelk_loop_messages::ZelkLoopConfig> loopConfigs;
  // Set by tests that start a real loop worker.
  std::function<void(zelk_loop_messages::ZelkLoopConfig)> onLoopStart;
  std::optional<zelk_loop_messages::ZelkLoopRequestPort> requestPort;
  MessagePort<Inbound>::Subscription requestSubscription;
  std::vector<zelk_loop_messages::ZelkLoopRequest> loopRequests;
  std::optional<zelk_studio_messages::ZelkStudioChannelEnd> loopStudioSide;

  std::unique_ptr<ZelkController> controller;
};

}  // namespace smoke_manager::testing
