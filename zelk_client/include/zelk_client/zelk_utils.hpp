#pragma once

// Helpers of the protocol client: the rule for one-frame range reads, the
// parsers of identification texts, and the encoding of a path segment.

#include <QByteArray>
#include <QString>

#include <optional>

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

}  // namespace zelk_client
