/*
 * Runs the transport's search for the central unit, its caching and its parameter reads and writes
 * against a simulated central unit. A read or write needs the address, found through the identity
 * (code 28) and then by enquiries (26) or a direct question (35), and a login (01) before the
 * parameter message itself. The simulator records what it receives, and the tests compare those
 * codes and fields as well as the results. A responder can replace a reply: empty bytes mean no
 * answer, and nullopt leaves the simulator's normal reply.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/net_fixture.hpp"

using namespace std::chrono_literals;
using zelk::Bytes;
using zelk::codec::MemType;
using zelk::errors::ZelkError;
using zelk::selectors::ZelkAddr;
using zelk::sim::NetFixture;
namespace net = zelk::net;
namespace sim = zelk::sim;

namespace {

using Pair = std::pair<int, int>;

// Group and station of every address enquiry ("26") received.
std::vector<Pair> enquired(const sim::SimCentral& central) {
    std::vector<Pair> addrs;
    // Fields 0 and 1 hold the counter and the bus handle, so group and station are fields 2 and 3.
    for (const auto& m : central.received("26")) addrs.emplace_back(std::stoi(m.field(2)), std::stoi(m.field(3)));
    return addrs;
}

// Keeps the order of arrival, so comparing the whole list also catches an extra, missing or
// misplaced message.
std::vector<std::string> codes(const sim::SimCentral& central) {
    std::vector<std::string> out;
    for (const auto& m : central.received()) out.push_back(m.code);
    return out;
}

void place_central(sim::SimCentral& central, std::string ident, std::uint8_t group, std::uint8_t station) {
    // Starts from the current configuration and changes three members, so the other settings of
    // the simulator stay as they were.
    auto config = central.central();
    config.ident_text = std::move(ident);
    config.group = group;
    config.station = station;
    central.set_central(std::move(config));
}

net::NetLimits never_fresh() {
    auto limits = sim::short_limits();
    // With a lifetime of zero a stored address is never fresh, so a lookup has to search again and
    // can use the stored address merely as a hint.
    limits.central_cache_lifetime = 0ms;
    return limits;
}

}  // namespace

TEST(NetCentral, AddressFoundByTypeAndFirmware) {
    struct Case {
        const char* ident;
        std::uint8_t group;  // where the central unit sits
        std::uint8_t station;
        std::vector<Pair> asked;
        bool asks_35;
    } cases[] = {
        {"NW6 V1.0", 0, 63, {{0, 63}}, false},
        {"NW6 V9.99.9", 0, 63, {{0, 63}}, false},
        {"NW7 V0.99", 0, 63, {{0, 63}}, false},
        {"NW7 V1.32", 0, 63, {{0, 63}}, false},
        {"NW7 V1.33", 2, 5, {}, true},
        {"NW7 V2.0", 2, 5, {}, true},
        {"NQ8 V1.99", 0, 60, {{0, 60}}, false},
        {"NQ8 V2.1", 0, 60, {{0, 60}}, false},
        {"NQ8 V2.2", 2, 5, {}, true},
        {"NQ8 V3.0", 2, 5, {}, true},
        // Any other type: 00:60 first; here it is silent, 00:63 answers.
        {"GZ5 V3.90", 0, 63, {{0, 60}, {0, 63}}, false},
        {"XYZ V1.0", 0, 60, {{0, 60}}, false},
    };
    // The rows sit on both sides of the firmware limits. NW7 V1.32 is looked for at 00:63, while
    // V1.33 is asked with "35"; for NQ8 the change lies between V2.1 and V2.2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ident);
        // A new fixture for each row keeps a cached identity or address from answering for the
        // next one.
        NetFixture f;
        place_central(f.central, c.ident, c.group, c.station);
        auto addr = f.run(f.transport->central_addr());
        ASSERT_TRUE(addr.has_value()) << addr.error();
        // A "35" reply with the numbers 5 and 2 is the address 02:05.
        EXPECT_EQ(*addr, ZelkAddr::module(c.group, c.station));
        // Compares order as well as content: GZ5 must ask 00:60 before 00:63, and XYZ must stop
        // once 00:60 has answered.
        EXPECT_EQ(enquired(f.central), c.asked);
        EXPECT_EQ(f.central.received("35").size(), c.asks_35 ? 1u : 0u);
    }
}

TEST(NetCentral, SearchMatchesTypeAndWholeVersionButNotTheOption) {
    struct Case {
        const char* name;
        const char* ident;
        std::optional<std::string> at_60;
        std::optional<std::string> at_63;
        std::optional<ZelkAddr> expected;  // none: UnknownCentralZelkAddr
    } cases[] = {
        {"other patch, other type", "GZ5 V1.2.3", "GZ5 V1.2.4", "GZ6 V1.2.3", std::nullopt},
        {"unreadable text moves on; option ignored", "GZ5 V1.2.3", "garbage", "GZ5 V1.2.3:0AF",
         ZelkAddr::module(0, 63)},
        {"unknown types compare their text", "XYZ V1.0", "XYA V1.0", "XYZ V1.0", ZelkAddr::module(0, 63)},
        {"both silent", "GZ5 V1.2.3", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetFixture f;
        auto config = f.central.central();
        config.ident_text = c.ident;
        // The identity comes from ident_text, while the enquiries at 00:60 and 00:63 answer with
        // these texts. A candidate is accepted when its text matches the identity, and nullopt
        // makes that address silent.
        config.addr_texts[{0, 60}] = c.at_60;
        config.addr_texts[{0, 63}] = c.at_63;
        f.central.set_central(config);
        auto addr = f.run(f.transport->central_addr());
        if (c.expected) {
            ASSERT_TRUE(addr.has_value()) << addr.error();
            EXPECT_EQ(*addr, *c.expected);
        } else {
            ASSERT_FALSE(addr.has_value());
            EXPECT_EQ(addr.error(), ZelkError::UnknownCentralZelkAddr);
            // A search without a match also leaves a cache entry, one that holds no address, so a
            // present cache entry does not imply a known address.
            ASSERT_TRUE(f.transport->central_addr_cache().has_value());
            EXPECT_EQ(f.transport->central_addr_cache()->addr, std::nullopt);  // the failure mark
        }
    }
}

TEST(NetCentral, FailingCandidateEndsTheSearch) {
    NetFixture f;
    place_central(f.central, "GZ5 V3.90", 0, 63);
    f.central.set_responder([](const sim::ReceivedMessage& m) -> std::optional<Bytes> {
        // A missing reply differs from a silent address in the previous test: that one moves the
        // search on, while this one runs into the reply limit and ends it, so 00:63 is never
        // asked.
        if (m.code == "26" && m.field(3) == "60") return Bytes{};  // no answer at all
        return std::nullopt;
    });
    auto addr = f.run(f.transport->central_addr());
    ASSERT_FALSE(addr.has_value());
    EXPECT_EQ(addr.error(), ZelkError::NetworkError);
    EXPECT_EQ(enquired(f.central), (std::vector<Pair>{{0, 60}}));

    // A parameter read that needs the address fails the same way, before
    // anything is sent for the parameter.
    auto value = f.run(f.transport->read_param(MemType::Ram, 5));
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), ZelkError::NetworkError);
    EXPECT_TRUE(f.central.received("21").empty());
}

TEST(NetCentral, AddressAndIdentityAreCachedForTheirLifetime) {
    // The lifetime must be long enough for the first two reads to finish within it and shorter
    // than the sleep further down.
    auto limits = sim::short_limits();
    limits.central_cache_lifetime = 400ms;
    NetFixture f(limits);
    place_central(f.central, "NW7 V1.33", 2, 5);
    auto config = f.central.central();
    config.ram[5] = 42;
    f.central.set_central(config);

    auto first = f.run(f.transport->read_param(MemType::Ram, 5));
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, 42);
    // Codes "28" and "35" go out without a bus handle, so the login appears just before the read,
    // the first message that needs one.
    EXPECT_EQ(codes(f.central), (std::vector<std::string>{"28", "35", "01", "21"}));
    auto read = f.central.received("21").at(0);
    EXPECT_EQ(read.field(2), "2");
    EXPECT_EQ(read.field(3), "5");
    EXPECT_EQ(read.field(4), "5");

    f.central.clear_received();
    ASSERT_TRUE(f.run(f.transport->read_param(MemType::Ram, 5)).has_value());
    // Identity, address and login are all reused here, which leaves the read itself as the sole
    // message.
    EXPECT_EQ(codes(f.central), (std::vector<std::string>{"21"}));

    // 500 ms exceeds the 400 ms lifetime, so both identity and address have expired. The login has
    // not, which is why no "01" follows; EEPROM reads use "23" instead of "21".
    std::this_thread::sleep_for(500ms);
    f.central.clear_received();
    ASSERT_TRUE(f.run(f.transport->read_param(MemType::Eeprom, 5)).has_value());
    EXPECT_EQ(codes(f.central), (std::vector<std::string>{"28", "35", "23"}));
}

TEST(NetCentral, FailedIdentificationIsAskedAgain) {
    NetFixture f;
    int asked = 0;
    f.central.set_responder([&](const sim::ReceivedMessage& m) -> std::optional<Bytes> {
        // The count goes up for "28" alone, because the code is tested first. The first reply is
        // well formed but its text is no identity; later ones come from the simulator.
        if (m.code == "28" && ++asked == 1) {
            return sim::net_reply(m.field(0), {sim::bytes_of("no identity here"), sim::bytes_of("")});
        }
        return std::nullopt;
    });
    auto first = f.run(f.transport->central_identity());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), ZelkError::ZelkNetError);

    auto second = f.run(f.transport->central_identity());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->device_type, zelk::devices::DeviceType::NW7);
    EXPECT_EQ(second->version, (zelk::devices::FirmwareVersion{1, 33, 0}));
    ASSERT_TRUE(f.run(f.transport->central_identity()).has_value());
    // Three calls cause two questions: the failed answer was not cached, the second was, and the
    // third call used it.
    EXPECT_EQ(f.central.received("28").size(), 2u);
}

TEST(NetCentral, RememberedAddressIsAskedFirstUnlessItIsACandidate) {
    // Freshness has to be ruled out, or the stored address would be returned without an enquiry.
    NetFixture f(never_fresh());
    place_central(f.central, "GZ5 V3.90", 0, 63);

    // Stored by the gateway's address scan, say; not a candidate.
    f.transport->store_central_addr(ZelkAddr::module(0, 12));
    auto addr = f.run(f.transport->central_addr());
    ASSERT_TRUE(addr.has_value());
    EXPECT_EQ(*addr, ZelkAddr::module(0, 63));
    EXPECT_EQ(enquired(f.central), (std::vector<Pair>{{0, 12}, {0, 60}, {0, 63}}));

    // Now 00:63 is remembered, and keeps its place among the candidates.
    f.central.clear_received();
    ASSERT_TRUE(f.run(f.transport->central_addr()).has_value());
    // If the remembered 00:63 were moved to the front, it would match at once and 00:60 would not
    // appear in this list.
    EXPECT_EQ(enquired(f.central), (std::vector<Pair>{{0, 60}, {0, 63}}));
}

TEST(NetCentral, WriteReadsBackAndParameterOneForgetsTheAddress) {
    NetFixture f;
    place_central(f.central, "NW7 V1.33", 2, 5);

    auto written = f.run(f.transport->write_param(MemType::Ram, 7, 99));
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(written->value, 99);
    EXPECT_TRUE(written->write_successful);
    // A write is followed by a read of the same parameter, here "22" and then "21", and the
    // returned value is the one read back.
    EXPECT_EQ(codes(f.central), (std::vector<std::string>{"28", "35", "01", "22", "21"}));
    auto write = f.central.received("22").at(0);
    EXPECT_EQ(write.field(4), "7");
    EXPECT_EQ(write.field(5), "99");

    f.central.clear_received();
    // Writing parameter 1 drops the cached address between the write and its read-back, so the
    // read-back cannot rely on the address used for the write.
    ASSERT_TRUE(f.run(f.transport->write_param(MemType::Eeprom, 1, 5)).has_value());
    // The address is determined again before the read-back (the identity is
    // still fresh).
    EXPECT_EQ(codes(f.central), (std::vector<std::string>{"24", "35", "23"}));

    f.central.set_responder([](const sim::ReceivedMessage& m) -> std::optional<Bytes> {
        // The write itself still succeeds; just the read-back is replaced, giving 98 where 99 was
        // written.
        if (m.code == "21") return sim::net_reply(m.field(0), {sim::bytes_of("98"), sim::bytes_of("F")});
        return std::nullopt;
    });
    auto differing = f.run(f.transport->write_param(MemType::Ram, 7, 99));
    // A differing read-back is a result and not an error, so callers must look at write_successful
    // as well.
    ASSERT_TRUE(differing.has_value());
    EXPECT_EQ(differing->value, 98);
    EXPECT_FALSE(differing->write_successful);
}

TEST(NetCentral, ReplyFlagsAndBrokenRepliesBecomeErrors) {
    struct Case {
        const char* name;
        const char* code;
        std::vector<std::string> fields;
        // The operation whose error is set is the one that runs; the empty ones are skipped.
        std::optional<ZelkError> read, write, enquiry;
    } cases[] = {
        {"read flag T", "21", {"0", "T"}, ZelkError::Silent, {}, {}},
        {"read undecodable", "21", {"12", "X"}, ZelkError::ZelkNetError, {}, {}},
        {"write flag T", "22", {"T"}, {}, ZelkError::Silent, {}},
        {"write undecodable", "22", {"X"}, {}, ZelkError::ZelkNetError, {}},
        {"enquiry flag T", "26", {"", "T"}, {}, {}, ZelkError::Silent},
        {"enquiry undecodable", "26", {"GZ5 V1.0", "f"}, {}, {}, ZelkError::ZelkNetError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetFixture f;
        // This firmware is located with "35", so a read or write reaches its own message without
        // sending a "26".
        place_central(f.central, "NW7 V1.33", 2, 5);
        f.central.set_responder([&](const sim::ReceivedMessage& m) -> std::optional<Bytes> {
            if (m.code != c.code) return std::nullopt;
            std::vector<Bytes> fields;
            for (const auto& field : c.fields) fields.push_back(sim::bytes_of(field));
            // The reply carries the request's own counter and a correct checksum, so the fields
            // alone decide the outcome: flag T means Silent, a flag other than T or F cannot be
            // decoded.
            return sim::net_reply(m.field(0), fields);
        });
        if (c.read) {
            auto r = f.run(f.transport->read_param(MemType::Ram, 3));
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.read);
        }
        if (c.write) {
            auto r = f.run(f.transport->write_param(MemType::Ram, 3, 1));
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.write);
            EXPECT_TRUE(f.central.received("21").empty());  // no read-back after a failed write
        }
        if (c.enquiry) {
            auto r = f.run(f.transport->addr_enquiry(ZelkAddr::module(0, 1)));
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.enquiry);
        }
    }
}
