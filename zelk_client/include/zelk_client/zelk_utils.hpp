#pragma once

// Helpers of the protocol client: the rule for one-frame range reads, the
// parsers of identification texts, and the encoding of a path segment.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "zelk_client/zelk.hpp"
#include "zelk_client/zelk_message_types.hpp"
#include "zelk_client/zelk_types.hpp"

namespace zelk_client {

// Whether several parameters may be read with one frame from this type.
bool canSafelyMultiParamRead(const std::optional<ZelkDeviceType>& type, const std::optional<Version>& version);

// "GZ5 VER 3.86:800"; none when the text does not fit.
std::optional<TypeEnquiryParts> parseTypeEnquiry(const QString& reply);

// A module program name such as "GZ5-2_108_V386"; none when it does not fit.
std::optional<PlcParts> parsePlcString(const QString& name);

// Every byte of the UTF-8 form except letters, digits and - _ . ! ~ * ' ( )
// as %XX with upper-case digits.
QByteArray encodeUriComponent(const QString& text);

// Central-unit readers, one EEPROM parameter each (the MAC address six).
// EEPROM 0, bits 8 to 11: codes 3 to 9 give 300 to 19200 baud.
QCoro::Task<ZelkResult<int>> readCentralUnitBaudrate(Zelk& zelk);
// EEPROM 26 to 31 as "00:1B:0A:FF:01:100": values are not cut to a byte.
QCoro::Task<ZelkResult<QString>> readCentralUnitMacAddress(Zelk& zelk);
// EEPROM 1, bits 0 to 2: codes 0 to 4 give "0 mA" to "100 mA".
QCoro::Task<ZelkResult<QString>> readCentralUnitBusCurrent(Zelk& zelk);
// EEPROM 16, bit 1.
QCoro::Task<ZelkResult<bool>> readDhcpActive(Zelk& zelk);

}  // namespace zelk_client
