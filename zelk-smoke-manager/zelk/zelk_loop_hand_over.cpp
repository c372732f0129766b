#include "zelk/zelk_loop_hand_over.hpp"

#include <QFileInfo>

#include <algorithm>

#include "os/dff_utils.hpp"
#include "zelk_client/oneshot.hpp"
#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager::zelk_loop {

namespace {

namespace studio = zelk_studio_messages;
using studio::ZelkStudioMessage;
using zelk_client::Zelk;

// Ends the worker through the disconnect routine when the bus does not open
// again.
QCoro::Task<void> reopenBus(ZelkLoopWorker& worker, ConnectionError reason) {
  ReconnectResult reopened = co_await worker._reconnectToZelk(worker.connectionConfig(), reason);
  if (auto* zelk = std::get_if<std::shared_ptr<Zelk>>(&reopened)) {
    worker.setBus(*zelk);
    co_return;
  }
  co_await worker.disconnect(std::get<DisconnectedResponse>(reopened));
}

// --- CFG upload ---------------------------------------------------------------

QCoro::Task<void> uploadCfg(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const UploadCfgRequest upload = *request.get_if<UploadCfgRequest>();
  const auto bus = worker.bus();
  if (bus->connected()) co_await bus->closeConnection();

  auto gone = std::make_shared<zelk_client::Oneshot<>>(worker.lifetime());
  auto cut = std::make_shared<bool>(false);
  auto leftOpen = std::make_shared<bool>(false);
  const CfgTarget target = upload.target;
  worker.studioHook = [gone, cut, leftOpen, target, &worker](const ZelkStudioMessage& message) {
    const auto* response = message.response();
    if (response == nullptr) return;
    if (const auto* closed = std::get_if<studio::UploadCfgClosedResponse>(response)) {
      *cut = closed->wentWithChild;
      // Said even should the worker end before this task goes on.
      worker.owe(UploadCfgFinishedResponse{target, *cut});
    } else if (std::holds_alternative<studio::UploadCfgLeftOpenResponse>(*response)) {
      *leftOpen = true;
    } else {
      return;
    }
    // Clearing the hook destroys this closure: only locals from here on.
    auto signal = gone;
    ZelkLoopWorker& self = worker;
    self.studioHook = nullptr;
    if (!signal->completed()) signal->complete();
  };
  // A worker that ends while the window is open leaves it writing by itself.
  worker.owe(UploadCfgFinishedResponse{target, false});
  worker.sendToStudio(studio::UploadCfgRequest{upload.target, upload.path, bus->config()});
  // The link reports the window gone, or at once when it was refused.
  co_await gone->wait();
  worker.send(UploadCfgFinishedResponse{target, *cut});
  worker.owe(std::nullopt);
  // The app closes and the window keeps the bus: nothing is reopened.
  if (*leftOpen) co_await worker.disconnect();
  co_await reopenBus(worker, ConnectionError::reconnectionFailureCfg);
}

// --- device-window phase ----------------------------------------------------

struct DffWindow {
  DffId id;
  _DffStatus status;
};

// The window table and what the studio hook saw; shared by the phase and its
// hook.
struct DffPhase {
  std::vector<DffWindow> windows;  // in the order first entered
  std::exception_ptr invalidMessage;

  DffWindow* find(const DffId& id) {
    const auto found = std::find_if(windows.begin(), windows.end(), [&](const DffWindow& w) { return w.id == id; });
    return found == windows.end() ? nullptr : &*found;
  }
  void set(const DffId& id, _DffStatus status) {
    if (DffWindow* window = find(id)) {
      window->status = status;
    } else {
      windows.push_back({id, status});
    }
  }
  int count(_DffStatus status) const {
    return static_cast<int>(std::count_if(windows.begin(), windows.end(),
                                          [&](const DffWindow& w) { return w.status == status; }));
  }
  bool allClosed() const { return count(_DffStatus::closed) == static_cast<int>(windows.size()); }
};

// Window events wake the phase through the worker's wake signal, which the
// phase waits on anyway; the phase reads the table afresh at each cycle.
void onPhaseMessage(DffPhase& phase, ZelkLoopWorker& worker, const ZelkStudioMessage& message) {
  if (const auto* request = message.request()) {
    phase.invalidMessage = std::make_exception_ptr(zelk_client::InternalError(
        ("Invalid message from the desktop program link: " + studio::className(*request)).toStdString()));
  } else if (const auto* response = message.response()) {
    if (const auto* opened = std::get_if<studio::DffOpenedResponse>(response)) {
      if (phase.find(opened->dffId) != nullptr) phase.set(opened->dffId, _DffStatus::open);
    } else if (const auto* failed = std::get_if<studio::DffErrorResponse>(response)) {
      phase.set(failed->dffId, _DffStatus::closed);
      worker.send(DffErrorResponse{failed->error, failed->dffId, std::nullopt});
    } else if (const auto* closed = std::get_if<studio::DffClosedResponse>(response)) {
      worker.send(DffClosedResponse{closed->dffId});
      phase.set(closed->dffId, _DffStatus::closed);
    } else {
      return;
    }
  }
  worker.wake().fire();
}

QCoro::Task<void> waitForEvent(ZelkLoopWorker& worker, const DffPhase& phase) {
  co_await worker.wake().wait();
  if (phase.invalidMessage) std::rethrow_exception(phase.invalidMessage);
}

QCoro::Task<void> openWindow(const OpenDffRequest& open, ZelkLoopWorker& worker, DffPhase& phase) {
  if (phase.count(_DffStatus::open) >= mostOpenDffs) {
    worker.send(DffErrorResponse{DffError::tooManyDffsOpen, open.dffId, std::nullopt});
    co_return;
  }
  const auto bus = worker.bus();
  if (bus->connected()) co_await bus->closeConnection();
  if (!open.deviceType) {
    worker.send(DffErrorResponse{DffError::parseFailure, open.dffId, std::nullopt});
    co_return;
  }
  const DffParts parts{open.deviceType->articleId(), open.variant, open.option, open.version};
  const auto file = getDffFile(parts);
  if (!file) {
    if (const auto* unreadable = std::get_if<QString>(&file.error())) {
      // Not "not supported": adding the file would not help.
      worker.logger().error(*unreadable);
      worker.send(DffErrorResponse{DffError::failedToOpen, open.dffId, parts});
    } else {
      worker.send(DffErrorResponse{std::get<DffError>(file.error()), open.dffId, parts});
    }
    co_return;
  }
  worker.sendToStudio(studio::OpenDffRequest{open.dffId, QFileInfo(*file).absoluteFilePath(), open.target,
                                             bus->config()});
  phase.set(open.dffId, _DffStatus::opening);
}

QCoro::Task<void> dffPhase(const ZelkLoopRequest& request, ZelkLoopWorker& worker) {
  const ZelkLoopRequest first = request;
  auto phase = std::make_shared<DffPhase>();
  worker.studioHook = [phase, &worker](const ZelkStudioMessage& message) {
    // The phase may clear the hook while this runs: keep the table.
    const auto keep = phase;
    onPhaseMessage(*keep, worker, message);
  };
  worker.enqueue(first);

  auto& queue = worker.queue();
  for (;;) {
    if (!queue.empty() && first.compareTo(queue.first()) > 0) break;
    // The window requests in queue order. One of equal priority queued before
    // them (an existence check, an address change) waits for the phase's end
    // anyway; were it to hold them up, a window the user closes in the app
    // would stay open until every window is gone.
    for (;;) {
      const auto windowRequests = queue.collect(
          [](const ZelkLoopRequest& r) { return r.is<OpenDffRequest>() || r.is<CloseDffRequest>(); });
      if (windowRequests.empty() || first.compareTo(queue.first()) > 0) break;
      const ZelkLoopRequest taken = queue.remove(windowRequests.front());
      if (const auto* open = taken.get_if<OpenDffRequest>()) {
        co_await openWindow(*open, worker, *phase);
        continue;
      }
      const DffId id = taken.get_if<CloseDffRequest>()->dffId;
      DffWindow* window = phase->find(id);
      // A window still opening is not closed here; the phase's end sees to it.
      if (window == nullptr || window->status != _DffStatus::open) continue;
      worker.sendToStudio(studio::CloseDffRequest{id});
      window->status = _DffStatus::closing;
    }
    if (phase->allClosed()) break;
    co_await waitForEvent(worker, *phase);
  }

  // A window that opens after the bus was taken back would work on it beside
  // the worker: wait for the answers of those still opening.
  while (phase->count(_DffStatus::opening) > 0) co_await waitForEvent(worker, *phase);
  worker.studioHook = nullptr;
  for (const DffWindow& window : phase->windows) {
    if (window.status == _DffStatus::open) {
      worker.sendToStudio(studio::CloseDffRequest{window.id});
      worker.send(DffClosedResponse{window.id});
    } else if (window.status == _DffStatus::closing) {
      worker.send(DffClosedResponse{window.id});
    }
  }
  // Left before it took a window: the first request still waits in the queue.
  if (worker.bus()->connected()) co_return;
  co_await reopenBus(worker, ConnectionError::reconnectionFailureDff);
}

}  // namespace

void addHandOverHandlers(ZelkLoopHandlers& handlers) {
  handlers.on<UploadCfgRequest>(uploadCfg);
  handlers.on<OpenDffRequest>(dffPhase);
}

}  // namespace smoke_manager::zelk_loop
