// Saves a widget's grab() into the build's test output folder, for a person
// to look at; tests assert on geometry and a few pixels, never on the file.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

namespace smoke_manager::testing {

// Grabs `widget`, saves it as NAME.png in the test output folder and returns
// the image at one device pixel per logical pixel.
QImage saveScreenshot(QWidget& widget, const QString& name);

// Whether the colour is within `tolerance` of `expected` in each channel
// (antialiased edges and text are never exact).
bool isNear(const QColor& color, const QColor& expected, int tolerance = 24);

// Whether any pixel of `area` in `image` is near `expected`.
bool anyPixelNear(const QImage& image, const QRect& area, const QColor& expected, int tolerance = 24);

}  // namespace smoke_manager::testing
