/*
 * Restarts an hour-long timer whenever user input passes through an application-wide event filter,
 * and asks on_idle_ when it runs out.
 */
#include "window/idle_handler.hpp"

#include <QCoreApplication>
#include <QEvent>

namespace smoke_manager {

namespace {

// Paint, timer and other internal events are left out, so the app's own work does not count as
// activity.
bool isUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
    case QEvent::Enter:
    case QEvent::Leave:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: return true;
    default: return false;
  }
}

}  // namespace

IdleHandler::IdleHandler(std::function<bool()> onIdle, QObject* parent)
    : QObject(parent), on_idle_(std::move(onIdle)) {
  timer_ = clock().createTimer(this);
  connect(timer_, &ClockTimer::timeout, this, [this] {
    // An answer of true leaves the timer alone until the next input starts it.
    if (on_idle_ && !on_idle_()) timer_->start(idleTime);
  });
  timer_->start(idleTime);
  QCoreApplication::instance()->installEventFilter(this);
}

IdleHandler::~IdleHandler() {
  // The application object may already be gone when this handler is destroyed.
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

bool IdleHandler::eventFilter(QObject* watched, QEvent* event) {
  if (isUserInput(event->type())) timer_->start(idleTime);
  // The base filter returns false, so input is only observed and still reaches its receiver.
  return QObject::eventFilter(watched, event);
}

}  // namespace smoke_manager
