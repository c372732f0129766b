#include "zelk/address_change.hpp"

#include <algorithm>

#include "zelk/constants.hpp"
#include "zelk/module_probe.hpp"
#include "zelk/module_readers.hpp"

namespace smoke_manager {

namespace {

using zelk_client::KnownDeviceType;
using zelk_client::ZelkResult;

constexpr zelk_client::PartialParameterWriteConfig group_field{0, 7, 0};
constexpr zelk_client::PartialParameterWriteConfig station_field{1, 15, 8};
constexpr int highest_detour_group = 60;
constexpr int restart_param = 0;
constexpr std::uint16_t restart_value = 65535;
constexpr auto restart_pause = std::chrono::milliseconds{500};

// Types that take a new address only after a restart.
bool restartsForAddress(const ModuleIdentifier& module) {
  if (!module.presumedDevice || !module.presumedDevice->deviceType.known()) return false;
  static constexpr KnownDeviceType types[] = {KnownDeviceType::w26, KnownDeviceType::w38, KnownDeviceType::w63,
                                              KnownDeviceType::w86, KnownDeviceType::w91, KnownDeviceType::gv8,
                                              KnownDeviceType::j61};
  return std::ranges::find(types, *module.presumedDevice->deviceType.known()) != std::end(types);
}

OptionalDeviceType typeOf(const ModuleIdentifier& module) {
  if (!module.presumedDevice) return std::nullopt;
  return module.presumedDevice->deviceType;
}

// The steps of one change, each failing with the error to report.
class AddressChange {
 public:
  using Owe = std::function<void(const ModuleIdentifier& at, std::optional<ModuleIdentifier> orAt)>;

  AddressChange(zelk_client::Zelk& zelk, ModuleIdentifier module, Owe owe)
      : zelk_(zelk), current(std::move(module)), owe_(std::move(owe)) {}

  QCoro::Task<ZelkResult<bool>> isFree(int group, int station) {
    auto exists = co_await _moduleExists(ModuleIdentifier(station, group), zelk_);
    if (!exists) co_return std::unexpected(exists.error());
    co_return !*exists;
  }

  QCoro::Task<std::optional<ZelkCommunicationError>> modG(int group) {
    co_return co_await modify(group_field, group, current.from({.groupAddress = group}));
  }

  QCoro::Task<std::optional<ZelkCommunicationError>> modS(int station) {
    co_return co_await modify(station_field, station, current.from({.stationAddress = station}));
  }

  zelk_client::Zelk& zelk_;
  ModuleIdentifier current;

 private:
  // Writes one address field. A write whose answer never came back may have
  // taken: the module is looked for before it is written again, where it
  // was (a module that takes a new address only at its restart still
  // answers there, with the field it holds) and where the write puts it.
  QCoro::Task<std::optional<ZelkCommunicationError>> modify(zelk_client::PartialParameterWriteConfig field, int value,
                                                           ModuleIdentifier moved) {
    if (owe_) owe_(current, moved);
    for (int attempt = 1;; ++attempt) {
      auto written = co_await zelk_.writePartialParameter(static_cast<std::uint32_t>(value), current, field);
      if (written) {
        if (!*written) co_return ZelkCommunicationError::invalidValue;
        break;
      }
      if (reachedBus(written)) co_return written.error();
      auto taken = co_await tookField(field, value, moved);
      if (!taken) co_return taken.error();
      if (*taken) break;
      if (attempt == moduleAskAttempts) co_return written.error();
    }
    current = moved;
    if (owe_) owe_(current, std::nullopt);
    co_return std::nullopt;
  }

  // Whether the module holds the value written, asked where it was and, when
  // it is gone from there, where the write puts it.
  QCoro::Task<ZelkResult<bool>> tookField(zelk_client::PartialParameterWriteConfig field, int value,
                                          const ModuleIdentifier& moved) {
    auto held = co_await askModule(zelk_, [&] {
      return zelk_.readMemory(current, {field.parameter, field.parameter}, zelk_client::MemoryType::eeprom,
                              zelk_client::MemoryReadFormat::twoBytes);
    });
    if (held) {
      const std::uint32_t mask = (1u << (field.highBit - field.lowBit + 1)) - 1u;
      co_return ((held->front() >> field.lowBit) & mask) == static_cast<std::uint32_t>(value);
    }
    if (held.error() != ZelkCommunicationError::silent) co_return std::unexpected(held.error());
    auto there = co_await _moduleExists(moved, zelk_);
    if (!there) co_return std::unexpected(there.error());
    if (!*there) co_return std::unexpected(ZelkCommunicationError::silent);
    co_return true;
  }

  Owe owe_;
};

}  // namespace

QCoro::Task<ZelkResult<bool>> _moduleExists(ModuleIdentifier module, zelk_client::Zelk& zelk) {
  auto reply = co_await askModule(zelk, [&] { return zelk.enquiry(module); });
  if (reply) co_return true;
  if (reply.error() == ZelkCommunicationError::silent) co_return false;
  // Something answered there, though not in a form that can be read.
  if (reply.error() == ZelkCommunicationError::doubleAddressing || unreadableReply(reply.error())) co_return true;
  co_return std::unexpected(reply.error());
}

QCoro::Task<ZelkResult<bool>> _modifyGroupAddress(int group, ModuleIdentifier module, zelk_client::Zelk& zelk) {
  co_return co_await zelk.writePartialParameter(static_cast<std::uint32_t>(group), module, group_field);
}

QCoro::Task<ZelkResult<bool>> _modifyStationAddress(ModuleIdentifier module, zelk_client::Zelk& zelk, int station) {
  co_return co_await zelk.writePartialParameter(static_cast<std::uint32_t>(station), module, station_field);
}

QCoro::Task<zelk_loop_messages::ModifyAddressResponse> _handleModifyAddress(
    zelk_loop_messages::ModifyAddressRequest request, zelk_client::Zelk& zelk, zelk_client::TimerSource& timers,
    std::function<void(zelk_loop_messages::ZelkLoopResponse)> owe) {
  const ModuleIdentifier original = request.module;
  auto answer = [&](const ModuleIdentifier& module, std::optional<ZelkCommunicationError> error,
                    std::optional<ModuleIdentifier> orAt = std::nullopt) {
    return zelk_loop_messages::ModifyAddressResponse{request, module, request.searchResultId, error, std::move(orAt)};
  };
  const AddressChange::Owe owing = [&](const ModuleIdentifier& at, std::optional<ModuleIdentifier> orAt) {
    if (owe) owe(answer(at, ZelkCommunicationError::zelkServerError, std::move(orAt)));
  };
  owing(original, std::nullopt);

  if (isGroupCompatible(typeOf(original))) {
    auto group_bit = co_await _ensureGroupBitSet(original, zelk);
    if (!group_bit) co_return answer(original, group_bit.error());
    if (!*group_bit) co_return answer(original, ZelkCommunicationError::invalidValue);
  }

  const int target_group = request.newGroup.value_or(original.groupAddress);
  const int target_station = request.newStation.value_or(original.stationAddress);
  AddressChange change(zelk, original, owing);
  std::optional<ZelkCommunicationError> failed;

  const bool group_differs = target_group != original.groupAddress;
  const bool station_differs = target_station != original.stationAddress;
  if (group_differs && !station_differs) {
    failed = co_await change.modG(target_group);
  } else if (group_differs && station_differs) {
    // Every address passed on the way was found free just before.
    auto group_first = co_await change.isFree(target_group, original.stationAddress);
    if (!group_first) {
      failed = group_first.error();
    } else if (*group_first) {
      failed = co_await change.modG(target_group);
      if (!failed) failed = co_await change.modS(target_station);
    } else {
      auto station_first = co_await change.isFree(original.groupAddress, target_station);
      if (!station_first) {
        failed = station_first.error();
      } else if (*station_first) {
        failed = co_await change.modS(target_station);
        if (!failed) failed = co_await change.modG(target_group);
      } else {
        std::optional<int> detour;
        for (int group = highest_detour_group; group >= 0 && !detour && !failed; --group) {
          auto here = co_await change.isFree(group, original.stationAddress);
          if (!here) {
            failed = here.error();
            break;
          }
          if (!*here) continue;
          auto there = co_await change.isFree(group, target_station);
          if (!there) {
            failed = there.error();
            break;
          }
          if (*there) detour = group;
        }
        if (!failed && !detour) co_return answer(change.current, ZelkCommunicationError::invalidValue);
        if (!failed) failed = co_await change.modG(*detour);
        if (!failed) failed = co_await change.modS(target_station);
        if (!failed) failed = co_await change.modG(target_group);
      }
    }
  } else if (station_differs) {
    failed = co_await change.modS(target_station);
  }

  ModuleIdentifier result = change.current;
  if (restartsForAddress(original)) {
    // Until it answers where its fields point, it works at its old address.
    const bool moved = result != original;
    owing(original, moved ? std::optional(result) : std::nullopt);
    co_await zelk.writeParameter(restart_value, result, restart_param, zelk_client::MemoryType::ram);
    co_await timers.sleep(restart_pause);
    // Looked for where its fields point, as any module after a write: an
    // answer lost on the way says nothing of where it is.
    auto reply = co_await askModule(zelk, [&] { return zelk.enquiry(result); });
    if (!reply) {
      // Taken to be still at its old address, though it may have moved.
      co_return answer(original, reply.error(), moved ? std::optional(result) : std::nullopt);
    }
  }
  co_return answer(result, failed);
}

}  // namespace smoke_manager
