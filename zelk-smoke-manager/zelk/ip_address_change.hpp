// Writes a new IP address into a network central unit and commands it to
// use it. Closing the bus and reopening it at the new address is the loop
// worker's part.
#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <optional>

#include "zelk/zelk_loop_messages.hpp"
#include "zelk_client/logger.hpp"
#include "zelk_client/zelk.hpp"

namespace smoke_manager {

// "a.b.c.d": four decimal numbers of one to three digits, each 0 to 255.
std::optional<std::array<std::uint16_t, 4>> parseIpv4Address(const QString& text);
// The numbers as the central unit holds them, without leading zeros.
QString ipv4Text(const std::array<std::uint16_t, 4>& numbers);

// None on success, else the failure to answer (without an address text).
// A failure after the first write writes the old values back (the numbers,
// and EEPROM 0 when its bit 15 was set here), each read back; one that
// cannot be confirmed is logged as an error and named in the answer.
QCoro::Task<std::optional<zelk_loop_messages::ChangeIpAddressFailedResponse>> _handleChangeIpAddress(
    zelk_loop_messages::ChangeIpAddressRequest request, zelk_client::Zelk& zelk, zelk_client::Logger& logger);

}  // namespace smoke_manager
