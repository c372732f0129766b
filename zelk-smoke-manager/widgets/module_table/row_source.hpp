// What a row of the module table reads, with its id bound in: the table's
// reading functions for one id. The rows, cells and indicators are plain
// widgets over this interface; ModuleTable<Id, State> implements it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "os/clock.hpp"
#include "widgets/module_table/cell_content.hpp"
#include "widgets/module_table/row_modal_controller.hpp"

namespace smoke_manager {

class RowSource {
 public:
  virtual ~RowSource() = default;

  virtual CellValue cellValue(TextColumn column) const = 0;
  virtual std::optional<TimePoint> cellChangeTime(TextColumn column) const = 0;
  virtual StatusBitCellValue statusBitValue(PrimaryStatusBit bit) const = 0;
  virtual bool isDffOpen() const = 0;
  virtual bool isIdentifyingModule() const = 0;
  virtual std::optional<FunctionTestStatus> functionTestStatus() const = 0;
  virtual std::optional<TimePoint> statusUpdateTime() const = 0;
  virtual bool isStatusUpdating() const = 0;
  virtual std::optional<ZelkDeviceType> deviceType() const = 0;
  // The caller's highlight time only; the moved module is the table's.
  virtual std::optional<TimePoint> highlightTime() const = 0;
  // A new capabilities object for this row, owned by the caller.
  virtual std::unique_ptr<ModuleCapabilities> buildCapabilities(std::function<void()> focusNext) const = 0;
};

// A moved module, named by its row key.
struct MovedRow {
  RowKey key;
  TimePoint time;
  friend bool operator==(const MovedRow&, const MovedRow&) = default;
};

// What every row of one build of the table shares.
struct TableColumns {
  std::vector<TextColumn> textColumns{};
  // The shown bits and the lingering ones, in the display order.
  std::vector<PrimaryStatusBit> statusBitColumns{};
  // The lingering bits: columns on their way out.
  std::set<PrimaryStatusBit> lingeringBits{};
  bool keepChangedStatusBits = false;
  // Empty when the caller gave none.
  std::function<std::optional<TimePoint>(PrimaryStatusBit)> bitChangeTime{};

  std::optional<TimePoint> changeTimeOf(PrimaryStatusBit bit) const {
    return bitChangeTime ? bitChangeTime(bit) : std::nullopt;
  }
};

}  // namespace smoke_manager
