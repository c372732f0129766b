/*
 * Holds the fixed dark colours of the application and lays them onto Qt's palette roles. The one
 * Theme is built on the first call of appTheme and shared by reference from then on; appPalette
 * reads it and returns a new QPalette each time.
 */
#include "styles/theme.hpp"

namespace smoke_manager {

const Theme& appTheme() {
  // The values are 0xAARRGGBB, and fromRgba keeps the alpha that fromRgb would ignore: 0x99FFFFFF
  // is white at 153 / 255 = 60 % opacity.
  static const Theme theme{
      .primary = QColor::fromRgba(0xFFAED13D),
      .onPrimary = QColor::fromRgba(0xFF2F302F),
      .primaryContainer = QColor::fromRgba(0xFF839E2E),
      .secondary = QColor::fromRgba(0xFF3D95D1),
      .onSecondary = QColor::fromRgba(0xFF000000),
      .secondaryContainer = QColor::fromRgba(0xFF2E709E),
      .error = QColor::fromRgba(0xFFFF6464),
      .onError = QColor::fromRgba(0xFFFFFFFF),
      .errorContainer = QColor::fromRgba(0xFF81383B),
      .surface = QColor::fromRgba(0xFF2F302F),
      .onSurface = QColor::fromRgba(0xFFD1D2D4),
      .surfaceContainer = QColor::fromRgba(0xFF424342),
      .text = QColor::fromRgba(0xFFD1D2D4),
      .background = QColor::fromRgba(0xFF2F302F),
      .card = QColor::fromRgba(0xFF424242),
      .hint = QColor::fromRgba(0x99FFFFFF),
      .icon = QColor::fromRgba(0xFFD1D2D4),
  };
  return theme;
}

QPalette appPalette() {
  const Theme& theme = appTheme();
  QPalette palette;
  palette.setColor(QPalette::Window, theme.background);
  palette.setColor(QPalette::WindowText, theme.text);
  palette.setColor(QPalette::Base, theme.surface);
  palette.setColor(QPalette::AlternateBase, theme.surfaceContainer);
  palette.setColor(QPalette::Text, theme.text);
  palette.setColor(QPalette::Button, theme.surfaceContainer);
  palette.setColor(QPalette::ButtonText, theme.text);
  palette.setColor(QPalette::BrightText, theme.onError);
  palette.setColor(QPalette::Highlight, theme.primaryContainer);
  palette.setColor(QPalette::HighlightedText, theme.onPrimary);
  palette.setColor(QPalette::Link, theme.secondary);
  // Tooltips swap the two surface roles, so they show dark text on a light ground.
  palette.setColor(QPalette::ToolTipBase, theme.onSurface);
  palette.setColor(QPalette::ToolTipText, theme.surface);
  palette.setColor(QPalette::PlaceholderText, theme.hint);
  // The calls above set a role for all colour groups, so the disabled grey has to come after them
  // or it would be overwritten.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, disabledGrey);
  }
  return palette;
}

}  // namespace smoke_manager
