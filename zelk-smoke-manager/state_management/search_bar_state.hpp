// Whether the search options are folded away, and whether the search bar
// has folded them itself during the current search.
#pragma once

#include "state_management/observable_state.hpp"

namespace smoke_manager {

class SearchBarState final : public ObservableState {
  Q_OBJECT

 public:
  using ObservableState::ObservableState;

  bool isMinimized() const { return is_minimized_; }
  void setIsMinimized(bool minimized) { setIfChanged(is_minimized_, minimized); }

  // A plain flag of the search bar's own; it notifies nobody.
  bool hasAutoMinimized = false;

 private:
  bool is_minimized_ = false;
};

}  // namespace smoke_manager
