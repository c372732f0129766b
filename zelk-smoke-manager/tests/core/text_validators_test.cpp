/*
 * Checks the text and address validators by running tables of inputs with the answer expected for
 * each. The plain yes/no functions come first, then the wrappers that return nullopt for good
 * input and a message for bad input. The loops set a trace per row, so a failure names the input
 * that caused it. The tests share no state and can run in any order.
 */
#include "input/text_validators.hpp"

#include <gtest/gtest.h>

namespace {

// Zero padding is accepted up to three digits a part: "09" and "000" pass, while "0001" fails
// although its value is 1. The row ending in a newline catches a pattern whose end anchor also
// matches before a final newline, and the Arabic digit catches a digit test that takes more than 0
// to 9.
TEST(TextValidators, IpAddress) {
  struct Case {
    std::optional<QString> text;
    bool valid;
  } cases[] = {
      {"192.168.0.234", true},    {"192.168.000.001", true}, {"09.1.1.1", true},     {"0.0.0.0", true},
      {"255.255.255.255", true},  {"256.1.1.1", false},      {"1.1.1", false},       {"1.1.1.1.", false},
      {"0001.1.1.1", false},      {"1.1.1.1\n", false},      {" 1.1.1.1", false},    {"1..1.1", false},
      {QString::fromUtf8("١.1.1.1"), false},                 {"", false},            {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>").toStdString());
    EXPECT_EQ(smoke_manager::isValidIpAddress(c.text), c.valid);
  }
}

// Padding is allowed here too, so "00080" passes. The sign, space and hex rows are forms that a
// lenient number parser would take.
TEST(TextValidators, Port) {
  struct Case {
    QString text;
    bool valid;
  } cases[] = {
      {"0", true},     {"65535", true}, {"1024", true},  {"00080", true}, {"65536", false}, {"-1", false},
      {"", false},     {"80a", false},  {"+80", false},  {" 80", false},  {"0x50", false},  {"999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(smoke_manager::isValidPort(c.text), c.valid);
  }
}

TEST(TextValidators, SerialPort) {
  EXPECT_TRUE(smoke_manager::isValidSerialPort(QString("COM3")));
  EXPECT_FALSE(smoke_manager::isValidSerialPort(QString()));
  EXPECT_FALSE(smoke_manager::isValidSerialPort(std::nullopt));
}

TEST(TextValidators, ErrorTexts) {
  using smoke_manager::deviceTypeValidator;
  EXPECT_EQ(smoke_manager::ipAddressValidator(QString("192.168.0.234")), std::nullopt);
  EXPECT_EQ(smoke_manager::ipAddressValidator(QString("1.1.1")), "* Invalid IP(v4) address");
  EXPECT_EQ(smoke_manager::ipAddressValidator(std::nullopt), "* Invalid IP(v4) address");
  EXPECT_EQ(smoke_manager::portValidator("1024"), std::nullopt);
  EXPECT_EQ(smoke_manager::portValidator("65536"), "* Invalid port");
  EXPECT_EQ(smoke_manager::serialPortValidator(QString("/dev/ttyS0")), std::nullopt);
  EXPECT_EQ(smoke_manager::serialPortValidator(QString()), "* Invalid serial port");
  // The message gives the actual length over the required one, so two characters read as 2/3.
  EXPECT_EQ(deviceTypeValidator("AB"), "* Too short (2/3)");
  EXPECT_EQ(deviceTypeValidator(""), "* Too short (0/3)");
  EXPECT_EQ(deviceTypeValidator("ABCD"), "* Too long (4/3)");
  EXPECT_EQ(deviceTypeValidator("ABC"), std::nullopt);
}

// Without allGroups, 61/59 passes but 61/60 and 5/1 do not. With it, group and station may both
// reach 63. Station 0 is refused in both modes.
TEST(TextValidators, AddressError) {
  struct Case {
    std::optional<int> group;
    std::optional<int> station;
    bool allGroups;
    std::optional<QString> error;
  } cases[] = {
      {61, 59, false, std::nullopt},
      {0, 1, false, std::nullopt},
      {61, 60, false, "* Invalid address"},
      {5, 1, false, "* Invalid address"},
      {5, 63, true, std::nullopt},
      {63, 63, true, std::nullopt},
      {64, 1, true, "* Invalid address"},
      {-1, 1, true, "* Invalid address"},
      {0, 0, false, "* Invalid address"},
      {0, 0, true, "* Invalid address"},
      {0, 64, true, "* Invalid address"},
      {std::nullopt, 1, false, "* Incomplete address"},
      {0, std::nullopt, true, "* Incomplete address"},
      // An incomplete address is named before an invalid group.
      {99, std::nullopt, false, "* Incomplete address"},
  };
  for (const auto& c : cases) {
    // The -99 only marks a missing number in the trace; the call below still gets the nullopt.
    SCOPED_TRACE(testing::Message() << c.group.value_or(-99) << "/" << c.station.value_or(-99) << " " << c.allGroups);
    EXPECT_EQ(smoke_manager::getAddressError(c.group, c.station, c.allGroups), c.error);
  }
}

}  // namespace
