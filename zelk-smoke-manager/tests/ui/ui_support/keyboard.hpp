// Keys sent where the keyboard focus is, as a user's typing goes: typing
// meant for a field that has lost the focus misses it, as it would for the
// user, instead of being handed to the field by the test.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace smoke_manager::testing {

// False when nothing has the focus.
inline bool typeAtFocus(const QString& keys) {
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr) return false;
  QTest::keyClicks(focused, keys);
  return true;
}

inline bool pressAtFocus(Qt::Key key) {
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr) return false;
  QTest::keyClick(focused, key);
  return true;
}

}  // namespace smoke_manager::testing
