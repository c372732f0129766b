/*
 * Checks how a module's identity is read, first from bare strings and then over a fake bus. The
 * string tests pass tables of enquiry replies and program names to the two parsers. The bus tests
 * add model modules, open a client and run its enquiries: an extended reply is checked field by
 * field, while a plain text reply sends the client on to read the program name from EEPROM. The
 * recorded frames show how many reads that took.
 */
#include <gtest/gtest.h>

#include "support/client_fixture.hpp"
#include "zelk_client/zelk_utils.hpp"

namespace zelk_client {
namespace {

using testing::failure;
using testing::ModelModule;
using testing::runTask;

TEST(TypeEnquiryText, PlainReplies) {
  struct Case {
    const char* reply;
    std::optional<KnownDeviceType> type;  // none: unknown or no parse
    std::optional<Version> version;
    std::optional<bool> group_bit;
    bool parses;
  } cases[] = {
      {"GZ4 V1.2", KnownDeviceType::gz4, Version{1, 2, 0}, std::nullopt, true},
      {"GZ4 VER 1.2.3:000", KnownDeviceType::gz4, Version{1, 2, 3}, false, true},
      {"GZ5 VER 3.86:800", KnownDeviceType::gz5, Version{3, 86, 0}, true, true},
      {"GZ5 ver3.86:fff trailing", KnownDeviceType::gz5, Version{3, 86, 0}, true, true},
      {"GZ5 VR 3.86:7FF", KnownDeviceType::gz5, Version{3, 86, 0}, false, true},
      {"GZ5 V3.86:80", KnownDeviceType::gz5, Version{3, 86, 0}, std::nullopt, true},
      {"GZ4 1.2", std::nullopt, std::nullopt, std::nullopt, false},
      {"GZ4V1.2", std::nullopt, std::nullopt, std::nullopt, false},
      {"GZ5 V99999999999999999999.1", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto parts = parseTypeEnquiry(QString::fromLatin1(c.reply));
    ASSERT_EQ(parts.has_value(), c.parses);
    if (!parts) continue;
    // A space and a V, VER or VR must come before the version, in upper or lower case, and a
    // missing third number becomes 0. The group bit is the top bit of three hex digits after the
    // colon, so 800 and fff give true and 7FF gives false; two digits such as 80 leave it absent.
    EXPECT_EQ(parts->deviceType.known(), c.type);
    EXPECT_EQ(parts->version, c.version);
    EXPECT_EQ(parts->groupBit, c.group_bit);
  }
  auto unknown = parseTypeEnquiry("xyz V1.0");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->deviceType.isKnown());
  EXPECT_EQ(unknown->deviceType.articleId(), "xyz");
}

TEST(TypeEnquiryText, ProgramNames) {
  struct Case {
    const char* name;
    std::optional<PlcParts> parts;
  } cases[] = {
      {"GZ5_015_V386", PlcParts{0, 15, Version{3, 86, 0}}},
      {"GZ5_015_V3.86", PlcParts{0, 15, Version{3, 86, 0}}},
      {"GZ5_015_V3,86", PlcParts{0, 15, Version{3, 86, 0}}},
      {"GZ5-2_108", PlcParts{2, 108, std::nullopt}},
      {"GZ5_020", PlcParts{1, 20, std::nullopt}},
      {"GZ5_021", PlcParts{1, 21, std::nullopt}},
      {"GZ5_025", PlcParts{1, 25, std::nullopt}},
      {"GZ5_123", PlcParts{1, 123, std::nullopt}},
      {"GZ5-0_020", PlcParts{1, 20, std::nullopt}},
      {"GZ5-3_020", PlcParts{3, 20, std::nullopt}},
      {"GZ5 015 1.2.3", PlcParts{0, 15, Version{1, 2, 3}}},
      {"gz5015VER12", PlcParts{0, 15, Version{1, 2, 0}}},
      {"GZ5_15", std::nullopt},
      {"GZ5_015_V386\n", std::nullopt},
      {"5Z5_015", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a number after a hyphen, or with 0, the variant follows from the option: 015 gives 0
    // and 020 gives 1, while an explicit 3 wins over that. V386 without a point is split after its
    // first digit into 3.86. The text must match to its end, so a trailing newline is refused, as
    // is an option of two digits.
    EXPECT_EQ(parsePlcString(QString::fromLatin1(c.name)), c.parts);
  }
}

class ZelkEnquiry : public testing::ClientFixture {
 protected:
  // Puts a module with these reply fields at group 1, station 5, in place of the one before, and
  // runs the raw enquiry. `zelk` must be open already, and the task must finish, since its result
  // is dereferenced here.
  ZelkResult<std::variant<ExtendedTypeEnquiryParts, TypeEnquiryParts>> rawOf(QList<QByteArray> fields) {
    api.bus().addModule(ModelModule{.group = 1, .station = 5, .extendedFields = fields});
    return *runTask(zelk->rawExtendedTypeEnquiry(ModuleIdentifier(5, 1)));
  }
};

TEST_F(ZelkEnquiry, PlainEnquirySendsOneByte) {
  api.bus().addModule(ModelModule{.group = 0, .station = 7, .typeText = "GZ5 VER 3.86:800"});
  zelk = open();
  ASSERT_TRUE(zelk);
  EXPECT_EQ(runTask(zelk->enquiry(ModuleIdentifier(7, 0))).value(), "GZ5 VER 3.86:800");
  EXPECT_EQ(api.bus().frames().back(), testing::bytes({0xC0, 0x07, 0x05, 0xBE, 0x35}));
  EXPECT_EQ(failure(runTask(zelk->enquiry(ModuleIdentifier(8, 0)))), ZelkCommunicationError::silent);
}

TEST_F(ZelkEnquiry, ExtendedReplies) {
  zelk = open();
  ASSERT_TRUE(zelk);
  struct Case {
    const char* what;
    QList<QByteArray> fields;
    std::optional<ZelkCommunicationError> error;
  } failures[] = {
      {"three fields only", {"GZ5", "1", "015"}, ZelkCommunicationError::invalidReply},
      {"serial number with a letter", {"GZ5", "1", "015", "3.90", "", "12A"}, ZelkCommunicationError::invalidReply},
      {"empty serial number", {"GZ5", "1", "015", "3.90", "", ""}, ZelkCommunicationError::invalidReply},
      {"serial number beyond 64 bits", {"GZ5", "1", "015", "3.90", "", "99999999999999999999"},
       ZelkCommunicationError::invalidReply},
      {"lower-case article", {"gz5", "1", "015", "3.90", "", "1"}, ZelkCommunicationError::invalidValue},
      {"empty variant", {"GZ5", "", "015", "3.90", "", "1"}, ZelkCommunicationError::invalidValue},
      {"variant beyond 64 bits", {"GZ5", "99999999999999999999", "015", "3.90", "", "1"},
       ZelkCommunicationError::invalidValue},
      {"option with a letter", {"GZ5", "1", "01x", "3.90", "", "1"}, ZelkCommunicationError::invalidValue},
      {"bad program version", {"GZ5", "1", "015", "3.90", "V1", "1"}, ZelkCommunicationError::invalidReply},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.what);
    // Too few fields or a bad serial number or program version is invalidReply; a bad article,
    // variant or option is invalidValue.
    EXPECT_EQ(failure(std::optional(rawOf(c.fields))), c.error);
  }

  auto full = rawOf({"GZ5", "2", "108", "3.90", "1.2.3", "123456", "ignored", "also ignored"});
  ASSERT_TRUE(full);
  EXPECT_EQ(std::get<ExtendedTypeEnquiryParts>(*full),
            (ExtendedTypeEnquiryParts{KnownDeviceType::gz5, Version{3, 90, 0}, 2, 108, 123456, true, Version{1, 2, 3}}));
  // An empty option or program version is allowed and comes out absent, whereas the table above
  // refuses an empty variant or serial number.
  auto sparse = rawOf({"GZ5", "0", "", "3.90", "", "7"});
  ASSERT_TRUE(sparse);
  EXPECT_EQ(std::get<ExtendedTypeEnquiryParts>(*sparse),
            (ExtendedTypeEnquiryParts{KnownDeviceType::gz5, Version{3, 90, 0}, 0, std::nullopt, 7, true, std::nullopt}));
  // The extended enquiry's payload is 0x05 twice; it follows the start, group and station bytes.
  EXPECT_EQ(api.bus().frames().back()[3], 0x05);
  EXPECT_EQ(api.bus().frames().back()[4], 0x05);
}

TEST_F(ZelkEnquiry, PlainAnswerFallsBackToTheProgramName) {
  ModelModule module{.group = 1, .station = 5, .typeText = "GZ5 VER 3.86:000"};
  const QByteArray name = "GZ5-2_108_V391";
  // Packs two characters into each word, the first in the high byte: "GZ" becomes 0x475A in
  // parameter 256. The 14 characters fill seven words and the other nine are zero.
  for (int i = 0; i < 16; ++i) {
    const auto high = static_cast<std::uint8_t>(2 * i < name.size() ? name[2 * i] : 0);
    const auto low = static_cast<std::uint8_t>(2 * i + 1 < name.size() ? name[2 * i + 1] : 0);
    module.eeprom[256 + i] = static_cast<std::uint16_t>(high << 8 | low);
  }
  api.bus().addModule(module);
  zelk = open();
  ASSERT_TRUE(zelk);

  auto parts = runTask(zelk->extendedTypeEnquiry(ModuleIdentifier(5, 1)));
  ASSERT_TRUE(parts && *parts);
  EXPECT_EQ(**parts, (ExtendedTypeEnquiryParts{KnownDeviceType::gz5, Version{3, 86, 0}, 2, 108, std::nullopt, false,
                                               Version{3, 91, 0}}));
  // The plain reply's type and version let the name be read with one frame.
  ASSERT_EQ(api.bus().frames().size(), 2u);
  // Eleven bytes are the start byte, two for the recipient, six characters of a multi-read, parity
  // and checksum.
  EXPECT_EQ(api.bus().frames()[1].size(), 11u);

  // A name that does not parse leaves its parts absent.
  module.typeText = "J14 V1.0";
  module.eeprom[256] = 0x3F3F;
  api.bus().addModule(module);
  auto unnamed = runTask(zelk->extendedTypeEnquiry(ModuleIdentifier(5, 1)));
  ASSERT_TRUE(unnamed && *unnamed);
  // No digits follow the version in this reply, yet the sixth field is true; with :000 above it
  // was false.
  EXPECT_EQ(**unnamed, (ExtendedTypeEnquiryParts{KnownDeviceType::j14, Version{1, 0, 0}, std::nullopt, std::nullopt,
                                                 std::nullopt, true, std::nullopt}));
  // A J14 gets no multi-read, so the enquiry is followed by 16 single reads.
  EXPECT_EQ(api.bus().frames().size(), 2u + 1 + 16);

  // A name that cannot be read fails the whole enquiry with that error:
  // the enquiry's text is answered, the read's digits come in lower case.
  api.bus().setFaults({.lowerCaseHex = true});
  EXPECT_EQ(failure(runTask(zelk->extendedTypeEnquiry(ModuleIdentifier(5, 1)))), ZelkCommunicationError::invalidReply);
  api.bus().setFaults({});
  EXPECT_EQ(failure(runTask(zelk->extendedTypeEnquiry(ModuleIdentifier(9, 1)))), ZelkCommunicationError::silent);
}

}  // namespace
}  // namespace zelk_client
