/*
 * Encodes and decodes the bytes of bus messages. On the way out, the recipient, hex addresses,
 * parity byte and checksum become parts of a frame; on the way in, the end of a reply is cut off
 * and its hex digits become numbers. The functions keep no state, so the alternation of parity is
 * up to the caller. The decoder does not check its digits, which must be validated before they get
 * here.
 */
#include "zelk_client/zelk_message.hpp"

#include <QStringList>

namespace zelk_client {

QString toString(MessageParity parity) {
  return parity == MessageParity::even ? QStringLiteral("MessageParity.even") : QStringLiteral("MessageParity.odd");
}

QString toString(MemoryType memory) {
  return memory == MemoryType::eeprom ? QStringLiteral("MemoryType.eeprom") : QStringLiteral("MemoryType.ram");
}

QString toString(MemoryReadFormat format) {
  return format == MemoryReadFormat::bytes ? QStringLiteral("MemoryReadFormat.bytes")
                                           : QStringLiteral("MemoryReadFormat.twoBytes");
}

std::uint8_t parityByte(MessageParity parity) { return parity == MessageParity::even ? 0xBE : 0xBF; }

// The group byte is left out for group 0 and comes before the station otherwise: group 3, station
// 7 gives 0x43 0x07. Group 64 is sent as 0x40, not as the sum 0x80.
Bytes buildStringMessageRecipient(const ModuleIdentifier& identifier) {
  Bytes bytes;
  if (identifier.groupAddress == 64) {
    bytes.push_back(0x40);
  } else if (identifier.groupAddress != 0) {
    bytes.push_back(static_cast<std::uint8_t>(identifier.groupAddress + 0x40));
  }
  bytes.push_back(static_cast<std::uint8_t>(identifier.stationAddress));
  if (identifier.typeFilter) {
    bytes.push_back('T');
    for (QChar c : *identifier.typeFilter) bytes.push_back(static_cast<std::uint8_t>(c.unicode() & 0xFF));
  }
  return bytes;
}

// The start byte does not count. For 01 05 BE the sum is 0xC4, and the low seven bits of its
// complement give 0x3B.
std::uint8_t checksum(const std::uint8_t* begin, const std::uint8_t* end) {
  if (begin != end && *begin == frame_start) ++begin;
  unsigned sum = 0;
  for (const auto* p = begin; p != end; ++p) sum += *p;
  return static_cast<std::uint8_t>(~sum & 0x7F);
}

// Drops the parity and checksum bytes; anything shorter than both gives an empty result.
Bytes trimMessageEnd(const Bytes& reply) {
  if (reply.size() < 2) return {};
  return Bytes(reply.begin(), reply.end() - 2);
}

// Fills from the right and drops higher digits: 0x123 in two digits is 23.
QByteArray toAsciiOfHex(std::uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  QByteArray text(digits, '0');
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = hex[value & 0xF];
    value >>= 4;
  }
  return text;
}

// From 64 on, the offset moves to the high byte: parameter 256 with offset 0x40 becomes 4100.
// Parameters must stay below 0x4000 to keep clear of the offset bits.
QByteArray toMemoryAccessString(int parameter, int offset) {
  if (parameter < 64) return toAsciiOfHex(static_cast<std::uint32_t>(parameter + offset), 2);
  return toAsciiOfHex(static_cast<std::uint32_t>(parameter + offset * 256), 4);
}

// An incomplete last group is dropped. The digits 012C give 300 as twoBytes, or 1 and 44 as bytes.
std::vector<std::uint32_t> parseHexString(MemoryReadFormat format, const QByteArray& digits) {
  const int width = format == MemoryReadFormat::twoBytes ? 4 : 2;
  std::vector<std::uint32_t> values;
  for (qsizetype at = 0; at + width <= digits.size(); at += width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      auto c = static_cast<unsigned char>(digits[at + i]);
      value = value * 16 + (c <= '9' ? c - 0x30u : c - 0x37u);
    }
    values.push_back(value);
  }
  return values;
}

QString formatBytes(const Bytes& bytes) {
  QStringList parts;
  for (auto b : bytes) parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
  return parts.join(QLatin1Char(' '));
}

}  // namespace zelk_client
