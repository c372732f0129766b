// The controller: construction, connecting, the hand-shake, the connection
// answers of the loop worker and the messages of the desktop program link.
#include "zelk/zelk_controller.hpp"

#include <algorithm>

#include "zelk/zelk_loop.hpp"
#include "zelk_studio/zelk_studio.hpp"

namespace smoke_manager {

namespace lm = zelk_loop_messages;
namespace sm = zelk_studio_messages;

ZelkController::ZelkController(Context context, QObject* parent)
    : QObject(parent),
      state_(context.state),
      settings_(context.settings),
      form_(context.form),
      serverState_(context.serverState),
      scanOrder_(context.scanOrder),
      _zelkStudioChannel(sm::ZelkStudioChannelEnd::make().first),
      _logger(std::move(context.logger)),
      _dialogContext(context.dialogs),
      lifetime_(context.lifetime),
      workers_(std::move(context.workers)),
      logDirectory_(std::move(context.logDirectory)),
      apiConnectionLimit_(context.apiConnectionLimit) {
  if (workers_.startStudio) workers_.startStudio(_zelkStudioChannel.peer());
  // The screens' own wait for the API (the serial-port poll) is a need too.
  const QPointer<ZelkController> self(this);
  serverState_.setOnNeeded([self] { return self && self->needStudio(StartNeed::background); });
  studioSubscription_ = _zelkStudioChannel.receive.listen([this](sm::ZelkStudioMessage message) {
    try {
      _handleZelkStudioMessage(message);
    } catch (const zelk_client::InternalError& error) {
      reportInternalError(error);
    }
  });
  loopSubscription_ = _loopReceivePort.listen([this](lm::ZelkLoopReply message) {
    try {
      _handleZelkLoopMessage(message);
    } catch (const zelk_client::InternalError& error) {
      reportInternalError(error);
    }
  });
}

ZelkController::~ZelkController() { serverState_.setOnNeeded({}); }

ZelkController::Workers ZelkController::standardWorkers(zelk_studio::ZelkStudioSettings settings) {
  return {
      [settings = std::move(settings)](sm::ZelkStudioChannelEnd link) { zelk_studio::startZelkStudio(settings, link); },
      [](lm::ZelkLoopConfig config) { zelk_loop::startZelkLoop(std::move(config)); },
  };
}

void ZelkController::reportInternalError(const zelk_client::InternalError& error) {
  // Errors of the message handlers go where the app's uncaught errors go.
  const QString text = QString::fromStdString(error.what());
  const QString where = QString::fromStdString(error.where());
  if (_logger) _logger->fatal(QStringLiteral("Uncaught error:"), text, where);
  _dialogContext.showErrorDialog(QStringLiteral("An error occurred"), text, where);
}

void ZelkController::sendToLoop(lm::ZelkLoopRequest request, const char* operation) {
  if (!_loopSendPort) {
    throw zelk_client::InternalError(std::string(operation) + " needs a connection to the bus worker");
  }
  _loopSendPort->send(lm::ZelkLoopInbound{std::move(request)});
}

void ZelkController::sendToStudio(sm::ZelkStudioRequest request) {
  _zelkStudioChannel.send.send(sm::ZelkStudioMessage{std::move(request)});
}

// --- connecting

void ZelkController::netConnect(const QString& ipAddress, int port) {
  _connect(zelk_client::NetworkConnectionConfig{ipAddress, port});
}

void ZelkController::serialConnect(const QString& serialPort, int baudrate) {
  _connect(zelk_client::SerialConnectionConfig{serialPort, baudrate});
}

void ZelkController::_connect(const zelk_client::ZelkConnectionConfig& config) {
  const auto status = state_.connectionStatus();
  if (status != ZelkConnectionStatus::notConnected && status != ZelkConnectionStatus::error) return;
  state_.setConnectionStatus(ZelkConnectionStatus::connecting);
  changedNetwork_.reset();
  const std::uint64_t attempt = ++connectAttempt_;
  waitingForApi_ = true;
  // No zelk-studio runs (it could not be started, or it was lost): the link
  // starts one now.
  needStudio(StartNeed::shown);
  _startZelkLoop(config, attempt);
  _connectionConfig = config;
}

bool ZelkController::needStudio(StartNeed need) {
  // A start that runs already is needed by this one too: its failure is
  // shown when anyone but the poll waits for it.
  if (!studioDown_) {
    if (need == StartNeed::shown) backgroundStartOnly_ = false;
    return true;
  }
  if (need == StartNeed::background && lastStartFailure_ && clock().now() - *lastStartFailure_ < background_start_retry) {
    return false;
  }
  studioDown_ = false;
  backgroundStartOnly_ = need == StartNeed::background;
  sendToStudio(sm::StartZelkStudioRequest{});
  return true;
}

void ZelkController::failWaitingConnect() {
  if (!waitingForApi_) return;
  waitingForApi_ = false;
  ++connectAttempt_;
  const ObservableState::NotifyScope scope(state_);
  state_.setConnectionError(ConnectionErrorInfo{ConnectionError::zelkServerError, std::nullopt});
  state_.setConnectionStatus(ZelkConnectionStatus::error);
}

QCoro::Task<void> ZelkController::_startZelkLoop(zelk_client::ZelkConnectionConfig config, std::uint64_t attempt) {
  const QPointer<ZelkController> self(this);
  std::shared_ptr<zelk_client::ZelkServerConnection> connection;
  try {
    // A zelk-studio that never starts must not leave the status at
    // connecting for ever: the attempt ends after the limit.
    connection = co_await serverState_.getConnection(apiConnectionLimit_);
  } catch (const zelk_client::Cancelled&) {
    co_return;
  }
  if (!self || attempt != connectAttempt_ || !waitingForApi_) co_return;
  if (!connection) {
    if (_logger) _logger->error(QStringLiteral("No API connection of zelk-studio within the time limit"));
    failWaitingConnect();
    co_return;
  }
  waitingForApi_ = false;
  const auto log_directory = logDirectory_();
  lm::ZelkLoopConfig loop_config{
      _loopReceivePort,
      std::move(config),
      log_directory.value_or(QString()),
      connection->address(),
      authToken_,
      std::vector<int>(scanOrder_.scanOrder().begin(), scanOrder_.scanOrder().end()),
  };
  if (!log_directory && _logger) _logger->warning(QStringLiteral("No log folder: ") + log_directory.error());
  if (workers_.startLoop) workers_.startLoop(std::move(loop_config));
}

void ZelkController::disconnect() {
  state_.setConnectionStatus(ZelkConnectionStatus::disconnecting);
  sendToLoop(lm::DisconnectionRequest{}, "disconnect");
}

std::optional<ClosingWrite::Kind> ZelkController::writeInProgress() const {
  using enum ClosingWrite::Kind;
  if (!_loopSendPort) return std::nullopt;
  const auto running = [](ProcessStatus status) {
    return status == ProcessStatus::ongoing || status == ProcessStatus::stopping;
  };
  if (state_.isChangingIpAddress()) return ipChange;
  const bool changingAddress = std::ranges::any_of(_pendingRequests, [](const auto& entry) {
    return std::holds_alternative<std::function<void(ModifyAddressResult)>>(entry.second.done);
  });
  if (changingAddress) return addressChange;
  if (running(state_.seqAddrStatus())) return seqAddr;
  if (running(state_.settingWatchdogStatus())) return watchdogs;
  if (state_.isResettingDetectors()) return detectorReset;
  if (state_.isStartingGlobalFunctionTest()) return globalFunctionTest;
  if (state_.isUploadingCfg()) return cfgUpload;
  return std::nullopt;
}

std::unique_ptr<ClosingWrite> ZelkController::dispose() {
  const std::optional<ClosingWrite::Kind> finishing = writeInProgress();
  // No connect goes on from here, and nothing asks for a start.
  waitingForApi_ = false;
  serverState_.setOnNeeded({});
  ++connectAttempt_;
  // The bus worker lets a step that writes to a unit end before it
  // disconnects; the link holds zelk-studio's stop until then.
  if (_loopSendPort) _loopSendPort->send(lm::ZelkLoopInbound{lm::ZelkLoopRequest{lm::DisconnectionRequest{}}});
  sendToStudio(sm::ExitRequest{});
  _zelkStudioChannel.send.close();
  std::unique_ptr<ClosingWrite> closing;
  if (finishing) {
    // It hears the bus worker from now on, to say what the write left.
    closing = std::make_unique<ClosingWrite>(ClosingWrite::Context{
        .kind = *finishing,
        .centralUnit = centralUnitName(),
        .requests = *_loopSendPort,
        .replies = _loopReceivePort,
        .logger = _logger,
    });
  }
  loopSubscription_.cancel();
  // A worker still opening the bus would shake hands with nobody and hold
  // the bus for as long as zelk-studio runs: a hand-shake that arrived but
  // was not handled yet is answered with the disconnect here, and a later
  // one is refused to the worker, which then disconnects by itself. With a
  // write being finished no other worker opens a bus; the closing write
  // answers the port from then on, and closes it when it goes.
  if (!closing) {
    for (const lm::ZelkLoopReply& message : _loopReceivePort.closeAndTake()) {
      if (const auto* handshake = std::get_if<lm::ZelkLoopHandshake>(&message)) {
        handshake->requestPort.send(lm::ZelkLoopInbound{lm::ZelkLoopRequest{lm::DisconnectionRequest{}}});
      }
    }
  }
  return closing;
}

QString ZelkController::centralUnitName() const {
  const auto* network = _connectionConfig ? std::get_if<zelk_client::NetworkConnectionConfig>(&*_connectionConfig) : nullptr;
  if (network == nullptr) return QStringLiteral("the central unit");
  return QStringLiteral("the central unit at ") + network->ipAddress;
}

void ZelkController::readCentralUnitInfo() { sendToLoop(lm::ReadCentralUnitInfoRequest{}, "readCentralUnitInfo"); }

void ZelkController::refreshCentralUnitFields() {
  if (!_loopSendPort) return;
  sendToLoop(lm::RefreshCentralUnitRequest{}, "refreshCentralUnitFields");
}

bool ZelkController::onIdle() {
  // Work in a device window is input that this app never sees; its
  // disconnection would close the windows in the user's hands.
  if (state_.anyDffOpen()) return false;
  if (state_.connectionStatus() == ZelkConnectionStatus::connected) disconnect();
  return true;
}

// --- messages of the workers

void ZelkController::_handleZelkLoopMessage(const lm::ZelkLoopReply& message) {
  if (const auto* handshake = std::get_if<lm::ZelkLoopHandshake>(&message)) {
    _loopSendPort = handshake->requestPort;
    sendToStudio(sm::SetZelkLoopChannelRequest{handshake->studioPort});
    state_.setConnectionStatus(ZelkConnectionStatus::connected);
    readCentralUnitInfo();
    return;
  }
  const auto& response = std::get<lm::ZelkLoopResponse>(message);
  std::visit([this](const auto& typed) { handle(typed); }, response);
  noteSequenceEnd(response);
}

void ZelkController::noteSequenceEnd(const lm::ZelkLoopResponse& response) {
  // The reset of detectors names what it left in its own message.
  const std::optional<WriteSequence> sequence = sequenceEndedBy(response);
  if (!sequence || *sequence == WriteSequence::detectorReset) return;
  const auto verdict = judgeSequenceEnd(*sequence, response, {.centralUnit = centralUnitName()});
  if (verdict && *verdict) state_.setSequenceLeftUnfinished(SequenceLeftUnfinished{*sequence, **verdict});
}

void ZelkController::handle(const lm::ZelkLoopError& response) {
  if (_logger) _logger->fatal(QStringLiteral("ZELK loop exception:"), response.error, response.stackTrace);
  state_.onDisconnect();
  _loopSendPort.reset();
  completePendingWithDisconnected();
  _dialogContext.showErrorDialog(QStringLiteral("An error occurred (zelk-loop)"), response.error, response.stackTrace);
}

void ZelkController::handle(const lm::DisconnectedResponse& response) {
  state_.onDisconnect();
  _connectionConfig.reset();
  _loopSendPort.reset();
  completePendingWithDisconnected();
  if (response.cause) {
    const ObservableState::NotifyScope scope(state_);
    state_.setConnectionStatus(ZelkConnectionStatus::error);
    state_.setConnectionError(ConnectionErrorInfo{response.cause->first, response.cause->second});
  }
}

void ZelkController::completePendingWithDisconnected() {
  // The worker that would answer has ended; a dialog waiting for an answer
  // must not wait for ever.
  auto pending = std::move(_pendingRequests);
  _pendingRequests.clear();
  for (auto& [sequence, entry] : pending) {
    if (entry.guarded && !entry.context) continue;
    std::visit(
        [](auto& done) {
          using Done = std::decay_t<decltype(done)>;
          if constexpr (std::is_same_v<Done, std::function<void(ModifyAddressResult)>>) {
            done(ModifyAddressResult{ZelkCommunicationError::disconnected});
          } else {
            done(ModuleExistsResult{ZelkCommunicationError::disconnected});
          }
        },
        entry.done);
  }
}

void ZelkController::_handleZelkStudioMessage(const sm::ZelkStudioMessage& message) {
  const auto* response = message.response();
  if (response == nullptr) {
    throw zelk_client::InternalError("Unexpected request from ZelkStudio: " +
                                     sm::className(message).toStdString());
  }
  std::visit(
      [this](const auto& value) {
        using Response = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Response, sm::ZelkServerAddressResponse>) {
          // A running bus worker takes the same address from its own
          // channel and opens the bus again on it.
          studioDown_ = false;
          backgroundStartOnly_ = false;
          lastStartFailure_.reset();
          authToken_ = value.authToken;
          serverState_.setConnection(
              zelk_client::ZelkServerConnection::create(value.socketAddr, value.authToken, _logger, lifetime_));
        } else if constexpr (std::is_same_v<Response, sm::ZelkStudioStartFailedResponse>) {
          // Its API went with it; the next connect asks for a new start.
          if (_logger) _logger->error(QStringLiteral("ZELK Studio could not be started: ") + value.error);
          serverState_.setConnection(nullptr);
          studioDown_ = true;
          lastStartFailure_ = clock().now();
          failWaitingConnect();
          serverState_.startFailed();
          // A start for the poll alone shows its failure in the form ("Failed
          // to get devices"); a dialog each time would come every few seconds.
          if (!std::exchange(backgroundStartOnly_, false)) {
            _dialogContext.showErrorDialog(QStringLiteral("An error occurred (zelk-studio)"), value.error, QString());
          }
        } else if constexpr (std::is_same_v<Response, sm::ZelkStudioLostResponse>) {
          // Its API went with it. A bus worker that uses that API, or a
          // connect that waits for one, needs a fresh start now; otherwise
          // the next connect asks for it.
          if (_logger) _logger->warning(QStringLiteral("ZELK Studio was lost: ") + value.cause);
          serverState_.setConnection(nullptr);
          studioDown_ = true;
          if (_loopSendPort || waitingForApi_) needStudio(StartNeed::shown);
        } else if constexpr (std::is_same_v<Response, sm::ZelkStudioError>) {
          if (_logger) _logger->fatal(QStringLiteral("ZELK studio exception:"), value.error, value.stackTrace);
          _dialogContext.showErrorDialog(QStringLiteral("An error occurred (zelk-studio)"), value.error,
                                         value.stackTrace);
        } else if constexpr (std::is_same_v<Response, sm::SmokeConfiguratorOpenedResponse>) {
          configuratorOpening_ = false;
          if (std::exchange(closeConfiguratorWhenOpened_, false) && configuratorOpenedWith_) {
            sendToStudio(sm::CloseSmokeConfiguratorRequest{*configuratorOpenedWith_});
          }
          state_.setSmokeConfiguratorOpen(true);
        } else if constexpr (std::is_same_v<Response, sm::SmokeConfiguratorClosedResponse>) {
          configuratorOpenedWith_.reset();
          configuratorOpening_ = false;
          closeConfiguratorWhenOpened_ = false;
          state_.setSmokeConfiguratorOpen(false);
        } else if constexpr (std::is_same_v<Response, sm::ModbusHelperOpenedResponse>) {
          state_.setModbusHelperOpen(true);
        } else if constexpr (std::is_same_v<Response, sm::ModbusHelperClosedResponse>) {
          state_.setModbusHelperOpen(false);
        } else {
          // The loop worker gets the window answers on its own channel.
          static_assert(std::is_same_v<Response, sm::UploadCfgClosedResponse> ||
                        std::is_same_v<Response, sm::UploadCfgLeftOpenResponse> ||
                        std::is_same_v<Response, sm::DffOpenedResponse> ||
                        std::is_same_v<Response, sm::DffClosedResponse> ||
                        std::is_same_v<Response, sm::DffErrorResponse>);
        }
      },
      *response);
}

void ZelkController::_handleClosedDff(const DffId& id) { state_.removeDff(id); }

}  // namespace smoke_manager
