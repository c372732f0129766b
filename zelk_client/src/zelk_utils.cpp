/*
 * Turns device replies, PLC names and raw EEPROM words into typed values. The text helpers depend
 * on their arguments alone, apart from the static patterns that are compiled once, and the parsers
 * answer nullopt for text that does not fit. The coroutine readers fetch central unit parameters
 * through the given Zelk, pass a read error on unchanged, and then cut out the bits they need. A
 * code outside its table becomes invalidValue rather than a guessed setting.
 */
#include "zelk_client/zelk_utils.hpp"

#include <QRegularExpression>
#include <QStringList>

#include <iterator>

namespace zelk_client {

namespace {

// toLongLong clears `ok` on overflow as well, so a digit run too long for 64 bits gives nullopt
// instead of a misleading 0.
std::optional<std::int64_t> decimal(const QString& digits) {
  bool ok = false;
  qlonglong value = digits.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

// No type at all means no, but a type outside the known list means yes. For gz5 the version
// decides: 3.86.0 passes, while 3.85.9 or a missing version does not.
bool canSafelyMultiParamRead(const std::optional<ZelkDeviceType>& type, const std::optional<Version>& version) {
  if (!type) return false;
  auto known = type->known();
  if (!known) return true;
  switch (*known) {
    case KnownDeviceType::gz5:
      return version && *version >= Version{3, 86, 0};
    case KnownDeviceType::gz4:
    case KnownDeviceType::gv8:
    case KnownDeviceType::w26:
    case KnownDeviceType::w38:
    case KnownDeviceType::w63:
    case KnownDeviceType::j14:
      return false;
    default:
      return true;
  }
}

std::optional<TypeEnquiryParts> parseTypeEnquiry(const QString& reply) {
  // There is no end anchor, so text after the version or the suffix is ignored. "GZ5 VER 3.86:800"
  // yields "GZ5", "3.86" and "800"; with a malformed suffix such as ":8" the reply still parses,
  // only without a group bit.
  static const QRegularExpression pattern(
      QStringLiteral("^(...) [Vv][Ee]?[Rr]? ?(\\d+\\.\\d+(\\.\\d+)?)(:([0-9a-fA-F]{3}))?"));
  auto match = pattern.match(reply);
  if (!match.hasMatch()) return std::nullopt;
  auto version = Version::tryFromString(match.captured(2));
  if (!version) return std::nullopt;
  std::optional<bool> group_bit;
  // Bit 11 of the hex suffix is the flag: 800 gives true, 7FF gives false. Without a suffix the
  // optional stays empty, which callers can tell apart from false.
  if (match.hasCaptured(5)) group_bit = (match.captured(5).toInt(nullptr, 16) & 0x800) != 0;
  return TypeEnquiryParts{ZelkDeviceType::fromArticleID(match.captured(1)), *version, group_bit};
}

std::optional<PlcParts> parsePlcString(const QString& name) {
  // The whole name must match. "GZ5-2_020_V386" gives variant 2, option 20 and version 3.86.0,
  // since one digit, an optional separator and the remaining digits form major and minor. "1.2.3"
  // fails that form at the anchor and falls to the three-part alternative, which leaves group 7
  // uncaptured.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
      "([a-zA-Z][a-zA-Z0-9]{2})(-\\d+)?[_ ]?(\\d{3})[_ ]?(([Vv][Ee]?[Rr]?)?((\\d)[.,]?(\\d+)|\\d+\\.\\d+\\.\\d+))?")));
  auto match = pattern.match(name);
  if (!match.hasMatch()) return std::nullopt;
  PlcParts parts;
  if (match.hasCaptured(2)) {
    auto variant = decimal(match.captured(2).mid(1));
    if (!variant) return std::nullopt;
    parts.variant = *variant;
  }
  // Exactly three digits were matched, so this conversion cannot overflow and needs no check,
  // unlike the variant and the minor version.
  parts.option = match.captured(3).toLongLong();
  if (match.hasCaptured(6)) {
    if (match.hasCaptured(7)) {
      auto minor = decimal(match.captured(8));
      if (!minor) return std::nullopt;
      parts.version = Version{match.captured(7).toLongLong(), *minor, 0};
    } else {
      parts.version = Version::tryFromString(match.captured(6));
      if (!parts.version) return std::nullopt;
    }
  }
  // These four options turn variant 0 into 1, even where the name spells out "-0".
  if (parts.variant == 0 && (parts.option == 20 || parts.option == 21 || parts.option == 25 || parts.option == 123)) {
    parts.variant = 1;
  }
  return parts;
}

QByteArray encodeUriComponent(const QString& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  QByteArray encoded;
  // Works on UTF-8 bytes, not characters, so "ü" becomes %C3%BC and a space %20.
  for (char ch : text.toUtf8()) {
    // Where char is signed, bytes from 0x80 up are negative, and the shift below would index
    // before the start of the hex table.
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                QByteArrayView("-_.!~*'()").contains(static_cast<char>(c));
    if (keep) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 0xF];
    }
  }
  return encoded;
}

namespace {
constexpr int baud_param = 0;
constexpr int bus_current_param = 1;
constexpr int dhcp_param = 16;
constexpr int mac_first_param = 26;
constexpr int mac_last_param = 31;
constexpr int baud_rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200};  // codes 3 to 9
constexpr int lowest_baud_code = 3;
constexpr int bus_current_step_ma = 25;
constexpr int highest_bus_current_code = 4;
}  // namespace

QCoro::Task<ZelkResult<int>> readCentralUnitBaudrate(Zelk& zelk) {
  auto value = co_await zelk.centralEepromRead(baud_param);
  if (!value) co_return std::unexpected(value.error());
  // The code sits in bits 8 to 11: 0x0600 gives 6, thus index 3 and 2400 baud.
  const int code = (*value >> 8) & 0xF;
  // Keeps the index inside the table. The upper bound follows the table's size, so a rate appended
  // there is accepted without a change here.
  if (code < lowest_baud_code || code >= lowest_baud_code + static_cast<int>(std::size(baud_rates))) {
    co_return std::unexpected(ZelkCommunicationError::invalidValue);
  }
  co_return baud_rates[code - lowest_baud_code];
}

QCoro::Task<ZelkResult<QString>> readCentralUnitMacAddress(Zelk& zelk) {
  QStringList parts;
  // One read for each address byte, in order; the first failure ends the whole read, so no partial
  // address is returned.
  for (int parameter = mac_first_param; parameter <= mac_last_param; ++parameter) {
    auto value = co_await zelk.centralEepromRead(parameter);
    if (!value) co_return std::unexpected(value.error());
    parts << QStringLiteral("%1").arg(*value, 2, 16, QLatin1Char('0')).toUpper();
  }
  co_return parts.join(QLatin1Char(':'));
}

QCoro::Task<ZelkResult<QString>> readCentralUnitBusCurrent(Zelk& zelk) {
  auto value = co_await zelk.centralEepromRead(bus_current_param);
  if (!value) co_return std::unexpected(value.error());
  // Three bits can hold 0 to 7, but only 0 to 4 are accepted: code 3 gives "75 mA", code 5 an
  // error.
  const int code = *value & 0x7;
  if (code > highest_bus_current_code) co_return std::unexpected(ZelkCommunicationError::invalidValue);
  co_return QString::number(code * bus_current_step_ma) + QStringLiteral(" mA");
}

QCoro::Task<ZelkResult<bool>> readDhcpActive(Zelk& zelk) {
  auto value = co_await zelk.centralEepromRead(dhcp_param);
  if (!value) co_return std::unexpected(value.error());
  co_return (*value & 0x2) != 0;
}

}  // namespace zelk_client
