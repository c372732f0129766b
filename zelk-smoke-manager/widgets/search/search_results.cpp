/*
 * Shows either a line of text or the module table for the current search. Each state change
 * produces a fresh Selection, and only a difference from the last one leads to rebuild, which
 * swaps message and table or hands the existing table new inputs. Cell texts, status bits and
 * times are not in the Selection: the inputs carry functions that read them from ZelkState.
 */
#include "widgets/search/search_results.hpp"

#include <QVBoxLayout>

#include "state_management/zelk_state.hpp"
#include "widgets/search/search_result_values.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {

SearchResults::SearchResults(Parts parts, QWidget* parent) : QWidget(parent), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("searchResults"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  message_ = new StandardText(QString(), {.size = TextSize::medium}, this);
  message_->setObjectName(QStringLiteral("searchResultsMessage"));
  message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  column->addWidget(message_, 1);
  // rebuild reads selection_ and message_, so both are set first. Connecting last gives
  // onStateChanged a filled snapshot to compare with.
  selection_ = select();
  rebuild();
  connect(parts_.state, &ObservableState::changed, this, [this] { onStateChanged(); });
}

QString SearchResults::message() const { return table_ == nullptr ? message_->text() : QString(); }

SearchResults::Selection SearchResults::select() const {
  const ZelkState& state = *parts_.state;
  Selection selection;
  // An id that getSearchResult cannot resolve is skipped. The module identifier is kept beside the
  // id, so a result whose identifier changes under the same id still makes the snapshots differ.
  for (const SearchResultId& id : state.defaultSearchResultsOrder()) {
    if (const SearchResult* result = state.getSearchResult(id)) selection.rows.emplace_back(identifierOf(*result), id);
  }
  selection.textColumns = searchResultTextColumns(state);
  selection.statusBits = searchResultStatusBitColumns(state);
  selection.searchingStatus = state.searchingStatus();
  selection.keepChangedBits = state.statusBitMode() == StatusBitMode::auto_;
  return selection;
}

void SearchResults::onStateChanged() {
  Selection now = select();
  // searchingStatus takes part in the comparison: going from ongoing to finished without rows
  // changes the text, while with rows it only sets the table's inputs again.
  if (now == selection_) return;
  selection_ = std::move(now);
  rebuild();
}

void SearchResults::rebuild() {
  if (selection_.rows.empty()) {
    const ProcessStatus status = selection_.searchingStatus;
    if (status == ProcessStatus::ongoing || status == ProcessStatus::stopping) {
      message_->setText(QStringLiteral("Searching…"));
    } else if (status == ProcessStatus::finished) {
      message_->setText(QStringLiteral("No results found."));
    } else {
      message_->setText(QStringLiteral("Start search to find modules."));
    }
    // Deleting a QWidget also takes it out of its layout, and deleting null does nothing. The
    // pointer must be cleared because message(), moduleMoved and the next rebuild with rows test
    // it.
    delete table_;
    table_ = nullptr;
    message_->show();
    return;
  }
  message_->hide();
  if (table_ == nullptr) {
    table_ = new Table(parts_.state, parts_.columnWidths, tableInputs(), this);
    table_->setAccessibleName(QStringLiteral("Search results"));
    static_cast<QVBoxLayout*>(layout())->addWidget(table_, 1);
    return;
  }
  table_->setInputs(tableInputs());
}

SearchResults::Table::Inputs SearchResults::tableInputs() const {
  std::vector<SearchResultId> ids;
  ids.reserve(selection_.rows.size());
  for (const auto& row : selection_.rows) ids.push_back(row.second);
  const auto moved = movedModuleCallback();
  return {
      .resultIds = std::move(ids),
      .shownStatusBits = selection_.statusBits,
      .textColumns = selection_.textColumns,
      .getCellValue = &_getTextValue,
      .getStatusBitValue = &_getStatusValue,
      .isDffOpen = [](const ZelkState& state, const SearchResultId& id) { return state.dffIsOpen(id); },
      .isIdentifyingModule = &searchResultIsIdentifying,
      .getFunctionTestStatus = &searchResultFunctionTestStatus,
      .buildCapabilities =
          [parts = parts_, moved](const SearchResultId& id, RowModalController<SearchResultId>& modals,
                                  std::function<void()> focusNext) -> std::unique_ptr<ModuleCapabilities> {
        // Uses the copied parts instead of this widget, but the objects those pointers name must
        // still exist when a row is built.
        return std::make_unique<SearchResultCapabilities>(SearchResultCapabilities::Parts{
            .focusNext = std::move(focusNext),
            .modals = &modals,
            .moved = moved,
            .id = id,
            .settings = parts.settings,
            .state = parts.state,
            .actions = parts.actions,
        });
      },
      .getStatusUpdateTime = [](const ZelkState& state, const SearchResultId& id) -> std::optional<TimePoint> {
        const FoundSearchResult* found = state.getFoundSearchResult(id);
        return found != nullptr ? found->statusBitsReadAt : std::nullopt;
      },
      .isStatusUpdating = &searchResultIsStatusUpdating,
      .getCellChangeTime = &searchResultCellChangeTime,
      .getDeviceType = [](const ZelkState& state, const SearchResultId& id) -> std::optional<ZelkDeviceType> {
        const FoundSearchResult* found = state.getFoundSearchResult(id);
        return found != nullptr ? found->device.deviceType : std::nullopt;
      },
      .movedModule = moved_,
      .keepChangedStatusBits = selection_.keepChangedBits,
      .getBitChangeTime = [](const ZelkState& state, PrimaryStatusBit bit) { return state.getStatusBitChangeTime(bit); },
  };
}

// The QPointer turns null when the widget is destroyed, so a late call does nothing. The
// const_cast is needed because this const method hands out a callback that changes moved_.
std::function<void(const SearchResultId&)> SearchResults::movedModuleCallback() const {
  QPointer<SearchResults> self(const_cast<SearchResults*>(this));
  return [self](const SearchResultId& id) {
    if (self) self->moduleMoved(id);
  };
}

// moved_ is not part of Selection, so onStateChanged would not notice it and the inputs are pushed
// here. Without a table it is still kept, and a later rebuild passes it on through tableInputs.
void SearchResults::moduleMoved(const SearchResultId& id) {
  moved_ = MovedModule<SearchResultId>{id, clock().now()};
  if (table_ != nullptr) table_->setInputs(tableInputs());
}

}  // namespace smoke_manager
