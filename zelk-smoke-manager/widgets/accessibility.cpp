#include "widgets/accessibility.hpp"

#include <QAccessibleWidget>
#include <QWidget>

#include "widgets/module_table/accessible_table.hpp"
#include "widgets/module_table/module_table_view.hpp"

namespace smoke_manager {

namespace {

class AccessibleControlInterface final : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  AccessibleControlInterface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  QAccessible::Role role() const override {
    const AccessibleControl* c = control();
    return c ? c->accessibleRole() : QAccessibleWidget::role();
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const AccessibleControl* c = control();
    if (c == nullptr) return state;
    const QAccessible::State own = c->accessibleState();
    state.disabled |= own.disabled;
    state.checkable |= own.checkable;
    state.checked |= own.checked;
    state.expandable |= own.expandable;
    state.expanded |= own.expanded;
    state.collapsed |= own.collapsed;
    state.selected |= own.selected;
    state.selectable |= own.selectable;
    state.readOnly |= own.readOnly;
    state.hasPopup |= own.hasPopup;
    state.busy |= own.busy;
    return state;
  }

  QString text(QAccessible::Text t) const override {
    const AccessibleControl* c = control();
    if (t == QAccessible::Value && c != nullptr) return c->accessibleValue();
    if (t == QAccessible::Name && c != nullptr && widget()->accessibleName().isEmpty()) {
      const QString drawn = c->accessibleNameText();
      if (!drawn.isEmpty()) return drawn;
    }
    return QAccessibleWidget::text(t);
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    const AccessibleControl* c = control();
    if (c != nullptr && c->canPress() && widget()->isEnabled()) names.prepend(pressAction());
    return names;
  }

  void doAction(const QString& name) override {
    AccessibleControl* c = control();
    if (name == pressAction() && c != nullptr && c->canPress() && widget()->isEnabled()) {
      c->accessiblePress();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    const AccessibleControl* c = control();
    if (t == QAccessible::ValueInterface && c != nullptr && c->accessibleFraction()) {
      return static_cast<QAccessibleValueInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(t);
  }

  // QAccessibleValueInterface, for a fraction shown.
  QVariant currentValue() const override {
    const AccessibleControl* c = control();
    return c ? QVariant(c->accessibleFraction().value_or(0)) : QVariant();
  }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 1.0; }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.0; }

 private:
  // Looked up at each use: the interface may outlive the widget's own
  // destructor, which ends the AccessibleControl part first.
  AccessibleControl* control() const { return dynamic_cast<AccessibleControl*>(object()); }
};

QAccessibleInterface* smokeManagerInterface(const QString&, QObject* object) {
  if (object == nullptr || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (auto* table = qobject_cast<ModuleTableView*>(widget)) return new AccessibleModuleTable(table);
  if (auto* control = dynamic_cast<AccessibleControl*>(widget)) {
    return new AccessibleControlInterface(widget, control->accessibleRole());
  }
  return nullptr;
}

}  // namespace

AccessibleControl::AccessibleControl() { installAccessibility(); }

QAccessible::State checkableState(bool checked, bool enabled) {
  QAccessible::State state;
  state.disabled = !enabled;
  state.checkable = true;
  state.checked = checked;
  return state;
}

void installAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&smokeManagerInterface);
    return true;
  }();
  (void)installed;
}

// Events are built only while assistive technology listens: building one
// asks Qt for the control's interface, which a constructor must not do.
void notifyAccessibleName(QObject* control) {
  if (!QAccessible::isActive() || control == nullptr) return;
  QAccessibleEvent change(control, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&change);
}

void notifyAccessibleState(QObject* control, QAccessible::State changed) {
  if (!QAccessible::isActive() || control == nullptr) return;
  QAccessibleStateChangeEvent change(control, changed);
  QAccessible::updateAccessibility(&change);
}

void notifyAccessibleCheck(QObject* control) {
  QAccessible::State changed;
  changed.checked = true;
  notifyAccessibleState(control, changed);
}

void notifyAccessibleValue(QObject* control, const QVariant& value) {
  if (!QAccessible::isActive() || control == nullptr) return;
  QAccessibleValueChangeEvent change(control, value);
  QAccessible::updateAccessibility(&change);
}

}  // namespace smoke_manager
