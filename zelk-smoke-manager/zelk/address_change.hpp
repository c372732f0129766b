// Whether a module answers at an address, and the change of one module's
// address: free checks, a detour through a free group when needed, and the
// restart of the types that take a new address only then.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

#include "zelk/zelk_loop_messages.hpp"
#include "zelk_client/timer_source.hpp"
#include "zelk_client/zelk.hpp"

namespace smoke_manager {

// A reply (also one that cannot be read) or a clash: true; silence: false;
// any other failure is the answer.
QCoro::Task<zelk_client::ZelkResult<bool>> _moduleExists(ModuleIdentifier module, zelk_client::Zelk& zelk);

// The group field (EEPROM 0, bits 7 to 0) and the station field (EEPROM 1,
// bits 15 to 8).
QCoro::Task<zelk_client::ZelkResult<bool>> _modifyGroupAddress(int group, ModuleIdentifier module,
                                                               zelk_client::Zelk& zelk);
QCoro::Task<zelk_client::ZelkResult<bool>> _modifyStationAddress(ModuleIdentifier module, zelk_client::Zelk& zelk,
                                                                 int station);

// The answer carries the address as far as the change got, and its first
// failure. The target address itself is not checked here. `owe` hears, before
// each exchange, the answer should the change be cut there: the address last
// confirmed, and where the exchange under way may put the module.
QCoro::Task<zelk_loop_messages::ModifyAddressResponse> _handleModifyAddress(
    zelk_loop_messages::ModifyAddressRequest request, zelk_client::Zelk& zelk, zelk_client::TimerSource& timers,
    std::function<void(zelk_loop_messages::ZelkLoopResponse)> owe = {});

}  // namespace smoke_manager
