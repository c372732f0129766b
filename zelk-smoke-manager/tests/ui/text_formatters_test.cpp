/*
 * Checks the text rules without any widget: the address formatters, the device type formatter, the
 * clean-up of addresses and the fuzzy match behind the suggestions. A rule gets the value before
 * an edit and the value after it, caret included, and returns the value to keep. The tests
 * therefore build such pairs by hand, one per key for typing and one in all for a paste.
 */
#include "input/text_formatters.hpp"

#include <QStringList>

#include <gtest/gtest.h>

namespace smoke_manager {
namespace {

// Types each character at the caret at the end, as a user would.
QString typeIntoIpField(const QString& keys, QString text = {}) {
  const auto rules = ipAddressFormatters();
  TextEditValue value = TextEditValue::withCaretAtEnd(text);
  for (const QChar key : keys) {
    // The result of one key is the old value for the next, so inserted dots stay and a refused
    // character leaves no trace.
    value = applyInputRules(rules, value, TextEditValue::withCaretAtEnd(value.text + key));
  }
  return value.text;
}

TEST(IpAddressFormatters, TypingSequences) {
  // The third digit of 300 would exceed 255, so it opens a new group: 30.0. In the fourth group
  // there is nowhere to go, so the last 9 of 999 is dropped. A fourth dot is dropped as well,
  // which turns 4.5 into 45. Leading zeros stay while typing; cleanIpAddress removes them.
  struct Case {
    const char* keys;
    const char* expected;
  } const cases[] = {
      {"1921681", "192.168.1"},
      {"1.2.3.4.5", "1.2.3.45"},
      {"1.2.3.2556", "1.2.3.255"},
      {"300", "30.0"},
      {"001.1", "001.1"},
      {"255255255255255", "255.255.255.255"},
      {"1.2.3.999", "1.2.3.99"},
      {"1a9-2 ,", "192"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(typeIntoIpField(c.keys), c.expected);
  }
}

TEST(IpAddressFormatters, PasteKeepsOnlyDigitsAndDotsAndTheCaretFollows) {
  const auto rules = ipAddressFormatters();
  const auto pasted = applyInputRules(rules, {}, TextEditValue::withCaretAtEnd("ip: 192.168.1.1 (office)"));
  EXPECT_EQ(pasted, TextEditValue::withCaretAtEnd("192.168.1.1"));
  // A caret moved to the start leaves the edit as it is (after the filter).
  const auto atStart = applyInputRules(rules, {}, TextEditValue{"1921", 0, 0});
  // With the caret at the end, 1921 would be split after 192.
  EXPECT_EQ(atStart, (TextEditValue{"1921", 0, 0}));
}

TEST(IpAddressFormatters, NeverLongerThanFifteen) {
  const auto rules = ipAddressFormatters();
  // Four groups of three digits and three dots make fifteen characters. One more key gives back
  // the old value unchanged, whereas a long paste into an empty field only has to end up within
  // the limit.
  const auto full = TextEditValue::withCaretAtEnd("255.255.255.255");
  EXPECT_EQ(applyInputRules(rules, full, TextEditValue::withCaretAtEnd("255.255.255.2551")), full);
  const auto pasted = applyInputRules(rules, {}, TextEditValue::withCaretAtEnd("1111111111111111111"));
  EXPECT_LE(pasted.text.size(), 15);
}

TEST(DeviceTypeFormatter, UpperCaseKeepsSelection) {
  // Positions 1 and 2 must survive, or the caret would jump while the user edits in the middle of
  // the text.
  EXPECT_EQ(formatDeviceTypeEdit({}, TextEditValue{"nq8", 1, 2}), (TextEditValue{"NQ8", 1, 2}));
}

TEST(CleanIpAddress, DropsLeadingZeros) {
  // A group of zeros keeps one: 000 becomes 0, not an empty group.
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"192.168.000.010", "192.168.0.10"},
      {"001.002.003.004", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"192.168.0.234", "192.168.0.234"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanIpAddress(c.in), c.out) << c.in;
}

TEST(FuzzyMatch, InOrderNotAdjacent) {
  // 1921 takes 1, 9, 2 and then the 1 of 168. 291 fails because nothing follows the 2 in 192, and
  // 11 fails because one character cannot serve twice. Case is ignored on both sides.
  struct Case {
    QString typed;
    QString candidate;
    bool matches;
  } const cases[] = {
      {"1921", "192.168.0.1", true},
      {"291", "192", false},
      {"", "anything", true},
      {"", "", true},
      {"com", "/dev/ttyCOM3", true},
      {"COM", "com3", true},
      {"11", "1", false},
      // A character beyond the basic plane counts as one.
      {QString::fromUtf8("\xF0\x9F\x94\xB4x"), QString::fromUtf8("a\xF0\x9F\x94\xB4 x"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fuzzyMatch(c.typed, c.candidate), c.matches) << c.typed.toStdString() << " in "
                                                           << c.candidate.toStdString();
  }
}

TEST(FuzzyMatch, SavedAddressSuggestions) {
  const QStringList saved{"192.168.0.234", "10.0.0.5"};
  // Filters in stored order, without ranking, so a 0, which occurs in both addresses, returns the
  // list as it was saved.
  const auto shown = [&](const QString& typed) {
    QStringList result;
    for (const auto& address : saved) {
      if (fuzzyMatch(typed, address)) result << address;
    }
    return result;
  };
  EXPECT_EQ(shown("105"), QStringList{"10.0.0.5"});
  EXPECT_EQ(shown("2"), QStringList{"192.168.0.234"});
  EXPECT_EQ(shown("0"), saved);
}

}  // namespace
}  // namespace smoke_manager
