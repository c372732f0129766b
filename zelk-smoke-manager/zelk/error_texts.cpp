/*
 * Turns addresses and communication errors into short English text for reports. Lists name only
 * the first few addresses and sum up the rest as a number, so a large installation does not
 * produce an endless line. The detector list builds on the same helpers and adds where a reset
 * broke off.
 */
#include "zelk/error_texts.hpp"

#include <QStringList>

#include "state_management/zelk_state.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {

namespace {

// Detectors of a reset that a text names one by one.
constexpr std::size_t detectors_named = 3;

QString bracketed(const GroupStation& address) {
  return QStringLiteral("[") + toAddressStr(address.first, address.second, true) + QStringLiteral("]");
}

QString errorOf(const DetectorLeftInAlarm& entry) {
  return QStringLiteral(" (") + communicationErrorShortText(entry.error) + QStringLiteral(")");
}

// The count is glued to the last named entry instead of becoming an entry of its own. With 5
// detectors, 3 are named and the third is followed by " and 2 more"; with exactly 3 nothing is
// added.
void sayHowManyMore(QStringList& parts, std::size_t total) {
  if (total > detectors_named) parts.last() += QStringLiteral(" and %1 more").arg(total - detectors_named);
}

}  // namespace

QString detectorsNotResetList(const DetectorsLeftInAlarm& left) {
  QStringList parts;
  for (std::size_t i = 0; i < left.notReset.size() && i < detectors_named; ++i) {
    parts << bracketed(left.notReset[i].address) + errorOf(left.notReset[i]);
  }
  // Must come before the parts below are appended, because it extends the last entry, which has to
  // be a detector that was not reset.
  sayHowManyMore(parts, left.notReset.size());
  if (left.endedAt) {
    parts << QStringLiteral("from ") + bracketed(left.endedAt->address) + QStringLiteral(" on") +
                 errorOf(*left.endedAt);
  }
  // Unlike endedAt, this carries an address without an error, so the reason is written out in the
  // text.
  if (left.stoppedAt) {
    parts << QStringLiteral("from ") + bracketed(*left.stoppedAt) +
                 QStringLiteral(" on (the reset stopped there, before its later modules)");
  }
  return parts.join(QStringLiteral(", "));
}

QString addressListText(const std::vector<GroupStation>& addresses, std::size_t named) {
  QStringList parts;
  for (std::size_t i = 0; i < addresses.size() && i < named; ++i) parts << bracketed(addresses[i]);
  // When there are addresses, named must be at least 1: the remainder is attached to the last
  // entry, so one has to exist. An empty list gives an empty text.
  if (addresses.size() > named) parts.last() += QStringLiteral(" and %1 more").arg(addresses.size() - named);
  return parts.join(QStringLiteral(", "));
}

QString detectorAddressList(const std::vector<GroupStation>& addresses) {
  // Says so in words, since addressListText would return an empty text that leaves a hole in the
  // sentence around it.
  if (addresses.empty()) return QStringLiteral("no detector");
  return addressListText(addresses, detectors_named);
}

QString communicationErrorShortText(zelk_client::ZelkCommunicationError error) {
  using enum zelk_client::ZelkCommunicationError;
  // There is no default case, so a compiler that warns about unhandled enumeration values can
  // point out a new error without a text. Such a value would give an empty string.
  switch (error) {
    case silent: return QStringLiteral("Silent Error");
    case doubleAddressing: return QStringLiteral("Bus Error/Dbl. Addr");
    case busShorted: return QStringLiteral("Bus Short Circuit Error");
    case zelkNetError: return QStringLiteral("Invalid central unit reply");
    case invalidReply: return QStringLiteral("Invalid module reply");
    case failedSending: return QStringLiteral("Sending error (no echo)");
    case networkError: return QStringLiteral("Network error");
    case centralUnreachable: return QStringLiteral("Central unreachable");
    case unknownCentralZelkAddr: return QStringLiteral("Unknown central unit ZELK address");
    case invalidValue: return QStringLiteral("Invalid value");
    case disconnected: return QStringLiteral("Disconnected error");
    case zelkServerError: return QStringLiteral("Internal error (server)");
  }
  return {};
}

}  // namespace smoke_manager
