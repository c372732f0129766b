/*
 * Builds the search bar: a button that starts or stops a search, a strip that folds the bar, and
 * the cards with range, options and counts. The bar keeps little state of its own; it watches the
 * shared state objects and writes user input back to them or to the given actions. A change of
 * folding, blocking or central unit type builds the cards anew, while other changes update the
 * existing widgets. A search that the range does not allow is refused with a note that goes after
 * a time or as soon as the range is valid.
 */
#include "widgets/search/search_bar.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "os/clock.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/search_bar_state.hpp"
#include "state_management/search_config_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/accessibility.hpp"
#include "widgets/address_picker.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/edit_draft.hpp"
#include "widgets/flow_layout.hpp"
#include "widgets/input.hpp"
#include "widgets/refusal_note.hpp"
#include "widgets/search/search_commands_card.hpp"
#include "widgets/selector.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {

namespace {

constexpr int button_box = 120;
constexpr int button_gap = 8;
constexpr int radio_width = 128;

// One checkbox of the display options. The label also forms the checkbox's object name, as in
// displayOption_Watchdog, so rewording it renames the object too.
struct FieldOption {
  ParameterField field;
  const char* label;
  const char* tooltip;
};
// The order here is the order on the card, filled column by column in buildDisplayOptions.
const FieldOption field_options[] = {
    {ParameterField::watchdog, "Watchdog",
     "The time a module will wait at communication interruption before entering fire state."},
    {ParameterField::moduleId, "Module ID",
     "A free to use text-field that is stored in the module. It can be created or changed in status / advanced "
     "settings."},
    {ParameterField::centralId, "Central ID",
     "A free to use text-field that is stored in the module. It can be created or changed in status / advanced "
     "settings."},
    {ParameterField::plc, "Program (PLC)", "The PLC-program that is stored in and runs on the damper module"},
    {ParameterField::serialNumber, "Serial Number",
     "A number stored in each module which can be used to uniquely identify the module."},
    {ParameterField::fwVersion, "Firmware", "The low-level software version of the module."},
};

struct ModeOption {
  StatusBitMode mode;
  const char* label;
  const char* tooltip;
};
// One radio button per mode, from top to bottom. As with the checkboxes, the label becomes part of
// the object name.
const ModeOption mode_options[] = {
    {StatusBitMode::disabled, "Don't show", "Turns off the function to constantly update status from the modules."},
    {StatusBitMode::auto_, "Only active",
     "Dynamically turns on and of the status flag columns (default). Only status columns with information will be "
     "shown."},
    {StatusBitMode::all, "Show all", "All status flag columns will be displayed, even the empty ones."},
};

// The strip under the button: a thin line, then "HIDE" or "SHOW" with its
// arrow; a click anywhere on it folds or unfolds the cards.
class FoldStrip final : public QWidget, public AccessibleControl {
 public:
  FoldStrip(SearchBarState* bar, QWidget* parent) : QWidget(parent), bar_(bar) {
    setObjectName(QStringLiteral("searchFoldStrip"));
    setAccessibleName(word());
    setCursor(Qt::PointingHandCursor);
    // Makes Qt send the hover events that event() uses to colour the arrow.
    setAttribute(Qt::WA_Hover);
    setFixedHeight(24);
    connect(bar_, &ObservableState::changed, this, [this] {
      // The name is set only when the word has changed, as the state may report other changes too.
      // The repaint follows in either case.
      if (accessibleName() != word()) setAccessibleName(word());
      update();
    });
  }
  QString word() const { return bar_->isMinimized() ? QStringLiteral("SHOW") : QStringLiteral("HIDE"); }

  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  QAccessible::State accessibleState() const override {
    QAccessible::State state;
    // Tells assistive tools that the button folds something, and which way it stands now. Exactly
    // one of expanded and collapsed is true.
    state.expandable = true;
    state.expanded = !bar_->isMinimized();
    state.collapsed = bar_->isMinimized();
    return state;
  }
  bool canPress() const override { return true; }
  // Same switch as a mouse click, so both ways of pressing go through the state and its changed
  // signal updates the strip.
  void accessiblePress() override { bar_->setIsMinimized(!bar_->isMinimized()); }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) {
      hovered_ = event->type() == QEvent::HoverEnter;
      update();
    }
    return QWidget::event(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // Counts only when the button is let go over the strip, so a press can be called off by
    // dragging away.
    if (rect().contains(event->position().toPoint())) bar_->setIsMinimized(!bar_->isMinimized());
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const Theme& theme = appTheme();
    const QFont text_font = appFont(FontFamily::medium65, TextSize::small);
    const int word_width = QFontMetrics(text_font).horizontalAdvance(word());
    const int arrow_width = 20;
    // Works from the right edge: arrow, word, line, with 4 pixels on each side of the word. At
    // width 300 and a word of 36 the line ends at 236, the word fills 240 to 276 and the arrow
    // starts at 280.
    const int line_end = width() - word_width - arrow_width - 8;
    // On a strip too narrow for the line, line_end is negative and the width is held at 0.
    painter.fillRect(QRect(0, height() / 2, std::max(0, line_end), 1), theme.onSurface);
    painter.setFont(text_font);
    painter.setPen(theme.text);
    painter.drawText(QRect(line_end + 4, 0, word_width, height()), Qt::AlignVCenter, word());
    painter.setFont(appFont(FontFamily::materialIcons, 20));
    painter.setPen(hovered_ ? theme.primary : theme.text);
    painter.drawText(QRect(width() - arrow_width, 0, arrow_width, height()), Qt::AlignCenter,
                     QString(QChar(bar_->isMinimized() ? 0xE5CF : 0xE5CE)));
  }

 private:
  SearchBarState* bar_;
  bool hovered_ = false;
};

}  // namespace

SearchBar::SearchBar(Parts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)), refusal_timer_(clock().createTimer(this)) {
  setObjectName(QStringLiteral("searchBar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The holder stays in the layout for the bar's whole life, while its content is replaced by
  // rebuildCards. Its bottom margin separates the cards from the button row and vanishes with it
  // when folded.
  cards_holder_ = new QWidget(this);
  auto* holder_layout = new QVBoxLayout(cards_holder_);
  holder_layout->setContentsMargins(0, 0, 0, gap);
  column->addWidget(cards_holder_);

  auto* button_row = new QHBoxLayout;
  button_row->setSpacing(button_gap);
  auto* button_box_widget = new QWidget(this);
  // A fixed width keeps the fold strip in place when the label changes between Search and Stop.
  button_box_widget->setFixedWidth(button_box);
  auto* box_layout = new QHBoxLayout(button_box_widget);
  box_layout->setContentsMargins(0, 0, 0, 0);
  // Outlined as the bar's main action; filled ("active") while it reads Stop.
  search_button_ = new StandardTextButton(QStringLiteral("Search"), {},
                                          {.size = ButtonSize::medium, .active = false, .outlined = true},
                                          button_box_widget);
  search_button_->setObjectName(QStringLiteral("searchButton"));
  box_layout->addWidget(search_button_, 0, Qt::AlignLeft);
  // Attached to the box and not to the button, so it covers the whole fixed width around it.
  search_tooltip_ = new CursorPositionTooltip(button_box_widget, QString());
  button_row->addWidget(button_box_widget);
  fold_strip_ = new FoldStrip(parts_.bar, this);
  button_row->addWidget(fold_strip_, 1);
  column->addLayout(button_row);

  using Frame = std::tuple<bool, bool, bool>;
  // The values the cards are built around. blocked and the central unit type are passed into the
  // cards as fixed values, so a change of either needs new cards.
  const auto frame = [this] { return Frame{parts_.bar->isMinimized(), parts_.state->isBlocked(), centralIsNq8()}; };
  Selector<Frame>::watchEach(this, frame, [this](const Frame&) { rebuildCards(); }, parts_.bar, parts_.state);
  using ButtonView = std::tuple<ProcessStatus, bool, QStringList>;
  // Everything refreshButton depends on: the search status, the blocking and the range errors,
  // which also supply the tooltip.
  const auto button_view = [this] {
    return ButtonView{parts_.state->searchingStatus(), parts_.state->isBlocked(), parts_.config->addressErrorMessages()};
  };
  Selector<ButtonView>::watchEach(this, button_view, [this](const ButtonView&) { refreshButton(); }, parts_.state,
                                  parts_.config);
  // The time is up: the flag is cleared first, since refreshRefusal shows or hides the note by it.
  connect(refusal_timer_, &ClockTimer::timeout, this, [this] {
    search_refused_ = false;
    refreshRefusal();
  });
  // Keeps a shown note in step with the range while the user corrects it.
  connect(parts_.config, &ObservableState::changed, this, [this] { refreshRefusal(); });
  // Both sources are needed: the result count comes from the state, but switching the setting on
  // with enough results already present should fold the bar too.
  connect(parts_.settings, &ObservableState::changed, this, [this] { handleAutoMinimization(); });
  connect(parts_.state, &ObservableState::changed, this, [this] { handleAutoMinimization(); });
  // The first cards and the first state of the button are made here, once the members they use are
  // set.
  rebuildCards();
  refreshButton();
}

// False as well when no central unit is known or its type is missing.
bool SearchBar::centralIsNq8() const {
  const auto& info = parts_.state->centralUnitInfo();
  return info && info->deviceType && info->deviceType->known() == zelk_client::KnownDeviceType::nq8;
}

// All reasons, one per line, and empty for a valid range. refreshRefusal relies on that emptiness
// to end a refusal.
QString SearchBar::searchTooltip() const { return parts_.config->addressErrorMessages().join(QLatin1Char('\n')); }

void SearchBar::refreshButton() {
  const ProcessStatus status = parts_.state->searchingStatus();
  search_tooltip_->setText(searchTooltip());
  // Tested before the blocking and the range, so a running search can be stopped even while either
  // would forbid a new one.
  if (status == ProcessStatus::ongoing) {
    search_button_->setLabel(QStringLiteral("Stop"));
    search_button_->setActive(true);
    search_button_->setAction([this] { stopSearch(); });
    return;
  }
  search_button_->setLabel(QStringLiteral("Search"));
  search_button_->setActive(false);
  // Any status other than notStarted and finished leaves the button without an action, even with a
  // valid range.
  const bool can_start = !parts_.state->isBlocked() && parts_.config->isValid() &&
                         (status == ProcessStatus::notStarted || status == ProcessStatus::finished);
  search_button_->setAction(can_start ? ButtonAction{[this] { startSearch(); }} : ButtonAction{});
}

QString SearchBar::shownRefusal() const { return range_refusal_ ? range_refusal_->text() : QString(); }

// Reached from the button and from Enter in the range. The button has no action while the range is
// invalid, so the refusal is there for Enter.
void SearchBar::startSearch() {
  SearchConfigState& config = *parts_.config;
  if (!config.isValid()) {
    refuseSearch();
    return;
  }
  if (!parts_.actions.startSearch) return;
  // The four addresses are dereferenced without a further test, so this must stay behind the
  // isValid check above.
  parts_.actions.startSearch(*config.startGroupAddress(), *config.startStationAddress(), *config.endGroupAddress(),
                             *config.endStationAddress());
}

void SearchBar::refuseSearch() {
  // Enter in the end station cannot search this range: told beside the
  // range with the reasons the Search button's tooltip has, not ignored.
  search_refused_ = true;
  // Stopped and started again, so a second Enter gives the note its full time anew.
  refusal_timer_->stop();
  refusal_timer_->start(std::chrono::duration_cast<Milliseconds>(refusalDuration));
  refreshRefusal();
}

void SearchBar::refreshRefusal() {
  // The reasons follow the range while shown; a valid range ends them.
  const QString reasons = searchTooltip();
  // Clearing the flag here means a range that turns invalid again later does not bring the old
  // note back. Only another refused search does.
  if (reasons.isEmpty()) search_refused_ = false;
  // There is no note before the range card has been built, for instance when the bar starts
  // folded.
  if (!range_refusal_) return;
  if (search_refused_) {
    range_refusal_->show(reasons);
  } else {
    range_refusal_->hide();
  }
}

void SearchBar::stopSearch() {
  // The status is read again at the click, so a search that has ended meanwhile is not stopped a
  // second time.
  if (parts_.state->searchingStatus() == ProcessStatus::ongoing && parts_.actions.stopSearch) parts_.actions.stopSearch();
}

void SearchBar::handleAutoMinimization() {
  const std::size_t results = parts_.state->searchResultsLength();
  const bool auto_on = parts_.settings->autoMinimizeSearchBar();
  // Folds once per crossing of the limit. If the user unfolds the bar and more results arrive,
  // hasAutoMinimized is still true and the bar stays open.
  if (results >= autoMinimizeResults && auto_on && !parts_.bar->hasAutoMinimized) {
    parts_.bar->hasAutoMinimized = true;
    // The flag has to be set before this call, which notifies the observers of the bar state.
    parts_.bar->setIsMinimized(true);
  } else if (parts_.bar->hasAutoMinimized && auto_on && parts_.state->searchingStatus() == ProcessStatus::ongoing &&
             results < autoMinimizeResults) {
    // Armed again only while a search runs with fewer results than the limit, so the next time the
    // count reaches it the bar folds again. With the setting off, neither branch touches the flag.
    parts_.bar->hasAutoMinimized = false;
  }
}

void SearchBar::rebuildCards() {
  if (cards_) {
    // Not deleted at once: Enter in the end station starts the search, which
    // blocks the bar and rebuilds it while the field is still handling the key.
    cards_->hide();
    cards_->deleteLater();
    // The old cards live on until the event loop deletes them, so the pointer is cleared now and
    // the code below starts from none.
    cards_ = nullptr;
  }
  // The refusal goes with the old range.
  search_refused_ = false;
  refusal_timer_->stop();
  if (range_refusal_) range_refusal_->hide();
  cards_holder_->setVisible(!parts_.bar->isMinimized());
  // A folded bar has no cards at all. Unfolding changes the watched frame and builds them from the
  // current state.
  if (parts_.bar->isMinimized()) return;
  const bool blocked = parts_.state->isBlocked();
  cards_ = new QWidget(cards_holder_);
  cards_->setObjectName(QStringLiteral("searchBarCards"));
  // Lays the cards out in the order they are added.
  auto* flow = new FlowLayout(gap, cards_);
  flow->addWidget(buildSearchOptions(blocked));
  flow->addWidget(buildDisplayOptions(blocked));
  flow->addWidget(buildStatusFlags(blocked));
  flow->addWidget(buildModuleCount());
  flow->addWidget(new SearchCommandsCard(parts_.state, parts_.confirmReset, parts_.actions, blocked, centralIsNq8()));
  cards_holder_->layout()->addWidget(cards_);
}

QWidget* SearchBar::buildSearchOptions(bool blocked) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  SearchConfigState* config = parts_.config;
  // Makes a full picker configuration from the current range. Used for the first build and again
  // by refresh, so both give the picker the same callbacks and the same draft key.
  const auto range_config = [this, config, blocked] {
    // Gives each lambda the picker's callback type.
    const auto write = [](auto setter) -> NumberReport { return setter; };
    // The draft store is looked up on the bar and not on the card, so it is not lost with the
    // card's widgets.
    AddressRangePicker::Config values{.startGroup = config->startGroupAddress(),
                                      .startStation = config->startStationAddress(),
                                      .endGroup = config->endGroupAddress(),
                                      .endStation = config->endStationAddress(),
                                      .startDisabled = blocked,
                                      .endDisabled = blocked,
                                      .onEnterPressed = [this] { startSearch(); },
                                      // The cards are built anew when the app turns busy or free.
                                      .draft = {EditDrafts::of(this), QStringLiteral("searchRange")}};
    // While blocked the picker gets no setters, besides being shown disabled, so it cannot write
    // to the range.
    if (!blocked) {
      values.onStartGroupChanged = write([config](std::optional<int> v) { config->setStartGroupAddress(v); });
      values.onStartStationChanged = write([config](std::optional<int> v) { config->setStartStationAddress(v); });
      values.onEndGroupChanged = write([config](std::optional<int> v) { config->setEndGroupAddress(v); });
      values.onEndStationChanged = write([config](std::optional<int> v) { config->setEndStationAddress(v); });
    }
    return values;
  };
  auto* range = new AddressRangePicker(parts_.settings, range_config(), content);
  column->addWidget(range);
  // Over the range's own card, whose end the end address is.
  range_refusal_ = new RefusalNote(range->end(), RefusalNote::Align::right);
  auto* error_line = new StandardText(QString(), {.size = TextSize::small, .color = appTheme().error}, content);
  error_line->setObjectName(QStringLiteral("searchRangeError"));
  // The error line and "Reset" share the card's last line, so the range
  // keeps its room in the fixed card height.
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->addWidget(error_line, 1, Qt::AlignLeft | Qt::AlignVCenter);
  auto* reset = new StandardTextButton(QStringLiteral("Reset"), {}, {.size = ButtonSize::small}, content);
  reset->setObjectName(QStringLiteral("searchRangeReset"));
  auto* reset_tooltip = new CursorPositionTooltip(reset, QString());
  bottom->addWidget(reset, 0, Qt::AlignRight | Qt::AlignBottom);
  column->addLayout(bottom);
  column->addStretch();
  // Captures blocked by value. That holds because a change of blocking replaces the card and with
  // it this lambda.
  const auto refresh = [config, blocked, range, range_config, error_line, reset, reset_tooltip] {
    range->setConfig(range_config());
    const QStringList messages = config->addressErrorMessages();
    // There is room for one line, so just the first message is shown. With two errors the second
    // is found in the Search button's tooltip.
    error_line->setText(messages.isEmpty() ? QString() : messages.front());
    // Reset is offered only when it would change something and the bar is free. Its tooltip comes
    // and goes with the action.
    const bool can_reset = !config->hasDefaultAddress() && !blocked;
    reset->setAction(can_reset ? ButtonAction{[config] { config->resetAddress(); }} : ButtonAction{});
    reset_tooltip->setText(can_reset ? QStringLiteral("Reset search range to default (include everything)") : QString());
  };
  // With content as the context, the connection ends when the card is deleted, so refresh never
  // runs on widgets that are gone.
  connect(config, &ObservableState::changed, content, refresh);
  // Run once by hand, as the error line and the Reset button have no content until then.
  refresh();
  return new FormCard(QStringLiteral("Search Options"), content,
                      {.height = cardHeight, .indentChild = false, .disabled = blocked, .titleTooltip = {},
                       .plainTitle = false});
}

QWidget* SearchBar::buildDisplayOptions(bool blocked) {
  auto* content = new QWidget;
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  int index = 0;
  for (const FieldOption& option : field_options) {
    const ParameterField field = option.field;
    ZelkState* state = parts_.state;
    auto* box = new StandardCheckbox(QString::fromUtf8(option.label), state->getParameterField(field), {});
    box->setObjectName(QStringLiteral("displayOption_") + QString::fromUtf8(option.label));
    if (!blocked && parts_.actions.setParameterField) {
      // The action is copied into the callback, so the checkbox does not reach back into the bar.
      const auto set = parts_.actions.setParameterField;
      box->setOnChange([set, field](bool shown) { set(field, shown); });
    }
    new CursorPositionTooltip(box, QString::fromUtf8(option.tooltip));
    // The state stays the source of the value: a field changed elsewhere is brought to the
    // checkbox from here.
    Selector<bool>::watch(
        state, box, [state, field] { return state->getParameterField(field); },
        [box](const bool& shown) { box->setValue(shown); });
    // Row first, then column, three to a column. Serial Number has index 4 and lands in row 1,
    // column 1, and the six options fill two columns.
    grid->addWidget(box, index % 3, index / 3);
    ++index;
  }
  return new FormCard(QStringLiteral("Display Options"), content,
                      {.height = cardHeight, .indentChild = false, .disabled = blocked, .titleTooltip = {},
                       .plainTitle = false});
}

QWidget* SearchBar::buildStatusFlags(bool blocked) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  ZelkState* state = parts_.state;
  for (const ModeOption& option : mode_options) {
    const StatusBitMode mode = option.mode;
    // Stays empty while blocked or without an action, and the radio button is then built with no
    // callback.
    std::function<void(const QVariant&)> on_change;
    if (!blocked && parts_.actions.setStatusBitMode) {
      const auto set = parts_.actions.setStatusBitMode;
      // The reported value is not needed, as each button already carries its own mode.
      on_change = [set, mode](const QVariant&) { set(mode); };
    }
    // Radio buttons compare plain values, so the mode is cast to int both for the button and for
    // the group. The watch below must use the same cast.
    auto* radio = new StandardRadio(QString::fromUtf8(option.label), static_cast<int>(mode),
                                    static_cast<int>(state->statusBitMode()), on_change,
                                    {.width = radio_width, .tooltip = QString::fromUtf8(option.tooltip)});
    radio->setObjectName(QStringLiteral("statusFlag_") + QString::fromUtf8(option.label));
    Selector<int>::watch(
        state, radio, [state] { return static_cast<int>(state->statusBitMode()); },
        [radio](const int& current) { radio->setGroupValue(current); });
    column->addWidget(radio);
  }
  return new FormCard(QStringLiteral("Status Flags"), content,
                      {.height = cardHeight, .indentChild = false, .disabled = blocked,
                       .titleTooltip = QStringLiteral("Show and continuously update status from all modules in the "
                                                      "search result list."),
                       .plainTitle = false});
}

QWidget* SearchBar::buildModuleCount() {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("foundModules"));
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(2);
  const QStringList header{"Module Type", "Damper", "I/O", "Total"};
  for (int column = 0; column < header.size(); ++column) {
    grid->addWidget(new StandardText(header[column], {.size = TextSize::small}), 0, column);
  }
  // Six cells, row by row: 0 to 2 for the modules on the bus, 3 to 5 for the configuration. Row 2,
  // column 1 is therefore cell 3. show depends on this order.
  std::vector<StandardText*> cells;
  for (int row = 1; row <= 2; ++row) {
    grid->addWidget(new StandardText(row == 1 ? QStringLiteral("On Bus") : QStringLiteral("In Config"),
                                     {.size = TextSize::small}),
                    row, 0);
    for (int column = 1; column <= 3; ++column) {
      auto* cell = new StandardText(QString(), {.size = TextSize::small});
      cell->setObjectName(QStringLiteral("count_%1_%2").arg(row).arg(column));
      grid->addWidget(cell, row, column);
      cells.push_back(cell);
    }
  }
  // The loop does not keep the row labels, so this one is fetched from the grid to be hidden
  // together with its numbers.
  QWidget* in_config_label = grid->itemAtPosition(2, 0)->widget();
  ZelkState* state = parts_.state;
  using Counts = std::tuple<int, int, int, int, int, bool>;
  const auto counts = [state] {
    int dampers = 0;
    int io = 0;
    for (const SearchResultId& id : state->defaultSearchResultsOrder()) {
      const FoundSearchResult* found = state->getFoundSearchResult(id);
      // Results that cannot be looked up, or whose device has no type, are in neither kind count.
      if (found == nullptr || !found->device.deviceType) continue;
      const ModuleKind kind = getModuleKind(found->device.deviceType);
      if (kind == ModuleKind::Damper) ++dampers;
      if (kind == ModuleKind::IO) ++io;
    }
    const auto& info = state->centralUnitInfo();
    const bool configured = info && info->nq8Config;
    // Without a configuration the counts are 0, and the flag at the end of the tuple makes show
    // hide the row rather than display zeros.
    const int config_dampers = configured ? static_cast<int>(info->nq8Config->damperModules().size()) : 0;
    const int config_io = configured ? static_cast<int>(info->nq8Config->ioModules().size()) : 0;
    // The bus total is the number of results and not a sum. Four dampers, two I/O modules and one
    // result without a type give 4, 2 and 7.
    return Counts{dampers, io, static_cast<int>(state->searchResultsLength()), config_dampers, config_io, configured};
  };
  const auto show = [cells, in_config_label](const Counts& c) {
    const auto& [dampers, io, total, config_dampers, config_io, configured] = c;
    cells[0]->setText(QString::number(dampers));
    cells[1]->setText(QString::number(io));
    cells[2]->setText(QString::number(total));
    cells[3]->setText(QString::number(config_dampers));
    cells[4]->setText(QString::number(config_io));
    // Here the total is the sum of the two kinds, unlike the bus row.
    cells[5]->setText(QString::number(config_dampers + config_io));
    in_config_label->setVisible(configured);
    for (int i = 3; i < 6; ++i) cells[static_cast<std::size_t>(i)]->setVisible(configured);
  };
  Selector<Counts>::watch(state, content, counts, show);
  // Fills the cells for the first time, since they are created with empty text.
  show(counts());
  // Never disabled, as the card only shows numbers and takes no input. A blocked bar leaves it
  // readable.
  return new FormCard(QStringLiteral("Found Modules"), content,
                      {.height = cardHeight, .indentChild = false, .disabled = false, .titleTooltip = {},
                       .plainTitle = true});
}

}  // namespace smoke_manager
