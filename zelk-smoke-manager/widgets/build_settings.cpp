/*
 * Turns string literals defined by the build into QStrings; an undefined macro stops compilation.
 */
#include "widgets/build_settings.hpp"

namespace smoke_manager {

QString feedbackAddress() { return QStringLiteral(ZELK_SM_FEEDBACK_ADDRESS); }
QString makerSiteHost() { return QStringLiteral(ZELK_SM_MAKER_SITE_HOST); }
QString appVersion() { return QStringLiteral(ZELK_SM_VERSION); }

}  // namespace smoke_manager
