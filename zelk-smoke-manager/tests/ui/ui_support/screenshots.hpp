// Saves a widget's grab() into the build's test output folder, for a person
// to look at; tests assert on geometry and a few pixels, never on the file.
#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace smoke_manager::testing {

// Grabs `widget`, saves it as NAME.png in the test output folder and returns
// the image at one device pixel per logical pixel.
QImage saveScreenshot(QWidget& widget, const QString& name);

}  // namespace smoke_manager::testing
