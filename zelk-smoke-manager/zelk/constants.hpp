// What each module type can do, and the bus's address lists.
#pragma once

#include <array>
#include <optional>

#include <vector>

#include "zelk/types.hpp"
#include "zelk_client/zelk_message_types.hpp"

namespace smoke_manager {

using OptionalDeviceType = std::optional<ZelkDeviceType>;

// The module has the status word of PrimaryStatusBit.
bool isStatusBitCompatible(const OptionalDeviceType& type);
// The module has the group bit (EEPROM parameter 2 bit 11).
bool isGroupCompatible(const OptionalDeviceType& type);
bool isIdentifyCompatible(const OptionalDeviceType& type);
// The module reports its identification in the isIdentifying bit.
bool isReversedIdentifyCompatible(const OptionalDeviceType& type);
bool moduleSupportsParamField(const OptionalDeviceType& type, ParameterField field);

inline constexpr auto allStationAddresses = [] {
  std::array<int, 63> stations{};
  for (int i = 0; i < 63; ++i) stations[i] = i + 1;
  return stations;
}();
inline constexpr auto allGroupAddresses = [] {
  std::array<int, 64> groups{};
  for (int i = 0; i < 64; ++i) groups[i] = i;
  return groups;
}();
// The stations that sequential addressing gives.
inline constexpr auto addressableStationAddresses = [] {
  std::array<int, 59> stations{};
  for (int i = 0; i < 59; ++i) stations[i] = i + 1;
  return stations;
}();

inline constexpr std::array availableParamFields{ParameterField::watchdog,  ParameterField::moduleId,
                                                 ParameterField::centralId, ParameterField::plc,
                                                 ParameterField::serialNumber, ParameterField::fwVersion};

// How each status bit is read: RAM parameter 32 with its bit for every
// PrimaryStatusBit (in declaration order), parameter 31 bit 12 for
// isIdentifying.
const std::vector<zelk_client::BitReadConfig<StatusBit>>& primaryStatusBitReadConfigs();
zelk_client::BitReadConfig<StatusBit> statusBitReadConfig(const StatusBit& bit);

// The two directions of the map between a field and its column.
TextColumn parameterFieldToTextColumn(ParameterField field);
std::optional<ParameterField> textColumnToParameterField(TextColumn column);

}  // namespace smoke_manager
