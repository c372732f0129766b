#include "styles/app_style.hpp"

#include <QApplication>
#include <QStyleFactory>

#include "styles/fonts.hpp"
#include "styles/theme.hpp"

namespace smoke_manager {

void applyAppStyle(QApplication& application) {
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  registerAppFonts();
  application.setPalette(appPalette());
  application.setFont(appFont(FontFamily::light45, TextSize::medium));
}

}  // namespace smoke_manager
