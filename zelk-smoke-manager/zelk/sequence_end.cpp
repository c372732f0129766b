#include "zelk/sequence_end.hpp"

#include <QStringList>

#include <type_traits>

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

QString cfgUploadLeftText(const lm::UploadCfgFinishedResponse& finished, const QString& centralUnit) {
  QString unit = QStringLiteral("the unit");
  if (finished.target) {
    if (const auto* module = std::get_if<GroupStation>(&*finished.target)) {
      unit = QStringLiteral("[") + toAddressStr(module->first, module->second, true) + QStringLiteral("]");
    } else {
      unit = centralUnit;
    }
  }
  // The window's own warning, which went with the window.
  return QStringLiteral("The CFG upload to %1 was cut off: zelk-studio stopped while its window was open. If a "
                        "partial write occurred, please try again. A unit with an incomplete configuration may not "
                        "function as expected.")
      .arg(unit);
}

std::optional<QString> addressChangeLeftText(const lm::ModifyAddressResponse& changed) {
  const ModuleIdentifier& from = changed.request.module;
  const int group = changed.request.newGroup.value_or(from.groupAddress);
  const int station = changed.request.newStation.value_or(from.stationAddress);
  const ModuleIdentifier& at = changed.newModule;
  const QString asked = toAddressStr(group, station, true);
  if (changed.orAt) {
    return QStringLiteral("The address change was left unfinished: module %1 answers at %2 or at %3, which could "
                          "not be seen (%4 was asked). Search for it before using it.")
        .arg(stIdToAddressStr(from, true), stIdToAddressStr(at, true), stIdToAddressStr(*changed.orAt, true), asked);
  }
  const bool asWas = at.groupAddress == from.groupAddress && at.stationAddress == from.stationAddress;
  const bool asAsked = at.groupAddress == group && at.stationAddress == station;
  if (asWas || asAsked) return std::nullopt;
  return QStringLiteral("The address change was left unfinished: module %1 now answers at %2 (%3 was asked).")
      .arg(stIdToAddressStr(from, true), stIdToAddressStr(at, true), asked);
}

std::optional<WriteSequence> sequenceEndedBy(const lm::ZelkLoopResponse& response) {
  using enum WriteSequence;
  return std::visit(
      [](const auto& value) -> std::optional<WriteSequence> {
        using R = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<R, lm::ChangeIpAddressFinishedResponse> ||
                      std::is_same_v<R, lm::ChangeIpAddressFailedResponse>) {
          return ipChange;
        } else if constexpr (std::is_same_v<R, lm::ModifyAddressResponse>) {
          return addressChange;
        } else if constexpr (std::is_same_v<R, lm::SeqAddrFinishedResponse>) {
          return seqAddr;
        } else if constexpr (std::is_same_v<R, lm::SetWatchdogFinishedResponse> ||
                             std::is_same_v<R, lm::SetWatchdogFailedResponse>) {
          return watchdogs;
        } else if constexpr (std::is_same_v<R, lm::FinishedResettingDetectorsResponse>) {
          return detectorReset;
        } else if constexpr (std::is_same_v<R, lm::FinishedStartingGlobalFunctionTestResponse>) {
          return globalFunctionTest;
        } else if constexpr (std::is_same_v<R, lm::UploadCfgFinishedResponse>) {
          return cfgUpload;
        } else {
          return std::nullopt;
        }
      },
      response);
}

std::optional<std::optional<QString>> judgeSequenceEnd(WriteSequence sequence, const lm::ZelkLoopResponse& response,
                                                       const SequenceJudgement& judgement) {
  using Verdict = std::optional<std::optional<QString>>;
  const std::optional<QString> whole;
  if (sequenceEndedBy(response) != sequence) return std::nullopt;
  switch (sequence) {
    case WriteSequence::ipChange:
      if (const auto* failed = std::get_if<lm::ChangeIpAddressFailedResponse>(&response)) {
        // Without what it left the unit is as it was.
        if (!failed->held.empty()) return Verdict{ipChangeLeftText(judgement.centralUnit, failed->held)};
      }
      return Verdict{whole};
    case WriteSequence::addressChange:
      return Verdict{addressChangeLeftText(std::get<lm::ModifyAddressResponse>(response))};
    case WriteSequence::watchdogs:
      if (const auto* failed = std::get_if<lm::SetWatchdogFailedResponse>(&response)) {
        // A failure before any write leaves every unit as it was.
        if (judgement.forced || !failed->written.empty() || failed->failedWrite) {
          return Verdict{watchdogsLeftText(*failed)};
        }
      }
      return Verdict{whole};
    case WriteSequence::detectorReset: {
      const auto& finished = std::get<lm::FinishedResettingDetectorsResponse>(response);
      if (!detectorsLeftBy(finished)) return Verdict{whole};
      return Verdict{detectorResetLeftText(finished)};
    }
    case WriteSequence::globalFunctionTest: {
      const QString left = globalTestLeftText(std::get<lm::FinishedStartingGlobalFunctionTestResponse>(response));
      return left.isEmpty() ? Verdict{whole} : Verdict{left};
    }
    case WriteSequence::seqAddr: {
      // Stopped between its steps every module holds what it was given; an
      // offer whose answer was not seen may have been taken, and a second
      // close says where it cut the run.
      const auto& finished = std::get<lm::SeqAddrFinishedResponse>(response);
      const bool unseen = finished.lastOffer && finished.lastOffer->taken == lm::SeqAddrOffer::Taken::unknown;
      return judgement.forced || unseen ? Verdict{seqAddrLeftText(finished)} : Verdict{whole};
    }
    case WriteSequence::cfgUpload: {
      const auto& finished = std::get<lm::UploadCfgFinishedResponse>(response);
      return finished.cut ? Verdict{cfgUploadLeftText(finished, judgement.centralUnit)} : Verdict{whole};
    }
  }
  return std::nullopt;
}

}  // namespace smoke_manager
