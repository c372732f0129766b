#pragma once

// A worker: one thread of its own, named by its debug name, on whose event
// loop one coroutine body runs. The thread ends when the body returns.

#include <QPointer>
#include <QString>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace smoke_manager {

class WorkerHandle {
 public:
  WorkerHandle() = default;
  explicit WorkerHandle(QThread* thread) : thread_(thread) {}

  // True once the body has returned and the thread has ended (for tests and
  // for an orderly end of the program).
  bool waitForEnd(std::chrono::milliseconds limit) const;
  bool running() const;

 private:
  QPointer<QThread> thread_;
};

// Starts the thread and runs `body` there; `body` is called on the new
// thread, so everything it makes belongs to that thread. The body must
// catch what it raises: an escaping exception only ends the worker.
WorkerHandle startWorker(const QString& debugName, std::function<QCoro::Task<void>()> body);

}  // namespace smoke_manager
