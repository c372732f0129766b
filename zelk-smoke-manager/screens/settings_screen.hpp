// The screen of the route "settings": the settings content with a left
// inset of 36.
#pragma once

#include <QWidget>

#include "layout/app_context.hpp"

namespace smoke_manager {

class Settings;

class SettingsScreen final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int leftInset = 36;

  explicit SettingsScreen(const AppContext& context, QWidget* parent = nullptr);
  Settings* settings() const { return settings_; }

 private:
  Settings* settings_;
};

}  // namespace smoke_manager
