// The few words that name a bus error wherever the screens show one briefly:
// table cells and their tooltips, the info bar, the watchdog result, and
// the closing window.
#pragma once

#include <QString>

#include <utility>
#include <vector>

#include "zelk_client/zelk_exceptions.hpp"

namespace smoke_manager {

struct DetectorsLeftInAlarm;

QString communicationErrorShortText(zelk_client::ZelkCommunicationError error);

// The detectors a reset left, as the info bar and the closing window name
// them: "[00:02] (Network error), from [00:05] on (the reset stopped there,
// before its later modules)"; the first few one by one.
QString detectorsNotResetList(const DetectorsLeftInAlarm& left);
// "[00:02], [00:06]", the first few one by one; "no detector" for none.
QString detectorAddressList(const std::vector<std::pair<int, int>>& addresses);
// "[00:02], [00:04] and 3 more": the first `named` one by one.
QString addressListText(const std::vector<std::pair<int, int>>& addresses, std::size_t named);

}  // namespace smoke_manager
