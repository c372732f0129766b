// What the loop worker reads of the central unit of its bus: type, version,
// bus address, serial and network settings, bus current and status, and the
// head of the stored configuration; and the probe for the central unit's
// bus address on a network bus.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

#include "zelk/central_unit_types.hpp"
#include "zelk_client/zelk.hpp"

namespace smoke_manager {

// The information read, and the configuration the worker keeps from now on
// (the given one itself when its head is unchanged).
struct CentralUnitReading {
  CentralUnitInfo info;
  std::shared_ptr<Nq8Config> nq8Config;
};

// Never fails: a read that fails leaves its field absent.
QCoro::Task<CentralUnitReading> _handleReadCentralUnitInfo(zelk_client::Zelk& zelk,
                                                           std::shared_ptr<Nq8Config> nq8Config);

// The first station of group 0, in the given order, at which the central
// unit answers; none when it answers nowhere or the scan meets a failure
// other than a module's.
QCoro::Task<std::optional<int>> _scanForCentralZelkAddr(zelk_client::Zelk& zelk, std::vector<int> stations);

}  // namespace smoke_manager
