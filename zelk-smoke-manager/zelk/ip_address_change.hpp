// Writes a new IP address into a network central unit and commands it to
// use it. Closing the bus and reopening it at the new address is the loop
// worker's part.
#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "zelk/zelk_loop_messages.hpp"
#include "zelk_client/logger.hpp"
#include "zelk_client/zelk.hpp"

namespace smoke_manager {

// "a.b.c.d": four decimal numbers of one to three digits, each 0 to 255.
std::optional<std::array<std::uint16_t, 4>> parseIpv4Address(const QString& text);
// The numbers as the central unit holds them, without leading zeros.
QString ipv4Text(const std::array<std::uint16_t, 4>& numbers);

// Where each request of a change goes: the bus of the API that runs now,
// which may be a fresh child's after the one the change began with failed.
class ChangeBus {
 public:
  virtual ~ChangeBus() = default;
  // Waits, when the API failed, for the fresh child's bus. None when no bus
  // will come (the connection ends): the request then fails unsent.
  virtual QCoro::Task<std::shared_ptr<zelk_client::Zelk>> current() = 0;
  // The API of the bus that `current` gave failed an exchange.
  virtual void failed() = 0;
  // What the change has left so far, after each request and while a write
  // is on its way: the failure it would answer were it cut there.
  virtual void left(const zelk_loop_messages::ChangeIpAddressFailedResponse& cut) { (void)cut; }
};

// None on success, else the failure to answer (without an address text).
// A failure after the first write writes the old values back (the numbers,
// and EEPROM 0 when its bit 15 was set here), each read back; one that
// cannot be confirmed is logged as an error and named in the answer. A
// failed API is a failure of the change, never a value read; the write-backs
// then go through the fresh child. A failure says what the unit was last seen
// to hold; a change whose restart could not be sent (the bus was closed) is a
// failure too.
QCoro::Task<std::optional<zelk_loop_messages::ChangeIpAddressFailedResponse>> _handleChangeIpAddress(
    zelk_loop_messages::ChangeIpAddressRequest request, ChangeBus& bus, zelk_client::Logger& logger);
// The same on one bus throughout.
QCoro::Task<std::optional<zelk_loop_messages::ChangeIpAddressFailedResponse>> _handleChangeIpAddress(
    zelk_loop_messages::ChangeIpAddressRequest request, zelk_client::Zelk& zelk, zelk_client::Logger& logger);

}  // namespace smoke_manager
