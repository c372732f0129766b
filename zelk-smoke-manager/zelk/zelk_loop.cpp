#include "zelk/zelk_loop.hpp"

#include <algorithm>
#include <utility>

#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager::zelk_loop {

using zelk_studio_messages::ZelkServerAddressResponse;
using zelk_studio_messages::ZelkStudioChannelEnd;
using zelk_studio_messages::ZelkStudioMessage;
using zelk_studio_messages::ZelkStudioRequest;
using zelk_client::Cancelled;
using zelk_client::GatewayLost;
using zelk_client::InternalError;
using zelk_client::Zelk;
using zelk_client::ZelkServerConnection;

// --- the queue -------------------------------------------------------------

void RequestQueue::add(ZelkLoopRequest request) {
  // After every request that is served before it or ties with it.
  const auto position = std::find_if(requests_.begin(), requests_.end(),
                                     [&](const ZelkLoopRequest& queued) { return request.compareTo(queued) < 0; });
  requests_.insert(position, std::move(request));
}

ZelkLoopRequest RequestQueue::takeFirst() {
  ZelkLoopRequest first = std::move(requests_.front());
  requests_.pop_front();
  return first;
}

std::vector<RequestQueue::Entry> RequestQueue::collect(const std::function<bool(const ZelkLoopRequest&)>& where) {
  std::vector<Entry> found;
  for (auto entry = requests_.begin(); entry != requests_.end(); ++entry) {
    if (where(*entry)) found.push_back(entry);
  }
  return found;
}

ZelkLoopRequest RequestQueue::remove(Entry entry) {
  ZelkLoopRequest removed = std::move(*entry);
  requests_.erase(entry);
  return removed;
}

// --- the worker ------------------------------------------------------------

namespace {

std::unique_ptr<zelk_client::TimerSource> makeTimers(const ZelkLoopOptions& options, zelk_client::Lifetime& lifetime) {
  if (options.timers) return options.timers(lifetime);
  return std::make_unique<zelk_client::QtTimerSource>(lifetime);
}

}  // namespace

ZelkLoopWorker::ZelkLoopWorker(ZelkLoopConfig config, ZelkLoopOptions options)
    : lifetime_(std::make_shared<zelk_client::Lifetime>()),
      config_(std::move(config)),
      options_(std::move(options)),
      handlers_(options_.handlers ? *options_.handlers : ZelkLoopHandlers::standard()),
      connection_(config_.connection),
      network_(std::holds_alternative<zelk_client::NetworkConnectionConfig>(config_.connection)),
      scanOrder_(config_.centralAddressScanOrder),
      logger_(buildLogger(config_.logDirectory)),
      timers_(makeTimers(options_, *lifetime_)),
      wake_(std::make_unique<zelk_client::WakeSignal>(*lifetime_)),
      server_(ZelkServerConnection::create(config_.serverAddress, config_.authToken, logger_, *lifetime_,
                                           options_.transferTimeout)),
      serverChanged_(std::make_unique<zelk_client::WakeSignal>(*lifetime_)) {}

ZelkLoopWorker::~ZelkLoopWorker() {
  studio_.send.close();
  requestSubscription_.cancel();
  studioSubscription_.cancel();
  pollTimer_.reset();
}

template <typename F>
QCoro::Task<void> ZelkLoopWorker::guarded(std::shared_ptr<ZelkLoopWorker> self, F body) {
  std::exception_ptr failure;
  try {
    co_await body();
  } catch (const WorkerEnded&) {
  } catch (const Cancelled&) {
  } catch (const GatewayLost& gone) {
    // A poll keeps what it showed; the next one asks the fresh child.
    self->logger_->warning(QStringLiteral("Central unit poll: ") + QString::fromStdString(gone.what()));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    self->fail(failure);
    co_await self->shutDownAfterError();
  }
}

QCoro::Task<void> ZelkLoopWorker::run() {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    co_await body();
  } catch (const WorkerEnded&) {
  } catch (const Cancelled&) {
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    fail(failure);
    co_await shutDownAfterError();
  }
}

QCoro::Task<void> ZelkLoopWorker::body() {
  auto opened = co_await Zelk::fromConnectionConfig(connection_, logger_, server_, *timers_);
  if (!opened) {
    if (const auto* failed = std::get_if<zelk_client::InitZelkBusException>(&opened.error())) {
      send(DisconnectedResponse{std::pair{
          network_ ? ConnectionError::connectionFailureNet : ConnectionError::connectionFailureCom,
          std::optional<ZelkCommunicationError>{failed->error()}}});
    } else {
      send(DisconnectedResponse{std::pair{ConnectionError::unsupportedQuelmarDoskCentralUnit,
                                          std::optional<ZelkCommunicationError>{}}});
    }
    server_->disconnect();
    co_return;
  }
  bus_ = opened->zelk;

  // What the worker sends on its studio channel before the link joins is
  // held by the port and delivered once it does.
  auto [studio, studioPeer] = ZelkStudioChannelEnd::make();
  studio_ = studio;
  studioSubscription_ = studio_.receive.listen([this](ZelkStudioMessage message) { onStudioMessage(message); });

  if (!config_.replyPort.send(ZelkLoopHandshake{requestPort_, studioPeer})) {
    // The controller went while the bus was opening (the window closed):
    // nobody would ever ask this worker to let the bus go.
    logger_->info(QStringLiteral("The bus opened after the app closed; releasing it"));
    co_await disconnect();
  }

  requestSubscription_ = requestPort_.listen([this](ZelkLoopInbound message) { onRequestPort(message); });
  if (network_) startPoll();
  co_await requestLoop();
}

void ZelkLoopWorker::startPoll() {
  pollTimer_ = timers_->every(centralUnitPollPeriod, [this] {
    if (ended_ || !handlers_.pollCentralUnit) return;
    // A tick does not wait for the previous poll.
    guarded(shared_from_this(), [this]() { return handlers_.pollCentralUnit(*this); });
  });
}

void ZelkLoopWorker::onRequestPort(const ZelkLoopInbound& message) {
  // The wake below may serve a disconnection at once, which ends the worker.
  const auto self = shared_from_this();
  try {
    const auto* request = std::get_if<ZelkLoopRequest>(&message);
    if (request == nullptr) {
      throw InternalError((className(std::get<ZelkLoopResponse>(message)) + " is not a ZelkLoopRequest").toStdString());
    }
    if (request->is<CloseBusNowRequest>()) {
      closeBusNow();
      return;
    }
    const bool disconnection = request->is<DisconnectionRequest>();
    queue_.add(*request);
    // A request waiting for a fresh API gives way to a disconnection. Fired
    // first: a woken request loop may end the worker at once.
    if (disconnection) serverChanged_->fire();
    if (ended_) return;
    if (wake_->waiting() > 0) wake_->fire();
    // Without a child there is no bus to let go: the disconnection ends now
    // instead of after the fresh child's start and a bus opened only to be
    // closed.
    if (!ended_ && serverLost_ && disconnection) {
      guarded(shared_from_this(), [this]() { return disconnect(); });
    }
  } catch (...) {
    fail(std::current_exception());
    guarded(shared_from_this(), [this]() { return shutDownAfterError(); });
  }
}

void ZelkLoopWorker::closeBusNow() {
  if (ended_ || !bus_ || !bus_->connected()) return;
  logger_->warning(QStringLiteral("Closing at once: the bus is closed after the exchange under way"));
  // The exchange under way ends whole; every later one of the request being
  // served is refused as disconnected, so that request ends through its own
  // failure and says what it left. The disconnection queued behind it ends
  // the worker.
  closingBusNow_ = true;
  guarded(shared_from_this(), [this, bus = bus_]() -> QCoro::Task<void> {
    co_await bus->closeConnection();
    closingBusNow_ = false;
    serverChanged_->fire();
  });
}

void ZelkLoopWorker::onStudioMessage(const ZelkStudioMessage& message) {
  // The request the fire below resumes may end the worker at once.
  const auto self = shared_from_this();
  if (studioHook) studioHook(message);
  const auto* response = message.response();
  if (response == nullptr) return;
  if (const auto* address = std::get_if<ZelkServerAddressResponse>(response)) {
    guarded(shared_from_this(), [this, address = *address]() { return onNewServer(address); });
  } else if (std::holds_alternative<zelk_studio_messages::ZelkStudioLostResponse>(*response)) {
    serverLost_ = true;
    noServer_ = false;
    // Nothing more goes to the lost child's API, even one that still
    // answers, and an exchange waiting on it fails now.
    server_->disconnect();
    serverChanged_->fire();
  } else if (serverLost_ && std::holds_alternative<zelk_studio_messages::ZelkStudioStartFailedResponse>(*response)) {
    guarded(shared_from_this(), [this]() { return onNoServer(); });
  }
}

QCoro::Task<void> ZelkLoopWorker::onNewServer(ZelkServerAddressResponse address) {
  server_ = ZelkServerConnection::create(address.socketAddr, address.authToken, logger_, *lifetime_,
                                         options_.transferTimeout);
  serverLost_ = false;
  noServer_ = false;
  failedServer_ = nullptr;
  // A closed bus (a CFG upload or a device-window phase) reopens with the
  // new client when its phase ends.
  if (!bus_ || !bus_->connected()) {
    serverChanged_->fire();
    co_return;
  }
  reconnecting_ = true;
  serverChanged_->fire();
  ReconnectResult reopened = co_await _reconnectToZelk(connection_, ConnectionError::zelkServerError);
  reconnecting_ = false;
  if (auto* zelk = std::get_if<std::shared_ptr<Zelk>>(&reopened)) {
    // The previous bus is dropped without being closed: its server is gone.
    bus_ = *zelk;
    serverChanged_->fire();
  } else {
    co_await disconnect(std::get<DisconnectedResponse>(reopened));
  }
}

QCoro::Task<void> ZelkLoopWorker::onNoServer() {
  auto self = shared_from_this();
  noServer_ = true;
  serverChanged_->fire();
  // A bus that is lent out or reopening ends with its own reason; an open
  // one would go on through an API that no longer runs. It ends as a
  // connect does whose zelk-studio could not be started.
  if (!bus_ || !bus_->connected()) co_return;
  co_await disconnect(
      DisconnectedResponse{std::pair{ConnectionError::zelkServerError, std::optional<ZelkCommunicationError>{}}});
}

void ZelkLoopWorker::enqueue(ZelkLoopRequest request) {
  queue_.add(std::move(request));
  if (wake_->waiting() > 0) wake_->fire();
}

void ZelkLoopWorker::send(ZelkLoopResponse response) {
  // Nothing reaches the controller after the error report or the end.
  if (ended_ || errorReported_) return;
  config_.replyPort.send(std::move(response));
}

void ZelkLoopWorker::sendToStudio(ZelkStudioRequest request) {
  if (ended_ || !studioSubscription_.active()) return;
  studio_.send.send(std::move(request));
}

bool ZelkLoopWorker::shouldYield(const ZelkLoopRequest& running, bool yieldOnTie) const {
  if (queue_.empty()) return false;
  const int order = running.compareTo(queue_.first());
  return order > 0 || (yieldOnTie && order == 0);
}

QCoro::Task<void> ZelkLoopWorker::requestLoop() {
  for (;;) {
    while (queue_.empty()) co_await wake_->wait();
    ZelkLoopRequest request = queue_.takeFirst();
    if (request.splitable()) {
      co_await serveSplit(std::move(request));
    } else {
      co_await serve(std::move(request));
    }
  }
}

QCoro::Task<void> ZelkLoopWorker::serve(ZelkLoopRequest request) {
  if (serveQueueOnly(request)) co_return;
  if (request.is<DisconnectionRequest>()) {
    co_await disconnect();
    co_return;
  }
  const auto handler = handlers_.requests.find(request.body().index());
  if (handler == handlers_.requests.end()) {
    throw InternalError("Unimplemented ZelkLoopRequest: " + request.className().toStdString());
  }
  co_await liveBus();
  const auto server = server_;
  remainder_.reset();
  cutShort_.reset();
  owed_.reset();
  std::optional<QString> lost;
  try {
    co_await handler->second(request, *this);
  } catch (const GatewayLost& gone) {
    lost = QString::fromStdString(gone.what());
  }
  if (!lost) {
    owed_.reset();
    co_return;
  }
  gatewayFailed(server);
  co_await afterGatewayLoss(request, remainder_.value_or(request), std::exchange(cutShort_, std::nullopt), *lost);
  owed_.reset();
}

QCoro::Task<void> ZelkLoopWorker::serveSplit(ZelkLoopRequest request) {
  const auto handler = handlers_.splitRequests.find(request.body().index());
  if (handler == handlers_.splitRequests.end()) {
    throw InternalError("Unimplemented SplitableZelkLoopRequest: " + request.className().toStdString());
  }
  co_await liveBus();
  const auto server = server_;
  std::size_t sent = 0;
  std::optional<QString> lost;
  try {
    // Pulled one response at a time; leaving this scope stops the handler.
    auto series = handler->second(request, *this);
    auto item = co_await series.begin();
    while (item != series.end()) {
      send(std::move(*item));
      ++sent;
      co_await timers_->sleep(splitItemPause);
      if (!queue_.empty() && request.compareTo(queue_.first()) > 0) {
        queue_.add(request.skip(sent));
        co_return;
      }
      co_await ++item;
    }
  } catch (const GatewayLost& gone) {
    lost = QString::fromStdString(gone.what());
  }
  if (!lost) co_return;
  gatewayFailed(server);
  co_await afterGatewayLoss(request, request.skip(sent), std::nullopt, *lost);
}

bool ZelkLoopWorker::disconnectionAsked() const {
  return std::ranges::any_of(queue_.requests(), [](const ZelkLoopRequest& queued) {
    return queued.is<DisconnectionRequest>();
  });
}

bool ZelkLoopWorker::gatewayReady() const {
  return !serverLost_ && !reconnecting_ && server_.get() != failedServer_;
}

void ZelkLoopWorker::gatewayFailed(const std::shared_ptr<ZelkServerConnection>& server) {
  // A client replaced meanwhile is not the current one's failure.
  if (server == server_) failedServer_ = server.get();
}

QCoro::Task<std::shared_ptr<Zelk>> ZelkLoopWorker::liveBus() {
  auto self = shared_from_this();
  if (!gatewayReady()) {
    bool late = false;
    const auto deadline = timers_->singleShot(gatewayVerdictLimit, [this, &late] {
      late = true;
      serverChanged_->fire();
    });
    while (!gatewayReady() && !late && !disconnectionAsked()) co_await serverChanged_->wait();
    if (disconnectionAsked()) co_await disconnect();
    if (!gatewayReady()) {
      logger_->error(QStringLiteral("The ZELK Server keeps failing and was not replaced; the connection ends"));
      const std::optional<ZelkCommunicationError> detail = ZelkCommunicationError::zelkServerError;
      co_await disconnect(DisconnectedResponse{std::pair{ConnectionError::zelkServerError, detail}});
    }
  }
  // A copy: the task's promise moves from an lvalue it is given.
  std::shared_ptr<Zelk> bus = bus_;
  co_return bus;
}

QCoro::Task<void> ZelkLoopWorker::afterGatewayLoss(const ZelkLoopRequest& request, ZelkLoopRequest remainder,
                                                   std::optional<ZelkLoopResponse> cutShort, const QString& cause) {
  auto self = shared_from_this();
  if (auto failed = gatewayLossAnswer(request)) {
    logger_->warning(QStringLiteral("%1 failed: %2").arg(request.className(), cause));
    // What it owes says how far the units answered; the plain failure is
    // for a request that owed nothing yet.
    if (owed_) {
      send(*std::exchange(owed_, std::nullopt));
    } else {
      send(cutShort ? std::move(*cutShort) : std::move(*failed));
    }
    co_return;
  }
  if (cutShort) send(std::move(*cutShort));
  logger_->warning(QStringLiteral("%1 starts again on a fresh ZELK Server: %2").arg(request.className(), cause));
  co_await liveBus();
  queue_.add(std::move(remainder));
}

bool ZelkLoopWorker::serveQueueOnly(const ZelkLoopRequest& request) {
  if (request.is<ClearSearchResultDependantRequests>()) {
    for (auto entry : queue_.collect([](const ZelkLoopRequest& queued) { return queued.searchResultDependant(); })) {
      queue_.remove(entry);
    }
  } else if (request.is<StopSearchRequest>()) {
    removeRequests<SearchRequest>();
  } else if (request.is<StopSeqAddrRequest>()) {
    removeRequests<SeqAddrRequest>();
    removeRequests<UpdateSeqAddrRequest>();
    send(SeqAddrFinishedResponse{});
  } else if (const auto* update = request.get_if<UpdateSeqAddrRequest>()) {
    // A running sequential addressing takes its updates from the queue.
    if (queue_.collect([](const ZelkLoopRequest& queued) { return queued.is<SeqAddrRequest>(); }).empty()) {
      return true;
    }
    GroupStation next = update->next;
    for (const auto& queued : queue_.requests()) {
      if (const auto* later = queued.get_if<UpdateSeqAddrRequest>()) next = later->next;
    }
    // An offer whose answer was not seen is still looked for first.
    std::optional<GroupStation> unseen;
    removeRequests<SeqAddrRequest>({}, [&](const SeqAddrRequest& queued) {
      if (queued.unseen) unseen = queued.unseen;
    });
    removeRequests<UpdateSeqAddrRequest>();
    queue_.add(SeqAddrRequest{next, {}, unseen});
  } else if (request.is<StopIdentifyingRequest>()) {
    removeRequests<IdentifyRequest>({}, [this](const IdentifyRequest& removed) {
      send(StoppedIdentifyingResponse{removed.searchResultId});
    });
  } else if (request.is<StopStatusBitUpdatingRequest>()) {
    removeRequests<StatusBitUpdatingRequest>();
  } else if (const auto* statusUpdate = request.get_if<UpdateStatusBitUpdatingRequest>()) {
    int startIndex = 0;
    removeRequests<StatusBitUpdatingRequest>({}, [&](const StatusBitUpdatingRequest& removed) {
      startIndex = removed.startIndex;
    });
    queue_.add(StatusBitUpdatingRequest{statusUpdate->modules, startIndex});
  } else if (const auto* stopReading = request.get_if<StopReadingParamFieldRequest>()) {
    removeRequests<ReadParamFieldRequest>(
        [&](const ReadParamFieldRequest& queued) { return queued.field == stopReading->field; });
  } else if (request.is<CloseAllDffsRequest>()) {
    removeRequests<OpenDffRequest>({}, [this](const OpenDffRequest& removed) {
      send(DffClosedResponse{removed.dffId});
    });
    send(CloseAllDffsFinishedResponse{});
  } else if (const auto* closeDff = request.get_if<CloseDffRequest>()) {
    removeRequests<OpenDffRequest>([&](const OpenDffRequest& queued) { return queued.dffId == closeDff->dffId; },
                                   [this](const OpenDffRequest& removed) { send(DffClosedResponse{removed.dffId}); });
  } else {
    return false;
  }
  return true;
}

QCoro::Task<ReconnectResult> ZelkLoopWorker::_reconnectToZelk(zelk_client::ZelkConnectionConfig config,
                                                              ConnectionError reason) {
  std::optional<ZelkCommunicationError> lastError;
  for (int attempt = 1; attempt <= reconnectAttempts; ++attempt) {
    co_await timers_->sleep(reconnectFirstDelay * (1 << (attempt - 1)));
    // The old API went with its child; the controller has asked for a
    // fresh one, whose address or failure the link sends here.
    while (serverLost_ && !noServer_) co_await serverChanged_->wait();
    if (noServer_) co_return DisconnectedResponse{std::pair{reason, ZelkCommunicationError::zelkServerError}};
    auto opened = co_await Zelk::fromConnectionConfig(config, logger_, server_, *timers_);
    if (opened) co_return opened->zelk;
    const auto* failed = std::get_if<zelk_client::InitZelkBusException>(&opened.error());
    // Only a bus that did not open is tried again.
    if (failed == nullptr) throw std::runtime_error(zelk_client::toString(opened.error()).toStdString());
    lastError = failed->error();
    logger_->warning(QStringLiteral("Reconnection attempt %1 failed: %2")
                         .arg(attempt)
                         .arg(zelk_client::toString(failed->error())));
  }
  co_return DisconnectedResponse{std::pair{reason, lastError}};
}

QCoro::Task<void> ZelkLoopWorker::disconnect(std::optional<DisconnectedResponse> response) {
  auto self = shared_from_this();
  if (ended_) throw WorkerEnded{};
  // Nothing more goes to the link; its channel closes at the end, once the
  // bus has been let go, which the link waits for before it stops zelk-studio.
  studioSubscription_.cancel();
  pollTimer_.reset();
  // A bus whose API has gone went with it; one closed at once is released
  // before its client goes.
  if (bus_ && bus_->connected() && !serverLost_) co_await bus_->closeConnection();
  while (closingBusNow_ && !serverLost_) co_await serverChanged_->wait();
  server_->disconnect();
  // A write sequence cut here says what it left before the worker goes.
  if (owed_) {
    logger_->warning(QStringLiteral("A write sequence ends with the worker"));
    send(*std::exchange(owed_, std::nullopt));
  }
  send(response.value_or(DisconnectedResponse{}));
  endNow();
  throw WorkerEnded{};
}

void ZelkLoopWorker::fail(std::exception_ptr error) {
  QString text;
  QString stack;
  try {
    std::rethrow_exception(error);
  } catch (const InternalError& e) {
    text = QString::fromStdString(e.what());
    stack = QString::fromStdString(e.where());
  } catch (const std::exception& e) {
    text = QString::fromStdString(e.what());
  } catch (...) {
    text = QStringLiteral("unknown error");
  }
  if (errorReported_ || ended_) {
    logger_->error(QStringLiteral("Further ZELK loop error"), text, stack);
    return;
  }
  logger_->fatal(QStringLiteral("ZELK loop exception:"), text, stack);
  // The write sequence the error cut says what it left, as any end of it
  // does; nothing reaches the controller after the error.
  if (owed_) {
    logger_->warning(QStringLiteral("A write sequence ends with the error"));
    config_.replyPort.send(*std::exchange(owed_, std::nullopt));
  }
  config_.replyPort.send(ZelkLoopError{text, stack});
  errorReported_ = true;
}

QCoro::Task<void> ZelkLoopWorker::shutDownAfterError() {
  auto self = shared_from_this();
  if (shuttingDown_ || ended_) co_return;
  shuttingDown_ = true;
  // A stalled worker would poll into the next connection's state and never
  // release its bus: it ends instead, sending nothing more.
  requestSubscription_.cancel();
  studioSubscription_.cancel();
  pollTimer_.reset();
  if (bus_ && bus_->connected()) co_await bus_->closeConnection();
  server_->disconnect();
  endNow();
}

void ZelkLoopWorker::endNow() {
  ended_ = true;
  // The link sees the worker's end by it.
  studio_.send.close();
  requestSubscription_.cancel();
  studioSubscription_.cancel();
  pollTimer_.reset();
  // Every coroutine of the worker that waits resumes and unwinds.
  lifetime_->end();
}

QCoro::Task<void> zelkLoop(ZelkLoopConfig config, ZelkLoopOptions options) {
  auto worker = std::make_shared<ZelkLoopWorker>(std::move(config), std::move(options));
  co_await worker->run();
}

WorkerHandle startZelkLoop(ZelkLoopConfig config, ZelkLoopOptions options) {
  return startWorker(QStringLiteral("ZELK Loop"), [config = std::move(config), options = std::move(options)]() {
    return zelkLoop(config, options);
  });
}

}  // namespace smoke_manager::zelk_loop
