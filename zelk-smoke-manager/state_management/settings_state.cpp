#include "state_management/settings_state.hpp"

namespace smoke_manager {

namespace {

const QString all_groups_key = QStringLiteral("allGroupsEnabled");
const QString net_port_key = QStringLiteral("zelkNetPortEnabled");
const QString minimize_key = QStringLiteral("minimizeSearchBar");

}  // namespace

SettingsState::SettingsState(std::shared_ptr<SettingsStore> store, QObject* parent)
    : ObservableState(parent),
      store_(std::move(store)),
      _allGroupsEnabled(store_->getBool(all_groups_key).value_or(false)),
      _zelkNetPortEnabled(store_->getBool(net_port_key).value_or(false)),
      _autoMinimizeSearchBar(store_->getBool(minimize_key).value_or(false)) {}

void SettingsState::assign(bool& field, bool value, const QString& key) {
  if (field == value) return;
  field = value;
  store_->setBool(key, value);
  notifyListeners();
}

void SettingsState::setAllGroupsEnabled(bool value) { assign(_allGroupsEnabled, value, all_groups_key); }
void SettingsState::setZelkNetPortEnabled(bool value) { assign(_zelkNetPortEnabled, value, net_port_key); }
void SettingsState::setAutoMinimizeSearchBar(bool value) { assign(_autoMinimizeSearchBar, value, minimize_key); }

bool SettingsState::isDefault() const { return !_allGroupsEnabled && !_zelkNetPortEnabled && !_autoMinimizeSearchBar; }

void SettingsState::resetToDefault() {
  setAllGroupsEnabled(false);
  setZelkNetPortEnabled(false);
  setAutoMinimizeSearchBar(false);
}

}  // namespace smoke_manager
