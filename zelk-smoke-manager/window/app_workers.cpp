/*
 * Starts the controller's workers, keeps a handle to each, and at the close polls those handles
 * until they have all stopped. Bus workers have a list of their own because the goodbye has two
 * stages: busReleased waits for them alone, done for the studio workers too.
 */
#include "window/app_workers.hpp"

#include <QTimer>

#include <algorithm>

#include "zelk/zelk_loop.hpp"

namespace smoke_manager {

namespace {
constexpr auto worker_poll_interval = std::chrono::milliseconds{20};
}

ZelkController::Workers AppWorkers::starters() {
  // Held weakly, so starters that outlive this object do nothing instead of keeping it alive.
  const std::weak_ptr<AppWorkers> self = weak_from_this();
  return {
      .startStudio =
          [self](zelk_studio_messages::ZelkStudioChannelEnd link) {
            if (const auto workers = self.lock()) {
              workers->handles_.push_back(zelk_studio::startZelkStudio(workers->studio_, link));
            }
          },
      .startLoop =
          [self](zelk_loop_messages::ZelkLoopConfig config) {
            if (const auto workers = self.lock()) {
              workers->busWorkers_.push_back(zelk_loop::startZelkLoop(std::move(config)));
            }
          },
  };
}

bool AppWorkers::anyBusWorkerRunning() const {
  return std::ranges::any_of(busWorkers_, [](const WorkerHandle& handle) { return handle.running(); });
}

bool AppWorkers::anyRunning() const {
  return anyBusWorkerRunning() ||
         std::ranges::any_of(handles_, [](const WorkerHandle& handle) { return handle.running(); });
}

void AppWorkers::whenEnded(QObject* context, Window::Goodbye goodbye) {
  pollEnds(context, std::make_shared<Window::Goodbye>(std::move(goodbye)));
}

void AppWorkers::pollEnds(QObject* context, std::shared_ptr<Window::Goodbye> goodbye) {
  // The exchange empties the callback before it runs, so later polls cannot call it again. It may
  // be empty from the start, but done must be set.
  if (goodbye->busReleased && !anyBusWorkerRunning()) std::exchange(goodbye->busReleased, {})();
  if (!anyRunning()) {
    goodbye->done();
    return;
  }
  QTimer::singleShot(worker_poll_interval, context, [self = shared_from_this(), context, goodbye] {
    self->pollEnds(context, goodbye);
  });
}

}  // namespace smoke_manager
