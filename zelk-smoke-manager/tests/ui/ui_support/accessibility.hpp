// Reading the screens as assistive technology does: the tree of accessible
// interfaces under a widget, and the role, name and value of a node.
#pragma once

#include <QAccessible>
#include <QMetaEnum>
#include <QWidget>

#include <functional>
#include <vector>

#include "widgets/accessibility.hpp"

namespace smoke_manager::testing {

inline QString roleName(QAccessible::Role role) {
  return QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(role));
}

// Visits every node that is not invisible, parents first, with its depth.
inline void walkAccessible(QAccessibleInterface* node, const std::function<void(QAccessibleInterface*, int)>& visit,
                           int depth = 0) {
  if (node == nullptr || !node->isValid()) return;
  if (node->state().invisible) return;
  visit(node, depth);
  for (int i = 0; i < node->childCount(); ++i) walkAccessible(node->child(i), visit, depth + 1);
}

// role "name" = value (class objectName)
inline QString describe(QAccessibleInterface* node) {
  QString line = roleName(node->role()) + QStringLiteral(" \"") + node->text(QAccessible::Name) + u'"';
  const QString value = node->text(QAccessible::Value);
  if (!value.isEmpty()) line += QStringLiteral(" = ") + value;
  if (QObject* object = node->object()) {
    line += QStringLiteral(" (") + QString::fromLatin1(object->metaObject()->className());
    if (!object->objectName().isEmpty()) line += u' ' + object->objectName();
    line += u')';
  }
  return line;
}

// The events our controls send to assistive technology while the log lives,
// each with the object it names (none when Qt finds none).
class AccessibleEventLog {
 public:
  struct Entry {
    QAccessible::Event type;
    QAccessibleInterface* target;
  };

  AccessibleEventLog()
      : listen_([this](QAccessibleEvent& event) { entries_.push_back({event.type(), event.accessibleInterface()}); }) {}
  AccessibleEventLog(const AccessibleEventLog&) = delete;
  AccessibleEventLog& operator=(const AccessibleEventLog&) = delete;

  void clear() { entries_.clear(); }
  std::vector<QAccessibleInterface*> targetsOf(QAccessible::Event type) const {
    std::vector<QAccessibleInterface*> found;
    for (const Entry& entry : entries_) {
      if (entry.type == type) found.push_back(entry.target);
    }
    return found;
  }

 private:
  std::vector<Entry> entries_;
  ListenForAccessibleEvents listen_;
};

}  // namespace smoke_manager::testing
