#pragma once

// Frame building blocks: recipient bytes, checksum, hexadecimal digits and
// the address digits of a parameter.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "zelk_client/zelk_message_types.hpp"
#include "zelk_client/zelk_types.hpp"

namespace zelk_client {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t frame_start = 0xC0;

std::uint8_t parityByte(MessageParity parity);

// Group byte (none for group 0), station byte, then 'T' and the type filter.
Bytes buildStringMessageRecipient(const ModuleIdentifier& identifier);

// Complement of the sum from the byte after a leading 0xC0 through the
// last byte given, kept to seven bits.
std::uint8_t checksum(const std::uint8_t* begin, const std::uint8_t* end);
inline std::uint8_t checksum(const Bytes& bytes) { return checksum(bytes.data(), bytes.data() + bytes.size()); }

// The reply less its parity byte and checksum.
Bytes trimMessageEnd(const Bytes& reply);

// The `digits` lowest hexadecimal digits of `value`, upper case.
QByteArray toAsciiOfHex(std::uint32_t value, int digits);

// Two digits of parameter + offset below 64, else four digits of
// parameter + offset * 256.
QByteArray toMemoryAccessString(int parameter, int offset);

// Values of four (`twoBytes`) or two (`bytes`) digits each; the caller has
// checked the digits.
std::vector<std::uint32_t> parseHexString(MemoryReadFormat format, const QByteArray& digits);

// "c0 41 05": the log form of frame bytes.
QString formatBytes(const Bytes& bytes);

}  // namespace zelk_client
