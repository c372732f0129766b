// A bus address as two number fields, group and station, joined by a
// colon; and a start and end address whose end cannot lie before the start.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "widgets/number_picker.hpp"

namespace smoke_manager {

class CursorPositionTooltip;
class SettingsState;
class StyledText;

enum class AddressPickerAutoFocus { none, groupAddress, stationAddress };

// The groups offered: all 64 with legacy addresses, else 0, 61, 62, 63.
std::vector<int> offeredGroups(bool allGroupsEnabled);

class AddressPicker final : public QWidget {
  Q_OBJECT

 public:
  struct Config {
    std::optional<int> group{};
    std::optional<int> station{};
    NumberReport onGroupChanged{};
    NumberReport onStationChanged{};
    bool groupEditable = true;
    std::set<int> disabledGroups{};
    std::map<int, std::set<int>> disabledStations{};
    bool stationJumpsToNext = false;
    bool large = false;
    AddressPickerAutoFocus autoFocus = AddressPickerAutoFocus::none;
    bool hideInitialError = false;
    std::function<void()> onEnterPressed{};
    // Given to the two fields as its "group" and "station" parts.
    DraftSlot draft{};
  };

  AddressPicker(SettingsState* settings, Config config, QWidget* parent = nullptr);

  void setConfig(Config config);
  // The names assistive technology reads for the two fields: "Group" and
  // "Station", after the address's own name when it has one
  // ("Start Address group").
  void setAddressName(const QString& name);
  TypeableSingleNumberPicker* groupField() const { return group_; }
  TypeableSingleNumberPicker* stationField() const { return station_; }
  StyledText* separator() const { return separator_; }
  CursorPositionTooltip* groupTooltip() const { return group_tooltip_; }

 private:
  TypeableSingleNumberPicker::Config groupConfig() const;
  TypeableSingleNumberPicker::Config stationConfig() const;
  void refresh();

  SettingsState* settings_;
  Config config_;
  TypeableSingleNumberPicker* group_;
  TypeableSingleNumberPicker* station_;
  StyledText* separator_;
  CursorPositionTooltip* group_tooltip_;
};

class AddressRangePicker final : public QWidget {
  Q_OBJECT

 public:
  struct Config {
    std::optional<int> startGroup{};
    std::optional<int> startStation{};
    std::optional<int> endGroup{};
    std::optional<int> endStation{};
    NumberReport onStartGroupChanged{};
    NumberReport onStartStationChanged{};
    NumberReport onEndGroupChanged{};
    NumberReport onEndStationChanged{};
    bool startDisabled = false;
    bool endDisabled = false;
    std::function<void()> onEnterPressed{};
    // Given to the two addresses as its "start" and "end" parts.
    DraftSlot draft{};
  };

  AddressRangePicker(SettingsState* settings, Config config, QWidget* parent = nullptr);

  void setConfig(Config config);
  AddressPicker* start() const { return start_; }
  AddressPicker* end() const { return end_; }
  StyledText* startLabel() const { return start_label_; }
  StyledText* endLabel() const { return end_label_; }
  StyledText* separator() const { return separator_; }

 private:
  AddressPicker::Config startConfig() const;
  AddressPicker::Config endConfig() const;
  void refreshLabels();

  Config config_;
  AddressPicker* start_;
  AddressPicker* end_;
  StyledText* start_label_;
  StyledText* end_label_;
  StyledText* separator_;
};

}  // namespace smoke_manager
