/*
 * Turns a bus error into longer wording in two independent ways. errorExplanation() looks up a
 * fixed sentence for the kind, while errorInWords() derives a name from the text of
 * zelk_client::toString() by cutting its prefix and passing the rest to camelCaseToWords(). A
 * renamed kind therefore changes the second result by itself, but a new kind needs its own case in
 * the first.
 */
#include "widgets/communication_error_texts.hpp"

namespace smoke_manager {

using zelk_client::ZelkCommunicationError;

QString errorExplanation(ZelkCommunicationError error) {
  switch (error) {
    case ZelkCommunicationError::silent:
      return QStringLiteral(
          "The module is silent, it did not respond to a message sent by ZELK Rivod Aderare. This may be caused by "
          "disturbance on the bus, by multiple modules sharing the same address or the module being disconnected "
          "from the bus.");
    // The line breaks inside this text split it into three lines, so whatever shows it needs room
    // for more than one.
    case ZelkCommunicationError::doubleAddressing:
      return QStringLiteral(
          "Communication with this ZELK address failed.\nMake sure multiple modules don't share the same ZELK "
          "address.\nIf many units have this problem, check for miswiring or bad connections.");
    case ZelkCommunicationError::busShorted:
      return QStringLiteral(
          "The connected ZELK bus appears to be short circuited. Please investigate how the ZELK bus is configured.");
    case ZelkCommunicationError::zelkNetError:
      return QStringLiteral(
          "Communication error with central unit (ZELK Net). This may be resolved by updating ZELK Rivod Aderare and "
          "the central unit FW. If not resolved, please report this issue to Kelvarn AB");
    case ZelkCommunicationError::invalidReply:
      return QStringLiteral(
          "Communication error with module on ZELK bus. This may be resolved by updating ZELK Rivod Aderare. If not "
          "resolved, please report this issue to Kelvarn AB");
    case ZelkCommunicationError::failedSending:
      return QStringLiteral(
          "Central unit failed to transmit on the ZELK bus. Please check for miswiring from the central unit.");
    case ZelkCommunicationError::networkError:
      return QStringLiteral("Communication with the central unit failed due to a network error.");
    case ZelkCommunicationError::centralUnreachable:
      return QStringLiteral(
          "ZELK Rivod Aderare cannot access the central unit. Please verify that you have connection from the ZELK "
          "central unit to the PC running ZELK Rivod Aderare.");
    // communicationErrorShortText() holds the same words for this kind in a literal of its own, so
    // a rewording here does not reach it.
    case ZelkCommunicationError::unknownCentralZelkAddr: return QStringLiteral("Unknown central unit ZELK address");
    case ZelkCommunicationError::invalidValue:
      return QStringLiteral(
          "Module replied with invalid value. This may be resolved by updating ZELK Rivod Aderare. If not resolved, "
          "please report this issue to Kelvarn AB");
    case ZelkCommunicationError::disconnected:
      return QStringLiteral("ZELK Rivod Aderare is disconnected from the ZELK central unit.");
    case ZelkCommunicationError::zelkServerError:
      return QStringLiteral(
          "Internal error in ZELK Rivod Aderare. This may be resolved by updating ZELK Rivod Aderare. If not "
          "resolved, please report this issue to Kelvarn AB");
  }
  // Reached only by a value that matches no case. There is no default above, which lets a compiler
  // warn when an enumerator has no case.
  return {};
}

QString camelCaseToWords(const QString& name) {
  QString words;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    if (i == 0) {
      words += c.toUpper();
    } else if (c.isUpper()) {
      // Each capital after the first character starts a word, even one that follows another
      // capital: "badCRC" becomes "Bad c r c". The first character is handled before this test, so
      // a leading capital gets no space in front.
      words += u' ';
      words += c.toLower();
    } else {
      words += c;
    }
  }
  return words;
}

QString errorInWords(ZelkCommunicationError error) {
  const QString text = zelk_client::toString(error);
  // Keeps what follows the first dot. Without a dot indexOf() gives -1, the cut starts at 0 and
  // the whole text is used.
  return camelCaseToWords(text.mid(text.indexOf(u'.') + 1));
}

}  // namespace smoke_manager
