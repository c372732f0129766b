#include "zelk/worker.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace smoke_manager {
namespace {

QCoro::Task<void> runBody(std::function<QCoro::Task<void>()> body) {
  try {
    co_await body();
  } catch (...) {
    // The body has its own guard; what still escapes ends the worker.
  }
  QThread::currentThread()->quit();
}

}  // namespace

bool WorkerHandle::waitForEnd(std::chrono::milliseconds limit) const {
  QThread* thread = thread_.data();
  if (thread == nullptr) return true;
  return thread->wait(QDeadlineTimer(limit.count()));
}

bool WorkerHandle::running() const {
  QThread* thread = thread_.data();
  return thread != nullptr && !thread->isFinished();
}

WorkerHandle startWorker(const QString& debugName, std::function<QCoro::Task<void>()> body) {
  auto* thread = new QThread;
  thread->setObjectName(debugName);
  auto* starter = new QObject;
  starter->moveToThread(thread);
  // The thread object goes once its thread has ended; nothing else owns it.
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  QObject::connect(thread, &QThread::finished, starter, [starter] { delete starter; }, Qt::DirectConnection);
  thread->start();
  QMetaObject::invokeMethod(
      starter, [body = std::move(body)]() mutable { runBody(std::move(body)); }, Qt::QueuedConnection);
  return WorkerHandle(thread);
}

}  // namespace smoke_manager
