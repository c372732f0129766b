// The body of the link worker: connect, announce the API address, then
// handle requests last in, first out, and poll the window list whenever
// there is nothing to do.
#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QTimer>

#include <deque>
#include <set>
#include <vector>

#include "os/registry.hpp"
#include "state_management/beta_state.hpp"
#include "zelk_client/oneshot.hpp"
#include "zelk_client/zelk_exceptions.hpp"
#include "zelk_studio/zelk_studio.hpp"

namespace smoke_manager::zelk_studio {

using namespace zelk_studio_messages;

namespace {

// Ends the body once the first uncaught error has been reported.
class StudioWorkerEnded : public std::exception {
 public:
  const char* what() const noexcept override { return "ZELK Studio worker ended"; }
};

class ZelkStudioWorker {
 public:
  ZelkStudioWorker(ZelkStudioSettings settings, ZelkStudioChannelEnd controller)
      : settings_(std::move(settings)),
        controller_(std::move(controller)),
        lifetime_(std::make_shared<zelk_client::Lifetime>()),
        logger_(settings_.logDirectory.isEmpty() ? nullptr : buildLogger(settings_.logDirectory)),
        timers_(*lifetime_),
        wake_(*lifetime_),
        exited_(afterError_) {}

  ~ZelkStudioWorker() {
    controllerSubscription_.cancel();
    loopSubscription_.cancel();
  }

  QCoro::Task<void> run() {
    try {
      co_await body();
    } catch (const zelk_client::Cancelled&) {
    } catch (...) {
      report(std::current_exception());
    }
    // Nothing that still waits may run on; every waiter unwinds now.
    lifetime_->end();
    if (!ended_) co_return;
    // Ended by an error: no line is sent and no child is started again, but
    // every later request is still answered, until the exit. The child runs
    // on, so the API that the controller and the bus worker use stays.
    co_await exited_.wait();
  }

 private:
  QCoro::Task<void> body() {
    if (!settings_.betaAllowed) betaState_ = std::make_unique<BetaState>(Registry::currentUser());
    controllerSubscription_ = controller_.receive.listen([this](ZelkStudioMessage message) { listenToChannel(message); });
    link_ = std::make_unique<ZelkStudioConnection>(
        ZelkStudioConnection::Context{settings_, *lifetime_, timers_, logger_});
    link_->addListener([this](const ServerInfo& info, const ForgottenWindows& forgotten) {
      onNewServer(info, forgotten);
    });
    link_->addLostListener(
        [this](const QString& cause, const ForgottenWindows& forgotten) { onLost(cause, forgotten); });
    // A program that cannot be started is reported; the link goes on and
    // tries again when it is needed.
    co_await ensureLink();
    for (;;) {
      while (requests_.empty() && !exitDue()) co_await poll();
      if (requests_.empty()) {
        co_await handle(ExitRequest{});
        co_return;
      }
      ZelkStudioRequest request = std::move(requests_.back());
      requests_.pop_back();
      if (std::holds_alternative<ExitRequest>(request) && holdExit()) continue;
      if (co_await handle(request)) co_return;
    }
  }

  // The bus worker of the connection still runs: its channel is open.
  bool busWorkerRunning() const { return loopChannel_ && !loopChannel_->receive.closed(); }

  // A stop now would cut short what the bus worker is writing to a unit,
  // and its write-backs would go to a stopped gateway: the exit waits for the
  // worker's end (the controller has asked it to disconnect), while requests
  // and polls go on. No time of its own bounds that wait: the write sequence
  // under way takes as long as the unit's pace needs, and each of its
  // exchanges ends within the bus's time-out, so the worker ends once the
  // sequence has. True when it waits.
  bool holdExit() {
    if (exitAsked_ || !busWorkerRunning()) return false;
    // A CFG upload writes through its own window, which zelk-studio keeps
    // while it writes; the bus worker that lent it the bus ends only after.
    if (link_ && link_->cfgWindowId()) return false;
    exitAsked_ = true;
    log(LogLevel::warning, QStringLiteral("Closing: zelk-studio is stopped once the bus worker has ended"));
    return true;
  }

  bool exitDue() const { return exitAsked_ && !busWorkerRunning(); }

  // While the exit waits, the bus worker's end is looked for often.
  std::chrono::milliseconds pollWait() const { return exitAsked_ ? exitCheckInterval : pollInterval; }

  // A link with a running child: started now when there is none. False when
  // zelk-studio could not be started (reported).
  QCoro::Task<bool> ensureLink() {
    try {
      co_await link_->ensureConnected();
    } catch (const StudioStartFailed& failed) {
      onStartFailed(QString::fromUtf8(failed.what()), failed.forgotten());
      co_return false;
    }
    co_return true;
  }

  // The API of the running child, once for each new pair; again after a
  // failed start, as the controller then forgot it.
  void announce(const ServerInfo& info) {
    if (announced_ == info) return;
    announced_ = info;
    sendResponse(ZelkServerAddressResponse{info.socketAddr, info.authToken});
  }

  // The bus worker hears of it too: one that waits for a fresh API gives
  // up. It hears first, before the windows' end sends it reopening its bus.
  void onStartFailed(const QString& error, const ForgottenWindows& forgotten) {
    log(LogLevel::error, QStringLiteral("ZELK Studio could not be started: ") + error);
    forgetListed();
    announced_.reset();
    deliver(ZelkStudioResponse{ZelkStudioStartFailedResponse{error}});
    reportForgotten(forgotten);
  }

  // The child is gone, and its API with it: the controller forgets that
  // API, the bus worker waits for a fresh one before it reopens its bus, and
  // whatever needs a child next starts a fresh one, whose API is announced
  // even when it is the same pair.
  void onLost(const QString& cause, const ForgottenWindows& forgotten) {
    forgetListed();
    announced_.reset();
    deliver(ZelkStudioResponse{ZelkStudioLostResponse{cause}});
    reportForgotten(forgotten);
  }

  void listenToChannel(const ZelkStudioMessage& message) {
    if (const auto* request = message.request()) {
      if (ended_) {
        answerEnded(*request);
        return;
      }
      // Taken at once: a start queued behind it would be served first, and
      // the bus worker would never hear of that child's loss or its API.
      if (const auto* channel = std::get_if<SetZelkLoopChannelRequest>(request)) {
        takeLoopChannel(channel->channel);
        return;
      }
      requests_.push_back(*request);
      wake_.fire();
    }
  }

  void sendResponse(const ZelkStudioResponse& response) {
    // After the error a command that still finishes was answered already.
    if (ended_) return;
    deliver(response);
  }

  void deliver(const ZelkStudioResponse& response) {
    controller_.send.send(response);
    if (loopChannel_) loopChannel_->send.send(response);
  }

  void takeLoopChannel(const ZelkStudioChannelEnd& channel) {
    if (loopChannel_) loopChannel_->send.close();
    loopSubscription_.cancel();
    loopChannel_ = channel;
    loopSubscription_ = loopChannel_->receive.listen([this](ZelkStudioMessage message) { listenToChannel(message); });
  }

  QCoro::Task<void> poll() {
    // Without a child (one that could not be started, or that was given
    // up) nothing is listed; only a need starts zelk-studio again.
    if (!link_ || !link_->connected() || ended_) {
      auto timer = timers_.singleShot(pollWait(), [this] { wake_.fire(); });
      co_await wake_.wait();
      co_return;
    }
    std::set<DffId> currentDffs;
    bool configuratorListed = false;
    bool modbusHelperListed = false;
    bool cfgListed = false;
    bool listed = false;
    try {
      const std::set<QString> windows = co_await link_->listWindows();
      listed = true;
      if (!link_->dffWindows().empty()) currentDffs = link_->getOpenDffs(windows);
      // A window held at the previous poll or opened since and not listed
      // now is closed, also one that never made it into a list.
      std::set<DffId> known = previousDffs_;
      for (const auto& [dffId, windowId] : link_->dffWindows()) known.insert(dffId);
      known.insert(openedDffs_.begin(), openedDffs_.end());
      for (const auto& dffId : known) {
        if (!currentDffs.contains(dffId)) sendResponse(DffClosedResponse{dffId});
      }
      configuratorListed = checkListed(windows, link_->smokeConfiguratorWindowId(), configuratorKnown_,
                                       [this] { link_->clearSmokeConfiguratorWindowId(); },
                                       SmokeConfiguratorClosedResponse{});
      modbusHelperListed = checkListed(windows, link_->modbusHelperWindowId(), modbusHelperKnown_,
                                       [this] { link_->clearModbusHelperWindowId(); }, ModbusHelperClosedResponse{});
      cfgListed = checkListed(windows, link_->cfgWindowId(), cfgKnown_, [this] { link_->clearCfgWindowId(); },
                              UploadCfgClosedResponse{});
    } catch (const StudioCommandFailed& error) {
      // This poll saw nothing; a child given up on the way is replaced at
      // the next need.
      log(LogLevel::warning, QStringLiteral("Window list failed: ") + QString::fromUtf8(error.what()));
    }
    if (listed) {
      previousDffs_ = currentDffs;
      openedDffs_.clear();
      configuratorKnown_ = configuratorListed;
      modbusHelperKnown_ = modbusHelperListed;
      cfgKnown_ = cfgListed;
    }
    auto timer = timers_.singleShot(pollWait(), [this] { wake_.fire(); });
    co_await wake_.wait();
  }

  template <typename Closed>
  bool checkListed(const std::set<QString>& windows, const std::optional<QString>& held, bool wasKnown,
                   const std::function<void()>& clear, Closed closed) {
    const bool listedNow = held && windows.contains(*held);
    if (held && !listedNow) clear();
    if (wasKnown && !listedNow) sendResponse(closed);
    return listedNow;
  }

  void onNewServer(const ServerInfo& info, const ForgottenWindows& forgotten) {
    // Another child: nothing it lists now was listed before.
    if (announced_ != info) forgetListed();
    announce(info);
    reportForgotten(forgotten);
  }

  void forgetListed() { cfgKnown_ = modbusHelperKnown_ = configuratorKnown_ = false; }

  void reportForgotten(const ForgottenWindows& forgotten) {
    for (const auto& dffId : forgotten.dffs) {
      previousDffs_.erase(dffId);
      openedDffs_.erase(dffId);
      sendResponse(DffClosedResponse{dffId});
    }
    if (forgotten.cfg) sendResponse(UploadCfgClosedResponse{.wentWithChild = true});
    if (forgotten.modbusHelper) sendResponse(ModbusHelperClosedResponse{});
    if (forgotten.smokeConfigurator) sendResponse(SmokeConfiguratorClosedResponse{});
  }

  // The answer to a request that no child could carry out, so that nobody
  // waits for it: a window that did not open, a hand-over that ends.
  static std::vector<ZelkStudioResponse> failedAnswers(const ZelkStudioRequest& request) {
    if (std::holds_alternative<UploadCfgRequest>(request)) return {UploadCfgClosedResponse{}};
    if (std::holds_alternative<OpenSmokeConfiguratorRequest>(request)) {
      return {SmokeConfiguratorOpenedResponse{}, SmokeConfiguratorClosedResponse{}};
    }
    if (std::holds_alternative<OpenModbusHelperRequest>(request)) {
      return {ModbusHelperOpenedResponse{}, ModbusHelperClosedResponse{}};
    }
    if (const auto* closeDff = std::get_if<CloseDffRequest>(&request)) return {DffClosedResponse{closeDff->dffId}};
    // Without a child no configurator window is left open.
    if (std::holds_alternative<CloseSmokeConfiguratorRequest>(request)) return {SmokeConfiguratorClosedResponse{}};
    if (const auto* openDff = std::get_if<OpenDffRequest>(&request)) {
      return {DffErrorResponse{openDff->dffId, DffError::failedToOpen}};
    }
    return {};
  }

  void answerFailed(const ZelkStudioRequest& request) {
    for (const auto& response : failedAnswers(request)) sendResponse(response);
  }

  // After the error nothing is started and no line is sent: a request is
  // answered at once, as one that failed, so that no hand-over waits for ever.
  void answerEnded(const ZelkStudioRequest& request) {
    if (const auto* channel = std::get_if<SetZelkLoopChannelRequest>(&request)) {
      // The bus worker of a new connection is answered too.
      takeLoopChannel(channel->channel);
      return;
    }
    if (std::holds_alternative<ExitRequest>(request)) {
      controller_.send.close();
      if (loopChannel_) loopChannel_->send.close();
      // Last: this ends the worker, and this object goes with it.
      if (!exited_.completed()) exited_.complete();
      return;
    }
    log(LogLevel::warning,
        QStringLiteral("The ZELK Studio link has ended after an error; answered %1 as failed").arg(className(request)));
    if (std::holds_alternative<StartZelkStudioRequest>(request)) {
      controller_.send.send(ZelkStudioResponse{
          ZelkStudioStartFailedResponse{QStringLiteral("The ZELK Studio link has ended after an error: ") + endError_}});
      return;
    }
    for (const auto& response : failedAnswers(request)) deliver(response);
  }

  static bool needsChild(const ZelkStudioRequest& request) {
    return std::holds_alternative<UploadCfgRequest>(request) ||
           std::holds_alternative<OpenSmokeConfiguratorRequest>(request) ||
           std::holds_alternative<OpenModbusHelperRequest>(request) ||
           std::holds_alternative<OpenDffRequest>(request) || std::holds_alternative<StartZelkStudioRequest>(request);
  }

  bool allowUnreleased() const {
    if (settings_.betaAllowed) return settings_.betaAllowed();
    return betaState_ && betaState_->betaAllowed();
  }

  void log(LogLevel level, const QString& text) {
    if (logger_) logger_->log(level, text);
  }

  // True when the body ends.
  QCoro::Task<bool> handle(const ZelkStudioRequest& request) {
    current_ = request;
    bool ended = false;
    try {
      ended = co_await carryOut(request);
    } catch (const StudioStartFailed& failed) {
      onStartFailed(QString::fromUtf8(failed.what()), failed.forgotten());
      answerFailed(request);
    }
    current_.reset();
    co_return ended;
  }

  QCoro::Task<bool> carryOut(const ZelkStudioRequest& request) {
    if (needsChild(request) && !co_await ensureLink()) {
      answerFailed(request);
      co_return false;
    }
    // Closing the configurator needs a child only when one runs; its
    // window went with the last one.
    if (!link_->connected() && std::holds_alternative<CloseSmokeConfiguratorRequest>(request)) {
      answerFailed(request);
      co_return false;
    }
    if (const auto* upload = std::get_if<UploadCfgRequest>(&request)) {
      const bool opened = co_await link_->uploadCfg(allowUnreleased(), upload->path, upload->connection, upload->target);
      if (opened) {
        cfgKnown_ = true;
      } else {
        // No window will close later: the upload ends now.
        sendResponse(UploadCfgClosedResponse{});
      }
    } else if (const auto* configurator = std::get_if<OpenSmokeConfiguratorRequest>(&request)) {
      const bool opened = co_await link_->openSmokeConfigurator(allowUnreleased(), configurator->connection);
      sendResponse(SmokeConfiguratorOpenedResponse{});
      if (opened) {
        configuratorKnown_ = true;
      } else {
        sendResponse(SmokeConfiguratorClosedResponse{});
      }
    } else if (const auto* closeConfigurator = std::get_if<CloseSmokeConfiguratorRequest>(&request)) {
      // Gone once the poll no longer lists it, which it reports then; until
      // then it counts as open, as its page may keep it.
      if (co_await link_->closeSmokeConfigurator(closeConfigurator->connection)) configuratorKnown_ = true;
    } else if (std::holds_alternative<OpenModbusHelperRequest>(request)) {
      const bool opened = co_await link_->openModbusHelper(allowUnreleased());
      sendResponse(ModbusHelperOpenedResponse{});
      if (opened) {
        modbusHelperKnown_ = true;
      } else {
        sendResponse(ModbusHelperClosedResponse{});
      }
    } else if (const auto* closeDff = std::get_if<CloseDffRequest>(&request)) {
      try {
        co_await link_->closeDff(closeDff->dffId);
      } catch (const StudioCommandFailed& error) {
        log(LogLevel::warning, QStringLiteral("Closing a DFF window failed: ") + QString::fromUtf8(error.what()));
      }
      sendResponse(DffClosedResponse{closeDff->dffId});
    } else if (const auto* openDff = std::get_if<OpenDffRequest>(&request)) {
      const auto error = co_await link_->openDff(allowUnreleased(), openDff->connection, openDff->path,
                                                 openDff->dffId, openDff->target);
      if (error) {
        sendResponse(DffErrorResponse{openDff->dffId, *error});
      } else {
        openedDffs_.insert(openDff->dffId);
        sendResponse(DffOpenedResponse{openDff->dffId});
      }
    } else if (const auto* channel = std::get_if<SetZelkLoopChannelRequest>(&request)) {
      takeLoopChannel(channel->channel);
    } else if (std::holds_alternative<ExitRequest>(request)) {
      controller_.send.close();
      // The bus worker waits for the window's end, which it would never
      // hear of now.
      if (loopChannel_ && link_ && link_->cfgWindowId()) loopChannel_->send.send(ZelkStudioResponse{UploadCfgLeftOpenResponse{}});
      if (loopChannel_) loopChannel_->send.close();
      if (link_) co_await link_->close();
      co_return true;
    }
    co_return false;
  }

  void report(std::exception_ptr failure) {
    if (ended_) return;
    QString error;
    QString stackTrace;
    try {
      std::rethrow_exception(failure);
    } catch (const StudioError& e) {
      error = QString::fromStdString(e.what());
      stackTrace = QString::fromStdString(e.where());
    } catch (const zelk_client::InternalError& e) {
      error = QString::fromStdString(e.what());
      stackTrace = QString::fromStdString(e.where());
    } catch (const std::exception& e) {
      error = QString::fromStdString(e.what());
    } catch (...) {
      error = QStringLiteral("unknown error");
    }
    if (logger_) logger_->fatal(QStringLiteral("ZELK studio exception:"), error, stackTrace);
    // The link carries out nothing more: whoever waits for the request in
    // hand, a queued one or one of its windows to close is told now.
    if (current_) answerFailed(*current_);
    if (link_) reportForgotten(link_->forgetWindows());
    forgetListed();
    controller_.send.send(ZelkStudioResponse{ZelkStudioError{error, stackTrace}});
    ended_ = true;
    endError_ = error;
    current_.reset();
    for (const auto& request : std::exchange(requests_, {})) answerEnded(request);
  }

  ZelkStudioSettings settings_;
  ZelkStudioChannelEnd controller_;
  std::shared_ptr<zelk_client::Lifetime> lifetime_;
  // Outlives the link's own lifetime: the exit after an error.
  zelk_client::Lifetime afterError_;
  std::shared_ptr<Logger> logger_;
  // The link's own, made on its thread; every read goes to the registry.
  std::unique_ptr<BetaState> betaState_;
  zelk_client::QtTimerSource timers_;
  zelk_client::WakeSignal wake_;
  zelk_client::Oneshot<> exited_;
  std::unique_ptr<ZelkStudioConnection> link_;
  std::optional<ZelkStudioChannelEnd> loopChannel_;
  ZelkStudioPort::Subscription controllerSubscription_;
  ZelkStudioPort::Subscription loopSubscription_;
  std::deque<ZelkStudioRequest> requests_;
  std::optional<ZelkStudioRequest> current_;
  std::optional<ServerInfo> announced_;
  std::set<DffId> previousDffs_;
  std::set<DffId> openedDffs_;
  bool configuratorKnown_ = false;
  bool modbusHelperKnown_ = false;
  bool cfgKnown_ = false;
  // An exit was asked for while the bus worker ran; it waits for its end,
  // or until the deadline has passed (late).
  bool exitAsked_ = false;
  // Ended by its first unexpected error: requests are answered as failed.
  bool ended_ = false;
  QString endError_;
};

}  // namespace

QCoro::Task<void> runZelkStudio(ZelkStudioSettings settings, ZelkStudioChannelEnd controller) {
  ZelkStudioWorker worker(std::move(settings), std::move(controller));
  co_await worker.run();
}

WorkerHandle startZelkStudio(ZelkStudioSettings settings, ZelkStudioChannelEnd controller) {
  return startWorker(QStringLiteral("ZELK Studio"), [settings = std::move(settings), controller]() mutable {
    return runZelkStudio(std::move(settings), std::move(controller));
  });
}

}  // namespace smoke_manager::zelk_studio
