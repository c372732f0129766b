// The table in which the screens list modules, over a row id type and a
// state type. How a screen feeds it:
//
//   auto* table = new ModuleTable<SearchResultId, ZelkState>(&zelkState, &columnWidths, inputs, parent);
//   ...whenever what it shows changes:
//   table->setInputs(newInputs);
//
// `inputs` holds the ordered ids, the shown columns and reading functions
// that take the state and an id. The table reads the state without observing
// it; every row observes the state (its changed() signal) and redraws the
// parts whose values changed, so the caller rebuilds the table only when the
// rows, columns, keep flag or moved module change.
//
// Optional reading functions may be left empty: they count as no, none or no
// time for every row. `buildCapabilities` gives each row what its menu,
// double click and F2 may do; the row owns and releases the object. A menu
// keeps the actions it was opened with, also after the row (and with it the
// capabilities) has gone, so the actions must not refer to the capabilities
// object itself: bind the id and the controller instead.
//
// Id must be copyable, equality comparable and have std::hash; State must
// be an ObservableState.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "widgets/module_table/module_table_view.hpp"

namespace smoke_manager {

template <typename Id, typename State>
struct ModuleTableInputs {
  using Capabilities = std::unique_ptr<ModuleCapabilities>;

  std::vector<Id> resultIds;
  // The status-bit columns to show (order does not matter).
  std::vector<PrimaryStatusBit> shownStatusBits;
  std::vector<TextColumn> textColumns;
  std::function<CellValue(const State&, const Id&, TextColumn)> getCellValue;
  std::function<StatusBitCellValue(const State&, const Id&, PrimaryStatusBit)> getStatusBitValue;
  std::function<bool(const State&, const Id&)> isDffOpen;
  std::function<bool(const State&, const Id&)> isIdentifyingModule{};
  std::function<std::optional<FunctionTestStatus>(const State&, const Id&)> getFunctionTestStatus{};
  // (id, the table's modal controller, the row's focus-next callback).
  std::function<Capabilities(const Id&, RowModalController<Id>&, std::function<void()>)> buildCapabilities;
  std::function<std::optional<TimePoint>(const State&, const Id&)> getStatusUpdateTime;
  std::function<bool(const State&, const Id&)> isStatusUpdating{};
  std::function<std::optional<TimePoint>(const State&, const Id&, TextColumn)> getCellChangeTime{};
  std::function<std::optional<ZelkDeviceType>(const State&, const Id&)> getDeviceType;
  std::optional<MovedModule<Id>> movedModule{};
  std::function<std::optional<TimePoint>(const State&, const Id&)> getHighlightTime{};
  bool keepChangedStatusBits = false;
  std::function<std::optional<TimePoint>(const State&, PrimaryStatusBit)> getBitChangeTime{};
};

template <typename Id, typename State>
class ModuleTable final : public ModuleTableView {
  static_assert(std::is_base_of_v<ObservableState, State>, "the rows observe the state's changed() signal");

 public:
  using Inputs = ModuleTableInputs<Id, State>;

  ModuleTable(State* state, ColumnWidthState* widths, Inputs inputs, QWidget* parent = nullptr)
      : ModuleTableView(state, widths, parent), state_(state) {
    setInputs(std::move(inputs));
  }
  // The rows read the inputs: they go first.
  ~ModuleTable() override { destroyRows(); }

  // The caller's rebuild with new inputs.
  void setInputs(Inputs inputs) {
    inputs_ = std::move(inputs);
    ModuleTableView::Build build;
    build.rows.reserve(inputs_.resultIds.size());
    for (const Id& id : inputs_.resultIds) build.rows.push_back(keyOf(id));
    build.shownStatusBits = inputs_.shownStatusBits;
    build.textColumns = inputs_.textColumns;
    build.keepChangedStatusBits = inputs_.keepChangedStatusBits;
    if (inputs_.getBitChangeTime) {
      build.bitChangeTime = [this](PrimaryStatusBit bit) { return inputs_.getBitChangeTime(*state_, bit); };
    }
    if (inputs_.movedModule) build.movedModule = MovedRow{keyOf(inputs_.movedModule->value), inputs_.movedModule->time};
    setBuild(std::move(build));
  }

  const Inputs& inputs() const { return inputs_; }

  // The table's modal controller, made when first asked for.
  RowModalController<Id>& modalController() {
    if (!modal_controller_) {
      modal_controller_ = new RowModalController<Id>([this](const Id& id) { return keyOf(id); }, this);
      attachModalController(modal_controller_);
    }
    return *modal_controller_;
  }

  // The row of `id`, when it exists (rows exist only in and near the view).
  ModuleRow* rowOf(const Id& id) const {
    const auto found = keys_.find(id);
    return found == keys_.end() ? nullptr : rowWidget(found->second);
  }

 protected:
  std::shared_ptr<RowSource> makeRowSource(RowKey key) override {
    const auto found = ids_.find(key);
    return found == ids_.end() ? nullptr : std::make_shared<Source>(this, found->second);
  }
  RowModalControllerBase& modalControllerBase() override { return modalController(); }

 private:
  class Source final : public RowSource {
   public:
    Source(ModuleTable* table, Id id) : table_(table), id_(std::move(id)) {}

    CellValue cellValue(TextColumn column) const override {
      return inputs().getCellValue(state(), id_, column);
    }
    std::optional<TimePoint> cellChangeTime(TextColumn column) const override {
      return inputs().getCellChangeTime ? inputs().getCellChangeTime(state(), id_, column) : std::nullopt;
    }
    StatusBitCellValue statusBitValue(PrimaryStatusBit bit) const override {
      return inputs().getStatusBitValue(state(), id_, bit);
    }
    bool isDffOpen() const override { return inputs().isDffOpen && inputs().isDffOpen(state(), id_); }
    bool isIdentifyingModule() const override {
      return inputs().isIdentifyingModule && inputs().isIdentifyingModule(state(), id_);
    }
    std::optional<FunctionTestStatus> functionTestStatus() const override {
      return inputs().getFunctionTestStatus ? inputs().getFunctionTestStatus(state(), id_) : std::nullopt;
    }
    std::optional<TimePoint> statusUpdateTime() const override {
      return inputs().getStatusUpdateTime ? inputs().getStatusUpdateTime(state(), id_) : std::nullopt;
    }
    bool isStatusUpdating() const override {
      return inputs().isStatusUpdating && inputs().isStatusUpdating(state(), id_);
    }
    std::optional<ZelkDeviceType> deviceType() const override {
      return inputs().getDeviceType ? inputs().getDeviceType(state(), id_) : std::nullopt;
    }
    std::optional<TimePoint> highlightTime() const override {
      return inputs().getHighlightTime ? inputs().getHighlightTime(state(), id_) : std::nullopt;
    }
    std::unique_ptr<ModuleCapabilities> buildCapabilities(std::function<void()> focusNext) const override {
      if (!inputs().buildCapabilities) return std::make_unique<NoModuleCapabilities>();
      auto capabilities = inputs().buildCapabilities(id_, table_->modalController(), std::move(focusNext));
      return capabilities ? std::move(capabilities) : std::make_unique<NoModuleCapabilities>();
    }

   private:
    const Inputs& inputs() const { return table_->inputs_; }
    const State& state() const { return *table_->state_; }

    ModuleTable* table_;
    Id id_;
  };

  RowKey keyOf(const Id& id) {
    const auto [found, inserted] = keys_.try_emplace(id, next_key_);
    if (inserted) ids_.emplace(next_key_++, id);
    return found->second;
  }

  State* state_;
  Inputs inputs_;
  std::unordered_map<Id, RowKey> keys_;
  std::unordered_map<RowKey, Id> ids_;
  RowKey next_key_ = 1;
  RowModalController<Id>* modal_controller_ = nullptr;
};

}  // namespace smoke_manager
