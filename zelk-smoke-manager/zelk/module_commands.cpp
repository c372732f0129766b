#include "zelk/module_commands.hpp"

#include <algorithm>

#include "zelk/module_probe.hpp"
#include "zelk/utils.hpp"
#include "zelk_client/zelk_utils.hpp"

namespace smoke_manager {

namespace {

using zelk_client::KnownDeviceType;
using zelk_client::MemoryType;
namespace messages = zelk_loop_messages;

constexpr int identify_param = 8;
constexpr std::uint16_t identify_value = 256;
constexpr int identify_bit = 8;
constexpr int reversed_identify_bit = 15;
constexpr int command_param = 44;
constexpr int function_test_bit = 4;
constexpr int detector_reset_bit = 2;
constexpr int watchdog_param = 3;
constexpr int central_watchdog_param = 66;
constexpr int highest_station = 63;
constexpr int first_high_group = 61;
constexpr int highest_group = 63;
constexpr GroupStation left_out_of_watchdog{0, 62};
constexpr double watchdog_steps = 502;
constexpr int scan_steps_without_write = 2;

OptionalDeviceType typeOf(const ModuleIdentifier& module) {
  if (!module.presumedDevice) return std::nullopt;
  return module.presumedDevice->deviceType;
}

bool isOneOf(const OptionalDeviceType& type, std::initializer_list<KnownDeviceType> types) {
  if (!type || !type->known()) return false;
  return std::find(types.begin(), types.end(), *type->known()) != types.end();
}

ModuleIdentifier at(GroupStation address) { return ModuleIdentifier(address.second, address.first); }

// One status bit; an error is the read's.
QCoro::Task<zelk_client::ZelkResult<bool>> readStatusBit(zelk_client::Zelk& zelk, ModuleIdentifier module,
                                                          StatusBit bit) {
  const auto where = locationOf(bit);
  std::vector<zelk_client::BitReadConfig<int>> configs{{where.parameter, where.bit, 0}};
  auto bits = co_await zelk.readBits<int>(module, std::move(configs));
  co_return bits.at(0);
}

// The type a plain enquiry names; none when it does not parse.
QCoro::Task<zelk_client::ZelkResult<OptionalDeviceType>> enquiredType(zelk_client::Zelk& zelk, GroupStation address) {
  auto reply = co_await askModule(zelk, [&] { return zelk.enquiry(at(address)); });
  if (!reply) co_return std::unexpected(reply.error());
  auto parts = zelk_client::parseTypeEnquiry(*reply);
  if (!parts) co_return OptionalDeviceType{};
  co_return OptionalDeviceType{parts->deviceType};
}

// Damper modules get the watchdog; I/O modules and types the app does not
// know (no unit to convert to) are left alone.
bool takesWatchdog(const OptionalDeviceType& type) {
  if (!type || !type->isKnown()) return false;
  if (!moduleSupportsParamField(type, ParameterField::watchdog)) return false;
  return !isOneOf(type, {KnownDeviceType::w26, KnownDeviceType::w38, KnownDeviceType::w63, KnownDeviceType::w86,
                         KnownDeviceType::w91, KnownDeviceType::gv8, KnownDeviceType::p49});
}

std::int64_t watchdogValue(int seconds, const OptionalDeviceType& type) {
  auto value = watchdogToParameterValue(seconds, type);
  if (!value) throw zelk_client::InternalError(value.error().toStdString());
  return *value;
}

}  // namespace

std::vector<GroupStation> busWideWalk(bool for_watchdog) {
  std::vector<GroupStation> walk;
  for (int group = 0; group <= highest_group; group = group < first_high_group ? first_high_group : group + 1) {
    for (int station = 1; station <= highest_station; ++station) {
      if (for_watchdog && GroupStation{group, station} == left_out_of_watchdog) continue;
      walk.emplace_back(group, station);
    }
  }
  return walk;
}

QCoro::Task<bool> identifyOnce(zelk_client::Zelk& zelk, ModuleIdentifier module) {
  const auto type = typeOf(module);
  if (isOneOf(type, {KnownDeviceType::gz6, KnownDeviceType::p49})) {
    co_await zelk.writeBit(true, MemoryType::ram, module, {identify_param, identify_bit});
  } else {
    co_await zelk.writeParameter(identify_value, module, identify_param, MemoryType::ram);
  }
  if (!isOneOf(type, {KnownDeviceType::gz6})) co_return true;
  auto identifying = co_await readStatusBit(zelk, module, ExtendedStatusBit::isIdentifying);
  // A failed read keeps it going.
  co_return !identifying || *identifying;
}

QCoro::Task<void> stopReversedIdentifying(zelk_client::Zelk& zelk, ModuleIdentifier module) {
  co_await zelk.writeBit(false, MemoryType::ram, module, {identify_param, reversed_identify_bit});
}

QCoro::Task<std::optional<FunctionTestError>> startFunctionTest(zelk_client::Zelk& zelk, ModuleIdentifier module) {
  auto fire = co_await askModule(zelk, [&] { return readStatusBit(zelk, module, PrimaryStatusBit::fireState); });
  if (!fire) co_return FunctionTestError::failedToStart;
  if (*fire) co_return FunctionTestError::onFire;
  auto started = co_await askModule(
      zelk, [&] { return zelk.writeBit(true, MemoryType::ram, module, {command_param, function_test_bit}); });
  // Answered with the bit clear: the module did not take the start.
  if (!started || !*started) co_return FunctionTestError::failedToStart;
  co_return std::nullopt;
}

QCoro::Task<std::map<StatusBit, StatusBitValue>> readFunctionTestStatus(zelk_client::Zelk& zelk,
                                                                        ModuleIdentifier module) {
  std::vector<zelk_client::BitReadConfig<StatusBit>> configs;
  for (int i = 0; i <= static_cast<int>(PrimaryStatusBit::damper2Error); ++i) {
    const StatusBit bit = static_cast<PrimaryStatusBit>(i);
    const auto where = locationOf(bit);
    configs.push_back({where.parameter, where.bit, bit});
  }
  auto bits = co_await askModule(zelk, [&] { return zelk.readBits<StatusBit>(module, configs); });
  std::map<StatusBit, StatusBitValue> values;
  for (const auto& [bit, value] : bits) values.emplace(bit, value ? StatusBitValue(*value) : StatusBitValue(value.error()));
  co_return values;
}

QCoro::Task<std::vector<messages::GlobalTestBroadcast>> startGlobalFunctionTest(zelk_client::Zelk& zelk,
                                                                                  OwedSink owe) {
  struct Broadcast {
    int group;
    const char* filter;
  };
  // The GZ6 takes the start at group 64 only.
  static constexpr Broadcast broadcasts[] = {{0, "GZ4"}, {64, "GZ4"}, {0, "GZ5"}, {64, "GZ5"}, {64, "GZ6"}};
  std::vector<messages::GlobalTestBroadcast> sent;
  for (std::size_t i = 0; i < std::size(broadcasts); ++i) {
    if (owe) {
      messages::FinishedStartingGlobalFunctionTestResponse cut{sent};
      for (std::size_t later = i; later < std::size(broadcasts); ++later) {
        cut.broadcasts.push_back({QString::fromLatin1(broadcasts[later].filter), broadcasts[later].group,
                                  later == i ? ZelkCommunicationError::zelkServerError
                                             : ZelkCommunicationError::disconnected});
      }
      owe(std::move(cut));
    }
    const Broadcast& broadcast = broadcasts[i];
    const ModuleIdentifier everyone(0, broadcast.group, QString::fromLatin1(broadcast.filter));
    // A start that never reached the bus is sent again; one whose answer was
    // lost only starts the test once more.
    auto started = co_await askModule(
        zelk, [&] { return zelk.writeBit(true, MemoryType::ram, everyone, {command_param, function_test_bit}); });
    sent.push_back({QString::fromLatin1(broadcast.filter), broadcast.group,
                    started ? std::nullopt : std::optional<ZelkCommunicationError>(started.error())});
  }
  co_return sent;
}

QCoro::Task<zelk_client::ZelkResult<bool>> resetDetectorInAlarm(zelk_client::Zelk& zelk, ModuleIdentifier module) {
  auto smoke = co_await askModule(zelk, [&] { return readStatusBit(zelk, module, PrimaryStatusBit::sdSmokeDetected); });
  if (!smoke) co_return std::unexpected(smoke.error());
  if (!*smoke) co_return false;
  // Asked again after a lost answer, the detector is only reset once more.
  auto reset = co_await askModule(
      zelk, [&] { return zelk.writeBit(true, MemoryType::ram, module, {command_param, detector_reset_bit}); });
  if (!reset) co_return std::unexpected(reset.error());
  // Answered with the bit clear: it did not take the reset and is still in
  // alarm.
  if (!*reset) co_return std::unexpected(ZelkCommunicationError::invalidValue);
  co_return true;
}

QCoro::Task<std::optional<ZelkCommunicationError>> resetSmokeDetector(zelk_client::Zelk& zelk,
                                                                     ModuleIdentifier module) {
  auto reset = co_await resetDetectorInAlarm(zelk, module);
  if (!reset) co_return reset.error();
  co_return std::nullopt;
}

QCoro::Task<void> _handleResetDetectors(zelk_client::Zelk& zelk, ResponseSink send,
                                        std::function<bool()> stopAsked, OwedSink owe) {
  const auto walk = busWideWalk();
  messages::FinishedResettingDetectorsResponse finished;
  for (std::size_t done = 0; done < walk.size(); ++done) {
    const GroupStation address = walk[done];
    if (stopAsked && stopAsked()) {
      finished.stoppedAt = address;
      break;
    }
    if (owe) {
      // Cut from here on, no later detector is reset.
      messages::FinishedResettingDetectorsResponse cut = finished;
      cut.endedAt = messages::DetectorNotReset{address, ZelkCommunicationError::zelkServerError};
      owe(std::move(cut));
    }
    send(messages::ResetDetectorsProgressResponse{static_cast<double>(done) / static_cast<double>(walk.size())});
    auto type = co_await enquiredType(zelk, address);
    if (!type) {
      const ZelkCommunicationError error = type.error();
      if (error == ZelkCommunicationError::silent) continue;
      // Past an address it cannot ask, or a shorted bus, nothing is reset.
      if (!answeredByBus(error) || error == ZelkCommunicationError::busShorted) {
        finished.endedAt = messages::DetectorNotReset{address, error};
        break;
      }
      // Two modules, or a reply that cannot be read: a detector in alarm
      // may be there.
      finished.notReset.push_back({address, error});
      continue;
    }
    // A reply that came back but names no type: a detector in alarm may be
    // there.
    if (!*type) {
      finished.notReset.push_back({address, ZelkCommunicationError::invalidReply});
      continue;
    }
    if (!(*type)->isKnown() || !isStatusBitCompatible(*type)) continue;
    auto reset = co_await resetDetectorInAlarm(zelk, at(address));
    if (!reset) {
      finished.notReset.push_back({address, reset.error()});
    } else if (*reset) {
      finished.reset.push_back(address);
    }
  }
  send(std::move(finished));
}

QCoro::Task<void> _handleSetWatchdog(messages::SetWatchdogRequest request, OptionalDeviceType central_type,
                                     zelk_client::Zelk& zelk, ResponseSink send, OwedSink owe) {
  int steps = 0;
  std::vector<std::pair<GroupStation, ZelkDeviceType>> to_write;
  const bool central_takes_it = isOneOf(central_type, {KnownDeviceType::nq8});
  // What a failure leaves: every module before `from` written, the rest
  // scanned so far holds its old watchdog.
  const auto failure = [&](std::optional<GroupStation> module, std::optional<ZelkCommunicationError> error,
                           std::size_t from, bool wrote) {
    messages::SetWatchdogFailedResponse failed{module, error};
    // A write a closed bus refused never went out.
    failed.failedWrite = wrote && error != ZelkCommunicationError::disconnected;
    for (std::size_t i = 0; i < to_write.size(); ++i) {
      const GroupStation& address = to_write[i].first;
      if (i < from) {
        failed.written.push_back(address);
      } else if (!failed.failedWrite || address != module) {
        failed.unwritten.push_back(address);
      }
    }
    failed.centralUnwritten = central_takes_it && (module || !failed.failedWrite);
    return failed;
  };
  // Cut at the exchange under way, whose answer would then be unknown.
  const auto owing = [&](std::optional<GroupStation> module, std::size_t from, bool writing) {
    if (owe) owe(failure(module, ZelkCommunicationError::zelkServerError, from, writing));
  };
  for (const GroupStation& address : busWideWalk(true)) {
    owing(address, 0, false);
    auto type = co_await enquiredType(zelk, address);
    if (!type && type.error() != ZelkCommunicationError::silent) {
      send(failure(address, type.error(), 0, false));
      co_return;
    }
    if (type && takesWatchdog(*type)) {
      to_write.emplace_back(address, **type);
      steps += 1;
    } else {
      steps += scan_steps_without_write;
    }
    send(messages::SetWatchdogProgressResponse{steps / watchdog_steps, 0});
  }

  int written = 0;
  for (const auto& [address, type] : to_write) {
    const std::int64_t value = watchdogValue(request.seconds, type);
    owing(address, static_cast<std::size_t>(written), true);
    // Written again after a lost answer, the module holds the same value.
    auto result = co_await askModule(zelk, [&] {
      return zelk.writePartialParameter(static_cast<std::uint32_t>(value), at(address), {watchdog_param, 15, 8});
    });
    // A write the module answered without taking leaves its old value.
    using Reading = std::variant<ZelkCommunicationError, std::int64_t>;
    const Reading reading = !result ? Reading(result.error())
                            : *result ? Reading(value)
                                      : Reading(ZelkCommunicationError::invalidValue);
    send(messages::WatchdogSetResponse{address, reading, type});
    if (!result) {
      send(failure(address, result.error(), static_cast<std::size_t>(written), true));
      co_return;
    }
    if (!*result) {
      send(failure(address, std::nullopt, static_cast<std::size_t>(written), false));
      co_return;
    }
    steps += 1;
    written += 1;
    send(messages::SetWatchdogProgressResponse{steps / watchdog_steps, written});
  }

  if (central_takes_it) {
    owing(std::nullopt, to_write.size(), false);
    auto old = co_await zelk.centralEepromRead(central_watchdog_param);
    if (!old) {
      send(failure(std::nullopt, old.error(), to_write.size(), false));
      co_return;
    }
    const auto value = static_cast<std::uint16_t>((*old & 0xFF00) | watchdogValue(request.seconds, central_type));
    owing(std::nullopt, to_write.size(), true);
    auto stored = co_await zelk.centralEepromWrite(central_watchdog_param, value);
    if (!stored) {
      send(failure(std::nullopt, stored.error(), to_write.size(), true));
      co_return;
    }
    // Answered, but the unit kept its old value.
    if (!*stored) {
      send(failure(std::nullopt, std::nullopt, to_write.size(), false));
      co_return;
    }
  }
  send(messages::SetWatchdogFinishedResponse{});
}

}  // namespace smoke_manager
