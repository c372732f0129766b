// The worker threads the controller starts (the desktop program link and
// one loop worker per connection), and the wait for their end when the
// window closes.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

#include "window/window.hpp"
#include "zelk/worker.hpp"
#include "zelk/zelk_controller.hpp"
#include "zelk_studio/zelk_studio.hpp"

namespace smoke_manager {

class AppWorkers : public std::enable_shared_from_this<AppWorkers> {
 public:
  explicit AppWorkers(zelk_studio::ZelkStudioSettings studio) : studio_(std::move(studio)) {}

  // Starters for the controller; each keeps the handle of what it started.
  ZelkController::Workers starters();
  bool anyRunning() const;
  bool anyBusWorkerRunning() const;
  // Runs `busReleased` once no bus worker runs and `done` once no worker
  // runs (looking every 20 ms), unless `context` goes first.
  void whenEnded(QObject* context, Window::Goodbye goodbye);

 private:
  void pollEnds(QObject* context, std::shared_ptr<Window::Goodbye> goodbye);

  zelk_studio::ZelkStudioSettings studio_;
  std::vector<WorkerHandle> handles_;
  std::vector<WorkerHandle> busWorkers_;
};

}  // namespace smoke_manager
