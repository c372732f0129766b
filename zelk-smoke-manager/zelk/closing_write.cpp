/*
 * Follows a write sequence that is still running while the window closes, and keeps the text that
 * tells what was left unfinished. Replies arrive through the subscription taken in the
 * constructor; the first one that judgeSequenceEnd accepts as the end settles the text, and later
 * ones are ignored. forceEnd may come before that: it asks for the bus to be closed and shows a
 * provisional text, which the verdict then replaces.
 */
#include "zelk/closing_write.hpp"

namespace smoke_manager {

namespace lm = zelk_loop_messages;

ClosingWrite::ClosingWrite(Context context, QObject* parent) : QObject(parent), context_(std::move(context)) {
  // The controller's listening ends with it; the answers of the write being
  // finished come here from now on.
  subscription_ = context_.replies.listen([this](lm::ZelkLoopReply reply) { onReply(reply); });
}

ClosingWrite::~ClosingWrite() {
  subscription_.cancel();
  // A bus worker that still opens a bus would hold it for as long as
  // zelk-studio runs: its hand-shake is answered with the disconnection, or
  // refused, which makes it let go by itself.
  for (const lm::ZelkLoopReply& reply : context_.replies.closeAndTake()) {
    // Only hand-shakes still need an answer here. Other replies left in the port are dropped, as
    // no report remains to take them.
    if (const auto* handshake = std::get_if<lm::ZelkLoopHandshake>(&reply)) {
      handshake->requestPort.send(lm::ZelkLoopInbound{lm::ZelkLoopRequest{lm::DisconnectionRequest{}}});
    }
  }
}

QString ClosingWrite::note() const {
  switch (context_.kind) {
    case Kind::ipChange: return QStringLiteral("Finishing the IP address change");
    case Kind::addressChange: return QStringLiteral("Finishing the address change");
    case Kind::seqAddr: return QStringLiteral("Finishing sequential addressing");
    case Kind::watchdogs: return QStringLiteral("Finishing setting the watchdogs");
    case Kind::detectorReset: return QStringLiteral("Finishing the detector reset");
    case Kind::globalFunctionTest: return QStringLiteral("Finishing the start of the function test");
    case Kind::cfgUpload: return QStringLiteral("The CFG upload goes on in its own window");
  }
  return {};
}

QString ClosingWrite::stoppedText() const {
  switch (context_.kind) {
    case Kind::ipChange:
      return QStringLiteral("The IP address change was stopped before it had ended: what %1 holds could not be "
                            "seen. Check its IP address (EEPROM 8 to 11) and EEPROM 0 before it is restarted.")
          .arg(context_.centralUnit);
    case Kind::addressChange:
      return QStringLiteral("The address change was stopped before it had ended: the module answers at its old "
                            "address, at the new one, or at one on the way. Search for it before using it.");
    case Kind::seqAddr:
      return QStringLiteral("Sequential addressing was stopped before it had ended: each module holds its old "
                            "address or the one offered to it.");
    case Kind::watchdogs:
      return QStringLiteral("Setting the watchdogs was stopped before it had ended: each module holds its old "
                            "watchdog or the new one.");
    case Kind::detectorReset:
      return QStringLiteral("The detector reset was stopped before it had ended: the detectors it had not reached "
                            "are not reset.");
    case Kind::globalFunctionTest:
      return QStringLiteral("The start of the function test was stopped before it had ended: the modules it had not "
                            "reached did not start it.");
    // No text is needed: forceEnd, the only caller, returns early for an upload because it does
    // not hold the close.
    case Kind::cfgUpload:
      break;
  }
  return {};
}

void ClosingWrite::forceEnd() {
  // The request to close the bus goes out at most once, however often the user closes again.
  if (forced_ || !holdsTheClose()) return;
  forced_ = true;
  if (context_.logger) context_.logger->warning(QStringLiteral("Closing at once: ") + note() + QStringLiteral(" is stopped"));
  // Sent even when the sequence has already answered, so that the bus is still released at once.
  // Only the provisional text depends on answered_.
  context_.requests.send(lm::ZelkLoopInbound{lm::ZelkLoopRequest{lm::CloseBusNowRequest{}}});
  // Said at once: a bus worker that never answers again must not leave the
  // window saying nothing. Its own word replaces this.
  if (!answered_) setLeftUnfinished(stoppedText());
}

void ClosingWrite::setLeftUnfinished(std::optional<QString> text) {
  // An unchanged text is neither logged nor signalled again. Going from a text to none does emit
  // changed(), so the window can drop a provisional report.
  if (leftUnfinished_ == text) return;
  leftUnfinished_ = std::move(text);
  if (leftUnfinished_ && context_.logger) context_.logger->warning(QStringLiteral("Closing: ") + *leftUnfinished_);
  emit changed();
}

void ClosingWrite::onReply(const lm::ZelkLoopReply& reply) {
  if (const auto* handshake = std::get_if<lm::ZelkLoopHandshake>(&reply)) {
    // A bus that opens only now is of no use to a closing window, so the worker is told to
    // disconnect straight away.
    handshake->requestPort.send(lm::ZelkLoopInbound{lm::ZelkLoopRequest{lm::DisconnectionRequest{}}});
    return;
  }
  onResponse(std::get<lm::ZelkLoopResponse>(reply));
}

void ClosingWrite::onResponse(const lm::ZelkLoopResponse& response) {
  if (answered_) return;
  // The two optionals mean different things. An empty outer one says that this response does not
  // end the sequence, and waiting goes on. A filled outer one ends it: an empty inner one clears
  // any provisional text, and an inner text replaces it.
  const std::optional<std::optional<QString>> verdict =
      judgeSequenceEnd(context_.kind, response, {.centralUnit = context_.centralUnit, .forced = forced_});
  if (!verdict) return;
  answered_ = true;
  setLeftUnfinished(*verdict);
}

}  // namespace smoke_manager
