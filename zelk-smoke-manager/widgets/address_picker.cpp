/*
 * Builds an address editor out of a group field and a station field, and joins two such editors
 * into a range whose end is limited by its start. Each widget keeps one Config as its source of
 * truth: setConfig() replaces it whole, and fresh configs derived from it are pushed down to the
 * children. Edits travel the other way, through the callbacks held in the Config. Nothing here
 * writes a reported number back into the stored Config, so limits that depend on a value move only
 * when the owner passes a new Config.
 */
#include "widgets/address_picker.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "state_management/settings_state.hpp"
#include "styles/theme.hpp"
#include "widgets/selector.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"
#include "zelk/constants.hpp"

namespace smoke_manager {

namespace {

constexpr std::array standard_groups{0, 61, 62, 63};

// The colour is set for the disabled look only; otherwise the default of TextStyle stands.
TextStyle separatorStyle(bool large, bool disabled) {
  TextStyle style{.family = FontFamily::bold75, .pixels = textSizePixels(large ? TextSize::massive : TextSize::medium)};
  if (disabled) style.color = disabledGrey;
  return style;
}

}  // namespace

std::vector<int> offeredGroups(bool allGroupsEnabled) {
  if (allGroupsEnabled) return {allGroupAddresses.begin(), allGroupAddresses.end()};
  return {standard_groups.begin(), standard_groups.end()};
}

AddressPicker::AddressPicker(SettingsState* settings, Config config, QWidget* parent)
    : QWidget(parent), settings_(settings), config_(std::move(config)) {
  setObjectName(QStringLiteral("addressPicker"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // groupConfig() and stationConfig() read settings_ and config_, so both must be initialised
  // before the fields are made. The group field is created first, which also puts it first in Qt's
  // default tab order.
  group_ = new TypeableSingleNumberPicker(groupConfig(), this);
  group_->setObjectName(QStringLiteral("groupField"));
  separator_ = new StyledText(QStringLiteral(" : "), separatorStyle(config_.large, false), this);
  station_ = new TypeableSingleNumberPicker(stationConfig(), this);
  station_->setObjectName(QStringLiteral("stationField"));
  row->addWidget(group_);
  row->addWidget(separator_);
  row->addWidget(station_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The tooltip starts empty; refresh() gives it text when the group cannot be edited.
  group_tooltip_ = new CursorPositionTooltip(group_->field(), QString());
  setAddressName({});
  // The group choices follow the legacy-addresses setting.
  if (settings_ != nullptr) {
    // All four children exist by now, so refresh() may run from this callback at any moment.
    Selector<bool>::watch(
        settings_, this, [this] { return settings_->allGroupsEnabled(); }, [this](const bool&) { refresh(); });
  }
  // Needed even though the fields already have their configs: the separator was built with the
  // enabled look and the tooltip without text.
  refresh();
}

void AddressPicker::setAddressName(const QString& name) {
  if (name.isEmpty()) {
    group_->field()->setAccessibleName(QStringLiteral("Group"));
    station_->field()->setAccessibleName(QStringLiteral("Station"));
    return;
  }
  group_->field()->setAccessibleName(name + QStringLiteral(" group"));
  station_->field()->setAccessibleName(name + QStringLiteral(" station"));
}

void AddressPicker::setConfig(Config config) {
  config_ = std::move(config);
  refresh();
}

// A group that is not editable gets an empty callback, whatever the owner supplied. Enter is never
// forwarded from this field; only the station field receives onEnterPressed.
TypeableSingleNumberPicker::Config AddressPicker::groupConfig() const {
  // Without settings the picker falls back to the four standard groups.
  return {.numbers = offeredGroups(settings_ != nullptr && settings_->allGroupsEnabled()),
          .disabledNumbers = config_.disabledGroups,
          .selectedNumber = config_.group,
          .onChanged = config_.groupEditable ? config_.onGroupChanged : NumberReport{},
          .jumpToNext = true,
          .large = config_.large,
          .autofocus = config_.autoFocus == AddressPickerAutoFocus::groupAddress,
          .hideInitialError = config_.hideInitialError,
          .onEnterPressed = {},
          .draft = config_.draft.part(QStringLiteral("group"))};
}

// The disabled stations depend on the group now selected. With disabledStations {5: {0, 1}}, group
// 5 blocks stations 0 and 1, while group 6, or no group at all, blocks none.
TypeableSingleNumberPicker::Config AddressPicker::stationConfig() const {
  std::set<int> disabled;
  if (config_.group) {
    const auto found = config_.disabledStations.find(*config_.group);
    if (found != config_.disabledStations.end()) disabled = found->second;
  }
  return {.numbers = {allStationAddresses.begin(), allStationAddresses.end()},
          .disabledNumbers = disabled,
          .selectedNumber = config_.station,
          .onChanged = config_.onStationChanged,
          .jumpToNext = config_.stationJumpsToNext,
          .large = config_.large,
          .autofocus = config_.autoFocus == AddressPickerAutoFocus::stationAddress,
          .hideInitialError = config_.hideInitialError,
          .onEnterPressed = config_.onEnterPressed,
          .draft = config_.draft.part(QStringLiteral("station"))};
}

// Derives everything shown from config_ and the settings again. It uses all four children without
// null checks, so it must not run before the constructor has made them.
void AddressPicker::refresh() {
  group_->setConfig(groupConfig());
  station_->setConfig(stationConfig());
  // The colon turns grey only when neither side can report a change. A group that is locked beside
  // a working station leaves it in the normal colour.
  const bool group_disabled = !config_.groupEditable || !config_.onGroupChanged;
  separator_->setStyle(separatorStyle(config_.large, group_disabled && !config_.onStationChanged));
  // The explanation depends on groupEditable alone; a missing group callback greys nothing here by
  // itself and shows no text.
  group_tooltip_->setText(config_.groupEditable ? QString()
                                                : QStringLiteral("Address segment is not available for this device"));
}

AddressRangePicker::AddressRangePicker(SettingsState* settings, Config config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
  setObjectName(QStringLiteral("addressRangePicker"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Stacks a small label over a picker and appends the pair to the row. The label is stored
  // through the reference, so start_label_ and end_label_ are unset until their call has been
  // made.
  const auto column_with = [this, row](const QString& label, StyledText*& label_widget, QWidget* picker) {
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    label_widget = new StandardText(label, {.size = TextSize::tiny}, this);
    column->addWidget(label_widget);
    column->addWidget(picker);
    row->addLayout(column);
  };
  start_ = new AddressPicker(settings, startConfig(), this);
  start_->setObjectName(QStringLiteral("startAddress"));
  start_->setAddressName(QStringLiteral("Start Address"));
  column_with(QStringLiteral("Start Address"), start_label_, start_);
  separator_ = new StyledText(QStringLiteral("  -  "), separatorStyle(false, false), this);
  // The columns on both sides carry a label on top, so the dash is aligned to the bottom to sit
  // level with the fields.
  row->addWidget(separator_, 0, Qt::AlignBottom);
  end_ = new AddressPicker(settings, endConfig(), this);
  end_->setObjectName(QStringLiteral("endAddress"));
  end_->setAddressName(QStringLiteral("End Address"));
  column_with(QStringLiteral("End Address"), end_label_, end_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Must come last, since it uses both labels and the separator.
  refreshLabels();
}

// The end picker is updated as well when only the start has changed, because its limits are
// computed from the start.
void AddressRangePicker::setConfig(Config config) {
  config_ = std::move(config);
  start_->setConfig(startConfig());
  end_->setConfig(endConfig());
  refreshLabels();
}

// The start is not limited by the end, so it has no disabled numbers. Its onEnterPressed is empty:
// the range's Enter handler goes to the end address alone.
AddressPicker::Config AddressRangePicker::startConfig() const {
  return {.group = config_.startGroup,
          .station = config_.startStation,
          .onGroupChanged = config_.onStartGroupChanged,
          .onStationChanged = config_.onStartStationChanged,
          .groupEditable = true,
          .disabledGroups = {},
          .disabledStations = {},
          .stationJumpsToNext = true,
          .large = false,
          .autoFocus = AddressPickerAutoFocus::none,
          .hideInitialError = false,
          .onEnterPressed = {},
          .draft = config_.draft.part(QStringLiteral("start"))};
}

// Blocks the end addresses that lie before the start. For a start of group 61, station 10, groups
// below 61 are disabled, and within group 61 the stations below 10; groups 62 and 63 keep all
// their stations. The comparisons are strict, so the end may equal the start.
AddressPicker::Config AddressRangePicker::endConfig() const {
  std::set<int> disabled_groups;
  std::map<int, std::set<int>> disabled_stations;
  if (config_.startGroup) {
    // Runs over all groups and not just the offered ones, so the result holds whichever way the
    // legacy setting stands.
    for (const int group : allGroupAddresses) {
      if (group < *config_.startGroup) disabled_groups.insert(group);
    }
    // A start station counts only together with a start group. With the group alone, whole groups
    // are blocked but no stations.
    if (config_.startStation) {
      std::set<int> below;
      for (const int station : allStationAddresses) {
        if (station < *config_.startStation) below.insert(station);
      }
      // Only the start group gets an entry. The end picker looks it up by its own group, so
      // choosing a later end group lifts the station limit.
      disabled_stations[*config_.startGroup] = below;
    }
  }
  return {.group = config_.endGroup,
          .station = config_.endStation,
          .onGroupChanged = config_.onEndGroupChanged,
          .onStationChanged = config_.onEndStationChanged,
          .groupEditable = true,
          .disabledGroups = disabled_groups,
          .disabledStations = disabled_stations,
          .stationJumpsToNext = false,
          .large = false,
          .autoFocus = AddressPickerAutoFocus::none,
          .hideInitialError = false,
          .onEnterPressed = config_.onEnterPressed,
          .draft = config_.draft.part(QStringLiteral("end"))};
}

// startDisabled and endDisabled colour the labels and the dash only. They are not handed to the
// pickers, whose colons go by missing callbacks. The dash needs both sides disabled to turn grey.
void AddressRangePicker::refreshLabels() {
  start_label_->setColor(config_.startDisabled ? std::optional<QColor>(disabledGrey) : std::nullopt);
  end_label_->setColor(config_.endDisabled ? std::optional<QColor>(disabledGrey) : std::nullopt);
  separator_->setStyle(separatorStyle(false, config_.startDisabled && config_.endDisabled));
}

}  // namespace smoke_manager
