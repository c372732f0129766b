/*
 * Answers what assistive technology asks about the controls that draw themselves, and tells it
 * when they change. Constructing a control installs a factory, which Qt calls with an object to
 * get its interface; the factory chooses by type and returns null for what it does not know. The
 * general interface keeps no copy of a control's state, so each question goes back to the widget.
 * The other way, the notify functions build an event if someone listens, and it goes first to a
 * test's listener, then to Qt.
 */
#include "widgets/accessibility.hpp"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QWidget>

#include <utility>

#include "widgets/module_table/accessible_table.hpp"
#include "widgets/module_table/module_row.hpp"
#include "widgets/module_table/module_table_view.hpp"

namespace smoke_manager {

namespace {

// A control of ours; one that is a line edit also gives its text, as Qt's
// own interface of a line edit would.
class AccessibleControlInterface final : public QAccessibleWidget,
                                         public QAccessibleValueInterface,
                                         public QAccessibleTextInterface,
                                         public QAccessibleEditableTextInterface {
 public:
  AccessibleControlInterface(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  // Asked of the control each time; the role given to the constructor serves only when the control
  // part can no longer be found.
  QAccessible::Role role() const override {
    const AccessibleControl* c = control();
    return c ? c->accessibleRole() : QAccessibleWidget::role();
  }

  // The control's flags are added to Qt's and cannot clear one that Qt has set. Only the flags
  // listed here are carried over, so a control that reports another needs a line for it.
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
    state.invalid |= own.invalid;
    // Assigned, not added: for a line edit its own read-only setting replaces whatever was merged
    // above.
    if (const QLineEdit* edit = lineEdit()) {
      state.editable = !edit->isReadOnly();
      state.readOnly = edit->isReadOnly();
      state.selectableText = true;
    }
    return state;
  }

  // A line edit's text comes before accessibleValue(). For the name, one set on the widget comes
  // first, then the one the control draws; if that is empty too, Qt's own answer stands.
  QString text(QAccessible::Text t) const override {
    const AccessibleControl* c = control();
    if (t == QAccessible::Value && lineEdit() != nullptr) return lineEdit()->text();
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
    // Put first in the list, and under the same condition that doAction() checks.
    if (c != nullptr && c->canPress() && widget()->isEnabled()) names.prepend(pressAction());
    return names;
  }

  void doAction(const QString& name) override {
    AccessibleControl* c = control();
    // Checked again, since the control may have been disabled after its actions were listed. The
    // return keeps Qt's handling from running as well.
    if (name == pressAction() && c != nullptr && c->canPress() && widget()->isEnabled()) {
      c->accessiblePress();
      return;
    }
    QAccessibleWidget::doAction(name);
  }

  // The class inherits all three interfaces but offers only those that fit at the moment: value
  // while there is a fraction, text for a line edit, editing while it is not read-only. The casts
  // matter because the result travels as void* and each base has an address of its own.
  void* interface_cast(QAccessible::InterfaceType t) override {
    const AccessibleControl* c = control();
    if (t == QAccessible::ValueInterface && c != nullptr && c->accessibleFraction()) {
      return static_cast<QAccessibleValueInterface*>(this);
    }
    if (t == QAccessible::TextInterface && lineEdit() != nullptr) return static_cast<QAccessibleTextInterface*>(this);
    if (t == QAccessible::EditableTextInterface && lineEdit() != nullptr && !lineEdit()->isReadOnly()) {
      return static_cast<QAccessibleEditableTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(t);
  }

  // QAccessibleTextInterface, for a line edit: offsets are those of its text.
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
    const QLineEdit* edit = lineEdit();
    // A line edit has at most one selection, index 0; without it the caller gets 0 and 0.
    if (edit == nullptr || selectionIndex != 0 || !edit->hasSelectedText()) return;
    *startOffset = edit->selectionStart();
    *endOffset = edit->selectionEnd();
  }
  int selectionCount() const override { return lineEdit() != nullptr && lineEdit()->hasSelectedText() ? 1 : 0; }
  // With a single selection possible, adding one replaces the present one.
  void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
  void removeSelection(int selectionIndex) override {
    if (QLineEdit* edit = lineEdit(); edit != nullptr && selectionIndex == 0) edit->deselect();
  }
  void setSelection(int selectionIndex, int startOffset, int endOffset) override {
    if (QLineEdit* edit = lineEdit(); edit != nullptr && selectionIndex == 0) {
      // Qt takes a start and a length here: offsets 2 to 5 become start 2, length 3.
      edit->setSelection(startOffset, endOffset - startOffset);
    }
  }
  int cursorPosition() const override { return lineEdit() != nullptr ? lineEdit()->cursorPosition() : 0; }
  void setCursorPosition(int position) override {
    if (QLineEdit* edit = lineEdit()) edit->setCursorPosition(position);
  }
  QString text(int startOffset, int endOffset) const override {
    const QLineEdit* edit = lineEdit();
    // The end is exclusive: 2 to 5 of "abcdef" gives "cde". Reversed offsets are turned away
    // because mid() takes a length of -1 as all the rest.
    if (edit == nullptr || startOffset < 0 || endOffset < startOffset) return {};
    return edit->text().mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return lineEdit() != nullptr ? static_cast<int>(lineEdit()->text().size()) : 0; }
  QRect characterRect(int offset) const override {
    const QLineEdit* edit = lineEdit();
    // The offset just after the last character has no rectangle either.
    if (edit == nullptr || offset < 0 || offset >= characterCount()) return {};
    // The text is drawn as one run in the field's font, as aligned.
    const QFontMetrics metrics = edit->fontMetrics();
    const QString shown = edit->text();
    const QRect area = edit->contentsRect();
    const int width = metrics.horizontalAdvance(shown);
    int left = area.left();
    // Text 40 wide in an area 100 wide starts 30 in when centred and 60 in when aligned right. The
    // width of the text before the offset is then added.
    if (edit->alignment() & Qt::AlignHCenter) left += (area.width() - width) / 2;
    if (edit->alignment() & Qt::AlignRight) left += area.width() - width;
    const int x = left + metrics.horizontalAdvance(shown.left(offset));
    const QRect local(x, area.top() + (area.height() - metrics.height()) / 2, metrics.horizontalAdvance(shown.at(offset)),
                      metrics.height());
    // In screen coordinates, which offsetAtPoint() relies on when it compares with its point.
    return QRect(edit->mapToGlobal(local.topLeft()), local.size());
  }
  int offsetAtPoint(const QPoint& point) const override {
    for (int offset = 0; offset < characterCount(); ++offset) {
      if (characterRect(offset).contains(point)) return offset;
    }
    // The point lies on no character, or there is no text.
    return -1;
  }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }

  // QAccessibleEditableTextInterface
  void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
  // An insertion is the replacement of an empty range, and a deletion is a replacement by nothing,
  // so both share the checks below.
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  void replaceText(int startOffset, int endOffset, const QString& text) override {
    QLineEdit* edit = lineEdit();
    // QLineEdit's read-only setting stops the user, not calls from code, so it is checked here.
    if (edit == nullptr || edit->isReadOnly()) return;
    // As typed, so that the field's checks and its owner hear of it.
    edit->setSelection(startOffset, endOffset - startOffset);
    // Replaces the selection made above; an empty text just deletes it.
    edit->insert(text);
  }

  // QAccessibleValueInterface, for a fraction shown.
  QVariant currentValue() const override {
    const AccessibleControl* c = control();
    // The fraction may have gone since the interface was handed out, hence the 0.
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
  // Null for any other widget; the text methods take that as having no text and give empty
  // results.
  QLineEdit* lineEdit() const { return qobject_cast<QLineEdit*>(object()); }
};

// The table and its rows are tried before the general control, so they keep their own interfaces
// even if they are controls as well. Null leaves the object to Qt's other factories.
QAccessibleInterface* smokeManagerInterface(const QString&, QObject* object) {
  // The check for a widget is what makes the static_cast below valid.
  if (object == nullptr || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (auto* table = qobject_cast<ModuleTableView*>(widget)) return new AccessibleModuleTable(table);
  if (auto* row = qobject_cast<ModuleRow*>(widget)) return makeRowWidgetInterface(row);
  if (auto* control = dynamic_cast<AccessibleControl*>(widget)) {
    return new AccessibleControlInterface(widget, control->accessibleRole());
  }
  return nullptr;
}

}  // namespace

AccessibleControl::AccessibleControl() { installAccessibility(); }

// For a checked control that cannot be pressed this gives disabled, checkable and checked
// together.
QAccessible::State checkableState(bool checked, bool enabled) {
  QAccessible::State state;
  state.disabled = !enabled;
  state.checkable = true;
  state.checked = checked;
  return state;
}

void installAccessibility() {
  // The initializer of a local static runs once, on the first call, however many controls are
  // built.
  static const bool installed = [] {
    QAccessible::installFactory(&smokeManagerInterface);
    return true;
  }();
  (void)installed;
}

namespace {
// Created on first use, so it does not depend on the order in which globals are set up. Returned
// by reference so that it can be exchanged.
ListenForAccessibleEvents::Listener& testListener() {
  static ListenForAccessibleEvents::Listener listener;
  return listener;
}
}  // namespace

bool accessibleEventsWanted() { return QAccessible::isActive() || testListener(); }

void sendAccessibleEvent(QAccessibleEvent& event) {
  if (const auto& listener = testListener()) listener(event);
  // The event stays the caller's; the notify functions build it on the stack, so a listener must
  // not keep its address.
  QAccessible::updateAccessibility(&event);
}

ListenForAccessibleEvents::ListenForAccessibleEvents(Listener listener)
    : previous_(std::exchange(testListener(), std::move(listener))) {}
// Puts back the listener that was there before, so nested ones must end in the reverse order of
// their creation.
ListenForAccessibleEvents::~ListenForAccessibleEvents() { testListener() = std::move(previous_); }

void notifyAccessibleName(QObject* control) {
  if (!accessibleEventsWanted() || control == nullptr) return;
  QAccessibleEvent change(control, QAccessible::NameChanged);
  sendAccessibleEvent(change);
}

// The flags tell which parts changed, not their new values; those are read from the control's
// state.
void notifyAccessibleState(QObject* control, QAccessible::State changed) {
  if (!accessibleEventsWanted() || control == nullptr) return;
  QAccessibleStateChangeEvent change(control, changed);
  sendAccessibleEvent(change);
}

void notifyAccessibleCheck(QObject* control) {
  QAccessible::State changed;
  // Marks the check as changed, also when it has just been cleared.
  changed.checked = true;
  notifyAccessibleState(control, changed);
}

// Call it once the control shows the new value, since a reader that asks back is answered from the
// control.
void notifyAccessibleValue(QObject* control, const QVariant& value) {
  if (!accessibleEventsWanted() || control == nullptr) return;
  QAccessibleValueChangeEvent change(control, value);
  sendAccessibleEvent(change);
}

}  // namespace smoke_manager
