#include "input/text_validators.hpp"

#include <gtest/gtest.h>

namespace {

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

}  // namespace
