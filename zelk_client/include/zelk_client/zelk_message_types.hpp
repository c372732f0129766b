#pragma once

// Values that bus frames are built from and read into: the parity of a
// frame, memories and read formats, the read and write records, and the
// parsed identification replies.

#include <QString>

#include <cstdint>
#include <optional>

#include "zelk_client/zelk_types.hpp"

namespace zelk_client {

enum class MessageParity { even, odd };
enum class MemoryType { eeprom, ram };
enum class MemoryReadFormat { bytes, twoBytes };

// "MessageParity.even", "MemoryType.ram", "MemoryReadFormat.twoBytes".
QString toString(MessageParity parity);
QString toString(MemoryType memory);
QString toString(MemoryReadFormat format);

struct MemoryReadConfig {
  int firstParameter = 0;
  int lastParameter = 0;  // inclusive
  std::optional<QString> label = std::nullopt;
};

template <typename Key>
struct BitReadConfig {
  int parameter = 0;
  int bitIndex = 0;
  Key key;
};

struct BitWriteConfig {
  int parameter = 0;
  int bitIndex = 0;
};

// The field is bits `lowBit` to `highBit`, both included.
template <typename Key>
struct PartialParameterReadConfig {
  int parameter = 0;
  int highBit = 15;
  int lowBit = 0;
  Key key;
};

struct PartialParameterWriteConfig {
  int parameter = 0;
  int highBit = 15;
  int lowBit = 0;
};

struct TypeEnquiryParts {
  ZelkDeviceType deviceType;
  Version version;
  std::optional<bool> groupBit;
  friend bool operator==(const TypeEnquiryParts&, const TypeEnquiryParts&) = default;
};

struct ExtendedTypeEnquiryParts {
  ZelkDeviceType deviceType;
  Version fwVersion;
  std::optional<std::int64_t> variant;
  std::optional<std::int64_t> option;
  std::optional<std::int64_t> serialNumber;
  bool groupBit = true;
  std::optional<Version> plcVersion;
  friend bool operator==(const ExtendedTypeEnquiryParts&, const ExtendedTypeEnquiryParts&) = default;
};

struct PlcParts {
  std::int64_t variant = 0;
  std::int64_t option = 0;
  std::optional<Version> version;
  friend bool operator==(const PlcParts&, const PlcParts&) = default;
};

}  // namespace zelk_client
