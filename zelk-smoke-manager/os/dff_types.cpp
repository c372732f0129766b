/*
 * Splits a DFF file name into article, variant, option and version with one anchored pattern, then
 * turns the digit groups into numbers. A part that is absent stays empty, which getDffFile takes
 * as fitting any wanted value of it.
 */
#include "os/dff_types.hpp"

#include <QRegularExpression>

namespace smoke_manager {

namespace {

// [0-9], not \d: Qt's engine would also take digits of other scripts.
const QRegularExpression& fileNamePattern() {
  static const QRegularExpression pattern{
      R"(^([A-Z][A-Z0-9]{2})(-([0-9]+))?(_([0-9]{3}))?(_V([0-9])_([0-9]+)(_([0-9]+))?)?(\.dff)?$)"};
  return pattern;
}

std::optional<std::int64_t> number(const QString& digits) {
  bool ok = false;
  const std::int64_t value = digits.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

std::optional<DffParts> DffParts::fromFileName(const QString& name) {
  // '$' would also match before a final line feed.
  if (name.endsWith(u'\n')) return std::nullopt;
  const QRegularExpressionMatch match = fileNamePattern().match(name);
  if (!match.hasMatch()) return std::nullopt;
  DffParts parts{match.captured(1), {}, {}, {}};
  if (match.hasCaptured(3)) {
    parts.variant = number(match.captured(3));
    // A variant too long for 64 bits rejects the whole name; left empty, it would pass for a file
    // without a variant.
    if (!parts.variant) return std::nullopt;
  }
  if (match.hasCaptured(5)) parts.option = number(match.captured(5));
  if (match.hasCaptured(6)) {
    const auto major = number(match.captured(7));
    const auto minor = number(match.captured(8));
    // The third number may be left out: "_V1_4" reads as 1.4.0.
    const auto patch = match.hasCaptured(10) ? number(match.captured(10)) : std::optional<std::int64_t>{0};
    if (!major || !minor || !patch) return std::nullopt;
    parts.version = Version{*major, *minor, *patch};
  }
  return parts;
}

}  // namespace smoke_manager
