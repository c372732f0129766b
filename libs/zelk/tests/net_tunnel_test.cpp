#include <gtest/gtest.h>

#include <string_view>

#include "support/net_fixture.hpp"
#include "zelk/bus_protocol.hpp"

using namespace std::string_view_literals;
using zelk::Bytes;
using zelk::errors::ZelkError;
using zelk::sim::NetFixture;
namespace net = zelk::net;
namespace sim = zelk::sim;

namespace {

// Type enquiry to module 00:01.
const Bytes type_enquiry{0xC0, 0x01, 0x05, 0xBC, 0x3D};

}  // namespace

TEST(NetTunnel, FrameTravelsInsideTheGeneralMessage) {
    NetFixture f;
    // A reply with a wrong checksum: the tunnel hands it back unchecked.
    const Bytes damaged{0x47, 0x5A, 0x35, 0xB8, 0x7F};
    f.central.set_bus_handler([&](const Bytes& frame, bool no_reply) -> std::optional<sim::BusAnswer> {
        if (frame == type_enquiry && !no_reply) return sim::BusAnswer{0x40, damaged};
        return std::nullopt;
    });
    auto reply = f.run(f.transport->send_bus_frame(type_enquiry, false));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, damaged);

    auto sent = f.central.received("27");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].field(1), "7");  // bus handle
    EXPECT_EQ(sent[0].field(2), "0");
    EXPECT_EQ(sent[0].field(3), "0");
    EXPECT_EQ(sent[0].field(4), "0");
    EXPECT_EQ(sent[0].fields[5], Bytes{0x40});
    EXPECT_EQ(sent[0].field(6), "C00105BC3D");
    EXPECT_EQ(f.logs.count("zelk::net|trace|Sending ZELK Net gen msg: [192, 1, 5, 188, 61]"), 1u);
    EXPECT_EQ(f.logs.count("zelk::net|trace|Recieved ZELK reply: [71, 90, 53, 184, 127]"), 1u);
}

TEST(NetTunnel, NoReplyModeGivesAnEmptyList) {
    NetFixture f;
    sim::VirtualModule module;
    module.group = 1;
    module.station = 2;
    f.central.add_module(module);
    // Write 0x1234 into RAM parameter 5 of module 01:02.
    const Bytes write{0xC0, 0x41, 0x02, 0x38, 0x35, 0x31, 0x32, 0x33, 0x34, 0xBC, 0x49};
    auto reply = f.run(f.transport->send_bus_frame(write, true));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->empty());
    auto sent = f.central.received("27");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fields[5], Bytes{0x41});
    EXPECT_EQ(f.central.module(1, 2)->ram.at(5), 0x1234);
}

TEST(NetTunnel, VirtualModuleAnswersAReadAsTheBusWould) {
    NetFixture f;
    sim::VirtualModule module;
    module.group = 1;
    module.station = 2;
    module.ram[5] = 0x1234;
    f.central.add_module(module);
    // Read RAM parameter 5 of module 01:02; reply carrying the text 1234.
    auto reply = f.run(f.transport->send_bus_frame(Bytes{0xC0, 0x41, 0x02, 0x30, 0x35, 0xBC, 0x1B}, false));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, (Bytes{0x31, 0x32, 0x33, 0x34, 0xB8, 0x7D}));

    // Nobody at 00:09: the central unit reports a silent module.
    auto silent = f.run(f.transport->send_bus_frame(Bytes{0xC0, 0x09, 0x05, 0xBC, 0x35}, false));
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error(), ZelkError::Silent);
}

TEST(NetTunnel, StatusBitsInTheirOrder) {
    struct Case {
        std::uint8_t status;
        std::optional<ZelkError> error;
    } cases[] = {
        // A status travels as a raw byte, so central units keep it clear of
        // the control bytes 0x01 and 0x02 with an upper bit set.
        {0x41, ZelkError::Silent},
        {0x42, ZelkError::BusShorted},
        {0x44, ZelkError::DoubleAddressing},
        {0x48, ZelkError::FailedSending},
        {0x43, ZelkError::Silent},
        {0x45, ZelkError::Silent},
        {0x46, ZelkError::BusShorted},
        {0x4C, ZelkError::DoubleAddressing},
        {0xF8, ZelkError::FailedSending},
        {0x30, std::nullopt},
        {0x40, std::nullopt},
        {0xF0, std::nullopt},
        {0x00, std::nullopt},
    };
    NetFixture f;
    const Bytes module_reply{0x31, 0xB8, 0x16};
    f.central.set_bus_handler([&](const Bytes&, bool) -> std::optional<sim::BusAnswer> {
        return sim::BusAnswer{0x40, module_reply};
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << unsigned{c.status});
        sim::Faults faults;
        faults.gen_msg_status = c.status;
        f.central.set_faults(faults);
        f.logs.clear();
        auto reply = f.run(f.transport->send_bus_frame(type_enquiry, false));
        if (c.error) {
            ASSERT_FALSE(reply.has_value());
            EXPECT_EQ(reply.error(), *c.error);
            EXPECT_EQ(f.logs.count(std::string("zelk::net|trace|Recieved error: ") + std::string(c.error->fmt())), 1u);
        } else {
            ASSERT_TRUE(reply.has_value());
            EXPECT_EQ(*reply, module_reply);
        }
    }
}

TEST(NetTunnel, UndecodableAnswerIsAProtocolErrorWithOneErrorLine) {
    NetFixture f;
    // Counter 3 (1 was spent without a handle, 2 went to the login) and a
    // status of two bytes: three 0x01 bytes, but not the tunnel's shape.
    const Bytes answer = sim::bytes_of("\x02" "3\x01" "AB\x01" "\x01" "\xBB"sv);
    f.central.set_responder([&](const sim::ReceivedMessage& m) -> std::optional<Bytes> {
        if (m.code == "27") return answer;
        return std::nullopt;
    });
    auto reply = f.run(f.transport->send_bus_frame(type_enquiry, false));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), ZelkError::ZelkNetError);
    EXPECT_EQ(f.logs.count("zelk::net|error|Unable to parse ZELK Net gen msg response: [2, 51, 1, 65, 66, 1, 1, 187]"),
              1u);
}

static_assert(zelk::bus_protocol::BusTransport<net::NetTransport>);

TEST(NetTunnel, BusOperationsRunThroughTheCentralUnit) {
    NetFixture f;
    sim::VirtualModule module;
    module.group = 1;
    module.station = 2;
    for (std::uint16_t p = 272; p < 290; ++p) module.eeprom[p] = p;
    f.central.add_module(module);
    const auto addr = zelk::selectors::ZelkAddr::module(1, 2);

    auto echo = f.run(zelk::bus_protocol::write_param(*f.transport, addr, zelk::codec::MemType::Ram, 5, 0x1234));
    ASSERT_TRUE(echo.has_value()) << echo.error();
    EXPECT_EQ(echo->value, 0x1234);
    EXPECT_TRUE(echo->write_successful);

    auto values = f.run(zelk::bus_protocol::read_param_range(*f.transport, addr, zelk::codec::MemType::Eeprom, 272,
                                                             290, zelk::bus_protocol::RangeReadMode{}));
    ASSERT_TRUE(values.has_value()) << values.error();
    ASSERT_EQ(values->size(), 18u);
    EXPECT_EQ(values->front(), 272);
    EXPECT_EQ(values->back(), 289);
    // Two chunks: 4110LF, then 4120L1.
    auto sent = f.central.received("27");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].field(6), "C04102343131304C46BC28");
    EXPECT_EQ(sent[2].field(6), "C04102343132304C31BC3C");
}
