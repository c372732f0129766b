#include "state_management/column_width_state.hpp"

#include <algorithm>

#include "zelk/enum_text.hpp"
#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager {

ColumnWidthState::ColumnWidthState(QObject* parent)
    : ObservableState(parent),
      widths_{{TextColumn::address, 65},     {TextColumn::product, 120},     {TextColumn::watchdog, 100},
              {TextColumn::moduleId, 125},   {TextColumn::centralId, 125},   {TextColumn::plc, 140},
              {TextColumn::serialNumber, 110}, {TextColumn::fwVersion, 70},  {TextColumn::time, 100},
              {TextColumn::fireCell, 100}} {}

double ColumnWidthState::get(TextColumn column) const {
  const auto found = widths_.find(column);
  if (found == widths_.end()) {
    throw zelk_client::InternalError(("Width not set for column: " + toString(column)).toStdString());
  }
  return found->second;
}

void ColumnWidthState::set(TextColumn column, double width) {
  if (column == TextColumn::address) return;
  setIfChanged(widths_[column], std::clamp(width, minWidth, maxWidth));
}

}  // namespace smoke_manager
