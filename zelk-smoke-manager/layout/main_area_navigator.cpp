/*
 * Shows one screen at a time in the main area, chosen by a route name. The navigation state calls
 * back into replaceRoutes(), which looks up the screen, deletes the old widget and lets the
 * factory build the new one at full size. Mouse and wheel events that reach the navigator end
 * there.
 */
#include "layout/main_area_navigator.hpp"

#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "widgets/text.hpp"
#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager {

std::optional<Screen> screenForRoute(const QString& route) {
  for (const Screen screen : {Screen::connect, Screen::search, Screen::seqAddr, Screen::settings, Screen::info}) {
    if (routeName(screen) == route) return screen;
  }
  return std::nullopt;
}

QWidget* buildPlaceholderScreen(Screen screen, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  auto* name = new StandardText(routeName(screen), {.size = TextSize::large}, page);
  name->setObjectName(QStringLiteral("placeholderRouteName"));
  column->addWidget(name, 0, Qt::AlignCenter);
  return page;
}

MainAreaNavigator::MainAreaNavigator(MainAreaNavigationState* navigation, ScreenFactory factory, QWidget* parent)
    : QWidget(parent), factory_(std::move(factory)) {
  setObjectName(QStringLiteral("mainAreaNavigator"));
  // Read without observing: the state calls the navigator built last.
  navigation->attachNavigator(this, [this](const QString& route) { replaceRoutes(route); });
  // Builds the first screen at once, so whatever the factory uses must be ready before the
  // navigator is constructed.
  replaceRoutes(navigation->currentScreenStr());
}

void MainAreaNavigator::replaceRoutes(const QString& route) {
  const std::optional<Screen> screen = screenForRoute(route);
  // Thrown before anything is touched, so an unknown route leaves the current screen and route_ as
  // they were.
  if (!screen) throw zelk_client::InternalError(("Invalid route: " + route).toStdString());
  delete screen_;
  route_ = route;
  screen_ = factory_(*screen, this);
  screen_->setGeometry(rect());
  // A child added to a parent that is already visible stays hidden until it is shown.
  screen_->show();
}

void MainAreaNavigator::resizeEvent(QResizeEvent* event) {
  if (screen_) screen_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

// Accepting the event keeps Qt from passing it on to the parent widgets.
void MainAreaNavigator::mousePressEvent(QMouseEvent* event) { event->accept(); }
void MainAreaNavigator::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void MainAreaNavigator::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void MainAreaNavigator::wheelEvent(QWheelEvent* event) { event->accept(); }

}  // namespace smoke_manager
