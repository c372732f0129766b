/*
 * Turns a bundled family and a size in logical pixels into a QFont. One table ties each FontFamily
 * to a name that serves both as the file name in the resources and as the family name asked of Qt.
 * Building a font first makes sure of the registration, which runs once per process, and then
 * converts the pixels to points with the primary screen's DPI.
 */
#include "styles/fonts.hpp"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <array>

namespace smoke_manager {

namespace {

struct BundledFont {
  FontFamily family;
  const char* name;
};

constexpr std::array bundled_fonts{
    BundledFont{FontFamily::thin35, "35Thin"},
    BundledFont{FontFamily::light45, "45Light"},
    BundledFont{FontFamily::lightCondensed47, "47LightCondensed"},
    BundledFont{FontFamily::roman55, "55Roman"},
    BundledFont{FontFamily::medium65, "65Medium"},
    BundledFont{FontFamily::bold75, "75Bold"},
    BundledFont{FontFamily::boldCondensedOblique77, "77BoldCondensedOblique"},
    BundledFont{FontFamily::heavy85, "85Heavy"},
    BundledFont{FontFamily::terminal, "Terminal"},
    BundledFont{FontFamily::materialIcons, "MaterialIcons"},
    BundledFont{FontFamily::navigationIcons, "NavigationIcons"},
    BundledFont{FontFamily::statusBitIcons, "StatusBitIcons"},
};

// Qt turns points into pixels with the screen's logical DPI.
constexpr double points_per_inch = 72.0;
constexpr double fallback_dpi = 96.0;

}  // namespace

double textSizePixels(TextSize size) {
  switch (size) {
    case TextSize::tiny: return 9;
    case TextSize::subText: return 11;
    case TextSize::small: return 12.5;
    case TextSize::mediumMinus: return 15;
    case TextSize::medium: return 16;
    case TextSize::mediumPlus: return 17.5;
    case TextSize::large: return 20;
    case TextSize::massive: return 30;
  }
  // Reached only by a value outside the enum, which gets the medium size.
  return 16;
}

QString familyName(FontFamily family) {
  for (const auto& font : bundled_fonts) {
    if (font.family == family) return QString::fromLatin1(font.name);
  }
  return {};
}

bool registerAppFonts() {
  // The initializer runs on the first call alone: later calls return its result, and a font that
  // failed to load is not tried again.
  static const bool registered = [] {
    bool all = true;
    for (const auto& font : bundled_fonts) {
      const QString path = QStringLiteral(":/smoke_manager/assets/fonts/%1.ttf").arg(QLatin1String(font.name));
      // Qt returns -1 on failure; the loop goes on, so one missing font does not hold back the
      // others.
      if (QFontDatabase::addApplicationFont(path) < 0) all = false;
    }
    if (QFontDatabase::addApplicationFont(QStringLiteral(":/smoke_manager/assets/fonts/SymbolFallback.ttf")) < 0) {
      all = false;
    }
    return all;
  }();
  return registered;
}

QFont appFont(FontFamily family, double pixels) {
  registerAppFonts();
  QFont result(familyName(family));
  result.setStyleStrategy(QFont::PreferAntialias);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : fallback_dpi;
  // A point size may be fractional, while setPixelSize takes an int: 12.5 pixels at 96 DPI become
  // 12.5 * 72 / 96 = 9.375 points.
  result.setPointSizeF(pixels * points_per_inch / dpi);
  return result;
}

QFont appFont(FontFamily family, TextSize size) { return appFont(family, textSizePixels(size)); }

}  // namespace smoke_manager
