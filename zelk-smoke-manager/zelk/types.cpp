#include "zelk/types.hpp"

#include <atomic>

namespace smoke_manager {

namespace {

constexpr int status_word_parameter = 32;
constexpr int extended_status_parameter = 31;

// The bit of each PrimaryStatusBit, in declaration order (bit 6 has none).
constexpr std::array<int, 15> primary_status_bits{0, 1, 4, 12, 13, 15, 2, 14, 7, 9, 8, 3, 11, 10, 5};
constexpr int identifying_bit = 12;

}  // namespace

QString toString(const StatusBit& bit) {
  return std::visit([](auto value) { return smoke_manager::toString(value); }, bit);
}

StatusBitLocation locationOf(const StatusBit& bit) {
  if (const auto* primary = std::get_if<PrimaryStatusBit>(&bit)) {
    return {status_word_parameter, primary_status_bits[static_cast<std::size_t>(*primary)]};
  }
  return {extended_status_parameter, identifying_bit};
}

std::int64_t IncrementingId::nextValue() {
  static std::atomic<std::int64_t> counter{0};
  return ++counter;
}

QString IncrementingId::toString() const {
  return QString::fromLatin1(kind_.data(), static_cast<qsizetype>(kind_.size())) + u'(' + QString::number(value_) +
         u')';
}

const ModuleIdentifier& identifierOf(const SearchResult& result) {
  return std::visit([](const auto& kind) -> const ModuleIdentifier& { return kind.identifier; }, result);
}

SeqAddrInfo SeqAddrInfo::updateWith(const std::optional<Device>& new_device, std::optional<TimePoint> changed_at,
                                    TimePoint checked_at) const {
  SeqAddrInfo updated = *this;
  if (new_device) updated.device = *new_device;
  if (changed_at) updated.changedAt = *changed_at;
  updated.checkedAt = checked_at;
  return updated;
}

bool ModuleCapabilities::canUseContextMenu() const {
  return openDff() || closeDff() || modifyAddress() || identify() || stopIdentifying() || runFunctionTest() ||
         refreshData() || resetSmokeDetector();
}

}  // namespace smoke_manager
