/*
 * Turns control calls into state changes on one widget and reports when its maximised state flips.
 * Moves and resizes go to the native window handle and do nothing while there is none. The signal
 * comes from the event filter, so it also covers changes made outside these methods.
 */
#include "window/window_control.hpp"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace smoke_manager {

QtWindowControl::QtWindowControl(QWidget* window)
    : WindowControl(window), window_(window), maximized_(window->isMaximized()) {
  window_->installEventFilter(this);
}

void QtWindowControl::startDrag() {
  if (QWindow* handle = window_->windowHandle()) handle->startSystemMove();
}

void QtWindowControl::startResize(Qt::Edges edges) {
  if (QWindow* handle = window_->windowHandle()) handle->startSystemResize(edges);
}

void QtWindowControl::maximize() { window_->showMaximized(); }
void QtWindowControl::unmaximize() { window_->showNormal(); }
void QtWindowControl::minimize() { window_->showMinimized(); }

void QtWindowControl::restore() {
  // Clearing only the minimised bit brings a maximised window back maximised, where showNormal()
  // would drop both.
  window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window_->show();
}

bool QtWindowControl::isMaximized() const { return window_->isMaximized(); }
bool QtWindowControl::isMinimized() const { return window_->isMinimized(); }
void QtWindowControl::close() { window_->close(); }

bool QtWindowControl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::WindowStateChange) {
    const bool maximized = window_->isMaximized();
    // Minimising a normal window also sends this event, but both values are false, so nothing is
    // emitted.
    if (maximized != maximized_) {
      maximized_ = maximized;
      emit maximizedChanged(maximized);
    }
  }
  return WindowControl::eventFilter(watched, event);
}

}  // namespace smoke_manager
