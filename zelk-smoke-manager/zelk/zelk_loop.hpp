#pragma once

// The loop worker of one bus connection ("ZELK Loop"): it opens the bus
// through the API, answers the controller with the hand-shake and then
// serves the controller's requests one at a time from a priority queue. The
// handlers of the requests that work on the bus plug into its dispatch.

#include <QString>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "os/log.hpp"
#include "zelk/worker.hpp"
#include "zelk/zelk_loop_messages.hpp"
#include "zelk_client/lifetime.hpp"
#include "zelk_client/timer_source.hpp"
#include "zelk_client/wake_signal.hpp"
#include "zelk_client/zelk.hpp"
#include "zelk_studio/zelk_studio_messages.hpp"

namespace smoke_manager::zelk_loop {

using namespace zelk_loop_messages;

// After each item of a split request, before the queue is looked at.
inline constexpr auto splitItemPause = std::chrono::milliseconds{5};
inline constexpr auto centralUnitPollPeriod = std::chrono::seconds{5};
inline constexpr int reconnectAttempts = 6;
// Attempt i waits this times 2^(i-1) first.
inline constexpr auto reconnectFirstDelay = std::chrono::milliseconds{25};
// How long a request whose API failed waits for the link to report that
// API's child lost and a fresh one's bus open. The link's own limits on a
// start and its restarts end well within it; an API that fails while its
// child is kept ends the connection then.
inline constexpr auto gatewayVerdictLimit = std::chrono::seconds{45};

// Queued requests, smallest first by compareTo. Requests that compare equal
// (a remainder with the number of its original) are all kept, and removal
// goes by the queue entry, never by request equality.
class RequestQueue {
 public:
  using Entry = std::list<ZelkLoopRequest>::iterator;

  void add(ZelkLoopRequest request);
  bool empty() const { return requests_.empty(); }
  std::size_t size() const { return requests_.size(); }
  const ZelkLoopRequest& first() const { return requests_.front(); }
  ZelkLoopRequest takeFirst();
  // The entries whose request passes, in queue order.
  std::vector<Entry> collect(const std::function<bool(const ZelkLoopRequest&)>& where);
  ZelkLoopRequest remove(Entry entry);
  const std::list<ZelkLoopRequest>& requests() const { return requests_; }

 private:
  std::list<ZelkLoopRequest> requests_;
};

// Thrown to end the coroutine that ran the disconnect routine; the worker
// has ended by then.
class WorkerEnded : public std::exception {
 public:
  const char* what() const noexcept override { return "ZELK Loop worker ended"; }
};

class ZelkLoopWorker;

// The handlers of the requests that work on the bus (the other requests act
// on the queue only). A plain handler runs to its end; a split handler gives
// one response per pull and does no bus work between pulls.
using RequestHandler = std::function<QCoro::Task<void>(const ZelkLoopRequest&, ZelkLoopWorker&)>;
using SplitHandler = std::function<QCoro::AsyncGenerator<ZelkLoopResponse>(const ZelkLoopRequest&, ZelkLoopWorker&)>;

struct ZelkLoopHandlers {
  // By the request's place in ZelkLoopRequestBody (requestIndexOf).
  std::map<std::size_t, RequestHandler> requests;
  std::map<std::size_t, SplitHandler> splitRequests;
  // The body of the 5-second poll of a network bus.
  std::function<QCoro::Task<void>(ZelkLoopWorker&)> pollCentralUnit;

  template <typename R>
  void on(RequestHandler handler) {
    requests[requestIndexOf<R>()] = std::move(handler);
  }
  template <typename R>
  void onSplit(SplitHandler handler) {
    splitRequests[requestIndexOf<R>()] = std::move(handler);
  }

  // The handlers the app runs with.
  static ZelkLoopHandlers standard();
};

struct ZelkLoopOptions {
  // The handlers; the app's own when none are given.
  std::optional<ZelkLoopHandlers> handlers;
  // The worker's timers; Qt timers when none are given (tests give fake ones).
  std::function<std::unique_ptr<zelk_client::TimerSource>(zelk_client::Lifetime&)> timers;
  // The API client's transfer time-out.
  std::chrono::milliseconds transferTimeout = zelk_client::ZelkServerConnection::default_transfer_timeout;
};

// Either the reopened bus or what to report.
using ReconnectResult = std::variant<std::shared_ptr<zelk_client::Zelk>, DisconnectedResponse>;

// The state of one loop worker, which its handlers use. Touched by the
// worker's thread only.
class ZelkLoopWorker : public std::enable_shared_from_this<ZelkLoopWorker> {
 public:
  ZelkLoopWorker(ZelkLoopConfig config, ZelkLoopOptions options);
  ~ZelkLoopWorker();
  ZelkLoopWorker(const ZelkLoopWorker&) = delete;
  ZelkLoopWorker& operator=(const ZelkLoopWorker&) = delete;

  // Opens the bus, sends the hand-shake and serves requests until the worker
  // ends; returns early when the bus cannot be opened.
  QCoro::Task<void> run();

  // --- what handlers use ---
  zelk_client::Lifetime& lifetime() { return *lifetime_; }
  zelk_client::TimerSource& timers() { return *timers_; }
  Logger& logger() { return *logger_; }
  const std::shared_ptr<Logger>& sharedLogger() const { return logger_; }
  const std::shared_ptr<zelk_client::ZelkServerConnection>& server() const { return server_; }
  // The bus; replaced after every successful reconnection. Closed (not
  // `connected`) while a CFG upload, a device-window phase or an IP change
  // has lent it out or is opening it again.
  const std::shared_ptr<zelk_client::Zelk>& bus() const { return bus_; }
  void setBus(std::shared_ptr<zelk_client::Zelk> bus) { bus_ = std::move(bus); }
  const zelk_client::ZelkConnectionConfig& connectionConfig() const { return connection_; }
  void setConnectionConfig(zelk_client::ZelkConnectionConfig config) { connection_ = std::move(config); }
  bool isNetwork() const { return network_; }
  const std::vector<int>& centralAddressScanOrder() const { return scanOrder_; }

  std::optional<ZelkDeviceType> centralDeviceType;
  // A running reading of the configuration keeps changing the object it
  // started with, even when a poll replaces this one meanwhile.
  std::shared_ptr<Nq8Config> storedConfiguration;
  bool scanning = false;

  RequestQueue& queue() { return queue_; }
  zelk_client::WakeSignal& wake() { return *wake_; }
  // Adds a request the worker made itself and wakes whoever waits.
  void enqueue(ZelkLoopRequest request);

  void send(ZelkLoopResponse response);
  void sendToStudio(zelk_studio_messages::ZelkStudioRequest request);
  // Receives every studio message first while set (a CFG upload or a
  // device-window phase).
  std::function<void(const zelk_studio_messages::ZelkStudioMessage&)> studioHook;

  // The check point of the long requests: whether `running` gives way to the
  // queue's first request. It does when that one is served before it, and on
  // an exact tie (same priority and number) too when `yieldOnTie` is set.
  bool shouldYield(const ZelkLoopRequest& running, bool yieldOnTie = false) const;

  // Removes the queued requests of class R that pass `where`, running
  // `forEach` on each, in queue order.
  template <typename R>
  void removeRequests(const std::function<bool(const R&)>& where = {},
                      const std::function<void(const R&)>& forEach = {}) {
    for (auto entry : queue_.collect([&](const ZelkLoopRequest& request) {
           const R* typed = request.get_if<R>();
           return typed != nullptr && (!where || where(*typed));
         })) {
      const ZelkLoopRequest removed = queue_.remove(entry);
      if (forEach) forEach(*removed.get_if<R>());
    }
  }

  // Opens the bus again after 25 ms × 2^(i−1) for attempt i, up to six,
  // each through the API client held then. While the API is gone with its
  // child, an attempt waits for a fresh child's; when none could be started,
  // the bus is not reopened.
  QCoro::Task<ReconnectResult> _reconnectToZelk(zelk_client::ZelkConnectionConfig config, ConnectionError reason);

  // The bus to send through: once the API of its child is known to work.
  // After a failed exchange or a lost child it waits for the fresh child's
  // bus; when none comes within gatewayVerdictLimit the connection ends with
  // the failure shown (it then throws WorkerEnded).
  QCoro::Task<std::shared_ptr<zelk_client::Zelk>> liveBus();
  // Where the running plain request stands: what runs in its place when its
  // API fails (the request itself when none was set), and what is reported
  // then of a step that had done something on the bus and not yet told it.
  void setRemainder(ZelkLoopRequest remainder, std::optional<ZelkLoopResponse> cutShort = std::nullopt) {
    remainder_ = std::move(remainder);
    cutShort_ = std::move(cutShort);
  }
  // The last word the running write sequence owes should the worker end
  // before it says its own (a close or a Disconnect while it waits for a
  // fresh API, or an API that is not replaced): what the units hold as far
  // as they answered. The sequence keeps it up to date before each exchange;
  // the disconnect routine sends it before the disconnection. None once it
  // has said its own.
  void owe(std::optional<ZelkLoopResponse> lastWord) { owed_ = std::move(lastWord); }
  // The controller has asked for the disconnection: it waits in the queue.
  bool disconnectionAsked() const;
  // The API held is known to work: no failed exchange or lost child waits
  // for the link's verdict.
  bool gatewayReady() const;
  // Notes that an exchange through `server` failed: no request goes
  // through it before the link's verdict on its child.
  void gatewayFailed(const std::shared_ptr<zelk_client::ZelkServerConnection>& server);

  // Closes the bus and the client, reports the disconnection (none: without
  // a cause) and ends the worker; it never returns, it throws WorkerEnded.
  QCoro::Task<void> disconnect(std::optional<DisconnectedResponse> response = std::nullopt);

  // The guard: the first uncaught error goes to the controller, then the
  // worker ends without sending anything more.
  void fail(std::exception_ptr error);
  bool errorReported() const { return errorReported_; }

 private:
  QCoro::Task<void> body();
  QCoro::Task<void> requestLoop();
  QCoro::Task<void> serve(ZelkLoopRequest request);
  QCoro::Task<void> serveSplit(ZelkLoopRequest request);
  // After a request's API failed: it starts again on the fresh child's bus
  // from where it stood (`remainder`), or, where a second run could act
  // twice, its failure is answered; `cutShort` is what the request had to
  // report of the step it was in (for a failing one: its failure).
  QCoro::Task<void> afterGatewayLoss(const ZelkLoopRequest& request, ZelkLoopRequest remainder,
                                     std::optional<ZelkLoopResponse> cutShort, const QString& cause);
  // True when the request acted on the queue only.
  bool serveQueueOnly(const ZelkLoopRequest& request);
  void onRequestPort(const ZelkLoopInbound& message);
  // CloseBusNowRequest: closes the bus once the exchange under way has ended.
  void closeBusNow();
  void onStudioMessage(const zelk_studio_messages::ZelkStudioMessage& message);
  QCoro::Task<void> onNewServer(zelk_studio_messages::ZelkServerAddressResponse address);
  QCoro::Task<void> onNoServer();
  void startPoll();
  QCoro::Task<void> shutDownAfterError();
  void endNow();

  template <typename F>
  static QCoro::Task<void> guarded(std::shared_ptr<ZelkLoopWorker> self, F body);

  // First: everything below hooks into it.
  std::shared_ptr<zelk_client::Lifetime> lifetime_;
  ZelkLoopConfig config_;
  ZelkLoopOptions options_;
  ZelkLoopHandlers handlers_;
  zelk_client::ZelkConnectionConfig connection_;
  bool network_ = false;
  std::vector<int> scanOrder_;
  std::shared_ptr<Logger> logger_;
  std::unique_ptr<zelk_client::TimerSource> timers_;
  std::unique_ptr<zelk_client::WakeSignal> wake_;
  std::shared_ptr<zelk_client::ZelkServerConnection> server_;
  std::shared_ptr<zelk_client::Zelk> bus_;
  RequestQueue queue_;
  ZelkLoopRequestPort requestPort_;
  zelk_studio_messages::ZelkStudioChannelEnd studio_;
  ZelkLoopRequestPort::Subscription requestSubscription_;
  zelk_studio_messages::ZelkStudioPort::Subscription studioSubscription_;
  std::unique_ptr<zelk_client::TimerSource::Timer> pollTimer_;
  // The API's child was lost: the client held has no server until a fresh
  // child's address comes, or until its start fails (`noServer_`).
  bool serverLost_ = false;
  // A close asked by CloseBusNowRequest runs.
  bool closingBusNow_ = false;
  bool noServer_ = false;
  // Reopening the bus through a fresh child's API.
  bool reconnecting_ = false;
  // The client through which an exchange failed; not used again.
  const zelk_client::ZelkServerConnection* failedServer_ = nullptr;
  std::optional<ZelkLoopRequest> remainder_;
  std::optional<ZelkLoopResponse> cutShort_;
  std::optional<ZelkLoopResponse> owed_;
  std::unique_ptr<zelk_client::WakeSignal> serverChanged_;
  bool errorReported_ = false;
  bool shuttingDown_ = false;
  bool ended_ = false;
};

// The failure that a request answers when its API fails, where running it
// again could act twice (an address already taken); none for a request that
// starts again on the fresh child.
std::optional<ZelkLoopResponse> gatewayLossAnswer(const ZelkLoopRequest& request);

// The worker's entry on the calling thread.
QCoro::Task<void> zelkLoop(ZelkLoopConfig config, ZelkLoopOptions options = {});

// Starts the worker "ZELK Loop" on a thread of its own.
WorkerHandle startZelkLoop(ZelkLoopConfig config, ZelkLoopOptions options = {});

}  // namespace smoke_manager::zelk_loop
