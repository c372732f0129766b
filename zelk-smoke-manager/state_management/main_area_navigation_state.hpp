// Which screen the main area shows. Screens are switched only through
// navigateTo, which rebuilds the main area's navigator on the new route.
#pragma once

#include <QPointer>
#include <QString>

#include <functional>

#include "state_management/observable_state.hpp"

namespace smoke_manager {

enum class Screen { connect, search, seqAddr, settings, info };

// The route name of a screen: its value's name.
QString routeName(Screen screen);

class MainAreaNavigationState final : public ObservableState {
  Q_OBJECT

 public:
  using ObservableState::ObservableState;

  Screen currentScreen() const { return current_; }
  QString currentScreenStr() const { return routeName(current_); }

  // Nothing when the screen is current; else makes it current, replaces the
  // navigator's route (when one is attached) and notifies.
  void navigateTo(Screen screen);

  // The navigator built last; it stays attached while `owner` lives.
  void attachNavigator(QObject* owner, std::function<void(const QString& route)> replaceRoutes);

 private:
  Screen current_ = Screen::connect;
  QPointer<QObject> navigator_owner_;
  std::function<void(const QString&)> replace_routes_;
};

}  // namespace smoke_manager
