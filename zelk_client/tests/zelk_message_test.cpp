/*
 * Checks the frames the client builds and the replies it accepts, byte for byte. Codec tests cover
 * recipients, address digits and checksums as plain functions; client tests build frames, send
 * them through the fake gateway and check what comes back. Both directions share the parity kept
 * in the client: building a frame toggles it, and a reply must carry the parity of the frame built
 * last. Frames therefore have to be built and sent in turn, and an expected parity byte follows
 * from the number built so far.
 */
#include "zelk_client/zelk_message.hpp"

#include <gtest/gtest.h>

#include "support/client_fixture.hpp"

namespace zelk_client {
namespace {

using testing::bytes;
using testing::encodeReply;
using testing::runTask;
using testing::failure;

TEST(FrameCodec, RecipientBytes) {
  struct Case {
    ModuleIdentifier id;
    Bytes expected;
  } cases[] = {
      {ModuleIdentifier(0, 0), bytes({0x00})},
      {ModuleIdentifier(0, 64), bytes({0x40, 0x00})},
      {ModuleIdentifier(63, 63), bytes({0x7F, 0x3F})},
      {ModuleIdentifier(5, 1), bytes({0x41, 0x05})},
      {ModuleIdentifier(0, 64, QString("GZ5")), bytes({0x40, 0x00, 'T', 'G', 'Z', '5'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expected));
    // The group byte is 0x40 plus the group, with 63 giving 0x7F and 64 wrapping to 0x40. Group 0
    // has no group byte, which keeps it distinct from group 64. A third argument adds T and its
    // text.
    EXPECT_EQ(buildStringMessageRecipient(c.id), c.expected);
  }
}

TEST(FrameCodec, HexDigitsAndAddressDigits) {
  struct Case {
    int parameter;
    int offset;
    const char* digits;
  } cases[] = {
      {5, 0x00, "05"},   {5, 0x80, "85"},     {63, 0x40, "7F"},    {64, 0x40, "4040"},
      {300, 0x40, "412C"}, {300, 0xC0, "C12C"}, {16383, 0x00, "3FFF"}, {44, 0xC0, "EC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    // Up to 63 the offset is added to a one-byte address; from 64 two bytes are used and the
    // offset goes into the upper one: 64 with 0x40 is 4040, and 300 (0x012C) with 0xC0 is C12C.
    EXPECT_EQ(toMemoryAccessString(c.parameter, c.offset), QByteArray(c.digits));
  }
  // Digits beyond the requested width are cut from the left.
  EXPECT_EQ(toAsciiOfHex(0xABCDE, 4), "BCDE");
  EXPECT_EQ(toAsciiOfHex(10, 1), "A");
  EXPECT_EQ(parseHexString(MemoryReadFormat::twoBytes, "12AB0000FFFF"), (std::vector<std::uint32_t>{0x12AB, 0, 0xFFFF}));
  EXPECT_EQ(parseHexString(MemoryReadFormat::bytes, "12AB"), (std::vector<std::uint32_t>{0x12, 0xAB}));
  EXPECT_EQ(formatBytes(bytes({0xC0, 0x07, 0x05})), "c0 07 05");
}

TEST(FrameCodec, ChecksumLeavesOutALeadingStartByte) {
  // The worked reply: four digits 1234 to an even frame.
  EXPECT_EQ(encodeReply(bytes({'1', '2', '3', '4'}), 0xBE), bytes({0x31, 0x32, 0x33, 0x34, 0xBE, 0x77}));
  // The bytes sum to 0x188; inverting the low byte 0x88 gives 0x77. In the frames below the top
  // bit is cleared as well: a sum ending in 0x67 inverts to 0x98 and is sent as 0x18.
  EXPECT_EQ(checksum(bytes({0x31, 0x32, 0x33, 0x34, 0xBE})), 0x77);
  EXPECT_EQ(checksum(bytes({0xC0, 0x31, 0x32, 0x33, 0x34, 0xBE})), 0x77);
  EXPECT_EQ(trimMessageEnd(bytes({0xC0, 0x31, 0xBE, 0x10})), bytes({0xC0, 0x31}));
}

class ZelkFrames : public testing::ClientFixture {};

TEST_F(ZelkFrames, WorkedFramesWithTheParitySequence) {
  zelk = open();
  ASSERT_TRUE(zelk);
  struct Case {
    Bytes payload;
    ModuleIdentifier id;
    Bytes frame;
  } cases[] = {
      // even, odd, even, odd: the parity toggles with every frame built.
      {bytes({'0', '3'}), ModuleIdentifier(5, 1), bytes({0xC0, 0x41, 0x05, 0x30, 0x33, 0xBE, 0x18})},
      {bytes({'4', '8'}), ModuleIdentifier(10, 2), bytes({0xC0, 0x42, 0x0A, 0x34, 0x38, 0xBF, 0x08})},
      {bytes({0x05}), ModuleIdentifier(7, 0), bytes({0xC0, 0x07, 0x05, 0xBE, 0x35})},
      {bytes({'0', '1', '0', '0', 'L', '3'}), ModuleIdentifier(5, 1),
       bytes({0xC0, 0x41, 0x05, 0x30, 0x31, 0x30, 0x30, 0x4C, 0x33, 0xBF, 0x3A})},
      {bytes({'S', '2', 'E', 'C'}), ModuleIdentifier(5, 1), bytes({0xC0, 0x41, 0x05, 0x53, 0x32, 0x45, 0x43, 0xBE, 0x6E})},
      {bytes({'Q', 0x05}), ModuleIdentifier(0, 0), bytes({0xC0, 0x00, 0x51, 0x05, 0xBF, 0x6A})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.frame));
    EXPECT_EQ(zelk->_buildStringMessage(c.payload, c.id), c.frame);
  }
  // Six frames were built and none was sent, so building alone moves the parity on.
  EXPECT_EQ(zelk->nextParity(), MessageParity::even);
}

TEST_F(ZelkFrames, ReplyChecks) {
  zelk = open();
  ASSERT_TRUE(zelk);
  zelk->_buildStringMessage(bytes({0x05}), ModuleIdentifier(7, 0));  // built last: even
  struct Case {
    const char* what;
    Bytes reply;
    bool valid;
  } cases[] = {
      {"worked reply", bytes({0x31, 0x32, 0x33, 0x34, 0xBE, 0x77}), true},
      {"other parity, right checksum", encodeReply(bytes({'1', '2', '3', '4'}), 0xBF), false},
      {"wrong checksum", bytes({0x31, 0x32, 0x33, 0x34, 0xBE, 0x76}), false},
      {"parity and checksum only", encodeReply({}, 0xBE), true},
      {"leading start byte", bytes({0xC0, 0x31, 0x32, 0x33, 0x34, 0xBE, 0x77}), true},
      {"one byte", bytes({0xBE}), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Checked against the even frame built above: a right checksum does not make up for the other
    // parity, parity and checksum alone are enough, and fewer than two bytes are refused.
    EXPECT_EQ(zelk->_genMsgResponseIsValid(c.reply), c.valid);
  }
}

TEST_F(ZelkFrames, GenMsgSendsTheFrameAndChecksTheReply) {
  testing::ModelModule module{.group = 1, .station = 5};
  module.eeprom[3] = 0x1234;
  api.bus().addModule(module);
  zelk = open();
  ASSERT_TRUE(zelk);

  Bytes frame = zelk->_buildStringMessage(bytes({'0', '3'}), ModuleIdentifier(5, 1));
  auto reply = runTask(zelk->_genMsg(frame));
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(**reply, bytes({0x31, 0x32, 0x33, 0x34, 0xBE, 0x77}));

  auto sent = api.requests(testing::FakeRoute::message);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/serial/COM5%3A4800/message");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The frame goes out as decimal numbers: 192 is 0xC0, 190 the even parity byte 0xBE and 24 the
  // checksum 0x18.
  EXPECT_EQ(sent[0].body, R"({"expect_reply":true,"message":[192,65,5,48,51,190,24]})");
  EXPECT_EQ(logger->messages(LogLevel::info),
            (std::vector<QString>{"Sending gen msg: c0 41 05 30 33 be 18", "Recieved: 31 32 33 34 be 77"}));
}

TEST_F(ZelkFrames, BadRepliesAndLostFrames) {
  api.bus().addModule(testing::ModelModule{.group = 1, .station = 5});
  zelk = open();
  ASSERT_TRUE(zelk);
  const ModuleIdentifier id(5, 1);

  api.bus().setFaults({.wrongParity = true});
  auto wrong_parity = runTask(zelk->_genMsg(zelk->_buildStringMessage(bytes({'0', '3'}), id)));
  EXPECT_EQ(testing::failure(wrong_parity), ZelkCommunicationError::invalidReply);
  api.bus().setFaults({.badChecksum = true});
  auto bad_checksum = runTask(zelk->_genMsg(zelk->_buildStringMessage(bytes({'0', '3'}), id)));
  EXPECT_EQ(testing::failure(bad_checksum), ZelkCommunicationError::invalidReply);

  // A lost frame toggled the parity all the same.
  api.bus().setFaults({});
  auto lost = runTask(zelk->_genMsg(zelk->_buildStringMessage(bytes({'0', '3'}), ModuleIdentifier(9, 9))));
  EXPECT_EQ(testing::failure(lost), ZelkCommunicationError::silent);
  EXPECT_EQ(logger->messages(LogLevel::info).back(), "Recieved: ZelkCommunicationError.silent");
  Bytes next = zelk->_buildStringMessage(bytes({'0', '3'}), id);
  // This is the fourth frame built here, hence odd; the third got no reply but still counted.
  EXPECT_EQ(next[next.size() - 2], 0xBF);
  EXPECT_TRUE(runTask(zelk->_genMsg(next)).value());

  // No reply asked for: the gateway's empty list is the answer; anything
  // else is not.
  auto unanswered = runTask(zelk->_genMsg(zelk->_buildStringMessage(bytes({'8', '3', '0', '0', '0', '1'}), id), false));
  ASSERT_TRUE(unanswered && *unanswered);
  EXPECT_TRUE((*unanswered)->empty());
  EXPECT_EQ(api.requests(testing::FakeRoute::message).back().body.contains("\"expect_reply\":false"), true);
  api.script(testing::FakeRoute::message, {.body = R"({"data":[190,65]})"});
  // 190 and 65 are a parity byte 0xBE and its matching checksum 0x41, but with no reply asked for
  // even that is invalidReply.
  auto extra = runTask(zelk->_genMsg(zelk->_buildStringMessage(bytes({0x05}), id), false));
  EXPECT_EQ(testing::failure(extra), ZelkCommunicationError::invalidReply);
}

}  // namespace
}  // namespace zelk_client
