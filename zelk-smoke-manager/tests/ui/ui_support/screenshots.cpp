#include "ui/ui_support/screenshots.hpp"

#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace smoke_manager::testing {

QImage saveScreenshot(QWidget& widget, const QString& name) {
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QString folder = QStringLiteral(ZELK_SM_TEST_OUTPUT_DIR);
  QDir().mkpath(folder);
  image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
  return image;
}

}  // namespace smoke_manager::testing
