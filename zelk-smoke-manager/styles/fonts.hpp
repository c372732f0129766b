// The bundled font families (named by their weight number), the ladder of
// text sizes, and the one place where a logical pixel size becomes a QFont.
#pragma once

#include <QFont>
#include <QString>

namespace smoke_manager {

enum class FontFamily {
  thin35,
  light45,
  lightCondensed47,
  roman55,
  medium65,
  bold75,
  boldCondensedOblique77,
  heavy85,
  terminal,
  navigationIcons,
  statusBitIcons,
};

// Index order is the ladder's order.
enum class TextSize { tiny, subText, small, mediumMinus, medium, mediumPlus, large, massive };

double textSizePixels(TextSize size);

// The family name the font is registered under ("45Light", "NavigationIcons").
QString familyName(FontFamily family);

// Registers the bundled fonts once; every font() call makes sure of it.
// False when a font could not be loaded from the resources.
bool registerAppFonts();

// The family at a size in logical pixels; fractional sizes are kept.
QFont appFont(FontFamily family, double pixels);
QFont appFont(FontFamily family, TextSize size);

}  // namespace smoke_manager
