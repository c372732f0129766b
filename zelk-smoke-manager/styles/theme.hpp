// The window's one theme: the colour roles the screens use by name, the
// fixed colours that carry a meaning, and the palette made from them.
#pragma once

#include <QColor>
#include <QPalette>

namespace smoke_manager {

struct Theme {
  QColor primary;
  QColor onPrimary;
  QColor primaryContainer;
  QColor secondary;
  QColor onSecondary;
  QColor secondaryContainer;
  QColor error;
  QColor onError;
  QColor errorContainer;
  QColor surface;
  QColor onSurface;
  QColor surfaceContainer;
  // Roles the toolkit's dark scheme derives from the ones above.
  QColor text;        // body and display texts
  QColor background;  // the page behind everything
  QColor card;        // cards and the hover and focus highlights of entries
  QColor hint;        // helper lines under fields
  QColor icon;        // icons without a colour of their own
};

// The disabled grey of disabled texts, icons and outlines everywhere.
inline const QColor disabledGrey = QColor::fromRgba(0xFF757575);
// Used for warnings.
inline const QColor warningAmber = QColor::fromRgba(0xFFFFBF64);

const Theme& appTheme();

// The palette of the whole application, so that plain Qt widgets (scroll
// bars, selection, standard menus) match the theme.
QPalette appPalette();

}  // namespace smoke_manager
