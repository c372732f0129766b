#include "input/text_validators.hpp"

#include <QRegularExpression>

namespace smoke_manager {

namespace {

constexpr int max_port = 65535;

// [0-9], not \d: Qt's engine would also take digits of other scripts.
const QRegularExpression& ipAddressPattern() {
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
  if (text.isEmpty() || text.size() > 5) return false;
  int value = 0;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c.unicode() - u'0');
  }
  return value <= max_port;
}

bool isValidSerialPort(const std::optional<QString>& text) { return text.has_value() && !text->isEmpty(); }

}  // namespace smoke_manager
