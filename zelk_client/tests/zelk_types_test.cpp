/*
 * Fixes the behaviour of the value types without any gateway: how a device type is written with
 * its variant and option, which texts are valid versions, and what counts as equal. Equality and
 * hash are checked together where a type has both, because values that compare equal must share a
 * hash to work in unordered containers. Absent numbers are distinct from 0 in the tables.
 */
#include "zelk_client/zelk_types.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <unordered_set>

namespace zelk_client {
namespace {

using Opt = std::optional<std::int64_t>;
constexpr std::nullopt_t none = std::nullopt;

// The full article adds `-variant` unless the variant is 0 or absent, and `:option` in three
// digits whenever an option is given, even 0. The display name picks the product by variant and
// falls back to the joint name for an unlisted or absent one. Options 0 and 4 do not appear in it
// here, while 108 is appended as ` - 108`. Types without a product name, such as GZ4, show the
// full article.
TEST(ZelkDeviceType, DisplayNamesAndArticles) {
  struct Case {
    KnownDeviceType type;
    Opt variant;
    Opt option;
    const char* display_name;
    const char* full_article;
  } cases[] = {
      {KnownDeviceType::gz5, 0, 4, "ZK:TAVRO", "GZ5:004"},
      {KnownDeviceType::gz5, 0, 108, "ZK:TAVRO - 108", "GZ5:108"},
      {KnownDeviceType::gz5, 1, 15, "ZK:PELQA - 015", "GZ5-1:015"},
      {KnownDeviceType::gz5, 5, none, "ZK:PELQA/TAVRO", "GZ5-5"},
      {KnownDeviceType::gz5, none, none, "ZK:PELQA/TAVRO", "GZ5"},
      {KnownDeviceType::gz5, 1, 0, "ZK:PELQA", "GZ5-1:000"},
      {KnownDeviceType::gz6, 1, none, "ZK:GASQUEN", "GZ6-1"},
      {KnownDeviceType::gz6, 2, 4, "ZK:GASQUEN+", "GZ6-2:004"},
      {KnownDeviceType::gz6, 3, 7, "ZK:GASQUEN Max - 007", "GZ6-3:007"},
      {KnownDeviceType::gz6, 4, none, "ZK:GASQUEN/GASQUEN+/GASQUEN Max", "GZ6-4"},
      {KnownDeviceType::gz4, 0, 4, "GZ4:004", "GZ4:004"},
      {KnownDeviceType::u58, 2, 123, "U58-2:123", "U58-2:123"},
      {KnownDeviceType::nq8, none, none, "ZK:VORQAN", "NQ8"},
      {KnownDeviceType::nw7, 0, 21, "ZK:BRYTVEL - 021", "NW7:021"},
      {KnownDeviceType::j14, 1, none, "ZK:KALQIN", "J14-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.type).toStdString());
    ZelkDeviceType type = c.type;
    EXPECT_EQ(type.getDisplayName(c.variant, c.option), QString::fromUtf8(c.display_name));
    EXPECT_EQ(type.getFullArticle(c.variant, c.option), QString::fromUtf8(c.full_article));
  }
}

TEST(ZelkDeviceType, TableOfKnownTypes) {
  struct Case {
    KnownDeviceType type;
    const char* article_id;
    const char* display_name;
  } cases[] = {
      {KnownDeviceType::gz3, "GZ3", "GZ3"},        {KnownDeviceType::gz4, "GZ4", "GZ4"},
      {KnownDeviceType::gz5, "GZ5", "ZK:PELQA/TAVRO"},
      {KnownDeviceType::gz6, "GZ6", "ZK:GASQUEN/GASQUEN+/GASQUEN Max"},
      {KnownDeviceType::p47, "P47", "P47"},        {KnownDeviceType::p49, "P49", "ZK:HAVRIK"},
      {KnownDeviceType::nw6, "NW6", "ZK:BRYTVEL"}, {KnownDeviceType::nw7, "NW7", "ZK:BRYTVEL"},
      {KnownDeviceType::nq8, "NQ8", "ZK:VORQAN"},  {KnownDeviceType::y64, "Y64", "ZK:MELTOQ"},
      {KnownDeviceType::y65, "Y65", "ZK:OSKVA"},   {KnownDeviceType::j14, "J14", "ZK:KALQIN"},
      {KnownDeviceType::j15, "J15", "ZK:DROSK"},   {KnownDeviceType::j61, "J61", "ZK:WOBRA"},
      {KnownDeviceType::w26, "W26", "ZK:QUENDIL"}, {KnownDeviceType::w38, "W38", "ZK:PLOMVIK"},
      {KnownDeviceType::w63, "W63", "ZK:ORMYX"},   {KnownDeviceType::w86, "W86", "ZK:TRUMVA"},
      {KnownDeviceType::w91, "W91", "ZK:FORNIQ"},  {KnownDeviceType::gv8, "GV8", "ZK:JUNDRA"},
      {KnownDeviceType::gv9, "GV9", "GV9"},        {KnownDeviceType::u58, "U58", "U58"},
  };
  // Rows must stand in the order of the enumerators, since each value is compared with its
  // position: GZ3 is 0 and U58 is 21. A new enumerator needs its row in the same place.
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.article_id);
    EXPECT_EQ(static_cast<int>(c.type), index++);
    EXPECT_EQ(articleIdOf(c.type), QLatin1String(c.article_id));
    EXPECT_EQ(displayNameOf(c.type), QString::fromUtf8(c.display_name));
    // Reading the article back must give the same type, so each article may belong to one type
    // only.
    EXPECT_EQ(ZelkDeviceType::fromArticleID(QLatin1String(c.article_id)), ZelkDeviceType(c.type));
  }
  EXPECT_EQ(toString(KnownDeviceType::gz5), "KnownDeviceType.gz5");
}

TEST(ZelkDeviceType, UnknownTypeIsEqualOnlyToItself) {
  // The lookup respects letter case, so `gz5` is an unknown type and keeps its text as given.
  ZelkDeviceType lower = ZelkDeviceType::fromArticleID("gz5");
  ASSERT_FALSE(lower.isKnown());
  EXPECT_EQ(lower.articleId(), "gz5");
  EXPECT_EQ(lower.getDisplayName(), "UNKNOWN (gz5)");
  EXPECT_EQ(ZelkDeviceType::fromArticleID("xyz").getDisplayName(1, 20), "UNKNOWN (xyz-1:020)");

  ZelkDeviceType copy = lower;
  EXPECT_EQ(copy, lower);
  // Two unknown types made from the same text still differ; only copies of one object are equal.
  EXPECT_NE(ZelkDeviceType::fromArticleID("gz5"), lower);
  EXPECT_NE(lower, ZelkDeviceType(KnownDeviceType::gz5));
  std::unordered_set<ZelkDeviceType> types{lower, copy, ZelkDeviceType::fromArticleID("gz5")};
  // `lower` and `copy` fall together, the separately made one stays apart, hence 2 and not 1 or 3.
  EXPECT_EQ(types.size(), 2u);
}

// A version is two or three numbers joined by points and nothing else; a missing third part
// becomes 0. Signs, prefixes, blanks and numbers too large to hold give no version. The newline
// has its own row because `$` in a regular expression also matches just before a final one.
TEST(Version, ParsingAndOrder) {
  struct Case {
    const char* text;
    std::optional<Version> parsed;
  } cases[] = {
      {"3.86", Version{3, 86, 0}},
      {"3.86.0", Version{3, 86, 0}},
      {"0.0.12", Version{0, 0, 12}},
      {"3.86.0.1", std::nullopt},
      {"V3.86", std::nullopt},
      {"3", std::nullopt},
      {"3.86 ", std::nullopt},
      {"3.86\n", std::nullopt},
      {"-1.2", std::nullopt},
      {"99999999999999999999.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Version::tryFromString(QString::fromUtf8(c.text)), c.parsed);
  }
  // U+0663 is a digit in Unicode but not in ASCII, and only ASCII digits are accepted.
  EXPECT_EQ(Version::tryFromString(QString::fromUtf8("3.\u0663")), std::nullopt);

  Version v3_86{3, 86, 0};
  // Parts are compared as numbers from left to right: 86 is above 9, though as text it would sort
  // below, and the later 5 no longer matters.
  EXPECT_GT(v3_86, (Version{3, 9, 5}));
  EXPECT_GE(v3_86, (Version{3, 86, 0}));
  EXPECT_EQ(v3_86.compareTo(Version{3, 86, 0}), 0);
  EXPECT_LT(v3_86.compareTo(Version{4, 0, 0}), 0);
  EXPECT_GT(v3_86.compareTo(Version{3, 85, 9}), 0);
  EXPECT_EQ(v3_86.toString(), "3.86.0");
  // The short form `3.86` and the full 3.86.0 are the same value, so they must hash alike.
  EXPECT_EQ(std::hash<Version>{}(v3_86), std::hash<Version>{}(*Version::tryFromString("3.86")));
}

TEST(ModuleIdentifier, PresumedDeviceTakesNoPartInEquality) {
  ModuleIdentifier plain(5, 1);
  ModuleIdentifier presumed(5, 1, std::nullopt, PresumedDevice{KnownDeviceType::gz5, Version{3, 86, 0}});
  // The presumed device is left out of both equality and hash, whereas the type filter and the
  // order of the two addresses count.
  EXPECT_EQ(plain, presumed);
  EXPECT_EQ(std::hash<ModuleIdentifier>{}(plain), std::hash<ModuleIdentifier>{}(presumed));
  EXPECT_NE(plain, ModuleIdentifier(5, 1, QString("GZ5")));
  EXPECT_NE(plain, ModuleIdentifier(1, 5));

  // `from` replaces what it is given and keeps the rest, the filter too.
  ModuleIdentifier filtered(0, 64, QString("GZ5"), PresumedDevice{KnownDeviceType::gz4, Version{1, 2, 0}});
  // Fields not named in the argument are empty, which means keep: station 0 becomes 7 and group 64
  // remains.
  ModuleIdentifier moved = filtered.from({.stationAddress = 7});
  EXPECT_EQ(moved.stationAddress, 7);
  EXPECT_EQ(moved.groupAddress, 64);
  EXPECT_EQ(moved.typeFilter, QString("GZ5"));
  // Checked field by field, because comparing whole identifiers would not notice a lost presumed
  // device.
  ASSERT_TRUE(moved.presumedDevice);
  EXPECT_EQ(moved.presumedDevice->deviceType, ZelkDeviceType(KnownDeviceType::gz4));
  ModuleIdentifier retyped = moved.from({.presumedDevice = PresumedDevice{KnownDeviceType::gz5, Version{3, 86, 0}}});
  EXPECT_EQ(retyped.presumedDevice->version, (Version{3, 86, 0}));
}

}  // namespace
}  // namespace zelk_client
