// The widths of the module table's text columns, in logical pixels. Not
// saved: every start begins with the defaults. The address column is fixed.
#pragma once

#include <map>

#include "state_management/observable_state.hpp"
#include "zelk/types.hpp"

namespace smoke_manager {

class ColumnWidthState final : public ObservableState {
  Q_OBJECT

 public:
  static constexpr double minWidth = 20;
  static constexpr double maxWidth = 500;

  explicit ColumnWidthState(QObject* parent = nullptr);

  // A column without a width is a broken invariant ("Width not set for
  // column: " and the column).
  double get(TextColumn column) const;
  // Ignores the address column, clamps to 20..500, notifies on a change.
  void set(TextColumn column, double width);

 private:
  std::map<TextColumn, double> widths_;
};

}  // namespace smoke_manager
