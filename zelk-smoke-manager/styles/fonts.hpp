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
  materialIcons,
  navigationIcons,
  statusBitIcons,
};

// Index order is the ladder's order.
enum class TextSize { tiny, subText, small, mediumMinus, medium, mediumPlus, large, massive };

double textSizePixels(TextSize size);

// The family name the font is registered under ("45Light", "NavigationIcons").
QString familyName(FontFamily family);

// Code points of the general icons.
namespace icons {
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t copy = 0xE14D;
inline constexpr char16_t arrowDropDown = 0xE5C5;
inline constexpr char16_t check = 0xE5CA;
inline constexpr char16_t refresh = 0xE5D5;
inline constexpr char16_t info = 0xE88E;
inline constexpr char16_t edit = 0xE3C9;
inline constexpr char16_t warning = 0xE002;
inline constexpr char16_t moreHorizontal = 0xE5D3;
}  // namespace icons

// Registers the bundled fonts once; every font() call makes sure of it.
// False when a font could not be loaded from the resources.
bool registerAppFonts();

// The family at a size in logical pixels; fractional sizes are kept.
QFont appFont(FontFamily family, double pixels);
QFont appFont(FontFamily family, TextSize size);

}  // namespace smoke_manager
