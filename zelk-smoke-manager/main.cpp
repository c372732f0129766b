// Entry of zelk_smoke_manager: the logger, the guard, the store, the update
// check, the bus driver's values, then the one window.
#include <QCoreApplication>

#include "styles/app_style.hpp"
#include "widgets/build_settings.hpp"
#include "window/app_main.hpp"
#include "window/guarded_application.hpp"

using namespace smoke_manager;

int main(int argc, char** argv) {
  GuardedApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("zelk_smoke_manager"));
  QCoreApplication::setApplicationVersion(appVersion());
  applyAppStyle(app);

  AppMain program(app, AppPlaces::forUser());
  if (!program.prepare()) return 1;
  program.start();
  const int code = QApplication::exec();
  return program.exitCode(code);
}
