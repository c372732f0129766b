#include "state_management/central_unit_zelk_addr_scan_order_state.hpp"

#include <algorithm>

namespace smoke_manager {

namespace {

const QString scan_order_key = QStringLiteral("centralZelkAddrSearchOrder");
constexpr int station_count = 63;

// The stored order, when it is a permutation of the default one.
std::optional<QList<int>> storedOrder(const SettingsStore& store) {
  const auto texts = store.getStringList(scan_order_key);
  if (!texts) return std::nullopt;
  QList<int> order;
  for (const QString& text : *texts) {
    bool ok = false;
    const int station = text.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    order.append(station);
  }
  QList<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  QList<int> expected = defaultCentralZelkAddrScanOrder();
  std::sort(expected.begin(), expected.end());
  if (sorted != expected) return std::nullopt;
  return order;
}

}  // namespace

QList<int> defaultCentralZelkAddrScanOrder() {
  QList<int> order;
  for (int i = 0; i < station_count; ++i) order.append(i % 2 == 1 ? i / 2 + 1 : station_count - i / 2);
  return order;
}

CentralUnitZelkAddrScanOrderState::CentralUnitZelkAddrScanOrderState(std::shared_ptr<SettingsStore> store)
    : store_(std::move(store)), _scanOrder(storedOrder(*store_).value_or(defaultCentralZelkAddrScanOrder())) {}

void CentralUnitZelkAddrScanOrderState::addFoundAddress(int station) {
  QList<int> order{station};
  for (const int entry : _scanOrder) {
    if (entry != station) order.append(entry);
  }
  _scanOrder = order;
  QStringList texts;
  for (const int entry : _scanOrder) texts.append(QString::number(entry));
  store_->setStringList(scan_order_key, texts);
}

}  // namespace smoke_manager
