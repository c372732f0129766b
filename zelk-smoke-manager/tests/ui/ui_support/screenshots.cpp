/*
 * Turns a widget into an image that is both written to disk and returned, and looks for colours in
 * such images. The pixel search relies on the channel comparison, so both share one meaning of
 * tolerance.
 */
#include "ui/ui_support/screenshots.hpp"

#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

namespace smoke_manager::testing {

QImage saveScreenshot(QWidget& widget, const QString& name) {
  // A fixed format, so that pixels are read alike whatever format the grab had.
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QString folder = QStringLiteral(ZELK_SM_TEST_OUTPUT_DIR);
  QDir().mkpath(folder);
  image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
  return image;
}

bool isNear(const QColor& color, const QColor& expected, int tolerance) {
  return std::abs(color.red() - expected.red()) <= tolerance && std::abs(color.green() - expected.green()) <= tolerance &&
         std::abs(color.blue() - expected.blue()) <= tolerance;
}

bool anyPixelNear(const QImage& image, const QRect& area, const QColor& expected, int tolerance) {
  // Pixels outside the image are never read. An area wholly outside gives an empty rectangle,
  // whose bottom is above its top, so the loops do not run and the answer is false. QRect's
  // bottom() and right() are the last pixels inside, hence the <=.
  const QRect clipped = area.intersected(image.rect());
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      if (isNear(image.pixelColor(x, y), expected, tolerance)) return true;
    }
  }
  return false;
}

}  // namespace smoke_manager::testing
