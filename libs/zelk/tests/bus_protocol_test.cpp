/*
 * Tests the bus operations against a scripted transport instead of a serial line. A test queues
 * answers in a ReplayBus, drives one coroutine to its end with run, then checks the decoded result
 * and the recorded frames. Answers are used up in order, one per frame, so they must be queued
 * before the operation that needs them, and their number and size must follow the way the
 * operation splits its range.
 */
#include "zelk/bus_protocol.hpp"

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "zelk/internal_error.hpp"

namespace {

namespace bp = zelk::bus_protocol;
using zelk::Bytes;
using zelk::codec::MemType;
using zelk::devices::DeviceType;
using zelk::devices::FirmwareVersion;
using zelk::devices::ModuleTypeInfo;
using zelk::errors::ZelkError;
using zelk::selectors::ZelkAddr;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A module's reply as it comes off the line: payload, end byte B8 and the
// complement of the byte sum masked to seven bits.
Bytes module_reply(const Bytes& payload) {
    Bytes reply = payload;
    reply.push_back(0xB8);
    // For "1234" the characters add up to 0xCA and the end byte makes that 0x182. The low seven
    // bits are 0x02, so the check byte is 0x7D.
    unsigned sum = 0;
    for (const auto b : reply) {
        sum += b;
    }
    reply.push_back(static_cast<std::uint8_t>(~sum & 0x7F));
    return reply;
}
Bytes module_reply(std::string_view payload) { return module_reply(text(payload)); }

// Fields joined by single zero bytes, as an extended enquiry answers.
Bytes zero_separated(std::initializer_list<std::string_view> fields) {
    Bytes out;
    bool first = true;
    for (const auto field : fields) {
        // The zero goes before every field but the first, so an empty field shows as two zeros in
        // a row and no zero follows the last field.
        if (!first) {
            out.push_back(0);
        }
        first = false;
        out.insert(out.end(), field.begin(), field.end());
    }
    return out;
}

// A transport that records each frame and plays back a table of answers.
struct ReplayBus {
    // Holds complete replies with end byte and check byte. Damaged or raw replies are put in
    // directly, past answer(), which would add a valid trailer.
    std::deque<bp::BusResult<Bytes>> answers;
    std::vector<Bytes> frames;
    // Runs parallel to frames: entry i is the flag that came with frame i.
    std::vector<bool> no_reply_flags;

    void answer(std::string_view payload) { answers.emplace_back(module_reply(payload)); }
    void fail(ZelkError error) { answers.emplace_back(std::unexpected(error)); }

    boost::asio::awaitable<bp::BusResult<Bytes>> send_bus_frame(Bytes frame, bool no_reply) {
        // Recorded before the table is looked at, so a frame without an answer is still seen by
        // the checks on frames.
        frames.push_back(std::move(frame));
        no_reply_flags.push_back(no_reply);
        // Popping an empty deque would be undefined. The surplus frame fails the test, and the
        // returned error lets the operation come to an end.
        if (answers.empty()) {
            ADD_FAILURE() << "frame sent beyond the table of answers";
            co_return std::unexpected(ZelkError::Silent);
        }
        auto answer = std::move(answers.front());
        answers.pop_front();
        co_return answer;
    }

    // The data text between the one-byte selector of a module 00:nn and the end byte.
    std::vector<std::string> data_texts() const {
        std::vector<std::string> out;
        for (const auto& frame : frames) {
            // Cuts two bytes at each end: C0 and the selector in front, BC and the check byte
            // behind. A longer selector would leave its second byte in the text, and a frame under
            // four bytes would make the range run backwards.
            out.emplace_back(frame.begin() + 2, frame.end() - 2);
        }
        return out;
    }
};
// Reports a mismatch with the transport concept here, ahead of the calls that depend on it.
static_assert(bp::BusTransport<ReplayBus>);

template <class T>
boost::asio::awaitable<std::optional<T>> wrapped(boost::asio::awaitable<T> work) {
    co_return co_await std::move(work);
}

// Runs one operation to its end. Through an optional, since co_spawn wants a
// default-constructible result.
template <class T>
T run(boost::asio::awaitable<T> work) {
    // A fresh context per call leaves no work over from an earlier operation. io.run() returns
    // once the coroutine has finished, so get() does not block; it also rethrows what the
    // coroutine threw, which the EXPECT_THROW tests rely on.
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, wrapped(std::move(work)), boost::asio::use_future);
    io.run();
    return *result.get();
}

// Its selector is the single byte 01, as data_texts requires.
const ZelkAddr module_01 = ZelkAddr::module(0, 1);

TEST(BusOperations, RangeFramesAsOnTheWire) {
    ReplayBus bus;
    // A parameter is four hex digits, so 64 digits answer the 16 parameters from 272 up to but not
    // including 288.
    bus.answer(std::string(64, '0'));
    run(bp::read_param_range(bus, module_01, MemType::Eeprom, 272, 288, {}));
    bus.answer(std::string(20, '0'));
    run(bp::read_param_range(bus, module_01, MemType::Eeprom, 272, 277, {}));
    // The data reads "4110LF" and "4110L4": 272 is hex 110, and the digit after L is the count
    // less one, F for 16 and 4 for five. The last byte is the complement of the sum of all bytes
    // after C0, masked to seven bits. In the first frame that sum is 0x215, its low bits are 0x15
    // and the result is 0x6A.
    const std::vector<Bytes> expected{
        {0xC0, 0x01, 0x34, 0x31, 0x31, 0x30, 0x4C, 0x46, 0xBC, 0x6A},
        {0xC0, 0x01, 0x34, 0x31, 0x31, 0x30, 0x4C, 0x34, 0xBC, 0x7C},
    };
    EXPECT_EQ(bus.frames, expected);

    ReplayBus bits;
    bits.answer("0020");
    bits.answer("0000");
    run(bp::write_param_bit(bits, ZelkAddr::module(1, 2), MemType::Ram, 5, 3, true));
    run(bp::write_param_bit(bits, ZelkAddr::module(1, 2), MemType::Ram, 5, 3, false));
    // Module 1, 2 takes the two selector bytes 41 02. The data is "85S3" to set bit 3 of parameter
    // 5 and "85R3" to reset it. The values that the two writes return are not looked at here.
    const std::vector<Bytes> expected_bits{
        {0xC0, 0x41, 0x02, 0x38, 0x35, 0x53, 0x33, 0xBC, 0x0D},
        {0xC0, 0x41, 0x02, 0x38, 0x35, 0x52, 0x33, 0xBC, 0x0E},
    };
    EXPECT_EQ(bits.frames, expected_bits);
}

// Pins how a range is split: up to 16 parameters go into one frame with a length mark, while a
// single parameter goes out as the bare header without one.
TEST(BusOperations, RangeChunking) {
    struct Case {
        const char* what;
        MemType mem;
        std::uint16_t start, end;
        bool single;
        std::vector<std::string> data;
    } cases[] = {
        {"16 parameters in one chunk", MemType::Eeprom, 272, 288, false, {"4110LF"}},
        {"17 parameters: a chunk and a bare single", MemType::Eeprom, 272, 289, false, {"4110LF", "4120"}},
        {"18 parameters", MemType::Eeprom, 272, 290, false, {"4110LF", "4120L1"}},
        {"one parameter is a plain read", MemType::Ram, 5, 6, false, {"05"}},
        {"single reads: one bare header each", MemType::Eeprom, 272, 275, true, {"4110", "4111", "4112"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplayBus bus;
        std::size_t remaining = c.end - c.start;
        for (std::size_t i = 0; i < c.data.size(); ++i) {
            // Sizes each answer like the chunk it belongs to. A range of 17 gets 64 digits and
            // then 4; with single reads every answer has 4.
            const std::size_t count = std::min<std::size_t>(remaining, c.single ? 1 : 16);
            bus.answer(std::string(4 * count, '1'));
            remaining -= count;
        }
        const auto values = run(bp::read_param_range(bus, module_01, c.mem, c.start, c.end, {.single_reads = c.single}));
        EXPECT_EQ(bus.data_texts(), c.data);
        ASSERT_TRUE(values.has_value());
        EXPECT_EQ(values->size(), std::size_t{c.end} - c.start);
    }
    // Eighteen single frames, 4110 to 4121.
    ReplayBus bus;
    for (int i = 0; i < 18; ++i) {
        bus.answer("0000");
    }
    run(bp::read_param_range(bus, module_01, MemType::Eeprom, 272, 290, {.single_reads = true}));
    ASSERT_EQ(bus.frames.size(), 18u);
    // The last parameter is 289, since the end is exclusive, and 289 is hex 121.
    EXPECT_EQ(bus.data_texts().back(), "4121");
}

// The 40 parameters would take chunks of 16, 16 and 8. Silence on the second one switches the read
// to single parameters from 16 onward, so 24 single frames follow the two chunk frames, and the
// values of the first chunk are kept.
TEST(BusOperations, SilentChunkFallsBackToSingleReadsForTheRest) {
    ReplayBus bus;
    std::string first_chunk;
    for (int i = 0; i < 16; ++i) {
        // Parameter i answers i times 16, so parameter 1 reads "0010" and a shift by one place in
        // the result would show.
        first_chunk += "00" + std::string{"0123456789ABCDEF"[i]} + "0";
    }
    bus.answer(first_chunk);
    bus.fail(ZelkError::Silent);
    for (int i = 16; i < 40; ++i) {
        // The decimal digits are read back as hex: parameter 16 answers "0016", which is 0x0016
        // and not 16.
        bus.answer("00" + std::to_string(i));
    }
    const auto values = run(bp::read_param_range(bus, module_01, MemType::Ram, 0, 40, {}));
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), 40u);
    EXPECT_EQ((*values)[1], 0x0010);
    EXPECT_EQ((*values)[16], 0x0016);
    EXPECT_EQ((*values)[39], 0x0039);
    const auto data = bus.data_texts();
    // Entry 2 + n holds parameter 16 + n in hex: entry 18 is parameter 32, "20", and entry 25 is
    // parameter 39, "27".
    ASSERT_EQ(data.size(), 2u + 24u);
    EXPECT_EQ(data[0], "00LF");
    EXPECT_EQ(data[1], "10LF");
    EXPECT_EQ(data[2], "10");  // the silent chunk again, alone
    EXPECT_EQ(data[18], "20");  // the third chunk is read alone as well
    EXPECT_EQ(data[25], "27");
}

// Seventeen parameters leave a tail of one, which already goes out as a bare read. The fallback
// therefore repeats the very same frame, and a second silence ends the read with the error; the 16
// values already read are not returned.
TEST(BusOperations, SilentSingleTailIsAskedTwiceThenFails) {
    ReplayBus bus;
    bus.answer(std::string(64, '0'));
    bus.fail(ZelkError::Silent);
    bus.fail(ZelkError::Silent);
    const auto values = run(bp::read_param_range(bus, module_01, MemType::Ram, 0, 17, {}));
    EXPECT_EQ(values, std::unexpected(ZelkError::Silent));
    const auto data = bus.data_texts();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[1], "10");
    EXPECT_EQ(data[2], data[1]);

    // Any other failure is no reason to fall back.
    ReplayBus shorted;
    shorted.fail(ZelkError::BusShorted);
    EXPECT_EQ(run(bp::read_param_range(shorted, module_01, MemType::Ram, 0, 17, {})),
              std::unexpected(ZelkError::BusShorted));
    // A single frame shows that neither a retry nor the second chunk was sent.
    EXPECT_EQ(shorted.frames.size(), 1u);
}

// With stop_at_null_byte each word carries two characters, and the read ends after the first word
// with a zero in either byte. That word stays in the result: "4142 4300 4445" gives 0x4142 and
// 0x4300.
TEST(BusOperations, NullByteEndsAStringRead) {
    struct Case {
        const char* what;
        std::string chunk;
        std::vector<std::uint16_t> expected;
    } cases[] = {
        {"zero low byte", "414243004445" + std::string(52, '4'), {0x4142, 0x4300}},
        {"zero high byte", "0041" + std::string(60, '4'), {0x0041}},
        {"empty text", "0000" + std::string(60, '4'), {0x0000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplayBus bus;
        bus.answer(c.chunk);
        // Forty parameters would need three chunks, so a missed stop would ask for more answers
        // than the one queued.
        const auto values =
            run(bp::read_param_range(bus, module_01, MemType::Ram, 0, 40, {.stop_at_null_byte = true}));
        EXPECT_EQ(values, c.expected);
        EXPECT_EQ(bus.frames.size(), 1u) << "no chunk after the one holding the zero";
    }
    // Without the stop rule the whole range comes back.
    ReplayBus bus;
    bus.answer("41000000");
    EXPECT_EQ(run(bp::read_param_range(bus, module_01, MemType::Ram, 0, 2, {})),
              (std::vector<std::uint16_t>{0x4100, 0x0000}));
}

// A single read accepts exactly four hex digits behind a valid check byte. The bad checksum case
// carries 0x00 where "1234" needs 0x7D.
TEST(BusOperations, MalformedRepliesAreInvalid) {
    struct Case {
        const char* what;
        bp::BusResult<Bytes> answer;
    } cases[] = {
        {"three characters", module_reply("123")},
        {"five characters", module_reply("12345")},
        {"not hexadecimal", module_reply("12G4")},
        {"bad checksum", Bytes{'1', '2', '3', '4', 0xB8, 0x00}},
        {"nothing but an end byte", Bytes{0xB8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplayBus bus;
        bus.answers.push_back(c.answer);
        EXPECT_EQ(run(bp::read_param(bus, module_01, MemType::Ram, 5)), std::unexpected(ZelkError::InvalidReply));
    }
    ReplayBus ok;
    // Hex digits are accepted in either case.
    ok.answer("abCD");
    EXPECT_EQ(run(bp::read_param(ok, module_01, MemType::Ram, 5)), 0xABCD);
    ReplayBus failed;
    // An error from the transport comes through as it is and is not turned into InvalidReply.
    failed.fail(ZelkError::DoubleAddressing);
    EXPECT_EQ(run(bp::read_param(failed, module_01, MemType::Ram, 5)), std::unexpected(ZelkError::DoubleAddressing));
}

// Parameters 0 to 19 take a chunk of 16 and one of 4, so the second answer must have exactly 16
// digits. If it does not, the whole read fails and the 16 good values are not handed out.
TEST(BusOperations, ShortChunkDropsEarlierValues) {
    struct Case {
        const char* what;
        std::string second_chunk;
    } cases[] = {
        {"seven bytes for four words", std::string(14, '1')},
        // The hex reader would make a byte of the lone last digit.
        {"fifteen digits", std::string(15, '1')},
        {"seventeen digits", std::string(17, '1')},
    };
    // Fifteen digits are the subtle case: seven pairs and the lone digit would make eight bytes,
    // just what four words need, so a check on bytes alone would let it pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplayBus bus;
        bus.answer(std::string(64, '2'));
        bus.answer(c.second_chunk);
        EXPECT_EQ(run(bp::read_param_range(bus, module_01, MemType::Ram, 0, 20, {})),
                  std::unexpected(ZelkError::InvalidReply));
    }
}

TEST(BusOperations, WritesAnswerTheEcho) {
    ReplayBus bus;
    bus.answer("1235");
    // The echo differs from the written 0x1234. That is no error: the echoed value is returned
    // with the flag false, and the caller has to look at the flag.
    EXPECT_EQ(run(bp::write_param(bus, module_01, MemType::Ram, 5, 0x1234)),
              (bp::WriteEcho<std::uint16_t>{0x1235, false}));
    bus.answer("1234");
    EXPECT_EQ(run(bp::write_param(bus, module_01, MemType::Eeprom, 300, 0x1234)),
              (bp::WriteEcho<std::uint16_t>{0x1234, true}));
    // A write header is the read header with the top bit of its first digit set: "05" becomes
    // "85", and parameter 300, hex 12C, has C in front instead of 4. The value follows as four
    // digits.
    EXPECT_EQ(bus.data_texts(), (std::vector<std::string>{"851234", "C12C1234"}));

    struct Case {
        const char* what;
        bool set;
        std::string answer;
        bp::WriteEcho<std::uint16_t> expected;
    } cases[] = {
        {"set, bit now set", true, "0008", {0x0008, true}},
        {"set, bit still clear", true, "0000", {0x0000, false}},
        {"reset, other bits stay", false, "FFF7", {0xFFF7, true}},
    };
    // The flag for a bit write depends on the addressed bit alone. Bit 3 has the mask 0x0008;
    // 0xFFF7 has just that bit clear, so the reset counts as done whatever the other bits hold.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReplayBus bits;
        bits.answer(c.answer);
        EXPECT_EQ(run(bp::write_param_bit(bits, module_01, MemType::Ram, 5, 3, c.set)), c.expected);
    }
}

TEST(BusOperations, RangeWrites) {
    ReplayBus bus;
    bus.answer("0001");
    bus.answer("0002");
    bus.answer("0007");
    bus.answer("0004");
    // Four values in a range of ten give four writes, from parameter 10 on; the rest of the range
    // is left alone. The third echo is 7 instead of 3, which clears the flag for the whole result
    // but does not stop the fourth write.
    const auto written = run(bp::write_param_range(bus, module_01, MemType::Ram, 10, 20, {1, 2, 3, 4}));
    EXPECT_EQ(written, (bp::WriteEcho<std::vector<std::uint16_t>>{{1, 2, 7, 4}, false}));
    EXPECT_EQ(bus.data_texts(), (std::vector<std::string>{"8A0001", "8B0002", "8C0003", "8D0004"}));

    ReplayBus longer;
    longer.answer("0009");
    // The range limits the values as well: 10 to 11 has room for one, so 8 and 7 are not sent.
    EXPECT_EQ(run(bp::write_param_range(longer, module_01, MemType::Ram, 10, 11, {9, 8, 7})),
              (bp::WriteEcho<std::vector<std::uint16_t>>{{9}, true}));

    ReplayBus empty;
    // With no values there is nothing to contradict, so the flag is true and the bus stays idle.
    EXPECT_EQ(run(bp::write_param_range(empty, module_01, MemType::Ram, 10, 20, {})),
              (bp::WriteEcho<std::vector<std::uint16_t>>{{}, true}));
    EXPECT_TRUE(empty.frames.empty());

    ReplayBus failing;
    failing.answer("0001");
    failing.answer("0002");
    failing.fail(ZelkError::Silent);
    // A transport error, unlike a wrong echo, stops the range: the fourth value is not sent. The
    // error replaces the first two echoes, although those writes have already gone out.
    EXPECT_EQ(run(bp::write_param_range(failing, module_01, MemType::Ram, 10, 20, {1, 2, 3, 4})),
              std::unexpected(ZelkError::Silent));
    EXPECT_EQ(failing.frames.size(), 3u);
}

// Empty and reversed ranges, and an end above 16384, throw instead of returning a bus error. The
// write is refused for its range even though its one value would fit.
TEST(BusOperations, BrokenRangesAreInternalErrors) {
    ReplayBus bus;
    EXPECT_THROW(run(bp::read_param_range(bus, module_01, MemType::Ram, 5, 5, {})), zelk::InternalError);
    EXPECT_THROW(run(bp::read_param_range(bus, module_01, MemType::Ram, 6, 5, {})), zelk::InternalError);
    EXPECT_THROW(run(bp::write_param_range(bus, module_01, MemType::Ram, 16380, 16385, {1})), zelk::InternalError);
    // The range is checked before anything is sent.
    EXPECT_TRUE(bus.frames.empty());
    // Up to the highest parameter is fine.
    bus.answer("0001");
    // The end is exclusive, so 16384 is allowed and the highest parameter is 16383.
    EXPECT_TRUE(run(bp::read_param_range(bus, module_01, MemType::Ram, 16383, 16384, {})).has_value());
}

TEST(BusOperations, TypeEnquiries) {
    // Six fields: type, variant, option, firmware, one more that may be empty, and serial number.
    // The empty third and fifth fields decode to nullopt.
    const Bytes extended = zero_separated({"GZ5", "1", "", "3.90", "", "123456"});
    const auto info = bp::decode_type_info(extended);
    ASSERT_TRUE(info.has_value());
    const ModuleTypeInfo::Extended expected{DeviceType::GZ5, 1, std::nullopt, FirmwareVersion{3, 90, 0},
                                            std::nullopt, 123456};
    EXPECT_EQ(*info, ModuleTypeInfo{expected});

    struct Case {
        const char* what;
        Bytes payload;
    } invalid[] = {
        {"cut after the fifth field", Bytes(extended.begin(), extended.end() - 7)},
        {"variant above 255", zero_separated({"GZ5", "256", "", "3.90", "", "1"})},
        {"option not a number", zero_separated({"GZ5", "1", "x", "3.90", "", "1"})},
        {"serial number not a number", zero_separated({"GZ5", "1", "", "3.90", "", "12x"})},
        {"serial number too large", zero_separated({"GZ5", "1", "", "3.90", "", "18446744073709551616"})},
        {"firmware missing", zero_separated({"GZ5", "1", "", "", "", "1"})},
        {"identity without option", text("GZ5 V3.86")},
        {"two bytes", text("GZ")},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bp::decode_type_info(c.payload), std::unexpected(ZelkError::InvalidReply));
    }
    // The option after the colon is hex: "0AF" is 175.
    EXPECT_EQ(bp::decode_type_info(text("GZ5 V3.86:0AF")),
              (ModuleTypeInfo{ModuleTypeInfo::Identity{DeviceType::GZ5, FirmwareVersion{3, 86, 0}, 0x0AF}}));

    // The text without option is still a good type-enquiry answer.
    EXPECT_EQ(bp::decode_type_text(text("GZ5 V3.86")), "GZ5 V3.86");
    EXPECT_EQ(bp::decode_type_text(text("GZ")), std::unexpected(ZelkError::InvalidReply));
    // The length is given because a plain literal would end at the zero. Decoding stops there as
    // well and ignores the bytes behind it.
    EXPECT_EQ(bp::decode_type_text(text(std::string_view{"GZ5\0junk", 8})), "GZ5");

    ReplayBus bus;
    bus.answer("GZ5 V3.86");
    EXPECT_EQ(run(bp::type_enquire(bus, module_01)), "GZ5 V3.86");
    bus.answers.emplace_back(module_reply(extended));
    EXPECT_EQ(run(bp::extended_enquire(bus, module_01)), ModuleTypeInfo{expected});
    // The plain enquiry sends 05 once, the extended one twice. The check byte of the first is
    // 0x3D: 01, 05 and BC add up to 0xC2, and the complement of its low seven bits is 0x3D.
    EXPECT_EQ(bus.frames, (std::vector<Bytes>{{0xC0, 0x01, 0x05, 0xBC, 0x3D}, {0xC0, 0x01, 0x05, 0x05, 0xBC, 0x38}}));
}

TEST(BusOperations, RawMessagesGoOutAsTheyAre) {
    const Bytes frame{0xC0, 0x01, 0x05, 0xBC, 0x3D};
    const Bytes damaged_reply{'G', 'Z', 0xB8, 0x00};
    ReplayBus bus;
    bus.answers.emplace_back(damaged_reply);
    bus.answers.emplace_back(Bytes{});
    // The reply comes back with its wrong check byte, so raw messages are not verified or decoded.
    EXPECT_EQ(run(bp::general_message(bus, frame, true)), damaged_reply);
    // An empty reply counts as success when no answer is expected.
    EXPECT_EQ(run(bp::general_message(bus, frame, false)), Bytes{});
    EXPECT_EQ(bus.frames, (std::vector<Bytes>{frame, frame}));
    // The last argument of general_message says whether a reply is expected, while the transport
    // takes the opposite, so true and false arrive as false and true.
    EXPECT_EQ(bus.no_reply_flags, (std::vector<bool>{false, true}));

    ReplayBus nothing;
    // An empty message is refused before it reaches the transport.
    EXPECT_EQ(run(bp::general_message(nothing, Bytes{}, true)), std::unexpected(ZelkError::FailedSending));
    EXPECT_TRUE(nothing.frames.empty());
}

}  // namespace
