// The commands card of the search bar: the bus-wide function test, the
// reset of all smoke detectors and the watchdog setting of all dampers.
#pragma once

#include <QWidget>

#include "widgets/search/search_actions.hpp"

namespace smoke_manager {

class ConfirmResetDetectorsState;
class StandardTextButton;
class ZelkState;

// True when a found GZ4, GZ5 or GZ6 reads its watchdog as "0".
bool damperWatchdogOff(const ZelkState& state);

class SearchCommandsCard final : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize cardSize{156, 117};
  static constexpr int dotSize = 12;

  SearchCommandsCard(ZelkState* state, ConfirmResetDetectorsState* confirmReset, SearchActions actions, bool blocked,
                     bool centralIsNq8, QWidget* parent = nullptr);

  StandardTextButton* functionTestButton() const { return function_test_; }
  StandardTextButton* resetButton() const { return reset_; }
  StandardTextButton* watchdogButton() const { return watchdog_; }
  QWidget* warningDot() const { return dot_; }

 private:
  void refreshFunctionTest();
  void refreshReset();
  void refreshWatchdog(bool off);

  ZelkState* state_;
  ConfirmResetDetectorsState* confirm_reset_;
  SearchActions actions_;
  bool blocked_;
  bool nq8_;
  StandardTextButton* function_test_;
  StandardTextButton* reset_;
  StandardTextButton* watchdog_;
  QWidget* dot_;
  class CursorPositionTooltip* function_tooltip_;
  class CursorPositionTooltip* reset_tooltip_;
};

}  // namespace smoke_manager
