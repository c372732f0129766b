// The app's own entries of the licence page: the components bundled with
// it (fonts, icons, libraries) and the app's licence paragraphs.
#pragma once

#include <QString>

#include <vector>

namespace smoke_manager {

struct LicenseEntry {
  QString packages;  // what the entry covers
  QString text;
};

// Registers the app's entries once; the licence page lists them.
void addLicenses();
const std::vector<LicenseEntry>& registeredLicenses();

}  // namespace smoke_manager
