#include "zelk_studio_lib/browser_behaviours.hpp"

#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>

namespace zelk_studio_lib::browser_behaviours {
namespace {

constexpr Qt::KeyboardModifiers chord_modifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool is_history_button(Qt::MouseButton button) {
  return button == Qt::BackButton || button == Qt::ForwardButton;
}

// Sits in front of the view's render widget, which takes the input that the
// engine acts on.
class InputGuard : public QObject {
 public:
  using QObject::QObject;

  void guard(QObject* object) {
    if (object->isWidgetType()) object->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ChildAdded:
        // The engine makes its render widget when the page first renders and
        // again after a renderer is replaced.
        guard(static_cast<QChildEvent*>(event)->child());
        return false;
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        return is_browser_key(*static_cast<QKeyEvent*>(event));
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        return is_history_button(static_cast<QMouseEvent*>(event)->button());
      case QEvent::Wheel:
        return static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier);
      case QEvent::NativeGesture:
        return static_cast<QNativeGestureEvent*>(event)->gestureType() == Qt::ZoomNativeGesture;
      default:
        return QObject::eventFilter(watched, event);
    }
  }
};

}  // namespace

bool is_browser_key(const QKeyEvent& event) {
  const Qt::KeyboardModifiers modifiers = event.modifiers() & chord_modifiers;
  const bool control = modifiers.testFlag(Qt::ControlModifier);
  switch (event.key()) {
    // Reload, find again, developer tools, and the keyboard's own browser keys.
    case Qt::Key_F5:
    case Qt::Key_F3:
    case Qt::Key_F12:
    case Qt::Key_Back:
    case Qt::Key_Forward:
    case Qt::Key_Refresh:
    case Qt::Key_Reload:
    case Qt::Key_Search:
    case Qt::Key_ZoomIn:
    case Qt::Key_ZoomOut:
    case Qt::Key_Print:
      return true;
    // History: Alt+Left and Alt+Right.
    case Qt::Key_Left:
    case Qt::Key_Right:
      return modifiers == Qt::AltModifier;
    // Reload, find, print, save, view source, zoom.
    case Qt::Key_R:
    case Qt::Key_F:
    case Qt::Key_G:
    case Qt::Key_P:
    case Qt::Key_S:
    case Qt::Key_U:
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus:
    case Qt::Key_0:
      return control;
    // Developer tools; Ctrl+C without Shift stays copy.
    case Qt::Key_I:
    case Qt::Key_J:
    case Qt::Key_C:
      return control && modifiers.testFlag(Qt::ShiftModifier);
    default:
      return false;
  }
}

void block_in_profile(QWebEngineProfile& profile) {
  // A page that does not take a drop itself is not replaced by what was dropped.
  profile.settings()->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
}

void block_in_view(QWebEngineView& view) {
  // The engine's menu (Back, Reload, Save page, View source) is refused; the
  // page still gets its contextmenu event and may show its own menu.
  view.setContextMenuPolicy(Qt::PreventContextMenu);
  auto* guard = new InputGuard(&view);
  view.installEventFilter(guard);
  for (QObject* child : view.children()) guard->guard(child);
}

}  // namespace zelk_studio_lib::browser_behaviours
