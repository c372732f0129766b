/*
 * Describes modules: their firmware versions, device types and bus addresses. One table links each
 * known type to its names, and lookups go through it in both directions, by enum value and by
 * article ID. An article ID that is not in the table is kept in a shared unknown type, so it can
 * still be printed. Names for display are built from the type together with its variant and option
 * numbers.
 */
#include "zelk_client/zelk_types.hpp"

#include <QRegularExpression>
#include <QStringList>

#include <array>

namespace zelk_client {

namespace {

struct KnownEntry {
  KnownDeviceType type;
  const char* name;
  const char* article_id;
  const char* display_name;
};

// In declaration order: `fromArticleID` takes the first match.
constexpr std::array<KnownEntry, 22> known_types{{
    {KnownDeviceType::gz3, "gz3", "GZ3", "GZ3"},
    {KnownDeviceType::gz4, "gz4", "GZ4", "GZ4"},
    {KnownDeviceType::gz5, "gz5", "GZ5", "ZK:PELQA/TAVRO"},
    {KnownDeviceType::gz6, "gz6", "GZ6", "ZK:GASQUEN/GASQUEN+/GASQUEN Max"},
    {KnownDeviceType::p47, "p47", "P47", "P47"},
    {KnownDeviceType::p49, "p49", "P49", "ZK:HAVRIK"},
    {KnownDeviceType::nw6, "nw6", "NW6", "ZK:BRYTVEL"},
    {KnownDeviceType::nw7, "nw7", "NW7", "ZK:BRYTVEL"},
    {KnownDeviceType::nq8, "nq8", "NQ8", "ZK:VORQAN"},
    {KnownDeviceType::y64, "y64", "Y64", "ZK:MELTOQ"},
    {KnownDeviceType::y65, "y65", "Y65", "ZK:OSKVA"},
    {KnownDeviceType::j14, "j14", "J14", "ZK:KALQIN"},
    {KnownDeviceType::j15, "j15", "J15", "ZK:DROSK"},
    {KnownDeviceType::j61, "j61", "J61", "ZK:WOBRA"},
    {KnownDeviceType::w26, "w26", "W26", "ZK:QUENDIL"},
    {KnownDeviceType::w38, "w38", "W38", "ZK:PLOMVIK"},
    {KnownDeviceType::w63, "w63", "W63", "ZK:ORMYX"},
    {KnownDeviceType::w86, "w86", "W86", "ZK:TRUMVA"},
    {KnownDeviceType::w91, "w91", "W91", "ZK:FORNIQ"},
    {KnownDeviceType::gv8, "gv8", "GV8", "ZK:JUNDRA"},
    {KnownDeviceType::gv9, "gv9", "GV9", "GV9"},
    {KnownDeviceType::u58, "u58", "U58", "U58"},
}};

// Uses the enum value as the index, so the table must hold one entry per enumerator in the order
// of the enum, starting at 0. An entry out of place would give a type the names of another.
const KnownEntry& entryOf(KnownDeviceType type) { return known_types[static_cast<std::size_t>(type)]; }

// Pads with zeros but never cuts: 4 becomes 004 and 1234 stays as it is.
QString threeDigits(std::int64_t option) { return QStringLiteral("%1").arg(option, 3, 10, QLatin1Char('0')); }

}  // namespace

std::optional<Version> Version::tryFromString(const QString& text) {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("\\d+\\.\\d+(\\.\\d+)?")));
  // \d would also take digits of other scripts; versions are ASCII digits.
  for (QChar c : text) {
    if (c.unicode() > 0x7f) return std::nullopt;
  }
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  const QStringList parts = text.split(QLatin1Char('.'));
  Version version;
  // In the order of the text, so that part i is stored through pointer i.
  std::int64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (qsizetype i = 0; i < parts.size(); ++i) {
    bool ok = false;
    *fields[i] = parts[i].toLongLong(&ok);
    // The pattern lets only digits through, so this catches a number too large for 64 bits.
    if (!ok) return std::nullopt;
  }
  return version;
}

// Prints all three numbers, even when the text parsed had only two.
QString Version::toString() const {
  return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

int Version::compareTo(const Version& other) const {
  auto order = *this <=> other;
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

QString toString(KnownDeviceType type) {
  return QStringLiteral("KnownDeviceType.") + QLatin1String(entryOf(type).name);
}

QString articleIdOf(KnownDeviceType type) { return QLatin1String(entryOf(type).article_id); }

QString displayNameOf(KnownDeviceType type) { return QLatin1String(entryOf(type).display_name); }

// The comparison is exact, so gz5 in lower case becomes an unknown type that keeps this spelling.
// Copies of an unknown type share one object.
ZelkDeviceType ZelkDeviceType::fromArticleID(const QString& article_id) {
  for (const auto& entry : known_types) {
    if (article_id == QLatin1String(entry.article_id)) return entry.type;
  }
  return ZelkDeviceType(std::make_shared<const UnknownDeviceType>(article_id));
}

std::optional<KnownDeviceType> ZelkDeviceType::known() const {
  if (auto* known = std::get_if<KnownDeviceType>(&kind_)) return *known;
  return std::nullopt;
}

// Null for a known type. The methods below call known() first and use this pointer only when that
// is empty.
const UnknownDeviceType* ZelkDeviceType::unknown() const {
  if (auto* unknown = std::get_if<std::shared_ptr<const UnknownDeviceType>>(&kind_)) return unknown->get();
  return nullptr;
}

QString ZelkDeviceType::articleId() const {
  if (auto type = known()) return articleIdOf(*type);
  return unknown()->articleId;
}

// Variant 0 is left out but option 0 is shown: GZ5 with variant 1 and option 4 gives GZ5-1:004,
// with 0 and 0 it gives GZ5:000.
QString ZelkDeviceType::getFullArticle(std::optional<std::int64_t> variant, std::optional<std::int64_t> option) const {
  QString text = articleId();
  if (variant && *variant != 0) text += QLatin1Char('-') + QString::number(*variant);
  if (option) text += QLatin1Char(':') + threeDigits(*option);
  return text;
}

// Unknown types show their full article in brackets after UNKNOWN. Types whose display name is
// just the article ID, such as P47, show the full article, and the rest show a product name with
// at most the option added.
QString ZelkDeviceType::getDisplayName(std::optional<std::int64_t> variant, std::optional<std::int64_t> option) const {
  auto type = known();
  if (!type) return QStringLiteral("UNKNOWN (") + getFullArticle(variant, option) + QLatin1Char(')');
  if (displayNameOf(*type) == articleIdOf(*type)) return getFullArticle(variant, option);

  QString name = displayNameOf(*type);
  // The table name covers several variants, so a known variant narrows it: variant 0 gives
  // ZK:TAVRO. Without a variant, or with one not listed, the joint name stays.
  if (*type == KnownDeviceType::gz5 && variant) {
    if (*variant == 0) name = QStringLiteral("ZK:TAVRO");
    if (*variant == 1) name = QStringLiteral("ZK:PELQA");
  }
  if (*type == KnownDeviceType::gz6 && variant) {
    if (*variant == 1) name = QStringLiteral("ZK:GASQUEN");
    if (*variant == 2) name = QStringLiteral("ZK:GASQUEN+");
    if (*variant == 3) name = QStringLiteral("ZK:GASQUEN Max");
  }
  // Options 0 and 4 are not shown. P49 with option 12 reads ZK:HAVRIK - 012.
  if (option && *option != 0 && *option != 4) name += QStringLiteral(" - ") + threeDigits(*option);
  return name;
}

QString ZelkDeviceType::toString() const {
  if (auto type = known()) return zelk_client::toString(*type);
  return QStringLiteral("UnknownDeviceType(") + unknown()->articleId + QLatin1Char(')');
}

// Unknown types are hashed by the address of their shared object, not by the article ID, so copies
// of one value hash alike.
std::size_t ZelkDeviceType::hash() const {
  if (auto type = known()) return std::hash<int>{}(static_cast<int>(*type));
  return std::hash<const void*>{}(unknown());
}

// Overlays only the changes that are set. An unset field means keep, so a presumed device can be
// replaced but not removed this way, and the type filter is carried over as it is.
ModuleIdentifier ModuleIdentifier::from(const Changes& changes) const {
  ModuleIdentifier copy = *this;
  if (changes.stationAddress) copy.stationAddress = *changes.stationAddress;
  if (changes.groupAddress) copy.groupAddress = *changes.groupAddress;
  if (changes.presumedDevice) copy.presumedDevice = changes.presumedDevice;
  return copy;
}

// The presumed device is left out, so identifiers that differ only there hash alike. Hashing
// has_value() as well lets an absent filter differ from an empty one.
std::size_t ModuleIdentifier::hash() const {
  return qHashMulti(0, stationAddress, groupAddress, typeFilter.value_or(QString()), typeFilter.has_value());
}

}  // namespace zelk_client
