// The words the screens use for a bus error: a short text for table cells,
// the info bar and results, a longer explanation for tooltips, and the
// kind's name spelt out as words ("busShorted" reads "Bus shorted").
#pragma once

#include <QString>

#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager {

QString shortErrorText(zelk_client::ZelkCommunicationError error);
QString errorExplanation(zelk_client::ZelkCommunicationError error);
QString errorInWords(zelk_client::ZelkCommunicationError error);

// A camel-case name split at its capitals, the first word capitalised and
// the others in lower case.
QString camelCaseToWords(const QString& name);

}  // namespace smoke_manager
