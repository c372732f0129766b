/*
 * Binds the search bar's calls to a real controller and to the state of the watchdog dialog.
 */
#include "widgets/search/search_actions.hpp"

#include "state_management/popup_states.hpp"
#include "zelk/zelk_controller.hpp"

namespace smoke_manager {

// The calls keep plain pointers to both arguments, so controller and state must outlive the
// returned SearchActions and every copy of it.
SearchActions searchActionsFor(ZelkController& controller, SetWatchdogState& setWatchdog) {
  ZelkController* c = &controller;
  SetWatchdogState* watchdog = &setWatchdog;
  return {
      .startSearch = [c](int sg, int ss, int eg, int es) { c->startSearch(sg, ss, eg, es); },
      .stopSearch = [c] { c->stopSearch(); },
      .setParameterField = [c](ParameterField field, bool shown) { c->setParameterField(field, shown); },
      .setStatusBitMode = [c](StatusBitMode mode) { c->setStatusBitMode(mode); },
      .startGlobalFunctionTest = [c] { c->startGlobalFunctionTest(); },
      .openSetWatchdog = [c, watchdog] { watchdog->open(*c); },
  };
}

}  // namespace smoke_manager
