// What assistive technology (a screen reader, desktop automation) reads of
// the controls that draw themselves: Qt knows the role of its own widgets,
// not of ours. A widget keeps its name in accessibleName() (its label, or
// the tooltip of an icon) and implements AccessibleControl for the rest; the
// module table has an interface of its own with rows and cells.
#pragma once

#include <QAccessible>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace smoke_manager {

class AccessibleControl {
 public:
  AccessibleControl();
  virtual ~AccessibleControl() = default;

  virtual QAccessible::Role accessibleRole() const = 0;
  // The name when the widget's accessibleName() is empty: for a name that
  // follows what the control draws.
  virtual QString accessibleNameText() const { return {}; }
  // Checkable, checked, expanded… on top of what the widget itself tells.
  virtual QAccessible::State accessibleState() const { return {}; }
  virtual QString accessibleValue() const { return {}; }
  // A fraction from 0 to 1, for a progress indicator.
  virtual std::optional<double> accessibleFraction() const { return std::nullopt; }
  // Whether the control has an action now, and running it as a click would.
  virtual bool canPress() const { return false; }
  virtual void accessiblePress() {}

 protected:
  AccessibleControl(const AccessibleControl&) = default;
  AccessibleControl& operator=(const AccessibleControl&) = default;
};

// A control that is checked or not: checkable, its check, and disabled
// while it cannot be pressed.
QAccessible::State checkableState(bool checked, bool enabled);

// Hands our interfaces to Qt; every constructor that needs them calls it,
// only the first call installs.
void installAccessibility();

// Whether events for assistive technology are built: while it listens, or
// while a test listens in its place. Building one asks Qt for the control's
// interface, which a constructor must not do.
bool accessibleEventsWanted();

// Every event of ours for assistive technology goes out here.
void sendAccessibleEvent(QAccessibleEvent& event);

// For tests, which have no assistive technology: while one lives, our events
// are built and handed to it too. Qt's own events (a focus change among
// them) go only to assistive technology.
class ListenForAccessibleEvents {
 public:
  using Listener = std::function<void(QAccessibleEvent&)>;
  explicit ListenForAccessibleEvents(Listener listener);
  ~ListenForAccessibleEvents();
  ListenForAccessibleEvents(const ListenForAccessibleEvents&) = delete;
  ListenForAccessibleEvents& operator=(const ListenForAccessibleEvents&) = delete;

 private:
  Listener previous_;
};

// Tell assistive technology that what a control shows changed: its name
// (or description), its checked or expanded state, its value.
void notifyAccessibleName(QObject* control);
void notifyAccessibleState(QObject* control, QAccessible::State changed);
void notifyAccessibleCheck(QObject* control);
void notifyAccessibleValue(QObject* control, const QVariant& value);

}  // namespace smoke_manager
