/*
 * Shows a list of keyed rows with widgets made just for the stretch near the view. setBuild stores
 * a new build, then works out the columns, the entry list and the geometry, in that order, since
 * each step reads the result of the one before. Scrolling and resizing go straight to layoutRows,
 * which reuses, makes or drops row widgets from the entries and the scroll value. A timer repeats
 * the build steps on the stored build when a lingering status-bit column is due to go.
 */
#include "widgets/module_table/module_table_view.hpp"

#include <QAccessible>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <array>

#include "state_management/column_width_state.hpp"
#include "widgets/accessibility.hpp"
#include "widgets/module_table/module_row.hpp"
#include "widgets/module_table/title_row.hpp"

namespace smoke_manager {

namespace {

using std::chrono::microseconds;

// Rows made beyond each edge of the view, so that a small scroll shows rows
// that are already laid out.
constexpr int rows_beyond_view = 2;

// Fixes the order of the status-bit columns: buildProviders walks this list, so the order of
// shownStatusBits has no effect, and a bit missing here would get no column.
constexpr std::array all_status_bits{
    PrimaryStatusBit::standBy,         PrimaryStatusBit::fireState,       PrimaryStatusBit::functionTest,
    PrimaryStatusBit::sdStandBy,       PrimaryStatusBit::sdSmokeDetected, PrimaryStatusBit::sdCableBreak,
    PrimaryStatusBit::sdCableBreakPrev, PrimaryStatusBit::sdServiceRequest, PrimaryStatusBit::overTemperature,
    PrimaryStatusBit::damper1Open,     PrimaryStatusBit::damper1Closed,   PrimaryStatusBit::damper1Error,
    PrimaryStatusBit::damper2Open,     PrimaryStatusBit::damper2Closed,   PrimaryStatusBit::damper2Error,
};

// Gives -1 for a key that is not in the list, which callers test before using the result as a
// position.
int indexOf(const std::vector<RowKey>& keys, RowKey key) {
  const auto found = std::ranges::find(keys, key);
  return found == keys.end() ? -1 : static_cast<int>(found - keys.begin());
}

}  // namespace

// The table is kept as a plain pointer because the constructor of ModuleTableView puts this widget
// under another parent right afterwards. Focus is refused here so that it rests on a row or on the
// table itself.
RowsViewport::RowsViewport(ModuleTableView* table) : QAbstractScrollArea(table), table_(table) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(rowHeight);
  viewport()->setAutoFillBackground(false);
  setFocusPolicy(Qt::NoFocus);
}

// The deltas are ignored: the rows are placed anew from the scroll bar's value, because a scroll
// also changes which rows must exist.
void RowsViewport::scrollContentsBy(int, int) { table_->layoutRows(); }

void RowsViewport::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  table_->layoutRows();
}

ModuleTableView::ModuleTableView(ObservableState* state, ColumnWidthState* widths, QWidget* parent)
    : QWidget(parent), state_(state), widths_(widths), expiry_timer_(clock().createTimer(this)) {
  // Read by assistive technology as a table of its rows and cells.
  installAccessibility();
  sideways_ = new QScrollArea(this);
  sideways_->setObjectName(QStringLiteral("moduleTableScroll"));
  sideways_->setFrameShape(QFrame::NoFrame);
  // layoutContent sizes the content itself. With the horizontal bar permanently on, the height
  // left for the rows does not jump when the content becomes wider or narrower than the view.
  sideways_->setWidgetResizable(false);
  sideways_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  sideways_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sideways_->horizontalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:horizontal { height: %1px; }").arg(scrollBarThickness));
  content_ = new QWidget;
  title_row_ = new TitleRow(state_, widths_, content_);
  rows_ = new RowsViewport(this);
  rows_->setParent(content_);
  sideways_->setWidget(content_);
  // Installed last, because the filter runs layoutContent, which needs the content, the title row
  // and the rows viewport to exist.
  sideways_->viewport()->installEventFilter(this);
  // No new build comes from the caller here: the stored one is evaluated again at the present
  // time, which drops columns whose time is up and starts the timer for the next one, if any.
  connect(expiry_timer_, &ClockTimer::timeout, this, [this] {
    buildProviders();
    buildEntries();
    layoutContent();
    emit rebuilt();
  });
  connect(widths_, &ColumnWidthState::changed, this, [this] {
    layoutContent();
    // A changed column width may leave the row's size as it was, for instance when the available
    // width is the larger one, so the repaint is asked for explicitly.
    for (auto& [key, row] : row_widgets_) row->update();
  });
}

ModuleTableView::~ModuleTableView() { destroyRows(); }

void ModuleTableView::destroyRows() {
  // Rows hand their modal back before the controller goes.
  row_widgets_.clear();
  // Clearing the map drops pointers but deletes nothing. Looking among the viewport's children
  // also finds rows that were already taken out of the map and still wait for deleteLater. A
  // second call, as from the base destructor after the typed one, finds no rows and does nothing.
  for (ModuleRow* row : rows_->viewport()->findChildren<ModuleRow*>(Qt::FindDirectChildrenOnly)) delete row;
}

QScrollBar* ModuleTableView::horizontalBar() const { return sideways_->horizontalScrollBar(); }
QScrollBar* ModuleTableView::verticalBar() const { return rows_->verticalScrollBar(); }

void ModuleTableView::setBuild(Build build) {
  // The caller's rebuild: the moved module and the end of the list.
  bool moved_changed = false;
  // An unchanged moved module keeps its dummy index, so the placeholder stays put through later
  // builds.
  if (build.movedModule != moved_) {
    moved_ = build.movedModule;
    dummy_index_.reset();
    if (moved_) {
      // Must run while build_ still holds the previous list, since the old place is looked up
      // there. A module that was not in that list gets no placeholder.
      const int previous_index = indexOf(build_.rows, moved_->key);
      if (previous_index >= 0) dummy_index_ = previous_index;
    }
    moved_changed = true;
  }
  QScrollBar* bar = verticalBar();
  // Measured before the new rows change the bar's range. A list that fits the view whole also
  // counts as being at its end, as value and maximum are both 0.
  const bool follow_end = built_once_ && build.rows.size() > build_.rows.size() && bar->value() == bar->maximum();
  // A keyboard user's row that was in view stays in view at its new place,
  // with the focus it had.
  const ModuleRow* focused = focusedRow();
  const std::optional<RowKey> focused_in_view =
      focused != nullptr && rows_->viewport()->rect().intersects(focused->geometry())
          ? std::optional(focused->key())
          : std::nullopt;
  build_ = std::move(build);
  built_once_ = true;

  buildProviders();
  // Lets layoutRows hold on to the focused row even if its new place is far from the view;
  // otherwise the widget, and the focus with it, would be gone before revealRow could scroll to
  // it.
  keep_focused_row_ = focused_in_view.has_value();
  buildEntries();
  layoutContent();
  keep_focused_row_ = false;
  if (focused_in_view) {
    const auto at = std::ranges::find(entries_, TableEntry{focused_in_view});
    const ModuleRow* row = rowWidget(*focused_in_view);
    if (at != entries_.end() && row != nullptr && !rows_->viewport()->rect().intersects(row->geometry())) {
      revealRow(static_cast<int>(at - entries_.begin()));
    }
  }
  if (moved_changed) emit movedModuleChanged();
  if (accessibleEventsWanted()) {
    QAccessibleTableModelChangeEvent change(this, QAccessibleTableModelChangeEvent::ModelReset);
    sendAccessibleEvent(change);
  }
  emit rebuilt();
  if (follow_end) {
    // Runs from the event loop, after the receivers of rebuilt() are done, and reads the maximum
    // that holds by then. With the table as context, the call is dropped if the table is destroyed
    // first.
    QTimer::singleShot(0, this, [this] { verticalBar()->setValue(verticalBar()->maximum()); });
  }
}

void ModuleTableView::buildProviders() {
  expiry_timer_->stop();
  TableColumns columns;
  columns.textColumns = build_.textColumns;
  columns.keepChangedStatusBits = build_.keepChangedStatusBits;
  columns.bitChangeTime = build_.bitChangeTime;
  std::optional<microseconds> soonest;
  const TimePoint now = clock().now();
  for (PrimaryStatusBit bit : all_status_bits) {
    if (std::ranges::find(build_.shownStatusBits, bit) != build_.shownStatusBits.end()) {
      columns.statusBitColumns.push_back(bit);
      continue;
    }
    if (!build_.keepChangedStatusBits) continue;
    const std::optional<TimePoint> changed = columns.changeTimeOf(bit);
    if (!changed) continue;
    // Time left of the bit's linger: a change 400 ms ago leaves 600 ms, one from a second ago or
    // more leaves nothing and gets no column.
    const auto remaining = std::chrono::duration_cast<microseconds>(*changed + lingeringBitTime - now);
    if (remaining <= microseconds{0}) continue;
    columns.statusBitColumns.push_back(bit);
    columns.lingeringBits.insert(bit);
    if (!soonest || remaining < *soonest) soonest = remaining;
  }
  columns_ = std::move(columns);
  // Rounded up so that the timer does not fire early: 250.4 ms left becomes 251 ms. With 250 ms
  // the rebuild could still find 0.4 ms remaining and keep the column for another round.
  if (soonest) expiry_timer_->start(std::chrono::ceil<Milliseconds>(*soonest));
}

void ModuleTableView::buildEntries() {
  std::vector<TableEntry> entries;
  entries.reserve(build_.rows.size() + 1);
  for (RowKey key : build_.rows) entries.push_back({key});
  const int count = static_cast<int>(build_.rows.size());
  // No placeholder is shown when the list has become too short for the old place, or when the
  // module stands at that place again. If the module has left the list, now_at is -1 and the old
  // index is used as it is.
  if (dummy_index_ && *dummy_index_ < count) {
    const int now_at = moved_ ? indexOf(build_.rows, moved_->key) : -1;
    if (*dummy_index_ != now_at) {
      // A module that moved up pushed its old place down by one.
      const int at = now_at != -1 && now_at < *dummy_index_ ? *dummy_index_ + 1 : *dummy_index_;
      entries.insert(entries.begin() + at, TableEntry{});
    }
  }
  entries_ = std::move(entries);

  const auto placeholder = std::ranges::find(entries_, TableEntry{});
  if (placeholder != entries_.end()) {
    const auto at = placeholder - entries_.begin();
    // True when the placeholder has entries on both sides, false at either end of the list.
    const bool bars = at != 0 && at != static_cast<std::ptrdiff_t>(entries_.size()) - 1;
    if (!dummy_row_) {
      dummy_row_ = new DummyResultRow(this, rows_->viewport());
      connect(dummy_row_, &DummyResultRow::heightChanged, this, [this] { layoutRows(); });
    }
    // moved_ is set whenever a placeholder exists, because dummy_index_ is filled only together
    // with it.
    dummy_row_->rebuild(*moved_, bars);
  } else if (dummy_row_) {
    dummy_row_->hide();
  }

  // Every build of the table rebuilds its rows whole.
  title_row_->rebuild(columns_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].row) continue;
    if (const auto found = row_widgets_.find(*entries_[i].row); found != row_widgets_.end()) {
      found->second->rebuild(positionOf(static_cast<int>(i)));
    }
  }
  // Rows whose ids left the list go now. The focus of one that had it
  // stays in the table, instead of passing to whatever follows in the chain.
  for (auto it = row_widgets_.begin(); it != row_widgets_.end();) {
    if (indexOf(build_.rows, it->first) < 0) {
      ModuleRow* row = it->second;
      if (row == focusedRow()) setFocus(Qt::OtherFocusReason);
      it = row_widgets_.erase(it);
      row->hide();
      // Deleted from the event loop, so that a row whose own handler led to this build is still
      // alive when control returns to it.
      row->deleteLater();
    } else {
      ++it;
    }
  }
}

// Turns an entry index into an index in the row list, where the placeholder does not count. In C A
// B, placeholder, D, the row D is entry 4 of 4 rows, so its real index is 3 and it is last; B at
// entry 2 matches directly and is between.
PositionInTable ModuleTableView::positionOf(int entryIndex) const {
  const auto& ids = build_.rows;
  const int count = static_cast<int>(ids.size());
  const std::optional<RowKey> key = entries_[entryIndex].row;
  int real = entryIndex;
  if (dummy_index_ && key) {
    if (entryIndex < count && ids[entryIndex] == *key) {
      real = entryIndex;
    } else if (entryIndex + 1 < count && ids[entryIndex + 1] == *key) {
      real = entryIndex + 1;
    } else {
      real = entryIndex - 1;
    }
  }
  if (count == 1) return PositionInTable::single;
  if (real == 0) return PositionInTable::first;
  if (real + 1 < count) return PositionInTable::between;
  return PositionInTable::last;
}

// Text widths of 100.5 and 80 with two status bits give 101 + 80, a gap of 16, 68 for the bits, 64
// for the indicator and 74 for the frame: 403. A view 500 wide makes the rows 500 instead. The
// count is cast to int before subtracting, so that no text columns means no gap.
int ModuleTableView::rowWidth() const {
  int content = 0;
  for (TextColumn column : columns_.textColumns) content += static_cast<int>(std::ceil(widths_->get(column)));
  content += textColumnGap * std::max(0, static_cast<int>(columns_.textColumns.size()) - 1);
  // Lingering columns count too, so that rows, header and placeholder,
  // which draw them, are not cut off at the right edge.
  const int bits = static_cast<int>(columns_.statusBitColumns.size());
  content += statusBitCellWidth * bits + (bits > 0 ? statusIndicatorWidth : 0);
  content += rowFrameWidth;
  return std::max(availableWidth(), content);
}

int ModuleTableView::availableWidth() const { return sideways_->viewport()->width(); }

void ModuleTableView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  sideways_->setGeometry(rect());
  layoutContent();
}

bool ModuleTableView::eventFilter(QObject* watched, QEvent* event) {
  // The sideways area's viewport gets its size only when it is laid out.
  if (watched == sideways_->viewport() && event->type() == QEvent::Resize) layoutContent();
  return QWidget::eventFilter(watched, event);
}

// The content gets exactly the height of the sideways viewport, so that area scrolls horizontally
// alone: the title moves sideways with the rows but stays on top while they scroll vertically.
// layoutRows is called in any case, since an unchanged geometry brings no resize event.
void ModuleTableView::layoutContent() {
  const int width = rowWidth();
  const int height = sideways_->viewport()->height();
  content_->resize(width, height);
  const int title_height = title_row_->sizeHint().height();
  title_row_->setGeometry(0, 0, width, title_height);
  rows_->setGeometry(0, title_height, width, std::max(0, height - title_height));
  layoutRows();
}

// The placeholder's height can change while it is shown, so entryTop adds up heights instead of
// multiplying the index by rowHeight.
int ModuleTableView::entryHeight(int index) const {
  if (entries_[index].row) return rowHeight;
  return dummy_row_ ? dummy_row_->currentHeight() : 0;
}

int ModuleTableView::entryTop(int index) const {
  int top = 0;
  for (int i = 0; i < index; ++i) top += entryHeight(i);
  return top;
}

int ModuleTableView::contentHeight() const { return entryTop(static_cast<int>(entries_.size())); }

void ModuleTableView::layoutRows() {
  QScrollBar* bar = verticalBar();
  const int view_height = rows_->viewport()->height();
  // Narrowing the range can clamp the value, which calls this method again through
  // scrollContentsBy. The value is therefore read afterwards, and before any row is taken out of
  // row_widgets_.
  bar->setRange(0, std::max(0, contentHeight() - view_height));
  bar->setPageStep(view_height);
  const int scrolled = bar->value();
  const int width = rowWidth();
  // A view 240 high scrolled to 480 gives 432 to 768. Without a placeholder above, that is entries
  // 17 to 32, as an entry that just touches a limit counts too.
  const int from = scrolled - rows_beyond_view * rowHeight;
  const int to = scrolled + view_height + rows_beyond_view * rowHeight;

  // A build keeps the focused row until it is brought into view again.
  const ModuleRow* focused = keep_focused_row_ ? focusedRow() : nullptr;
  std::map<RowKey, ModuleRow*> keep;
  int top = 0;
  for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
    const int height = entryHeight(i);
    const bool near_view =
        (top + height >= from && top <= to) || (focused != nullptr && entries_[i].row == focused->key());
    if (!entries_[i].row) {
      if (dummy_row_) {
        dummy_row_->setGeometry(0, top - scrolled, width, height);
        dummy_row_->setVisible(height > 0 && near_view);
      }
    } else if (near_view) {
      const RowKey key = *entries_[i].row;
      ModuleRow* row = nullptr;
      if (const auto found = row_widgets_.find(key); found != row_widgets_.end()) {
        row = found->second;
        // Rows still wanted move over to keep, so whatever is left in row_widgets_ after the loop
        // is what has to go.
        row_widgets_.erase(found);
      } else {
        row = new ModuleRow(this, key, makeRowSource(key), rows_->viewport());
        // Reused rows are not rebuilt here, because buildEntries does that on each build; a new
        // row has missed it and needs its position now.
        row->rebuild(positionOf(i));
      }
      row->setGeometry(0, top - scrolled, width, rowHeight);
      row->show();
      keep.emplace(key, row);
    }
    top += height;
  }
  // What scrolled away goes, with its modal entry. The focus of a row that
  // goes stays in the table, instead of passing to whatever follows in the
  // chain.
  for (auto& [key, row] : row_widgets_) {
    if (row->hasFocus()) setFocus(Qt::OtherFocusReason);
    row->hide();
    row->deleteLater();
  }
  row_widgets_ = std::move(keep);
}

// Walks the entries because the map is sorted by key, which need not match the order of the list.
std::vector<ModuleRow*> ModuleTableView::rowWidgets() const {
  std::vector<ModuleRow*> rows;
  for (const TableEntry& entry : entries_) {
    if (!entry.row) continue;
    if (const auto found = row_widgets_.find(*entry.row); found != row_widgets_.end()) rows.push_back(found->second);
  }
  return rows;
}

ModuleRow* ModuleTableView::focusedRow() const {
  for (const auto& [key, row] : row_widgets_) {
    if (row->hasFocus()) return row;
  }
  return nullptr;
}

ModuleRow* ModuleTableView::rowWidget(RowKey key) const {
  const auto found = row_widgets_.find(key);
  return found == row_widgets_.end() ? nullptr : found->second;
}

// Scrolls no further than needed: with a view 240 high at 200, a row at 480 ends at 504, so the
// bar goes to 264 and the row sits at the bottom edge. Returns null for the placeholder or an
// index outside the list.
ModuleRow* ModuleTableView::revealRow(int entryIndex) {
  if (entryIndex < 0 || entryIndex >= static_cast<int>(entries_.size()) || !entries_[entryIndex].row) return nullptr;
  QScrollBar* bar = verticalBar();
  const int top = entryTop(entryIndex);
  const int view_height = rows_->viewport()->height();
  if (top < bar->value()) {
    bar->setValue(top);
  } else if (top + rowHeight > bar->value() + view_height) {
    bar->setValue(top + rowHeight - view_height);
  }
  // An unchanged scroll value triggers no layout, yet the row must exist before it is looked up.
  layoutRows();
  return rowWidget(*entries_[entryIndex].row);
}

// The placeholder is stepped over. A single row has no neighbour, so the loop runs out and the
// focus stays where it is, as it does for a row no longer in the list.
void ModuleTableView::focusNeighbour(ModuleRow* row) {
  const auto at = std::ranges::find(entries_, TableEntry{row->key()});
  if (at == entries_.end()) return;
  const int step = row->position() == PositionInTable::last ? -1 : 1;
  for (int i = static_cast<int>(at - entries_.begin()) + step; i >= 0 && i < static_cast<int>(entries_.size());
       i += step) {
    if (!entries_[i].row) continue;
    if (ModuleRow* target = revealRow(i)) target->setFocus(Qt::OtherFocusReason);
    return;
  }
}

}  // namespace smoke_manager
