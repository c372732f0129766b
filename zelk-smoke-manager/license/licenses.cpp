/*
 * Keeps one process-wide list of licence entries, which addLicenses fills from a fixed table and
 * registeredLicenses hands out by reference. Reading does not fill the list, so addLicenses has to
 * run before anything shows it. The list has no lock of its own, so the filling must be over
 * before another thread reads.
 */
#include "license/licenses.hpp"

namespace smoke_manager {

namespace {

// Built on the first call, so the list exists even when another file's global asks for it during
// start-up.
std::vector<LicenseEntry>& registry() {
  static std::vector<LicenseEntry> entries;
  return entries;
}

const QString mit_paragraphs = QStringLiteral(
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated "
    "documentation files (the \"Software\"), to deal in the Software without restriction, including without "
    "limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the "
    "Software, and to permit persons to whom the Software is furnished to do so, subject to the following "
    "conditions:\n\n"
    "The above copyright notice and this permission notice shall be included in all copies or substantial portions "
    "of the Software.\n\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT "
    "LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT "
    "SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN "
    "ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR "
    "OTHER DEALINGS IN THE SOFTWARE.");

// The order here is the order in which readers of the list meet the entries. Each entry needs both
// its packages and its text.
std::vector<LicenseEntry> appEntries() {
  return {
      {QStringLiteral("ZELK Rivod Aderare"), mit_paragraphs},
      {QStringLiteral("Roboto, Roboto Condensed (fonts 35Thin, 45Light, 47LightCondensed, 55Roman, 65Medium, 75Bold, "
                      "77BoldCondensedOblique, 85Heavy)"),
       QStringLiteral("Copyright 2011 Google Inc. Licensed under the Apache License, Version 2.0.")},
      {QStringLiteral("DejaVu Sans Mono (font Terminal)"),
       QStringLiteral("Copyright (c) 2003 by Bitstream, Inc.; DejaVu changes are in the public domain. Bitstream Vera "
                      "Fonts Copyright licence.")},
      {QStringLiteral("Font Awesome 4.7 (glyphs of NavigationIcons and StatusBitIcons)"),
       QStringLiteral("Font Awesome by Dave Gandy. Licensed under the SIL Open Font License, Version 1.1.")},
      {QStringLiteral("Material Icons (font MaterialIcons)"),
       QStringLiteral("Copyright Google Inc. Licensed under the Apache License, Version 2.0.")},
      {QStringLiteral("Qt 6"), QStringLiteral("Copyright (C) The Qt Company Ltd. Licensed under the GNU Lesser General "
                                              "Public License, version 3.")},
      {QStringLiteral("QCoro"), QStringLiteral("Copyright Daniel Vrátil. Licensed under the MIT licence.")},
      {QStringLiteral("spdlog, fmt"), QStringLiteral("Copyright Gabi Melman; Copyright Victor Zverovich. Licensed "
                                                     "under the MIT licence.")},
  };
}

}  // namespace

void addLicenses() {
  // An empty list is itself the mark that nothing has been registered, so a second call changes
  // nothing.
  if (!registry().empty()) return;
  // Assigns into the existing vector, so a reference taken earlier from registeredLicenses stays
  // valid and now shows the entries.
  registry() = appEntries();
}

const std::vector<LicenseEntry>& registeredLicenses() { return registry(); }

}  // namespace smoke_manager
