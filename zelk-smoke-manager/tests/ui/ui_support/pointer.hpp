// Pointer events sent straight to a widget, as the window system would
// deliver them while the pointer rests or moves over it.
#pragma once

#include <QCoreApplication>
#include <QEnterEvent>
#include <QHoverEvent>
#include <QWidget>

namespace smoke_manager::testing {

inline void hoverAt(QWidget* widget, QPointF position, QEvent::Type type = QEvent::HoverMove) {
  QHoverEvent event(type, position, widget->mapToGlobal(position), position);
  QCoreApplication::sendEvent(widget, &event);
}

inline void hoverLeave(QWidget* widget) {
  QHoverEvent hover(QEvent::HoverLeave, QPointF(-1, -1), widget->mapToGlobal(QPointF(-1, -1)), QPointF(-1, -1));
  QCoreApplication::sendEvent(widget, &hover);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(widget, &leave);
}

inline void enter(QWidget* widget, QPointF position = {2, 2}) {
  QEnterEvent event(position, position, widget->mapToGlobal(position));
  QCoreApplication::sendEvent(widget, &event);
}

// Runs what deleteLater() left for after the current event.
inline void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace smoke_manager::testing
