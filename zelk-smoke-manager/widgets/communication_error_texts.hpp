// The longer words the screens use for a bus error: the explanation of the
// table's error tooltip, and the kind's name spelt out as words
// ("busShorted" reads "Bus shorted"). The short texts are in error_texts.
#pragma once

#include <QString>

#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager {

QString errorExplanation(zelk_client::ZelkCommunicationError error);
QString errorInWords(zelk_client::ZelkCommunicationError error);

// A camel-case name split at its capitals, the first word capitalised and
// the others in lower case.
QString camelCaseToWords(const QString& name);

}  // namespace smoke_manager
