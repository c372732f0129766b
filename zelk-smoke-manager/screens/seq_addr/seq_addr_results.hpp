// The modules addressed in this run, as a module table: address, product
// and the time each took its address.
#pragma once

#include <QWidget>

#include <optional>
#include <vector>

#include "state_management/zelk_state.hpp"
#include "widgets/module_table/module_table.hpp"

namespace smoke_manager {

class ColumnWidthState;
class ZelkState;

CellValue seqAddrCellValue(const ZelkState& state, const SeqAddrResultId& id, TextColumn column);
std::optional<TimePoint> seqAddrCellChangeTime(const ZelkState& state, const SeqAddrResultId& id, TextColumn column);

class SeqAddrResults final : public QWidget {
  Q_OBJECT

 public:
  using Table = ModuleTable<SeqAddrResultId, ZelkState>;

  SeqAddrResults(ZelkState* state, ColumnWidthState* widths, QWidget* parent = nullptr);

  // None while the list is empty and no run is going on.
  Table* table() const { return table_; }

 private:
  struct Selection {
    std::vector<SeqAddrResultId> order;
    bool ongoing = false;
    std::optional<RemovedSeqAddrResult> lastRemoved;
    friend bool operator==(const Selection&, const Selection&) = default;
  };

  Selection select() const;
  void rebuild();
  Table::Inputs tableInputs() const;

  ZelkState* state_;
  ColumnWidthState* widths_;
  Selection selection_;
  Table* table_ = nullptr;
};

}  // namespace smoke_manager
