#pragma once

// Saves a window's grab() into the build's test output folder, for a person
// to look at; tests assert on the page, never on the file.

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWebEngineView>

#include "support/shell_fixture.hpp"
#include "zelk_studio_lib/window.hpp"

namespace zelk_studio_test {

inline void save_screenshot(zelk_studio_lib::window::StudioWindow& window, const QString& name) {
  // The grab shows the last frame the compositor delivered: let the page draw
  // twice more and the frame arrive first.
  run_async_js(window.view()->page(),
               "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
  wait_until([] { return false; }, std::chrono::milliseconds(200));
  const QString folder = QStringLiteral(ZELK_STUDIO_TEST_OUTPUT_DIR);
  QDir().mkpath(folder);
  window.grab().toImage().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
}

}  // namespace zelk_studio_test
