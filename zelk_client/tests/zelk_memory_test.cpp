/*
 * Checks memory access over a fake bus: which frames a read or write turns into, what the model
 * module holds afterwards and which error the caller gets. Range reads go out as multi-reads or
 * one by one depending on the presumed device, and bit reads gather neighbouring parameters into
 * such ranges and give their results by key. The bus keeps the frames it received, so frame counts
 * and payload positions depend on the order of calls within a test.
 */
#include <gtest/gtest.h>

#include "support/client_fixture.hpp"
#include "zelk_client/zelk_utils.hpp"

namespace zelk_client {
namespace {

using testing::bytes;
using testing::failure;
using testing::FakeRoute;
using testing::ModelModule;
using testing::runTask;

class ZelkMemory : public testing::ClientFixture {
 protected:
  // The payloads of the frames the bus received: recipient, parity byte
  // and checksum left out.
  std::vector<QByteArray> payloads(std::size_t skip_recipient = 2) {
    std::vector<QByteArray> found;
    for (const auto& frame : api.bus().frames()) {
      // Three bytes besides the recipient are cut: 11 - 3 - 2 leaves the six of "0100LF". The
      // default fits a recipient with group and station bytes; a module in group 0 has only a
      // station byte and needs 1.
      found.emplace_back(reinterpret_cast<const char*>(frame.data()) + 1 + skip_recipient,
                         static_cast<qsizetype>(frame.size() - 3 - skip_recipient));
    }
    return found;
  }

  ModuleIdentifier gz5At(int station, int group, Version version = Version{3, 86, 0}) const {
    return ModuleIdentifier(station, group, std::nullopt, PresumedDevice{KnownDeviceType::gz5, version});
  }
};

TEST(MultiParamRead, RuleByTypeAndVersion) {
  struct Case {
    const char* what;
    std::optional<ZelkDeviceType> type;
    std::optional<Version> version;
    bool allowed;
  } cases[] = {
      {"no type", std::nullopt, std::nullopt, false},
      {"GZ5 3.85.9", KnownDeviceType::gz5, Version{3, 85, 9}, false},
      {"GZ5 3.86.0", KnownDeviceType::gz5, Version{3, 86, 0}, true},
      {"GZ5 4.0.0", KnownDeviceType::gz5, Version{4, 0, 0}, true},
      {"GZ5 without version", KnownDeviceType::gz5, std::nullopt, false},
      {"J14", KnownDeviceType::j14, Version{9, 0, 0}, false},
      {"GZ4", KnownDeviceType::gz4, std::nullopt, false},
      {"W63", KnownDeviceType::w63, std::nullopt, false},
      {"NW7", KnownDeviceType::nw7, std::nullopt, true},
      {"unknown type", ZelkDeviceType::fromArticleID("XYZ"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A missing type, or a GZ5 without a version, counts as not able, while a type that is present
    // but unknown is allowed.
    EXPECT_EQ(canSafelyMultiParamRead(c.type, c.version), c.allowed);
  }
}

TEST_F(ZelkMemory, RangeReadsUseMultiFramesWhereAllowed) {
  ModelModule module{.group = 1, .station = 5};
  for (int p = 256; p < 276; ++p) module.eeprom[p] = static_cast<std::uint16_t>(p * 3);
  module.ram[8] = 0xBEEF;
  api.bus().addModule(module);
  zelk = open();
  ASSERT_TRUE(zelk);

  auto twenty = runTask(zelk->readMemory(gz5At(5, 1), {256, 275}, MemoryType::eeprom, MemoryReadFormat::twoBytes));
  ASSERT_TRUE(twenty && *twenty);
  ASSERT_EQ((*twenty)->size(), 20u);
  EXPECT_EQ((*twenty)->at(19), 275u * 3);
  // The digit after L is the count less one, so one frame reads at most 16 parameters. The 20 from
  // 256 become 16 at 0x0100 and 4 at 0x0110.
  EXPECT_EQ(payloads(), (std::vector<QByteArray>{"0100LF", "0110L3"}));
  EXPECT_EQ(api.bus().frames()[0], bytes({0xC0, 0x41, 0x05, 0x30, 0x31, 0x30, 0x30, 0x4C, 0x46, 0xBE, 0x28}));

  // One parameter never asks for more; a J14 or an old GZ5 reads one by one.
  struct Case {
    const char* what;
    ModuleIdentifier id;
    MemoryReadConfig config;
    MemoryType memory;
    std::vector<QByteArray> frames;
  } cases[] = {
      {"single", gz5At(5, 1), {8, 8}, MemoryType::ram, {"48"}},
      {"J14", ModuleIdentifier(5, 1, std::nullopt, PresumedDevice{KnownDeviceType::j14, Version{1, 0, 0}}),
       {256, 258}, MemoryType::eeprom, {"0100", "0101", "0102"}},
      {"GZ5 3.85.9", gz5At(5, 1, Version{3, 85, 9}), {62, 64}, MemoryType::ram, {"7E", "7F", "4040"}},
      {"no presumed device", ModuleIdentifier(5, 1), {3, 4}, MemoryType::eeprom, {"03", "04"}},
      {"unknown type", ModuleIdentifier(5, 1, std::nullopt, PresumedDevice{ZelkDeviceType::fromArticleID("QQ1"), {}}),
       {3, 4}, MemoryType::eeprom, {"03L1"}},
      {"first above last", gz5At(5, 1), {9, 8}, MemoryType::eeprom, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zelk = open();
    ASSERT_TRUE(zelk);
    // Frames of earlier cases stay on the bus, so only those after this count belong to the case.
    const auto before = api.bus().frames().size();
    auto read = runTask(zelk->readMemory(c.id, c.config, c.memory, MemoryReadFormat::twoBytes));
    ASSERT_TRUE(read && *read);
    auto sent = payloads();
    // RAM reads add 0x40 to the address: 8 is sent as 48 and 63 as 7F. From 64 on two bytes are
    // needed, with 0x40 in the upper one, giving 4040. A range with first above last succeeds
    // without a frame.
    EXPECT_EQ(std::vector<QByteArray>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()), c.frames);
  }
}

TEST_F(ZelkMemory, SilentMultiReadFallsBackToSingleReadsForThatCall) {
  ModelModule module{.group = 1, .station = 5, .silentToMultiRead = true};
  module.eeprom[10] = 0x1234;
  module.eeprom[12] = 0xABCD;
  api.bus().addModule(module);
  zelk = open();
  ASSERT_TRUE(zelk);

  auto read = runTask(zelk->readMemory(gz5At(5, 1), {10, 12}, MemoryType::eeprom, MemoryReadFormat::bytes));
  ASSERT_TRUE(read && *read);
  // Byte format splits each word, high byte first, so three parameters give six values. Parameter
  // 11 was never set and reads as zero.
  EXPECT_EQ(**read, (std::vector<std::uint32_t>{0x12, 0x34, 0x00, 0x00, 0xAB, 0xCD}));
  EXPECT_EQ(payloads(), (std::vector<QByteArray>{"0AL2", "0A", "0B", "0C"}));
  // The next call tries a multi-read again.
  runTask(zelk->readMemory(gz5At(5, 1), {10, 11}, MemoryType::eeprom, MemoryReadFormat::twoBytes));
  EXPECT_EQ(payloads()[4], "0AL1");
}

TEST_F(ZelkMemory, ReplyDigitsAreChecked) {
  api.bus().addModule(ModelModule{.group = 1, .station = 5});
  zelk = open();
  ASSERT_TRUE(zelk);
  api.bus().setFaults({.lowerCaseHex = true});
  // The value needs letters, as the digits 0 to 9 look the same under the lower-case fault.
  api.bus().addModule(ModelModule{.group = 1, .station = 5, .eeprom = {{3, 0xABCD}}});
  EXPECT_EQ(failure(runTask(zelk->readMemory(ModuleIdentifier(5, 1), {3, 3}, MemoryType::eeprom,
                                             MemoryReadFormat::twoBytes))),
            ZelkCommunicationError::invalidReply);
  api.bus().setFaults({});
  // Eight digits where four were asked for, to a frame of the next parity.
  QByteArray eight = "[";
  // The reply is encoded with the parity the next frame will carry; otherwise the parity check
  // would refuse it and the digit count would not be tested.
  for (auto b : testing::encodeReply(bytes({'1', '2', '3', '4', '1', '2', '3', '4'}), parityByte(zelk->nextParity()))) {
    eight += QByteArray::number(b) + ',';
  }
  eight.back() = ']';
  api.script(FakeRoute::message, {.body = R"({"data":)" + eight + "}"});
  EXPECT_EQ(failure(runTask(zelk->readMemory(ModuleIdentifier(5, 1), {3, 3}, MemoryType::eeprom,
                                             MemoryReadFormat::twoBytes))),
            ZelkCommunicationError::invalidReply);
  api.bus().setFaults({.doubleAddressing = true});
  EXPECT_EQ(failure(runTask(zelk->readMemory(gz5At(5, 1), {3, 5}, MemoryType::eeprom, MemoryReadFormat::twoBytes))),
            ZelkCommunicationError::doubleAddressing);
}

TEST_F(ZelkMemory, WritesAndTheStationZeroRules) {
  api.bus().addModule(ModelModule{.group = 1, .station = 5, .eeprom = {{3, 0x1234}}});
  zelk = open();
  ASSERT_TRUE(zelk);

  EXPECT_EQ(runTask(zelk->writeParameter(0x00AB, ModuleIdentifier(5, 1), 5)).value(), true);
  EXPECT_EQ(runTask(zelk->writeParameter(0x0001, ModuleIdentifier(5, 1), 300, MemoryType::ram)).value(), true);
  EXPECT_EQ(api.bus().module(1, 5)->ram.at(300), 1);
  EXPECT_EQ(runTask(zelk->writeParameter(7, ModuleIdentifier(0, 1), 5)).value(), true);
  // EEPROM writes add 0x80 to the address, RAM writes 0xC0; above 63 the offset moves to the upper
  // byte, so RAM 300 (0x012C) becomes C12C. Four digits of value follow.
  EXPECT_EQ(payloads(), (std::vector<QByteArray>{"8500AB", "C12C0001", "850007"}));
  const auto station_zero = api.requests(FakeRoute::message).back();
  // No reply is asked of station 0, so its writes report true even on the silent bus below; the
  // same silence from station 5 is an error.
  EXPECT_TRUE(station_zero.body.contains("\"expect_reply\":false"));

  // Bit field read-modify-write: 20 into bits 15 to 8 of 0x1234.
  EXPECT_EQ(runTask(zelk->writePartialParameter(20, ModuleIdentifier(5, 1), {3, 15, 8})).value(), true);
  // 20 is 0x14 and replaces the upper byte; the lower byte 0x34 comes from the read and is kept.
  EXPECT_EQ(api.bus().module(1, 5)->eeprom.at(3), 0x1434);
  // A full-width field is written without reading first.
  const auto before = api.bus().frames().size();
  EXPECT_EQ(runTask(zelk->writePartialParameter(0xFFFF, ModuleIdentifier(5, 1), {3, 15, 0})).value(), true);
  EXPECT_EQ(api.bus().frames().size(), before + 1);

  api.bus().setFaults({.noWriteEcho = true});
  // A reply without the expected echo gives false rather than an error.
  EXPECT_EQ(runTask(zelk->writeParameter(1, ModuleIdentifier(5, 1), 3)).value(), false);
  api.bus().setFaults({.silent = true});
  EXPECT_EQ(runTask(zelk->writeParameter(1, ModuleIdentifier(0, 1), 3)).value(), true);
  EXPECT_EQ(failure(runTask(zelk->writeParameter(1, ModuleIdentifier(5, 1), 3))), ZelkCommunicationError::silent);
}

TEST_F(ZelkMemory, BitWritesAndReads) {
  api.bus().addModule(ModelModule{.group = 1, .station = 5, .ram = {{44, 0x0001}, {45, 0x8000}, {9, 0x0004}}});
  zelk = open();
  ASSERT_TRUE(zelk);

  EXPECT_EQ(runTask(zelk->writeBit(true, MemoryType::ram, ModuleIdentifier(5, 1), {44, 2})).value(), true);
  EXPECT_EQ(api.bus().module(1, 5)->ram.at(44), 0x0005);
  EXPECT_EQ(runTask(zelk->writeBit(false, MemoryType::ram, ModuleIdentifier(5, 1), {44, 0})).value(), true);
  // S sets and R resets; then come the bit number and the RAM address with 0xC0 added, 44 giving
  // EC. The module changes the bit itself, so no read goes before.
  EXPECT_EQ(payloads(), (std::vector<QByteArray>{"S2EC", "R0EC"}));

  // Station 0: an empty reply, silence or a clash all count as done.
  struct Case {
    testing::BusFaults faults;
    std::optional<ZelkCommunicationError> error;
  } station_zero[] = {
      {{}, std::nullopt},
      {{.silent = true}, std::nullopt},
      {{.doubleAddressing = true}, std::nullopt},
      {{.badChecksum = true}, std::nullopt},
      {{.busShort = true}, ZelkCommunicationError::busShorted},
  };
  for (const auto& c : station_zero) {
    api.bus().setFaults(c.faults);
    auto result = runTask(zelk->writeBit(true, MemoryType::ram, ModuleIdentifier(0, 1), {44, 2}));
    // A reply with a bad checksum counts as done too; of these cases only the shorted bus is
    // reported.
    EXPECT_EQ(failure(result), c.error);
  }
  api.bus().setFaults({});

  auto bits = runTask(zelk->readBits<QString>(gz5At(5, 1), {{45, 15, "fire"}, {44, 2, "test"}, {9, 2, "nine"},
                                                             {9, 3, "nine"}, {46, 0, "next"}}));
  ASSERT_TRUE(bits);
  EXPECT_EQ(bits->at("fire"), true);
  EXPECT_EQ(bits->at("test"), true);
  EXPECT_EQ(bits->at("nine"), false);  // the later config wins
  EXPECT_EQ(bits->at("next"), false);
  // Runs 9 and 44 to 46, each read once.
  auto sent = payloads();
  // The configs came as 45, 44, 9, 9, 46, so they are ordered and merged before reading: 0x40 + 9
  // is 49, and 6CL2 reads three from 0x40 + 44.
  EXPECT_EQ(std::vector<QByteArray>(sent.end() - 2, sent.end()), (std::vector<QByteArray>{"49", "6CL2"}));

  // One failing run, one answering: errors for the first run's keys only.
  api.script(FakeRoute::message, {.status = 404, .body = testing::problemBody("/errors/silent")});
  // The scripted reply goes to the first request, the run at 9; the run at 44 then reaches the
  // bus.
  auto mixed = runTask(zelk->readBits<int>(ModuleIdentifier(5, 1), {{9, 2, 1}, {44, 2, 2}}));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->at(1), std::unexpected(ZelkCommunicationError::silent));
  EXPECT_EQ(mixed->at(2), true);
}

TEST_F(ZelkMemory, PartialParameterReads) {
  api.bus().addModule(ModelModule{.group = 1, .station = 5, .eeprom = {{3, 0x1434}, {7, 0x00F0}}});
  zelk = open();
  ASSERT_TRUE(zelk);
  // Each config is parameter, high bit, low bit and key: bits 7 to 4 of 0x00F0 give 0xF, and bits
  // 15 to 8 of 0x1434 give 20.
  auto fields = runTask(zelk->readPartialParameters<int>(gz5At(5, 1), {{7, 7, 4, 1}, {3, 15, 8, 2}, {7, 3, 0, 3}}));
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->at(1), 0xFu);
  EXPECT_EQ(fields->at(2), 20u);
  EXPECT_EQ(fields->at(3), 0u);
  // Parameter 7 serves two fields with one read, and the reads keep the order of the configs.
  EXPECT_EQ(payloads(), (std::vector<QByteArray>{"07", "03"}));
}

TEST_F(ZelkMemory, SequentialAddressingTriesTheSecondFrame) {
  zelk = open();
  ASSERT_TRUE(zelk);
  struct Case {
    const char* what;
    ModelModule::SeqAddr takes;
    int group;
    bool result;
    std::vector<Bytes> frames;
  } cases[] = {
      {"first frame taken", ModelModule::SeqAddr::firstFrame, 0, true, {bytes({0xC0, 0x00, 0x51, 0x05, 0xBE, 0x6B})}},
      {"second frame taken", ModelModule::SeqAddr::secondFrame, 0, true,
       {bytes({0xC0, 0x00, 0x51, 0x05, 0xBE, 0x6B}), bytes({0xC0, 0x40, 0x00, 0x51, 0x40, 0x05, 0xBF, 0x6A})}},
      {"nobody takes it", ModelModule::SeqAddr::never, 2, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new client starts again with even parity, which the expected first frames (0xBE) rely on.
    zelk = open();
    ASSERT_TRUE(zelk);
    const auto before = api.bus().frames().size();
    api.bus().addModule(ModelModule{.group = 9, .station = 9, .takesSeqAddr = c.takes});
    EXPECT_EQ(runTask(zelk->sendSeqAddrMessage(c.group, 5)), c.result);
    auto frames = api.bus().frames();
    if (!c.frames.empty()) {
      // Both frames carry 0x51 and station 5. The first goes to recipient 0x00 and leaves group 0
      // out; the second spells it out as 0x40, in the recipient and again before the station.
      EXPECT_EQ(std::vector<Bytes>(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end()), c.frames);
      EXPECT_TRUE(api.bus().module(c.group, 5));
    } else {
      ASSERT_EQ(frames.size(), before + 2);
      // With a group, both frames carry its byte.
      EXPECT_EQ(frames[before][3], 0x42);
      EXPECT_EQ(frames[before + 1][4], 0x42);
    }
  }
}

}  // namespace
}  // namespace zelk_client
