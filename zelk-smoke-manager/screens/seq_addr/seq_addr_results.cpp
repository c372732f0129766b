/*
 * Shows the addressed modules in a table that exists only while results are listed or a run is
 * going on. Every change signal of the state is reduced to a selection of order, run status and
 * last removal, and only a different selection reaches the table. Cell contents are not part of
 * it: the table is given functions that look a result up in the state by its id, and these have an
 * answer for an id that is not found.
 */
#include "screens/seq_addr/seq_addr_results.hpp"

#include <QDateTime>
#include <QVBoxLayout>

#include "state_management/zelk_state.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {
namespace {

// The time is cut to whole seconds, not rounded: 14:05:09.870 local time reads "14:05:09".
QString localTimeText(TimePoint time) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(since_epoch.count()).toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

CellValue seqAddrCellValue(const ZelkState& state, const SeqAddrResultId& id, TextColumn column) {
  const std::optional<SeqAddrInfo> info = state.getSeqAddrResult(id);
  // Checked before the missing result, so a wrong column throws even for an unknown id. It also
  // leaves time as the one column that reaches the default case below; a new column has to be
  // added in both places.
  if (column != TextColumn::address && column != TextColumn::product && column != TextColumn::time) {
    throw zelk_client::InternalError("Invalid column in seq addr table");
  }
  if (!info) return ValidCellContent{.text = notApplicableText, .emphasis = CellContentEmphasis::deemphasized};
  switch (column) {
    case TextColumn::address: return ValidCellContent::normal(toAddressStr(info->group, info->station));
    case TextColumn::product:
      // An error becomes the content of the product cell alone; the address and time of the same
      // row still show.
      if (const auto* error = std::get_if<ZelkCommunicationError>(&info->device)) return *error;
      {
        const auto& device = std::get<ModuleDevice>(info->device);
        return ValidCellContent::product(device.deviceType, device.variant, device.option);
      }
    default: return ValidCellContent::normal(localTimeText(info->addressedAt));
  }
}

// The address cell counts as changed when the module was checked, the product cell when its data
// changed. The time column has no change time.
std::optional<TimePoint> seqAddrCellChangeTime(const ZelkState& state, const SeqAddrResultId& id, TextColumn column) {
  const std::optional<SeqAddrInfo> info = state.getSeqAddrResult(id);
  if (!info) return std::nullopt;
  if (column == TextColumn::address) return info->checkedAt;
  if (column == TextColumn::product) return info->changedAt;
  return std::nullopt;
}

SeqAddrResults::SeqAddrResults(ZelkState* state, ColumnWidthState* widths, QWidget* parent)
    : QWidget(parent), state_(state), widths_(widths) {
  setObjectName(QStringLiteral("seqAddrResultsTable"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // The first selection is taken and shown before the signal is connected, so each later signal is
  // compared with what is on screen.
  selection_ = select();
  rebuild();
  connect(state_, &ObservableState::changed, this, [this] {
    Selection now = select();
    // The state signals other changes too; without this test each of them would hand the table new
    // inputs.
    if (now == selection_) return;
    selection_ = std::move(now);
    rebuild();
  });
}

SeqAddrResults::Selection SeqAddrResults::select() const {
  return {.order = state_->seqAddrResultsOrder(),
          .ongoing = state_->seqAddrStatus() == ProcessStatus::ongoing,
          .lastRemoved = state_->lastRemovedSeqAddrResult()};
}

void SeqAddrResults::rebuild() {
  // An empty list during a run keeps an empty table. Otherwise the table goes, and the pointer
  // must be cleared because table() hands it out and the test below relies on it. On the first
  // call it is still null, which delete accepts.
  if (selection_.order.empty() && !selection_.ongoing) {
    delete table_;
    table_ = nullptr;
    return;
  }
  if (table_ == nullptr) {
    table_ = new Table(state_, widths_, tableInputs(), this);
    table_->setAccessibleName(QStringLiteral("Addressed modules"));
    layout()->addWidget(table_);
    return;
  }
  // An existing table is kept and only given new inputs, so the widget survives changes of the
  // list.
  table_->setInputs(tableInputs());
}

SeqAddrResults::Table::Inputs SeqAddrResults::tableInputs() const {
  std::optional<MovedModule<SeqAddrResultId>> moved;
  // Stays empty until a result has been removed, so the table then has no moved module to deal
  // with.
  if (selection_.lastRemoved) moved = MovedModule<SeqAddrResultId>{selection_.lastRemoved->id, selection_.lastRemoved->time};
  return {
      .resultIds = selection_.order,
      .shownStatusBits = {},
      .textColumns = {TextColumn::address, TextColumn::product, TextColumn::time},
      .getCellValue = &seqAddrCellValue,
      .getStatusBitValue = [](const ZelkState&, const SeqAddrResultId&,
                              PrimaryStatusBit) -> StatusBitCellValue { return std::optional<bool>{}; },
      .isDffOpen = [](const ZelkState&, const SeqAddrResultId&) { return false; },
      .buildCapabilities = [](const SeqAddrResultId&, RowModalController<SeqAddrResultId>&,
                              std::function<void()>) -> std::unique_ptr<ModuleCapabilities> {
        return std::make_unique<NoModuleCapabilities>();
      },
      .getStatusUpdateTime = [](const ZelkState&, const SeqAddrResultId&) -> std::optional<TimePoint> { return {}; },
      .getCellChangeTime = &seqAddrCellChangeTime,
      .getDeviceType = [](const ZelkState& state, const SeqAddrResultId& id) -> std::optional<ZelkDeviceType> {
        const std::optional<SeqAddrInfo> info = state.getSeqAddrResult(id);
        if (!info) return std::nullopt;
        const auto* device = std::get_if<ModuleDevice>(&info->device);
        // No type is given in three cases: the result is gone, the device is an error, or the
        // device carries no type itself.
        return device != nullptr ? device->deviceType : std::nullopt;
      },
      .movedModule = moved,
      .getHighlightTime = [](const ZelkState& state, const SeqAddrResultId& id) -> std::optional<TimePoint> {
        const std::optional<SeqAddrInfo> info = state.getSeqAddrResult(id);
        // The same moment that the time column shows.
        return info ? std::optional(info->addressedAt) : std::nullopt;
      },
      .keepChangedStatusBits = false,
  };
}

}  // namespace smoke_manager
