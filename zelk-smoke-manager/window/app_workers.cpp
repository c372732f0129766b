#include "window/app_workers.hpp"

#include <QTimer>

#include <algorithm>

#include "zelk/zelk_loop.hpp"

namespace smoke_manager {

namespace {
constexpr auto worker_poll_interval = std::chrono::milliseconds{20};
}

ZelkController::Workers AppWorkers::starters() {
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
              workers->handles_.push_back(zelk_loop::startZelkLoop(std::move(config)));
            }
          },
  };
}

bool AppWorkers::anyRunning() const {
  return std::ranges::any_of(handles_, [](const WorkerHandle& handle) { return handle.running(); });
}

void AppWorkers::whenEnded(QObject* context, std::function<void()> done) {
  if (!anyRunning()) {
    done();
    return;
  }
  QTimer::singleShot(worker_poll_interval, context, [self = shared_from_this(), context, done = std::move(done)] {
    self->whenEnded(context, done);
  });
}

}  // namespace smoke_manager
