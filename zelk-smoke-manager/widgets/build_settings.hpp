// Texts fixed by the build (see widgets/sources.cmake).
#pragma once

#include <QString>

namespace smoke_manager {

QString feedbackAddress();
QString makerSiteHost();
// The program's version ("1.4.0", "1.4.0-beta.2").
QString appVersion();

}  // namespace smoke_manager
