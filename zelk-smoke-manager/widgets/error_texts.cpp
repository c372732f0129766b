/*
 * Maps a bus error to a short label through one switch, with no state and no formatting. The
 * labels are separate from the sentences of errorExplanation(), so a new kind needs a case in both
 * places.
 */
#include "widgets/error_texts.hpp"

namespace smoke_manager {

QString communicationErrorShortText(zelk_client::ZelkCommunicationError error) {
  using enum zelk_client::ZelkCommunicationError;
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
  // A value outside the listed kinds gives an empty string, so a caller would show a blank label.
  return {};
}

}  // namespace smoke_manager
