// Steps the app walk-throughs share: finding and clicking what the user
// sees, the table's rows, a screenshot per step, and a file dropped onto
// the main area with its names filled in.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPoint>
#include <QTimer>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "layout/app_context.hpp"
#include "layout/base_layout.hpp"
#include "layout/global_state_provider.hpp"
#include "screens/seq_addr/seq_addr_screen.hpp"
#include "state_management/main_area_navigation_state.hpp"
#include "state_management/search_config_state.hpp"
#include "state_management/zelk_state.hpp"
#include "ui/ui_support/fake_file_picker.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/module_table/module_row.hpp"
#include "widgets/file_upload_box.hpp"
#include "widgets/screen_wrapper/add_dff.hpp"
#include "widgets/screen_wrapper/set_watchdog.hpp"
#include "widgets/screen_wrapper/upload_cfg.hpp"
#include "widgets/text_field.hpp"
#include "window/window.hpp"

namespace smoke_manager::testing {

// Waits until `done` holds, handling each event as it comes. The fake API
// answers on this thread, so a wait that sleeps between rounds of events
// (as QTest::qWaitFor does) adds its sleeps to every exchange: a walk over
// the bus then takes many times as long on a busy machine.
inline bool waitForEvents(const std::function<bool()>& done, int limit_ms) {
  QDeadlineTimer deadline(limit_ms);
  // Wakes the wait at least this often when nothing else happens.
  QTimer tick;
  tick.start(20);
  while (!done()) {
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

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

// Searches group 0, stations 0 to 7, from the search bar; the two modules
// there are found and shown.
inline void searchTheFirstStations(Window& window, const AppContext& app, int limit) {
  app.navigation->navigateTo(Screen::search);
  app.searchConfig->setEndGroupAddress(0);
  app.searchConfig->setEndStationAddress(7);
  clickCentre(visibleChild<QWidget>(&window, "searchButton"));
  ASSERT_TRUE(waitForEvents([&] { return app.state->searchingStatus() == ProcessStatus::finished; }, limit));
  ASSERT_EQ(app.state->searchResultsLength(), 2u);
  ASSERT_TRUE(waitForEvents([&] { return shownRows(window).size() == 2; }, limit));
}

// Opens the CFG upload from the settings' advanced section and picks the
// file for the central unit; the popup and its modal are handed back.
inline void chooseCfgForTheCentralUnit(Window& window, const AppContext& app, FakeFilePicker& picker,
                                       const QString& path, UploadCfgPopup*& popup, UploadCfgModal*& cfg) {
  app.navigation->navigateTo(Screen::settings);
  clickCentre(visibleChild<QWidget>(&window, "settingsExpandButton"));
  clickCentre(visibleChild<QWidget>(&window, "uploadCfgOpen"));
  popup = window.findChild<UploadCfgPopup*>();
  ASSERT_TRUE(popup->isOpen());
  cfg = qobject_cast<UploadCfgModal*>(popup->overlay());
  clickCentre(cfg->centralUnitRadio());
  auto* box = cfg->findChild<FileUploadBox*>();
  QTest::mouseClick(box, Qt::LeftButton, {}, box->boxRect().center());
  ASSERT_TRUE(picker.isOpen());
  picker.answer(PickedFile{"reset.cfg", path});
}

// Sets the watchdogs from the commands card and waits for the walk over
// the bus; the overlay and its modal are handed back.
inline void setWatchdogsTo(Window& window, ZelkState& state, const QString& seconds, int limit,
                           SetWatchdogOverlay*& watchdog, SetWatchdogModal*& modal) {
  clickCentre(visibleChild<QWidget>(&window, "setWatchdogsButton"));
  watchdog = window.findChild<SetWatchdogOverlay*>();
  ASSERT_TRUE(watchdog->isOpen());
  modal = qobject_cast<SetWatchdogModal*>(watchdog->overlay());
  modal->input()->lineEdit()->setFocus();
  QTest::keyClicks(modal->input()->lineEdit(), seconds);
  clickCentre(modal->setButton());
  ASSERT_TRUE(waitForEvents([&] { return state.settingWatchdogStatus() == ProcessStatus::finished; }, limit));
  QApplication::processEvents();
}

// Runs sequential addressing until the new module has taken address 0:1.
inline void addressTheNewModule(Window& window, const AppContext& app, int limit, SeqAddrScreen*& addressing) {
  app.navigation->navigateTo(Screen::seqAddr);
  addressing = window.findChild<SeqAddrScreen*>();
  ASSERT_NE(addressing, nullptr);
  clickCentre(addressing->startButton());
  ASSERT_TRUE(waitForEvents([&] { return app.state->seqAddrResultsOrder().size() == 1; }, limit));
  const auto addressed = app.state->getSeqAddrResult(app.state->seqAddrResultsOrder().front());
  ASSERT_TRUE(addressed.has_value());
  EXPECT_EQ((GroupStation{addressed->group, addressed->station}), (GroupStation{0, 1}));
}

// Writes a DFF file, drops it onto the main area and names it for "gz5";
// the add modal is handed back, not yet submitted.
inline void dropAGz5Dff(Window& window, const QString& path, const QByteArray& content, AddDffModal*& modal) {
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  auto* add_dff = window.findChild<AddDff*>();
  dropFileOnto(add_dff, path);
  modal = qobject_cast<AddDffModal*>(add_dff->overlay());
  ASSERT_NE(modal, nullptr);
  nameDffForGz5(*modal);
}

}  // namespace smoke_manager::testing
