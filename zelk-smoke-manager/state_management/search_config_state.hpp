// The address range of a search, with its error texts and its default.
#pragma once

#include <QStringList>

#include <optional>

#include "state_management/observable_state.hpp"
#include "state_management/settings_state.hpp"

namespace smoke_manager {

class SearchConfigState : public ObservableState {
  Q_OBJECT

 public:
  explicit SearchConfigState(SettingsState& settings, QObject* parent = nullptr);

  // None: the user has cleared that part.
  std::optional<int> startGroupAddress() const { return startGroupAddress_; }
  void setStartGroupAddress(std::optional<int> value) { setIfChanged(startGroupAddress_, value); }
  std::optional<int> startStationAddress() const { return startStationAddress_; }
  void setStartStationAddress(std::optional<int> value) { setIfChanged(startStationAddress_, value); }
  std::optional<int> endGroupAddress() const { return endGroupAddress_; }
  void setEndGroupAddress(std::optional<int> value) { setIfChanged(endGroupAddress_, value); }
  std::optional<int> endStationAddress() const { return endStationAddress_; }
  void setEndStationAddress(std::optional<int> value) { setIfChanged(endStationAddress_, value); }

  QStringList addressErrorMessages() const;
  bool isValid() const { return addressErrorMessages().isEmpty(); }
  bool hasDefaultAddress() const;
  // Puts the range back to the default of the current setting.
  void resetAddress(bool shouldNotify = true);

  void dispose();

 private:
  void _handleSettingsChange();
  bool isAllowedGroup(std::optional<int> group) const;

  SettingsState& settings_;
  std::optional<int> startGroupAddress_;
  std::optional<int> startStationAddress_;
  std::optional<int> endGroupAddress_;
  std::optional<int> endStationAddress_;
  bool _handledAllGroupsEnabled;
};

}  // namespace smoke_manager
