// The main area: one screen at a time, built afresh at each switch, by the
// route name of MainAreaNavigationState's current screen.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "state_management/main_area_navigation_state.hpp"

namespace smoke_manager {

// Builds the screen of a route as a child of `parent`.
using ScreenFactory = std::function<QWidget*(Screen screen, QWidget* parent)>;

// The screen of a route name, or none for a name that is not a route.
std::optional<Screen> screenForRoute(const QString& route);

// Until the screens exist each route shows its name.
QWidget* buildPlaceholderScreen(Screen screen, QWidget* parent);

class MainAreaNavigator final : public QWidget {
  Q_OBJECT

 public:
  MainAreaNavigator(MainAreaNavigationState* navigation, ScreenFactory factory = buildPlaceholderScreen,
                    QWidget* parent = nullptr);

  // Replaces the shown screen by a new one of the route; a name that is not
  // a route is a broken invariant ("Invalid route: " and the name).
  void replaceRoutes(const QString& route);

  QWidget* currentScreen() const { return screen_; }
  QString currentRoute() const { return route_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // What the screen leaves unhandled ends here, not in the page beneath.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  ScreenFactory factory_;
  QPointer<QWidget> screen_;
  QString route_;
};

}  // namespace smoke_manager
