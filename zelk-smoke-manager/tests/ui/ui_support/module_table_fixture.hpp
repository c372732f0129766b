// A module table over scripted rows: a small observable state of fake rows,
// capabilities whose offers a test sets and whose actions it records, and the
// table's inputs reading both.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "state_management/column_width_state.hpp"
#include "widgets/module_table/module_row.hpp"
#include "widgets/module_table/module_table.hpp"

namespace smoke_manager::testing {

// One row as the table's inputs report it. Everything has a default, so a test sets only what it
// is about; inputs() decides what a cell or bit missing from the maps reads as.
struct FakeRow {
  std::map<TextColumn, CellValue> cells{};
  std::map<TextColumn, TimePoint> changed{};
  std::map<PrimaryStatusBit, StatusBitCellValue> bits{};
  bool dffOpen = false;
  bool identifying = false;
  std::optional<FunctionTestStatus> functionTest{};
  std::optional<ZelkDeviceType> type{};
  std::optional<TimePoint> highlight{};
  bool updating = false;
  std::optional<TimePoint> statusReadAt{};
};

// The maps are public and edited in place, which tells no listener. Call notify() after the edits,
// once for as many as belong together.
class FakeRows final : public ObservableState {
 public:
  using ObservableState::ObservableState;
  std::map<SearchResultId, FakeRow> rows;
  std::map<PrimaryStatusBit, TimePoint> bitChanges;
  void notify() { notifyListeners(); }
};

// Offers what the test sets in `offers`; every action records its name.
class FakeCapabilities final : public ModuleCapabilities {
 public:
  // What each action's getter returns follows from its flag here: false gives no action at all,
  // true gives one that can be run.
  struct Offers {
    bool openDff = false, closeDff = false, modifyAddress = false, identify = false, stopIdentifying = false,
         runFunctionTest = false, resetSmokeDetector = false, refreshData = false;
    // Lets setOffers() tell a real change from a repeated value.
    friend bool operator==(const Offers&, const Offers&) = default;
  };

  FakeCapabilities(Offers offers, std::shared_ptr<std::vector<QString>> calls, std::function<void()> modify)
      : offers_(offers), calls_(std::move(calls)), modify_(std::move(modify)) {}

  // Listeners hear of a change only when some flag differs, so setting the same offers again
  // causes no notification.
  void setOffers(Offers offers) {
    if (offers == offers_) return;
    offers_ = offers;
    notifyListeners();
  }

  std::optional<Action> openDff() const override { return offer(offers_.openDff, "openDff"); }
  std::optional<Action> closeDff() const override { return offer(offers_.closeDff, "closeDff"); }
  // Written out instead of using offer(), because this action also runs the test's hook after
  // recording its name. Both are copied into the action, which can therefore outlive this object.
  std::optional<Action> modifyAddress() const override {
    if (!offers_.modifyAddress) return std::nullopt;
    return [calls = calls_, modify = modify_] {
      calls->push_back("modifyAddress");
      // An empty std::function throws when called, so a missing hook is skipped.
      if (modify) modify();
    };
  }
  std::optional<Action> identify() const override { return offer(offers_.identify, "identify"); }
  std::optional<Action> stopIdentifying() const override { return offer(offers_.stopIdentifying, "stopIdentifying"); }
  std::optional<Action> runFunctionTest() const override { return offer(offers_.runFunctionTest, "runFunctionTest"); }
  std::optional<Action> resetSmokeDetector() const override {
    return offer(offers_.resetSmokeDetector, "resetSmokeDetector");
  }
  std::optional<Action> refreshData() const override { return offer(offers_.refreshData, "refreshData"); }

 private:
  // The action holds the record, never this object.
  std::optional<Action> offer(bool offered, const char* name) const {
    if (!offered) return std::nullopt;
    // Only the pointer to the name is captured, so callers must pass text that outlives the
    // action, as the string literals above do.
    return [calls = calls_, name] { calls->push_back(QString::fromLatin1(name)); };
  }

  Offers offers_;
  // Shared with the fixture and with every action handed out, so calls from all rows land in one
  // list in the order they were run.
  std::shared_ptr<std::vector<QString>> calls_;
  std::function<void()> modify_;
};

using FakeTable = ModuleTable<SearchResultId, FakeRows>;

// The scripted rows, the widths, the inputs and the capabilities each row got.
struct ModuleTableFixture {
  FakeRows rows;
  ColumnWidthState widths;
  // The order in which add() was called, since the map in rows sorts by id instead.
  std::vector<SearchResultId> order;
  std::shared_ptr<std::vector<QString>> calls = std::make_shared<std::vector<QString>>();
  // Copied into a row's capabilities when they are built. A later change here reaches only those
  // built afterwards; for existing ones call setOffers() through the capabilities map.
  FakeCapabilities::Offers offers{};
  // The latest capabilities built for each id. The map does not own them: the caller of
  // buildCapabilities does, and an entry turns null when its object is destroyed.
  std::map<SearchResultId, QPointer<FakeCapabilities>> capabilities;
  // Runs as modifyAddress of a row, with its id and the table's controller.
  std::function<void(const SearchResultId&, RowModalController<SearchResultId>&, std::function<void()>)> onModify;
  // Read at each build, so it must be set before the table asks for a row's capabilities.
  bool noCapabilities = false;

  // Stores the row under a fresh id and appends it to the order. It does not notify, and inputs
  // made earlier keep their own copy of the order without the new row.
  SearchResultId add(FakeRow row = {}) {
    const SearchResultId id = SearchResultId::create();
    rows.rows.emplace(id, std::move(row));
    order.push_back(id);
    return id;
  }

  // Builds inputs that read the rows from the state passed to them, not from this fixture. Only
  // buildCapabilities captures the fixture, which must therefore stay alive and in place as long
  // as the table may build rows.
  FakeTable::Inputs inputs(std::vector<TextColumn> columns = {TextColumn::address, TextColumn::product},
                           std::vector<PrimaryStatusBit> bits = {}) {
    // Shared by the getters below and copied into each. It returns a reference, so no row is
    // copied per lookup, and at() throws for an id that is not in the state, so a row must not be
    // erased while the table still shows it.
    const auto row = [](const FakeRows& state, const SearchResultId& id) -> const FakeRow& {
      return state.rows.at(id);
    };
    FakeTable::Inputs inputs{
        .resultIds = order,
        .shownStatusBits = std::move(bits),
        .textColumns = std::move(columns),
        .getCellValue = [row](const FakeRows& state, const SearchResultId& id, TextColumn column) -> CellValue {
          const auto& cells = row(state, id).cells;
          const auto found = cells.find(column);
          // A cell the test did not script shows "x", so a row added with no arguments still has
          // text in each column.
          return found == cells.end() ? CellValue(ValidCellContent::normal(QString::fromLatin1("x"))) : found->second;
        },
        .getStatusBitValue = [row](const FakeRows& state, const SearchResultId& id,
                                   PrimaryStatusBit bit) -> StatusBitCellValue {
          const auto& bits = row(state, id).bits;
          const auto found = bits.find(bit);
          // A bit that was not scripted reads as a known false, not as an empty optional.
          return found == bits.end() ? StatusBitCellValue(std::optional<bool>(false)) : found->second;
        },
        .isDffOpen = [row](const FakeRows& state, const SearchResultId& id) { return row(state, id).dffOpen; },
        .isIdentifyingModule = [row](const FakeRows& state,
                                     const SearchResultId& id) { return row(state, id).identifying; },
        .getFunctionTestStatus = [row](const FakeRows& state,
                                       const SearchResultId& id) { return row(state, id).functionTest; },
        .buildCapabilities =
            [this](const SearchResultId& id, RowModalController<SearchResultId>& modals,
                   std::function<void()> focusNext) -> std::unique_ptr<ModuleCapabilities> {
              if (noCapabilities) return std::make_unique<NoModuleCapabilities>();
              // The reference parameter is turned into a pointer so that the action can copy it.
              // The controller must still exist when the action runs.
              auto* controller = &modals;
              auto made = std::make_unique<FakeCapabilities>(offers, calls, [this, id, controller, focusNext] {
                // onModify is looked up when the action runs, not when it is built, so a test may
                // set or replace it after the table is shown.
                if (onModify) onModify(id, *controller, focusNext);
              });
              // Noted before the return hands ownership to the caller. Building the same id again
              // replaces the entry.
              capabilities[id] = made.get();
              return made;
            },
        .getStatusUpdateTime = [row](const FakeRows& state,
                                     const SearchResultId& id) { return row(state, id).statusReadAt; },
        .isStatusUpdating = [row](const FakeRows& state, const SearchResultId& id) { return row(state, id).updating; },
        .getCellChangeTime = [row](const FakeRows& state, const SearchResultId& id,
                                   TextColumn column) -> std::optional<TimePoint> {
          const auto& changed = row(state, id).changed;
          const auto found = changed.find(column);
          return found == changed.end() ? std::nullopt : std::optional(found->second);
        },
        .getDeviceType = [row](const FakeRows& state, const SearchResultId& id) { return row(state, id).type; },
        .getHighlightTime = [row](const FakeRows& state,
                                  const SearchResultId& id) { return row(state, id).highlight; },
        .getBitChangeTime = [](const FakeRows& state, PrimaryStatusBit bit) -> std::optional<TimePoint> {
          // Bit changes are kept per bit for the whole table, not per row, so no id is needed
          // here.
          const auto found = state.bitChanges.find(bit);
          return found == state.bitChanges.end() ? std::nullopt : std::optional(found->second);
        },
    };
    return inputs;
  }
};

}  // namespace smoke_manager::testing
