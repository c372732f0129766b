// What a write sequence left, judged from its last word, that is from what
// the units answered, whatever ended it: the sequence's own end, a unit
// that refused a write, a link or a gateway that went, a close, a second
// close or a Disconnect. The closing window and the information bar say the
// same words from here.
#pragma once

#include <QString>

#include <optional>

#include "state_management/zelk_state.hpp"
#include "zelk/write_sequence.hpp"
#include "zelk/zelk_loop_messages.hpp"

namespace smoke_manager {

struct SequenceJudgement {
  // How the words name the central unit: "the central unit at 127.0.0.5".
  QString centralUnit;
  // A second close cut the sequence: a stop the user asked, which is said
  // even where the units are as they were.
  bool forced = false;
};

// None: not the sequence's last word. Else what it left unfinished: none
// when it ended as asked or left every unit as it was.
std::optional<std::optional<QString>> judgeSequenceEnd(WriteSequence sequence,
                                                       const zelk_loop_messages::ZelkLoopResponse& response,
                                                       const SequenceJudgement& judgement);
// The sequence whose last word the response can be; none for any other.
std::optional<WriteSequence> sequenceEndedBy(const zelk_loop_messages::ZelkLoopResponse& response);

// The report of an IP change that failed without leaving the unit as it was:
// the numbers and EEPROM 0 it was last seen to hold ("?" where a write got no
// answer). `centralUnit` names the unit as in SequenceJudgement.
QString ipChangeLeftText(const QString& centralUnit, const zelk_loop_messages::HeldParameters& held);

// What a reset of detectors left in alarm: none when it reached every
// address and reset every detector in alarm there.
std::optional<DetectorsLeftInAlarm> detectorsLeftBy(
    const zelk_loop_messages::FinishedResettingDetectorsResponse& finished);
// The report of a reset that left detectors: those it reset, and those it
// did not.
QString detectorResetLeftText(const zelk_loop_messages::FinishedResettingDetectorsResponse& finished);
// The reports of the other sequences: which modules took the new watchdog
// and which hold the old one, which module types were started, the address
// offered last and whether a module took it, and where a module answers
// after a change of its address.
QString watchdogsLeftText(const zelk_loop_messages::SetWatchdogFailedResponse& failed);
QString globalTestLeftText(const zelk_loop_messages::FinishedStartingGlobalFunctionTestResponse& finished);
QString seqAddrLeftText(const zelk_loop_messages::SeqAddrFinishedResponse& finished);
// A CFG upload whose window went with zelk-studio: the unit may hold part
// of the file. `centralUnit` names the unit as in SequenceJudgement.
QString cfgUploadLeftText(const zelk_loop_messages::UploadCfgFinishedResponse& finished, const QString& centralUnit);
std::optional<QString> addressChangeLeftText(const zelk_loop_messages::ModifyAddressResponse& changed);

}  // namespace smoke_manager
