// Reading the screens as assistive technology does: the tree of accessible
// interfaces under a widget, and the role, name and value of a node.
#pragma once

#include <QAccessible>
#include <QMetaEnum>
#include <QWidget>

#include <functional>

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

}  // namespace smoke_manager::testing
