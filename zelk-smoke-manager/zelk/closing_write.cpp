#include "zelk/closing_write.hpp"

#include <QStringList>

#include "zelk/error_texts.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {

namespace lm = zelk_loop_messages;

namespace {

constexpr int settings_param = 0;
constexpr int first_address_param = 8;
// Modules a report names one by one.
constexpr std::size_t modules_named = 8;

// One parameter as the report shows it: "?" where a write got no answer.
QString heldText(const lm::HeldParameters& held, int parameter, bool hex) {
  const auto found = held.find(parameter);
  if (found == held.end() || !found->second) return QStringLiteral("?");
  if (!hex) return QString::number(*found->second);
  return QStringLiteral("0x") + QString::number(*found->second, 16).rightJustified(4, QLatin1Char('0')).toUpper();
}

bool anyUnknown(const lm::HeldParameters& held) {
  for (const auto& [parameter, value] : held) {
    if (!value) return true;
  }
  return false;
}

}  // namespace

QString ipChangeLeftText(const QString& centralUnit, const lm::HeldParameters& held) {
  QStringList numbers;
  bool touched = false;
  for (int i = 0; i < 4; ++i) {
    numbers << heldText(held, first_address_param + i, false);
    touched = touched || held.contains(first_address_param + i);
  }
  const QString settings = heldText(held, settings_param, true);
  QString text =
      touched ? QStringLiteral("The IP address change was left unfinished: %1 holds %2 in EEPROM 8 to 11 and %3 in "
                               "EEPROM 0, and was not restarted.")
                    .arg(centralUnit, numbers.join(QLatin1Char('.')), settings)
              : QStringLiteral("The IP address change was left unfinished: %1 holds %2 in EEPROM 0 and its old IP "
                               "address in EEPROM 8 to 11, and was not restarted.")
                    .arg(centralUnit, settings);
  if (anyUnknown(held)) text += QStringLiteral(" \"?\": a write that got no answer; the old or the new value.");
  return text;
}

std::optional<DetectorsLeftInAlarm> detectorsLeftBy(const lm::FinishedResettingDetectorsResponse& finished) {
  if (finished.notReset.empty() && !finished.endedAt && !finished.stoppedAt) return std::nullopt;
  DetectorsLeftInAlarm left;
  for (const auto& [address, error] : finished.notReset) left.notReset.push_back({address, error});
  if (finished.endedAt) left.endedAt = DetectorLeftInAlarm{finished.endedAt->address, finished.endedAt->error};
  left.stoppedAt = finished.stoppedAt;
  return left;
}

QString detectorResetLeftText(const lm::FinishedResettingDetectorsResponse& finished) {
  const std::optional<DetectorsLeftInAlarm> left = detectorsLeftBy(finished);
  if (!left) return {};
  return QStringLiteral("The detector reset was left unfinished: it reset %1; smoke detectors not reset: %2. They "
                        "may still be in alarm.")
      .arg(detectorAddressList(finished.reset), detectorsNotResetList(*left));
}

QString watchdogsLeftText(const lm::SetWatchdogFailedResponse& failed) {
  if (failed.written.empty() && !failed.failedWrite) {
    return QStringLiteral("Setting the watchdogs was left unfinished before it had written any: every module and "
                          "the central unit keep their old watchdog.");
  }
  QStringList parts;
  parts << (failed.written.empty() ? QStringLiteral("no module holds the new watchdog")
                                   : QStringLiteral("the new watchdog is held by ") +
                                         addressListText(failed.written, modules_named));
  QStringList old;
  if (!failed.unwritten.empty()) old << addressListText(failed.unwritten, modules_named);
  if (failed.centralUnwritten) old << QStringLiteral("the central unit");
  if (!old.isEmpty()) parts << QStringLiteral("the old one still by ") + old.join(QStringLiteral(" and "));
  if (failed.failedWrite) {
    const QString unit = failed.module ? addressListText({*failed.module}, 1) : QStringLiteral("the central unit");
    parts << unit + QStringLiteral(" may hold either, as its write got no answer");
  }
  return QStringLiteral("Setting the watchdogs was left unfinished: ") + parts.join(QStringLiteral("; ")) +
         QStringLiteral(".");
}

QString globalTestLeftText(const lm::FinishedStartingGlobalFunctionTestResponse& finished) {
  QStringList started;
  QStringList notStarted;
  QStringList unsure;
  for (const lm::GlobalTestBroadcast& broadcast : finished.broadcasts) {
    const QString name = QStringLiteral("%1 (group %2)").arg(broadcast.filter).arg(broadcast.group);
    if (!broadcast.error) {
      started << name;
    } else if (*broadcast.error == ZelkCommunicationError::disconnected) {
      notStarted << name;
    } else {
      unsure << name;
    }
  }
  if (notStarted.isEmpty() && unsure.isEmpty()) return {};
  const auto joined = [](const QStringList& names) {
    if (names.size() == 1) return names.front();
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.back();
  };
  QStringList parts;
  parts << (started.isEmpty()
                ? QStringLiteral("no module was started")
                : QStringLiteral("the modules of type ") + joined(started) + QStringLiteral(" were started"));
  if (!notStarted.isEmpty()) {
    parts << QStringLiteral("those of type ") + joined(notStarted) + QStringLiteral(" were not");
  }
  if (!unsure.isEmpty()) {
    parts << QStringLiteral("those of type ") + joined(unsure) +
                 QStringLiteral(" may or may not have been, as their start got no answer");
  }
  return QStringLiteral("The start of the function test was left unfinished: ") + parts.join(QStringLiteral("; ")) +
         QStringLiteral(".");
}

QString seqAddrLeftText(const lm::SeqAddrFinishedResponse& finished) {
  using Taken = lm::SeqAddrOffer::Taken;
  if (!finished.lastOffer) {
    return QStringLiteral("Sequential addressing was left unfinished before it offered an address: every module "
                          "keeps its address.");
  }
  const QString address = stIdToAddressStr(ModuleIdentifier(finished.lastOffer->address.second,
                                                             finished.lastOffer->address.first),
                                           true);
  switch (finished.lastOffer->taken) {
    case Taken::yes:
      return QStringLiteral("Sequential addressing was left unfinished: %1, offered last, was taken by a module, "
                            "which now holds it; the modules not yet addressed keep their old addresses.")
          .arg(address);
    case Taken::no:
      return QStringLiteral("Sequential addressing was left unfinished: no module took %1, offered last; the modules "
                            "not yet addressed keep their old addresses.")
          .arg(address);
    case Taken::unknown:
      break;
  }
  return QStringLiteral("Sequential addressing was left unfinished: %1 was offered last, and whether a module took it "
                        "could not be seen; the module pressed then holds %1 or its old address.")
      .arg(address);
}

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
    case Kind::cfgUpload:
      break;
  }
  return {};
}

void ClosingWrite::forceEnd() {
  if (forced_ || !holdsTheClose()) return;
  forced_ = true;
  if (context_.logger) context_.logger->warning(QStringLiteral("Closing at once: ") + note() + QStringLiteral(" is stopped"));
  context_.requests.send(lm::ZelkLoopInbound{lm::ZelkLoopRequest{lm::CloseBusNowRequest{}}});
  // Said at once: a bus worker that never answers again must not leave the
  // window saying nothing. Its own word replaces this.
  if (!answered_) setLeftUnfinished(stoppedText());
}

void ClosingWrite::setLeftUnfinished(std::optional<QString> text) {
  if (leftUnfinished_ == text) return;
  leftUnfinished_ = std::move(text);
  if (leftUnfinished_ && context_.logger) context_.logger->warning(QStringLiteral("Closing: ") + *leftUnfinished_);
  emit changed();
}

void ClosingWrite::onReply(const lm::ZelkLoopReply& reply) {
  if (const auto* handshake = std::get_if<lm::ZelkLoopHandshake>(&reply)) {
    handshake->requestPort.send(lm::ZelkLoopInbound{lm::ZelkLoopRequest{lm::DisconnectionRequest{}}});
    return;
  }
  onResponse(std::get<lm::ZelkLoopResponse>(reply));
}

void ClosingWrite::onResponse(const lm::ZelkLoopResponse& response) {
  if (answered_) return;
  const std::optional<std::optional<QString>> verdict = judge(response);
  if (!verdict) return;
  answered_ = true;
  setLeftUnfinished(*verdict);
}

std::optional<std::optional<QString>> ClosingWrite::judge(const lm::ZelkLoopResponse& response) const {
  using Verdict = std::optional<std::optional<QString>>;
  const std::optional<QString> whole;
  switch (context_.kind) {
    case Kind::ipChange:
      if (std::holds_alternative<lm::ChangeIpAddressFinishedResponse>(response)) return Verdict{whole};
      if (const auto* failed = std::get_if<lm::ChangeIpAddressFailedResponse>(&response)) {
        // Without what it left the unit is as it was.
        if (failed->held.empty()) return Verdict{whole};
        return Verdict{ipChangeLeftText(context_.centralUnit, failed->held)};
      }
      return std::nullopt;
    case Kind::addressChange: {
      const auto* changed = std::get_if<lm::ModifyAddressResponse>(&response);
      if (changed == nullptr) return std::nullopt;
      const ModuleIdentifier& from = changed->request.module;
      const int group = changed->request.newGroup.value_or(from.groupAddress);
      const int station = changed->request.newStation.value_or(from.stationAddress);
      const ModuleIdentifier& at = changed->newModule;
      const bool asWas = at.groupAddress == from.groupAddress && at.stationAddress == from.stationAddress;
      const bool asAsked = at.groupAddress == group && at.stationAddress == station;
      if (asWas || asAsked) return Verdict{whole};
      return Verdict{QStringLiteral("The address change was left unfinished: module %1 now answers at %2 (%3 was "
                                    "asked).")
                         .arg(stIdToAddressStr(from, true), stIdToAddressStr(at, true), toAddressStr(group, station, true))};
    }
    // Every unit of these takes one write: only the end tells that none
    // was stopped, and a stopped end tells which units took it.
    case Kind::watchdogs:
      if (std::holds_alternative<lm::SetWatchdogFinishedResponse>(response)) return Verdict{whole};
      if (const auto* failed = std::get_if<lm::SetWatchdogFailedResponse>(&response); failed && forced_) {
        return Verdict{watchdogsLeftText(*failed)};
      }
      return std::nullopt;
    case Kind::detectorReset: {
      const auto* finished = std::get_if<lm::FinishedResettingDetectorsResponse>(&response);
      if (finished == nullptr) return std::nullopt;
      if (!detectorsLeftBy(*finished)) return Verdict{whole};
      return Verdict{detectorResetLeftText(*finished)};
    }
    case Kind::globalFunctionTest: {
      const auto* finished = std::get_if<lm::FinishedStartingGlobalFunctionTestResponse>(&response);
      if (finished == nullptr) return std::nullopt;
      const QString left = forced_ ? globalTestLeftText(*finished) : QString();
      return left.isEmpty() ? Verdict{whole} : Verdict{left};
    }
    case Kind::seqAddr: {
      // A close lets the run end after its step; a forced one cuts the step.
      const auto* finished = std::get_if<lm::SeqAddrFinishedResponse>(&response);
      if (finished == nullptr) return std::nullopt;
      return forced_ ? Verdict{seqAddrLeftText(*finished)} : Verdict{whole};
    }
    case Kind::cfgUpload:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace smoke_manager
