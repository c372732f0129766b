// What the search bar asks of the controller and of the dialogs' states,
// as plain calls, so that the bar can be shown over a fake.
#pragma once

#include <functional>

#include "zelk/types.hpp"

namespace smoke_manager {

class SetWatchdogState;
class ZelkController;

struct SearchActions {
  std::function<void(int startGroup, int startStation, int endGroup, int endStation)> startSearch{};
  std::function<void()> stopSearch{};
  std::function<void(ParameterField field, bool shown)> setParameterField{};
  std::function<void(StatusBitMode mode)> setStatusBitMode{};
  std::function<void()> startGlobalFunctionTest{};
  std::function<void()> openSetWatchdog{};
};

SearchActions searchActionsFor(ZelkController& controller, SetWatchdogState& setWatchdog);

}  // namespace smoke_manager
