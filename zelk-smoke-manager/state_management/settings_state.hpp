// The three saved switches of the settings screen.
#pragma once

#include <memory>

#include "os/settings_store.hpp"
#include "state_management/observable_state.hpp"

namespace smoke_manager {

class SettingsState : public ObservableState {
  Q_OBJECT

 public:
  explicit SettingsState(std::shared_ptr<SettingsStore> store, QObject* parent = nullptr);

  // Legacy group addresses 1 to 60 are allowed.
  bool allGroupsEnabled() const { return _allGroupsEnabled; }
  void setAllGroupsEnabled(bool value);
  // A network port other than 1024 may be entered.
  bool zelkNetPortEnabled() const { return _zelkNetPortEnabled; }
  void setZelkNetPortEnabled(bool value);
  // The search options close themselves when a search shows many results.
  bool autoMinimizeSearchBar() const { return _autoMinimizeSearchBar; }
  void setAutoMinimizeSearchBar(bool value);

  bool isDefault() const;
  void resetToDefault();

 private:
  void assign(bool& field, bool value, const QString& key);

  std::shared_ptr<SettingsStore> store_;
  bool _allGroupsEnabled;
  bool _zelkNetPortEnabled;
  bool _autoMinimizeSearchBar;
};

}  // namespace smoke_manager
