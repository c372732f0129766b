// Texts fixed by the build (see widgets/sources.cmake).
#pragma once

#include <QString>

namespace smoke_manager {

QString feedbackAddress();
QString makerSiteHost();

}  // namespace smoke_manager
