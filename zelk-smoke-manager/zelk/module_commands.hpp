// The commands a technician gives one module or the whole bus: identify,
// stop a module's own identification, function tests, detector resets and
// the watchdog setting. Check points and pauses between the steps of the
// long ones are the loop worker's; the bus-wide walks here have none.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "zelk/constants.hpp"
#include "zelk/zelk_loop_messages.hpp"
#include "zelk_client/zelk.hpp"

namespace smoke_manager {

using ResponseSink = std::function<void(zelk_loop_messages::ZelkLoopResponse)>;
// Told, before each exchange, the last word a write sequence would say were
// it ended there: what the units hold as far as they answered.
using OwedSink = std::function<void(zelk_loop_messages::ZelkLoopResponse)>;

// 0:1 to 0:63, then groups 61 to 63: 252 addresses; the watchdog walk
// leaves out 0:62.
std::vector<GroupStation> busWideWalk(bool for_watchdog = false);

// One blink command; false once a module that reports its identification
// says it has stopped.
QCoro::Task<bool> identifyOnce(zelk_client::Zelk& zelk, ModuleIdentifier module);
QCoro::Task<void> stopReversedIdentifying(zelk_client::Zelk& zelk, ModuleIdentifier module);

// None when the module took the start; a start it answered without taking
// failed to start as much as one it never got.
QCoro::Task<std::optional<FunctionTestError>> startFunctionTest(zelk_client::Zelk& zelk, ModuleIdentifier module);
// All primary status bits, whatever the type.
QCoro::Task<std::map<StatusBit, StatusBitValue>> readFunctionTestStatus(zelk_client::Zelk& zelk,
                                                                        ModuleIdentifier module);
// The five broadcast starts, each for one module type, each with its error.
// `owe` hears the finish as it stands before each start: the start under way
// unsure, the later ones not sent.
QCoro::Task<std::vector<zelk_loop_messages::GlobalTestBroadcast>> startGlobalFunctionTest(zelk_client::Zelk& zelk,
                                                                                          OwedSink owe = {});

// True when the detector was in alarm and was reset, false when it has
// detected no smoke; else the error that kept it from the reset, invalidValue
// when it answered the reset without taking it.
QCoro::Task<zelk_client::ZelkResult<bool>> resetDetectorInAlarm(zelk_client::Zelk& zelk, ModuleIdentifier module);
// None when the detector was reset or has detected no smoke; else the
// error that kept it from the reset.
QCoro::Task<std::optional<ZelkCommunicationError>> resetSmokeDetector(zelk_client::Zelk& zelk,
                                                                     ModuleIdentifier module);
// Progress per address, then the finish, which names the detectors it
// reset, every detector it did not reset and the address it ended at when
// it could not ask one. `stopAsked` is looked at between modules: a
// disconnection ends the walk with every module reset or left as it was,
// and the finish says where it stopped.
QCoro::Task<void> _handleResetDetectors(zelk_client::Zelk& zelk, ResponseSink send,
                                        std::function<bool()> stopAsked = {}, OwedSink owe = {});

// Scan, write the damper modules, then the NQ8 central unit's own watchdog.
QCoro::Task<void> _handleSetWatchdog(zelk_loop_messages::SetWatchdogRequest request, OptionalDeviceType central_type,
                                     zelk_client::Zelk& zelk, ResponseSink send, OwedSink owe = {});

}  // namespace smoke_manager
