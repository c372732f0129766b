// The few words that name a bus error wherever the screens show one briefly:
// table cells and their tooltips, the info bar, the watchdog result.
#pragma once

#include <QString>

#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager {

QString communicationErrorShortText(zelk_client::ZelkCommunicationError error);

}  // namespace smoke_manager
