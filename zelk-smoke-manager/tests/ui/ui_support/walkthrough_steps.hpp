// Steps the app walk-throughs share: finding and clicking what the user
// sees, the table's rows, a screenshot per step, and a file dropped onto
// the main area with its names filled in.
#pragma once

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPoint>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "layout/base_layout.hpp"
#include "layout/global_state_provider.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/module_table/module_row.hpp"
#include "widgets/screen_wrapper/add_dff.hpp"
#include "widgets/text_field.hpp"
#include "window/window.hpp"

namespace smoke_manager::testing {

template <typename T>
T* visibleChild(QWidget* root, const QString& name = {}) {
  for (auto* found : root->findChildren<T*>(name)) {
    if (found->isVisible()) return found;
  }
  return nullptr;
}

inline void clickCentre(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  QApplication::processEvents();
}

// The table's rows, top first.
inline std::vector<ModuleRow*> shownRows(const QWidget& window) {
  std::vector<ModuleRow*> shown;
  for (auto* row : window.findChildren<ModuleRow*>()) {
    if (row->isVisible()) shown.push_back(row);
  }
  std::ranges::sort(shown, {}, [](ModuleRow* row) { return row->mapToGlobal(QPoint(0, 0)).y(); });
  return shown;
}

inline void saveStepShot(Window& window, GlobalStateProvider& provider, const QString& name) {
  // The pointer leaves the side bar, which folds away.
  QTest::mouseMove(&window, QPoint(window.width() - 40, window.height() - 60));
  hoverLeave(provider.baseLayout()->sideBar());
  QTest::qWait(300);
  flushDeletes();
  saveScreenshot(window, name);
}

// Drags the file over the main area and drops it there.
inline void dropFileOnto(AddDff* add_dff, const QString& path) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(add_dff, &enter);
  QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(add_dff, &drop);
  QApplication::processEvents();
}

// Names the dropped file for article "gz5", any variant and any option.
inline void nameDffForGz5(AddDffModal& modal) {
  for (auto [field, text] : {std::pair{modal.articleField(), "gz5"}, std::pair{modal.variantField(), "any"},
                             std::pair{modal.optionField(), "any"}}) {
    field->lineEdit()->setFocus();
    QTest::keyClicks(field->lineEdit(), text);
  }
}

}  // namespace smoke_manager::testing
