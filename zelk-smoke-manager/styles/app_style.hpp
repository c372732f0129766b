// Gives the whole application the theme: palette, Fusion style for the few
// plain Qt widgets (scroll bars, selection menus), the bundled fonts and the
// default font.
#pragma once

class QApplication;

namespace smoke_manager {

void applyAppStyle(QApplication& application);

}  // namespace smoke_manager
