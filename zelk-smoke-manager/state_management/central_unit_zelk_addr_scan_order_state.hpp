// The order in which a network connection probes the central unit's station
// address, learned across runs: a station found once is probed first next
// time.
#pragma once

#include <QList>

#include <memory>

#include "os/settings_store.hpp"

namespace smoke_manager {

// 63, 1, 62, 2, 61, 3, ... 33, 31, 32: every station once, alternately from
// the top and from the bottom.
QList<int> defaultCentralZelkAddrScanOrder();

class CentralUnitZelkAddrScanOrderState {
 public:
  explicit CentralUnitZelkAddrScanOrderState(std::shared_ptr<SettingsStore> store);

  const QList<int>& scanOrder() const { return _scanOrder; }
  // Moves the station to the front and saves the order.
  void addFoundAddress(int station);

 private:
  std::shared_ptr<SettingsStore> store_;
  QList<int> _scanOrder;
};

}  // namespace smoke_manager
