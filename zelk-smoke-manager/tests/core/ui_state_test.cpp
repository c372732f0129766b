// The small state objects that belong to the screens alone.
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "os/registry.hpp"
#include "state_management/column_width_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/search_bar_state.hpp"

namespace smoke_manager {
namespace {

// The clamped width is what gets compared with the stored one. Asking for 5 when the product
// column already stands at its minimum of 20 is therefore no change.
TEST(ColumnWidthState, DefaultsAndClamping) {
  ColumnWidthState widths;
  const std::pair<TextColumn, double> defaults[] = {
      {TextColumn::address, 65},      {TextColumn::product, 120}, {TextColumn::watchdog, 100},
      {TextColumn::moduleId, 125},    {TextColumn::centralId, 125}, {TextColumn::plc, 140},
      {TextColumn::serialNumber, 110}, {TextColumn::fwVersion, 70}, {TextColumn::time, 100},
      {TextColumn::fireCell, 100}};
  for (const auto& [column, width] : defaults) EXPECT_EQ(widths.get(column), width);

  // One spy counts over the whole table, so the notifications column is a running total and the
  // order of the rows matters.
  QSignalSpy notified(&widths, &ObservableState::changed);
  struct Case {
    TextColumn column;
    double asked;
    double stored;
    int notifications;
  } const cases[] = {
      {TextColumn::address, 200, 65, 0},  // fixed
      {TextColumn::product, 10, 20, 1},
      {TextColumn::product, 5, 20, 1},  // held at its limit: nobody told
      {TextColumn::plc, 800, 500, 2},
      {TextColumn::plc, 333.5, 333.5, 3},
  };
  for (const auto& c : cases) {
    widths.set(c.column, c.asked);
    EXPECT_EQ(widths.get(c.column), c.stored);
    EXPECT_EQ(notified.count(), c.notifications);
  }
}

// The first call repeats the starting value and is silent. hasAutoMinimized is a plain member, so
// assigning it emits nothing and the count stays at 1.
TEST(SearchBarState, NotifiesOnlyOnAChange) {
  SearchBarState state;
  QSignalSpy notified(&state, &ObservableState::changed);
  state.setIsMinimized(false);
  EXPECT_EQ(notified.count(), 0);
  state.setIsMinimized(true);
  state.hasAutoMinimized = true;
  EXPECT_EQ(notified.count(), 1);
}

// These popups emit even when nothing changes: two opens count 2, and closing one that was never
// opened counts 1. AddDffState differs and stays silent when the same reason is set again.
TEST(PopupStates, OpenAndCloseNotifyEveryTime) {
  UploadCfgState upload;
  ConfirmResetDetectorsState reset;
  QSignalSpy upload_notified(&upload, &ObservableState::changed);
  upload.open();
  upload.open();
  EXPECT_TRUE(upload.isOpen());
  EXPECT_EQ(upload_notified.count(), 2);
  upload.close();
  EXPECT_FALSE(upload.isOpen());
  QSignalSpy reset_notified(&reset, &ObservableState::changed);
  reset.close();
  EXPECT_EQ(reset_notified.count(), 1);

  // It has no base class, so open() must accept any type that offers clearSetWatchdogState().
  struct FakeController {
    int clears = 0;
    void clearSetWatchdogState() { ++clears; }
  } controller;
  SetWatchdogState watchdog;
  QSignalSpy watchdog_notified(&watchdog, &ObservableState::changed);
  watchdog.open(controller);
  EXPECT_TRUE(watchdog.isOpen());
  EXPECT_EQ(controller.clears, 1);
  EXPECT_EQ(watchdog_notified.count(), 1);

  AddDffState dff;
  QSignalSpy dff_notified(&dff, &ObservableState::changed);
  EXPECT_EQ(dff.openReason(), OpenReason::closed);
  dff.setOpenReason(OpenReason::closed);
  dff.setOpenReason(OpenReason::error);
  EXPECT_EQ(dff_notified.count(), 1);
}

// Constructing the first state leaves a mark in the registry that the second one finds, so the
// order of construction decides which is open. The first stays open until it is closed itself.
TEST(ChangelogPopupState, OpenOnTheFirstStartOnly) {
  QTemporaryDir folder;
  FileRegistry registry(folder.filePath("registry.json"));
  ChangelogPopupState first(registry);
  EXPECT_TRUE(first.isOpen());
  ChangelogPopupState second(registry);
  EXPECT_FALSE(second.isOpen());
  QSignalSpy notified(&first, &ObservableState::changed);
  first.close();
  EXPECT_FALSE(first.isOpen());
  EXPECT_EQ(notified.count(), 1);
}

}  // namespace
}  // namespace smoke_manager
