/*
 * Stacks pop-up entries in a widget that covers the window and decides where that widget takes the
 * pointer. The layer filters the events of its parent, to follow its size and stay on top, and
 * those of each inserted entry, to notice when it shows, hides, moves or resizes. Such entry
 * events, like insertion and removal, end in updatePointerTransparency(), which works out the
 * attribute and the mask afresh from the current children instead of keeping a list.
 */
#include "window/overlay_layer.hpp"

#include <QChildEvent>
#include <QEvent>
#include <QRegion>
#include <QTimer>

namespace smoke_manager {

namespace {
constexpr const char* fills_layer = "smoke_manager_fills_layer";
// Room around an entry for the shadow that its card draws outside itself.
constexpr int entry_shadow_room = 12;
}  // namespace

OverlayLayer::OverlayLayer(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("overlayLayer"));
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  setGeometry(window->rect());
  window->installEventFilter(this);
  updatePointerTransparency();
  show();
  raise();
}

OverlayLayer* OverlayLayer::of(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  QWidget* window = widget->window();
  auto* layer = window->findChild<OverlayLayer*>(QString(), Qt::FindDirectChildrenOnly);
  return layer != nullptr ? layer : new OverlayLayer(window);
}

void OverlayLayer::insert(QWidget* entry) {
  entry->setParent(this);
  entry->installEventFilter(this);
  entry->show();
  entry->raise();
  updatePointerTransparency();
}


void OverlayLayer::insertFullWindow(QWidget* entry) {
  // The property must be set before insert(), whose recount reads it; resizeEvent() later finds
  // the entry by it too.
  entry->setProperty(fills_layer, true);
  entry->setParent(this);
  entry->setGeometry(rect());
  insert(entry);
}

void OverlayLayer::resizeEvent(QResizeEvent* event) {
  for (QWidget* entry : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (entry->property(fills_layer).toBool()) entry->setGeometry(rect());
  }
  QWidget::resizeEvent(event);
}

QPoint OverlayLayer::mapFromWidget(const QWidget* widget, QPoint point) const {
  return mapFromGlobal(widget->mapToGlobal(point));
}

bool OverlayLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // A child added to the window after the layer would lie above it.
    if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child() != this) {
      QTimer::singleShot(0, this, [this] { raise(); });
    }
  } else if (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Move ||
             event->type() == QEvent::Resize) {
    updatePointerTransparency();
  }
  return QWidget::eventFilter(watched, event);
}

void OverlayLayer::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // By now the entry has left the child list, so the recount no longer includes it.
  if (event->removed()) updatePointerTransparency();
}

void OverlayLayer::updatePointerTransparency() {
  bool takesInput = false;
  bool fillsWithInput = false;
  QRegion shown;
  for (const QWidget* entry : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // isVisibleTo() judges the entry as if the layer were shown, so entries count even while the
    // window is hidden.
    if (!entry->isVisibleTo(this)) continue;
    // A mask clips painting too, so entries that ignore the pointer are added as well. An entry at
    // (100, 50) sized 200 by 80 adds a 224 by 104 rectangle at (88, 38).
    shown += entry->geometry().adjusted(-entry_shadow_room, -entry_shadow_room, entry_shadow_room, entry_shadow_room);
    if (entry->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
    takesInput = true;
    if (entry->property(fills_layer).toBool()) fillsWithInput = true;
  }
  setAttribute(Qt::WA_TransparentForMouseEvents, !takesInput);
  // Floating entries alone (a suggestion list under its field) take the
  // pointer only where they are: a click beside them reaches the window.
  if (takesInput && !fillsWithInput) {
    setMask(shown);
  } else {
    clearMask();
  }
}

}  // namespace smoke_manager
