// Gallery pages of the module table: fake rows in every cell state, the row
// menu open, and the change-address modal under a row.
#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

#include "os/settings_store.hpp"
#include "page_registry.hpp"
#include "state_management/column_width_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/context_menu.hpp"
#include "widgets/module_table/module_row.hpp"
#include "widgets/module_table/module_table.hpp"
#include "widgets/search/change_address.hpp"
#include "zelk/utils.hpp"

namespace gallery {
namespace {

using namespace smoke_manager;
using zelk_client::KnownDeviceType;

// Builds a module table over scripted rows and brings it into one of four states: plain, row menu
// open, address modal open, or one row moved. addRows fills a FakeRows with ids and cell data, and
// tableInputs wraps it in the callbacks through which the table reads each cell, bit and flag.
// tablePage joins the two, shows the page so that the rows can be used, and then applies the extra
// state. Later steps pick rows by position, so the order of the add calls matters.
struct FakeRow {
  int group = 0;
  int station = 1;
  std::map<TextColumn, CellValue> cells{};
  std::map<PrimaryStatusBit, StatusBitCellValue> bits{};
  bool dffOpen = false;
  bool identifying = false;
  std::optional<FunctionTestStatus> functionTest{};
  std::optional<ZelkDeviceType> type{};
  std::optional<TimePoint> highlight{};
};

// Keeps the display order apart from the row data. Each id in order needs an entry in rows,
// because the lookups use at(), which throws for an unknown id.
class FakeRows final : public ObservableState {
 public:
  using ObservableState::ObservableState;
  std::vector<SearchResultId> order;
  std::map<SearchResultId, FakeRow> rows;
};

// Answers from two flags fixed at construction, where nullopt means that the action is not on
// offer. Opening and closing a DFF exclude each other, as do starting and stopping identification:
// with dffOpen true, openDff gives nullopt and closeDff gives an action that does nothing. Only
// modifyAddress carries out real work, through the callback passed in.
class FixedCapabilities final : public ModuleCapabilities {
 public:
  explicit FixedCapabilities(std::function<void()> modify, bool dffOpen, bool identifying)
      : modify_(std::move(modify)), dff_open_(dffOpen), identifying_(identifying) {}
  std::optional<Action> openDff() const override { return dff_open_ ? std::nullopt : std::optional<Action>([] {}); }
  std::optional<Action> closeDff() const override { return dff_open_ ? std::optional<Action>([] {}) : std::nullopt; }
  std::optional<Action> modifyAddress() const override { return modify_; }
  std::optional<Action> identify() const override { return identifying_ ? std::nullopt : std::optional<Action>([] {}); }
  std::optional<Action> stopIdentifying() const override {
    return identifying_ ? std::optional<Action>([] {}) : std::nullopt;
  }
  std::optional<Action> refreshData() const override { return Action([] {}); }

 private:
  std::function<void()> modify_;
  bool dff_open_;
  bool identifying_;
};

// Owned by the page through the QObject parent. The store is declared first because members are
// initialised in declaration order, and both settings and state are constructed from it.
struct PageState : QObject {
  explicit PageState(QObject* parent)
      : QObject(parent),
        store(std::make_shared<SettingsStore>(QDir::temp().filePath("zelk_sm_gallery_settings.json"))),
        settings(store),
        state(store) {}
  std::shared_ptr<SettingsStore> store;
  SettingsState settings;
  ZelkState state;
  ColumnWidthState widths;
  FakeRows rows;
};

// Used twice, as the table's bit columns and as the set of bits that set_bits fills in, so a bit
// added here appears in both.
const std::vector<PrimaryStatusBit> shown_bits{PrimaryStatusBit::standBy, PrimaryStatusBit::fireState,
                                               PrimaryStatusBit::sdSmokeDetected, PrimaryStatusBit::sdServiceRequest,
                                               PrimaryStatusBit::damper1Open, PrimaryStatusBit::damper1Error};

// Adds eight rows, six in group 0 and two in group 61, which between them cover normal, empty,
// deemphasized, warning and error cells. Positions count: tablePage opens the modal on the second
// row, moves that same id, and opens the menu on the third.
void addRows(FakeRows& fake) {
  const auto text = [](const char* value) { return CellValue(ValidCellContent::normal(QString::fromUtf8(value))); };
  const auto add = [&](FakeRow row) {
    const SearchResultId id = SearchResultId::create();
    // The address cell is derived from group and station here, replacing any given by the caller,
    // so it cannot disagree with the numbers that the change-address modal receives. The temporary
    // string behind qPrintable lives until the end of this statement, long enough for text() to
    // copy it.
    row.cells[TextColumn::address] = text(qPrintable(toAddressStr(row.group, row.station)));
    fake.order.push_back(id);
    fake.rows.emplace(id, std::move(row));
  };
  // Gives every shown bit an explicit value. For standBy and damper1Open the result holds two true
  // and four false entries, which is not the same as leaving bits out: a missing bit reaches the
  // table as an empty optional.
  const auto set_bits = [](std::initializer_list<PrimaryStatusBit> on) {
    std::map<PrimaryStatusBit, StatusBitCellValue> bits;
    // The false pass has to come first, or it would overwrite the bits that are on.
    for (PrimaryStatusBit bit : shown_bits) bits[bit] = std::optional<bool>(false);
    for (PrimaryStatusBit bit : on) bits[bit] = std::optional<bool>(true);
    return bits;
  };
  add({.group = 0, .station = 1,
       .cells = {{TextColumn::product, ValidCellContent::product(KnownDeviceType::gz6, 0, 15)},
                 {TextColumn::watchdog, text("30 seconds")}, {TextColumn::moduleId, text("Floor 2 east")}},
       .bits = set_bits({PrimaryStatusBit::standBy, PrimaryStatusBit::damper1Open}), .type = KnownDeviceType::gz6});
  // With no bits at all, the six bit columns each get an empty optional. The open DFF makes this
  // row offer closeDff instead of openDff.
  add({.group = 0, .station = 2,
       .cells = {{TextColumn::product, ValidCellContent::product(KnownDeviceType::gz5, 1, {})},
                 {TextColumn::watchdog, ValidCellContent{}}, {TextColumn::moduleId, ValidCellContent{}}},
       .bits = {}, .dffOpen = true, .type = KnownDeviceType::gz5});
  // This is the row whose menu the menu page opens. Since it is identifying, its capabilities
  // offer stopIdentifying and not identify.
  add({.group = 0, .station = 3,
       .cells = {{TextColumn::product, ValidCellContent::product(KnownDeviceType::gz5, 0, {})},
                 {TextColumn::watchdog, ZelkCommunicationError::silent},
                 {TextColumn::moduleId, ZelkCommunicationError::invalidReply}},
       .bits = set_bits({PrimaryStatusBit::fireState, PrimaryStatusBit::sdSmokeDetected}), .identifying = true,
       .type = KnownDeviceType::gz5});
  // Leaving type unset also makes isStatusUpdating false for this row, since that callback only
  // tests whether a type is present.
  add({.group = 0, .station = 4,
       .cells = {{TextColumn::product, ZelkCommunicationError::doubleAddressing},
                 {TextColumn::watchdog, ValidCellContent{notApplicableText, CellContentEmphasis::deemphasized}},
                 {TextColumn::moduleId, ValidCellContent{notApplicableText, CellContentEmphasis::deemphasized}}}});
  add({.group = 0, .station = 5,
       .cells = {{TextColumn::product, ValidCellContent::product(KnownDeviceType::w26, 0, {})},
                 {TextColumn::watchdog, ValidCellContent{"None", CellContentEmphasis::normal}},
                 {TextColumn::moduleId, text("")}},
       .bits = set_bits({PrimaryStatusBit::sdServiceRequest, PrimaryStatusBit::damper1Error}),
       .functionTest = FunctionTestStatus::isRunning, .type = KnownDeviceType::w26});
  // Only standBy has an entry, and it is a communication error, so one bit column gets an error
  // while the other five get empty optionals.
  add({.group = 0, .station = 6,
       .cells = {{TextColumn::product, ValidCellContent::product(KnownDeviceType::gv9, 0, {})},
                 {TextColumn::watchdog, ValidCellContent{"None", CellContentEmphasis::warning}},
                 {TextColumn::moduleId, text("Kitchen")}},
       .bits = {{PrimaryStatusBit::standBy, ZelkCommunicationError::silent}},
       .functionTest = FunctionTestStatus::wasSuccessful, .type = KnownDeviceType::gv9});
  add({.group = 61, .station = 1,
       .cells = {{TextColumn::product, ValidCellContent::product(std::nullopt, {}, {})},
                 {TextColumn::watchdog, text("1 second")}, {TextColumn::moduleId, text("A very long module text")}},
       .bits = set_bits({PrimaryStatusBit::standBy}), .functionTest = FunctionTestStatus::wasUnsuccessful});
  add({.group = 61, .station = 2,
       .cells = {{TextColumn::product, ValidCellContent::product(KnownDeviceType::gz4, 0, {})},
                 {TextColumn::watchdog, text("7.25 seconds")}, {TextColumn::moduleId, text("Moved here")}},
       .bits = set_bits({PrimaryStatusBit::standBy}), .type = KnownDeviceType::gz4, .highlight = smoke_manager::clock().now()});
}

using Table = ModuleTable<SearchResultId, FakeRows>;

// The callbacks find a row by id in the FakeRows passed to them, whereas buildCapabilities goes
// through states, which must therefore outlive the table's use of it. Missing cells and bits
// become empty values instead of failing, but an id without a row throws.
Table::Inputs tableInputs(PageState* states, QWidget** table_slot) {
  // The explicit return type keeps this a reference; without it each lookup would copy a whole
  // FakeRow with its two maps.
  const auto row_of = [](const FakeRows& rows, const SearchResultId& id) -> const FakeRow& { return rows.rows.at(id); };
  return {
      .resultIds = states->rows.order,
      .shownStatusBits = shown_bits,
      .textColumns = {TextColumn::address, TextColumn::product, TextColumn::watchdog, TextColumn::moduleId},
      .getCellValue = [row_of](const FakeRows& rows, const SearchResultId& id, TextColumn column) -> CellValue {
        const FakeRow& row = row_of(rows, id);
        const auto found = row.cells.find(column);
        return found == row.cells.end() ? CellValue(ValidCellContent{}) : found->second;
      },
      .getStatusBitValue = [row_of](const FakeRows& rows, const SearchResultId& id,
                                    PrimaryStatusBit bit) -> StatusBitCellValue {
        const FakeRow& row = row_of(rows, id);
        const auto found = row.bits.find(bit);
        return found == row.bits.end() ? StatusBitCellValue(std::optional<bool>{}) : found->second;
      },
      .isDffOpen = [row_of](const FakeRows& rows, const SearchResultId& id) { return row_of(rows, id).dffOpen; },
      .isIdentifyingModule = [row_of](const FakeRows& rows,
                                      const SearchResultId& id) { return row_of(rows, id).identifying; },
      .getFunctionTestStatus = [row_of](const FakeRows& rows,
                                        const SearchResultId& id) { return row_of(rows, id).functionTest; },
      .buildCapabilities =
          [states, table_slot](const SearchResultId& id, RowModalController<SearchResultId>& modals,
                               std::function<void()> focusNext) -> std::unique_ptr<ModuleCapabilities> {
            const FakeRow& row = states->rows.rows.at(id);
            // The action may run after the controller is gone, so the QPointer is tested before
            // the raw pointer is used. The raw pointer is kept as well because opening the modal
            // needs the controller type that knows the id type.
            QPointer<RowModalControllerBase> guarded(&modals);
            auto* controller = &modals;
            // Capturing row copies the FakeRow, so the modal starts from the group and station as
            // they were when the capabilities were built.
            auto modify = [states, controller, guarded, id, row, focusNext] {
              if (!guarded) return;
              auto* modal = new ChangeAddress(
                  {.moduleExists = [](const ModuleIdentifier&, QObject*, auto) {},
                   .modifyResultAddress = [](const SearchResultId&, std::optional<int>, std::optional<int>, QObject*,
                                             auto) {}},
                  &states->state, &states->settings,
                  {.currentGroup = row.group, .currentStation = row.station, .groupChangeable = true,
                   .moved = [](const SearchResultId&) {}, .done = focusNext,
                   .close = controller->closeModalCallback(), .resultId = id});
              controller->openModal(modal, id);
            };
            (void)table_slot;
            return std::make_unique<FixedCapabilities>(modify, row.dffOpen, row.identifying);
          },
      .getStatusUpdateTime = [](const FakeRows&, const SearchResultId&) { return std::optional(smoke_manager::clock().now()); },
      .isStatusUpdating = [row_of](const FakeRows& rows,
                                   const SearchResultId& id) { return row_of(rows, id).type.has_value(); },
      .getCellChangeTime = {},
      .getDeviceType = [row_of](const FakeRows& rows, const SearchResultId& id) { return row_of(rows, id).type; },
      .getHighlightTime = [row_of](const FakeRows& rows,
                                   const SearchResultId& id) { return row_of(rows, id).highlight; },
  };
}

enum class Extra { none, menu, modal, moved };

// Each page comes from the same eight rows, and extra selects at most one further step. The state
// object is a child of the page, so it stays alive after this function returns the widget.
std::unique_ptr<QWidget> tablePage(Extra extra) {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  page->resize(1100, 330);
  auto* states = new PageState(page.get());
  addRows(states->rows);
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(12, 12, 12, 12);
  QWidget* slot = nullptr;
  auto* table = new Table(&states->rows, &states->widths, tableInputs(states, &slot));
  column->addWidget(table);
  // The page is shown and activated and its events are processed before any row is touched. Focus
  // needs an active window, and the menu position is computed from a row's rectangle, which needs
  // a finished layout.
  page->show();
  QApplication::setActiveWindow(page.get());
  QApplication::processEvents();
  const std::vector<ModuleRow*> rows = table->rowWidgets();
  if (!rows.empty()) rows[0]->setFocus();
  // The position is the centre of the row's own body, and the size test guards index 2, which
  // needs at least three rows.
  if (extra == Extra::menu && rows.size() > 2) rows[2]->openContextMenu(rows[2]->bodyRect().center());
  if (extra == Extra::moved) {
    // 00:02 became 61:03: its row moves to the end and leaves a gap.
    auto& order = states->rows.order;
    // Copied before the erase, which would otherwise leave order[1] naming the next row. With rows
    // numbered 0 to 7, the order becomes 0, 2, 3, 4, 5, 6, 7, 1.
    const SearchResultId moved = order[1];
    order.erase(order.begin() + 1);
    order.push_back(moved);
    // The inputs are built again because resultIds is filled from order, which has just changed.
    // The row widgets fetched earlier are not used again on this path, so it does not matter
    // whether setInputs replaces them.
    auto inputs = tableInputs(states, &slot);
    inputs.movedModule = MovedModule<SearchResultId>{moved, smoke_manager::clock().now()};
    table->setInputs(inputs);
  }
  if (extra == Extra::modal && rows.size() > 1) {
    // Takes the same route as the row's own action: the capability is the modify lambda from
    // tableInputs, which creates the ChangeAddress modal and opens it for that row's id.
    if (const auto modify = rows[1]->capabilities().modifyAddress()) (*modify)();
  }
  // A second pass, so that the menu, modal or new row order is laid out before the caller grabs
  // the page.
  QApplication::processEvents();
  return page;
}

// Registration only stores the lambda. The table is built when the factory is called, after the
// QApplication exists, which widgets require.
const PageRegistration table_page{"module-table", [] { return tablePage(Extra::none); }};
const PageRegistration table_menu_page{"module-table-menu", [] { return tablePage(Extra::menu); }};
const PageRegistration table_modal_page{"module-table-modal", [] { return tablePage(Extra::modal); }};
const PageRegistration table_moved_page{"module-table-moved", [] { return tablePage(Extra::moved); }};

}  // namespace
}  // namespace gallery
