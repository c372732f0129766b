#include "state_management/search_config_state.hpp"

#include <algorithm>

#include "zelk/constants.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {

namespace {

constexpr std::array legacy_free_groups{0, 61, 62, 63};

template <std::size_t N>
bool contains(const std::array<int, N>& values, std::optional<int> value) {
  return value && std::find(values.begin(), values.end(), *value) != values.end();
}

}  // namespace

SearchConfigState::SearchConfigState(SettingsState& settings, QObject* parent)
    : ObservableState(parent), settings_(settings), _handledAllGroupsEnabled(settings.allGroupsEnabled()) {
  resetAddress(false);
  connect(&settings_, &SettingsState::changed, this, &SearchConfigState::_handleSettingsChange);
}

bool SearchConfigState::isAllowedGroup(std::optional<int> group) const {
  return settings_.allGroupsEnabled() ? contains(allGroupAddresses, group) : contains(legacy_free_groups, group);
}

QStringList SearchConfigState::addressErrorMessages() const {
  QStringList messages;
  if (!startGroupAddress_ || !startStationAddress_) messages << QStringLiteral("* Incomplete start address");
  if (!endGroupAddress_ || !endStationAddress_) messages << QStringLiteral("* Incomplete end address");
  if (!isAllowedGroup(startGroupAddress_) || !contains(allStationAddresses, startStationAddress_)) {
    messages << QStringLiteral("* Invalid start address");
  }
  if (!isAllowedGroup(endGroupAddress_) || !contains(allStationAddresses, endStationAddress_)) {
    messages << QStringLiteral("* Invalid end address");
  }
  if (startGroupAddress_ && startStationAddress_ && endGroupAddress_ && endStationAddress_ &&
      compareAddresses(ModuleIdentifier(*startStationAddress_, *startGroupAddress_),
                       ModuleIdentifier(*endStationAddress_, *endGroupAddress_)) > 0) {
    messages << QStringLiteral("* Start address > end address");
  }
  return messages;
}

bool SearchConfigState::hasDefaultAddress() const {
  const int end_group = settings_.allGroupsEnabled() ? 0 : 63;
  return startGroupAddress_ == 0 && startStationAddress_ == 1 && endStationAddress_ == 63 &&
         endGroupAddress_ == end_group;
}

void SearchConfigState::resetAddress(bool shouldNotify) {
  if (hasDefaultAddress()) return;
  startGroupAddress_ = 0;
  startStationAddress_ = 1;
  endGroupAddress_ = settings_.allGroupsEnabled() ? 0 : 63;
  endStationAddress_ = 63;
  if (shouldNotify) notifyListeners();
}

void SearchConfigState::dispose() {
  disconnect(&settings_, nullptr, this, nullptr);
  disconnect(this, &SearchConfigState::changed, nullptr, nullptr);
}

void SearchConfigState::_handleSettingsChange() {
  if (settings_.allGroupsEnabled() == _handledAllGroupsEnabled) return;
  _handledAllGroupsEnabled = settings_.allGroupsEnabled();
  resetAddress();
}

}  // namespace smoke_manager
