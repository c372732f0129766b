#include "zelk/module_readers.hpp"

#include "zelk/constants.hpp"
#include "zelk/module_probe.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {

namespace {

using zelk_client::MemoryReadConfig;
using zelk_client::MemoryReadFormat;
using zelk_client::MemoryType;

constexpr int group_bit_param = 2;
constexpr int group_bit = 11;
constexpr int group_address_param = 0;
constexpr int watchdog_param = 3;
constexpr int highest_station = 63;
constexpr int first_high_group = 61;

struct ByteRange {
  int first;
  int last;
};

std::optional<ByteRange> byteRangeOf(ParameterField field) {
  switch (field) {
    case ParameterField::moduleId: return ByteRange{272, 287};
    case ParameterField::centralId: return ByteRange{288, 303};
    case ParameterField::plc: return ByteRange{256, 271};
    case ParameterField::serialNumber: return ByteRange{16368, 16381};
    default: return std::nullopt;
  }
}

OptionalDeviceType typeOf(const ModuleIdentifier& module) {
  if (!module.presumedDevice) return std::nullopt;
  return module.presumedDevice->deviceType;
}

// The bytes before the first zero byte, one character each.
QString textOf(const std::vector<std::uint32_t>& bytes) {
  QString text;
  for (auto byte : bytes) {
    if (byte == 0) break;
    text += QChar(static_cast<char16_t>(byte));
  }
  return text;
}

}  // namespace

QCoro::Task<std::map<StatusBit, StatusBitValue>> _readStatusBits(zelk_client::Zelk& zelk, ModuleIdentifier module) {
  std::vector<zelk_client::BitReadConfig<StatusBit>> configs;
  const auto type = typeOf(module);
  auto add = [&configs](StatusBit bit) {
    const auto where = locationOf(bit);
    configs.push_back({where.parameter, where.bit, bit});
  };
  if (isStatusBitCompatible(type)) {
    for (int i = 0; i <= static_cast<int>(PrimaryStatusBit::damper2Error); ++i) add(static_cast<PrimaryStatusBit>(i));
  }
  if (isReversedIdentifyCompatible(type)) add(ExtendedStatusBit::isIdentifying);
  std::map<StatusBit, StatusBitValue> values;
  if (configs.empty()) co_return values;
  auto bits = co_await askModule(zelk, [&] { return zelk.readBits<StatusBit>(module, configs); });
  for (const auto& [bit, value] : bits) {
    values.emplace(bit, value ? StatusBitValue(*value) : StatusBitValue(value.error()));
  }
  co_return values;
}

QCoro::Task<std::optional<ParamFieldValue>> _readParameterField(ModuleIdentifier module, ParameterField field,
                                                                zelk_client::Zelk& zelk) {
  if (!moduleSupportsParamField(typeOf(module), field)) co_return std::nullopt;
  if (auto range = byteRangeOf(field)) {
    auto bytes = co_await askModule(zelk, [&] {
      return zelk.readMemory(module, MemoryReadConfig{range->first, range->last}, MemoryType::eeprom,
                             MemoryReadFormat::bytes);
    });
    if (!bytes) co_return ParamFieldValue(bytes.error());
    co_return ParamFieldValue(textOf(*bytes));
  }
  if (field != ParameterField::watchdog) {
    throw zelk_client::InternalError("no read instruction for the field " + toString(field).toStdString());
  }
  std::vector<zelk_client::PartialParameterReadConfig<ParameterField>> configs{
      {watchdog_param, 15, 8, ParameterField::watchdog}};
  auto fields = co_await askModule(zelk, [&] { return zelk.readPartialParameters<ParameterField>(module, configs); });
  const auto& read = fields.at(ParameterField::watchdog);
  WatchdogReading reading = read ? WatchdogReading(static_cast<std::int64_t>(*read)) : WatchdogReading(read.error());
  auto text = mapPartialParameterToString(reading, field, module);
  if (!text) throw zelk_client::InternalError(text.error().toStdString());
  co_return *text;
}

QCoro::Task<zelk_client::ZelkResult<bool>> _ensureGroupBitSet(ModuleIdentifier module, zelk_client::Zelk& zelk) {
  std::vector<zelk_client::BitReadConfig<QString>> configs{{group_bit_param, group_bit, QStringLiteral("groupBit")}};
  auto bits = co_await zelk.readBits<QString>(module, std::move(configs), MemoryType::eeprom);
  const auto& set = bits.at(QStringLiteral("groupBit"));
  if (!set) co_return std::unexpected(set.error());
  if (*set) co_return true;
  auto cleared = co_await zelk.writePartialParameter(0, module, {group_address_param, 7, 0});
  if (!cleared) co_return std::unexpected(cleared.error());
  if (!*cleared) co_return std::unexpected(ZelkCommunicationError::invalidValue);
  co_return co_await zelk.writeBit(true, MemoryType::eeprom, module, {group_bit_param, group_bit});
}

std::vector<GroupStation> searchAddresses(const zelk_loop_messages::SearchRequest& request) {
  std::vector<GroupStation> addresses;
  for (int group = request.startGroup; group <= request.endGroup;) {
    const int first = group == request.startGroup ? request.startStation : 1;
    const int last = group == request.endGroup ? request.endStation : highest_station;
    for (int station = first; station <= last; ++station) addresses.emplace_back(group, station);
    group = (group != 0 || request.allGroups) ? group + 1 : first_high_group;
  }
  return addresses;
}

QCoro::Task<SearchProbeResponse> probeSearchAddress(zelk_client::Zelk& zelk, GroupStation address,
                                                    zelk_loop_messages::SearchRequest request) {
  const ModuleIdentifier probed(address.second, address.first);
  auto parts = co_await askModule(zelk, [&] { return zelk.extendedTypeEnquiry(probed); });
  FoundSearchResult result{probed, {}, {}, {}, std::nullopt, std::nullopt, ModuleDevice{}, std::nullopt, std::nullopt};
  if (parts) {
    result.identifier =
        probed.from({.presumedDevice = zelk_client::PresumedDevice{parts->deviceType, parts->fwVersion}});
    result.device = ModuleDevice{parts->deviceType, parts->option, parts->variant};
    result.plcVersion = parts->plcVersion;
    if (!parts->groupBit && isGroupCompatible(parts->deviceType)) {
      // A failed repair changes nothing in the result.
      co_await _ensureGroupBitSet(result.identifier, zelk);
    }
    result.paramFieldValues[ParameterField::fwVersion] = parts->fwVersion.toString();
    if (parts->serialNumber) {
      result.paramFieldValues[ParameterField::serialNumber] = QString::number(*parts->serialNumber);
    }
  } else if (unreadableReply(parts.error())) {
    // The module answered: it is listed without a type, as a refresh whose
    // enquiry fails leaves it, and read as a module of no known type.
    result.paramFieldValues[ParameterField::fwVersion] = parts.error();
    result.paramFieldValues[ParameterField::serialNumber] = parts.error();
  } else if (parts.error() == ZelkCommunicationError::doubleAddressing) {
    co_return zelk_loop_messages::SearchResultFoundResponse{DoubleAddressedSearchResult{probed, std::nullopt}};
  } else if (parts.error() == ZelkCommunicationError::silent) {
    co_return zelk_loop_messages::SearchResultNotFoundResponse{probed};
  } else {
    // Never asked, or asked on a shorted bus: nothing is known of it.
    co_return zelk_loop_messages::SearchUnasked{probed, parts.error()};
  }
  for (ParameterField field : request.fields) {
    if (field == ParameterField::serialNumber || field == ParameterField::fwVersion) continue;
    auto value = co_await _readParameterField(result.identifier, field, zelk);
    if (value) result.paramFieldValues[field] = *value;
  }
  if (request.readStatusBits) result.statusBitValues = co_await _readStatusBits(zelk, result.identifier);
  co_return zelk_loop_messages::SearchResultFoundResponse{std::move(result)};
}

}  // namespace smoke_manager
