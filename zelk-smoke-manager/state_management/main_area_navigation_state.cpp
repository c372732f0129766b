#include "state_management/main_area_navigation_state.hpp"

namespace smoke_manager {

QString routeName(Screen screen) {
  switch (screen) {
    case Screen::connect: return QStringLiteral("connect");
    case Screen::search: return QStringLiteral("search");
    case Screen::seqAddr: return QStringLiteral("seqAddr");
    case Screen::settings: return QStringLiteral("settings");
    case Screen::info: return QStringLiteral("info");
  }
  return {};
}

void MainAreaNavigationState::navigateTo(Screen screen) {
  if (screen == current_) return;
  current_ = screen;
  if (navigator_owner_ && replace_routes_) replace_routes_(routeName(screen));
  notifyListeners();
}

void MainAreaNavigationState::attachNavigator(QObject* owner, std::function<void(const QString&)> replaceRoutes) {
  navigator_owner_ = owner;
  replace_routes_ = std::move(replaceRoutes);
}

}  // namespace smoke_manager
