/*
 * Decides whether typed connection data is acceptable and words the message for a field when it is
 * not. The validators for IP address, port and serial port ask the matching check and return no
 * text on success, while device type and bus address are judged directly. Nothing is kept between
 * calls except the address pattern.
 */
#include "input/text_validators.hpp"

#include <QRegularExpression>

#include <algorithm>
#include <array>

#include "zelk/constants.hpp"

namespace smoke_manager {

namespace {

constexpr int max_port = 65535;

// [0-9], not \d: Qt's engine would also take digits of other scripts.
const QRegularExpression& ipAddressPattern() {
  // Static, so it is built on the first call and then reused. Each part allows leading zeros up to
  // three digits: "007" passes, "0007" and "256" do not.
  static const QRegularExpression pattern{
      R"(^((0?0?[0-9]|0?[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])\.){3})"
      R"((0?0?[0-9]|0?[1-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])$)"};
  return pattern;
}

}  // namespace

bool isValidIpAddress(const std::optional<QString>& text) {
  // '$' would also match before a final line feed.
  return text.has_value() && !text->endsWith(u'\n') && ipAddressPattern().match(*text).hasMatch();
}

bool isValidPort(const QString& text) {
  // At most five digits keep value at 99999 or below, so the sum in the loop cannot overflow an
  // int.
  if (text.isEmpty() || text.size() > 5) return false;
  int value = 0;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c.unicode() - u'0');
  }
  return value <= max_port;
}

bool isValidSerialPort(const std::optional<QString>& text) { return text.has_value() && !text->isEmpty(); }

std::optional<QString> ipAddressValidator(const std::optional<QString>& text) {
  if (isValidIpAddress(text)) return std::nullopt;
  return QStringLiteral("* Invalid IP(v4) address");
}

std::optional<QString> portValidator(const QString& text) {
  if (isValidPort(text)) return std::nullopt;
  return QStringLiteral("* Invalid port");
}

std::optional<QString> serialPortValidator(const std::optional<QString>& text) {
  if (isValidSerialPort(text)) return std::nullopt;
  return QStringLiteral("* Invalid serial port");
}

std::optional<QString> deviceTypeValidator(const QString& text) {
  constexpr qsizetype length = 3;
  if (text.size() < length) return QStringLiteral("* Too short (%1/3)").arg(text.size());
  if (text.size() > length) return QStringLiteral("* Too long (%1/3)").arg(text.size());
  return std::nullopt;
}

std::optional<QString> getAddressError(std::optional<int> group, std::optional<int> station, bool allGroupsEnabled) {
  // This tests for presence, not for zero: group 0 is in the legacy list and must get past here.
  if (!group || !station) return QStringLiteral("* Incomplete address");
  const auto contains = [](const auto& list, int value) { return std::ranges::find(list, value) != list.end(); };
  static constexpr std::array legacyGroups{0, 61, 62, 63};
  const bool groupValid = allGroupsEnabled ? contains(allGroupAddresses, *group) : contains(legacyGroups, *group);
  if (!groupValid) return QStringLiteral("* Invalid address");
  // The flag switches the station list together with the group list; a wrong station gives the
  // same text as a wrong group.
  const bool stationValid =
      allGroupsEnabled ? contains(allStationAddresses, *station) : contains(addressableStationAddresses, *station);
  if (!stationValid) return QStringLiteral("* Invalid address");
  return std::nullopt;
}

}  // namespace smoke_manager
