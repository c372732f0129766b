#include "zelk_server/types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <variant>

namespace {

using namespace zelk_server::types;
using zelk::codec::MemType;
using zelk::selectors::ZelkAddr;
using namespace std::string_view_literals;

NetAddr net(std::string_view handle) {
    auto connection = parse_connection(ConnectionType::Net, handle);
    EXPECT_TRUE(connection.has_value()) << handle;
    return std::get<NetAddr>(*connection);
}

SerialPortKey serial(std::string_view handle) {
    auto connection = parse_connection(ConnectionType::Serial, handle);
    EXPECT_TRUE(connection.has_value()) << handle;
    return std::get<SerialPortKey>(*connection);
}

IpAddr ip(std::string_view text) { return *IpAddr::parse(text); }

TEST(NetHandle, ReadsAddressesWithAndWithoutPort) {
    struct Case {
        std::string_view handle;
        std::string_view ip;
        std::optional<std::uint16_t> port;
        bool v6;
        std::string_view written;
    } cases[] = {
        {"127.0.0.5", "127.0.0.5", std::nullopt, false, "127.0.0.5"},
        {"127.0.0.5:1025", "127.0.0.5", 1025, false, "127.0.0.5:1025"},
        {"127.0.0.5:0", "127.0.0.5", 0, false, "127.0.0.5:0"},
        {"127.0.0.5:00080", "127.0.0.5", 80, false, "127.0.0.5:80"},
        {"[::1]:1024", "::1", 1024, true, "[::1]:1024"},
        {"::1", "::1", std::nullopt, true, "::1"},
        {"fe80::1", "fe80::1", std::nullopt, true, "fe80::1"},
        {"[::ffff:127.0.0.1]:9", "::ffff:127.0.0.1", 9, true, "[::ffff:127.0.0.1]:9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        const NetAddr addr = net(c.handle);
        EXPECT_EQ(addr.ip.to_string(), c.ip);
        EXPECT_EQ(addr.ip.is_v6(), c.v6);
        EXPECT_EQ(addr.port, c.port);
        EXPECT_EQ(addr.to_string(), c.written);
    }
}

TEST(NetHandle, AbsentPortNamesTheSameBusAsPort1024) {
    const NetAddr bare = net("127.0.0.5");
    const NetAddr explicit_default = net("127.0.0.5:1024");
    const NetAddr other_port = net("127.0.0.5:1025");
    EXPECT_FALSE(bare.port.has_value());
    EXPECT_EQ(bare, explicit_default);
    EXPECT_EQ(std::hash<NetAddr>{}(bare), std::hash<NetAddr>{}(explicit_default));
    EXPECT_NE(bare, other_port);
    // A mapped IPv6 address is another bus than the IPv4 address it maps.
    EXPECT_NE(net("127.0.0.5"), net("::ffff:127.0.0.5"));

    std::unordered_set<NetAddr> buses{bare, explicit_default, other_port, net("[::1]:1024"), net("::1")};
    EXPECT_EQ(buses.size(), 3u);
}

TEST(NetHandle, ErrorsInBothForms) {
    // The handler form wraps the bare parser message that the path layer answers.
    struct Case {
        std::string_view handle;
        std::string_view bare;
        std::string_view wrapped;
    } cases[] = {
        {"[::1]", "invalid IP address syntax", "Invalid IP format: invalid IP address syntax"},
        {"localhost:1024", "invalid IP address syntax", "Invalid IP format: invalid IP address syntax"},
        {"foo", "invalid IP address syntax", "Invalid IP format: invalid IP address syntax"},
        {"127.0.0.5:", "invalid IP address syntax", "Invalid IP format: invalid IP address syntax"},
        {"", "invalid IP address syntax", "Invalid IP format: invalid IP address syntax"},
        // Without brackets a host with a colon does not split off a port.
        {"::1:1024x", "invalid IP address syntax", "Invalid IP format: invalid IP address syntax"},
        // A bracketed text without colons is taken whole as the host.
        {"[127.0.0.1]:80", "invalid IP address syntax", "Invalid IP format: invalid IP address syntax"},
        {"127.0.0.5:70000", "number too large to fit in target type",
         "Invalid port number: number too large to fit in target type"},
        // The port is read first, so a bad host with a bad port reports the port.
        {"myhost:99999", "number too large to fit in target type",
         "Invalid port number: number too large to fit in target type"},
        // Digits of other scripts make the port group match but do not read.
        {"127.0.0.5:\u0661\u0662", "invalid digit found in string",
         "Invalid port number: invalid digit found in string"},
        {"[::1]:\uff11", "invalid digit found in string", "Invalid port number: invalid digit found in string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        const auto bare = parse_socket_addr(c.handle);
        ASSERT_FALSE(bare.has_value());
        EXPECT_EQ(bare.error(), c.bare);
        EXPECT_EQ(visit_socket_addr(c.handle).error(), c.bare);
        const auto wrapped = parse_connection(ConnectionType::Net, c.handle);
        ASSERT_FALSE(wrapped.has_value());
        EXPECT_EQ(wrapped.error().message(), c.wrapped);
    }
}

TEST(IpAddress, AcceptsStandardTextsOnly) {
    struct Case {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"0.0.0.0", true},          {"255.255.255.255", true},  {"127.0.0.1", true},
        {"256.0.0.1", false},       {"127.0.0", false},         {"127.0.0.1.2", false},
        {"127.00.0.1", false},      {"127..0.1", false},        {"127.0.0.1 ", false},
        {"+1.2.3.4", false},        {"1.2.3.4\0"sv, false},       {"::", true},
        {"1:2:3:4:5:6:7:8", true},  {"1:2:3:4:5:6:7", false},   {"1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7::", true},  {"::2:3:4:5:6:7:8", true},  {"1:2:3:4:5:6:7:8::", false},
        {"1::2::3", false},         {":1::2", false},           {"1::2:", false},
        {"12345::", false},         {"g::1", false},            {"::1.2.3.4", true},
        {"1:2:3:4:5:6:1.2.3.4", true}, {"1.2.3.4::", false},    {"::1.2.3", false},
        {"fe80::1%eth0", false},    {"[::1]", false},           {"FE80::ABCD", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.text});
        EXPECT_EQ(IpAddr::parse(c.text).has_value(), c.valid);
    }
    EXPECT_EQ(ip("1:2:3:4:5:6:7:8").to_string(), "1:2:3:4:5:6:7:8");
    EXPECT_EQ(ip("::ffff:1.2.3.4"), ip("::ffff:102:304"));
    EXPECT_EQ(ip("0:0:0:0:0:0:0:1"), ip("::1"));
}

TEST(SerialHandle, ReadsPortAndBaudRate) {
    EXPECT_EQ(serial("COM3"), (SerialPortKey{"COM3", 4800}));
    EXPECT_EQ(serial("COM3"), serial("COM3:4800"));
    EXPECT_EQ(std::hash<SerialPortKey>{}(serial("COM3")), std::hash<SerialPortKey>{}(serial("COM3:4800")));
    EXPECT_NE(serial("COM3"), serial("COM3:9600"));
    EXPECT_NE(serial("COM3"), serial("com3"));
    EXPECT_EQ(serial("COM3:09600").baud_rate, 9600u);
    EXPECT_EQ(serial("/dev/ttyUSB0:38400"), (SerialPortKey{"/dev/ttyUSB0", 38400}));
    for (const std::uint32_t rate : allowed_baud_rates) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(serial("COM3:" + std::to_string(rate)).baud_rate, rate);
    }
}

TEST(SerialHandle, ErrorTexts) {
    constexpr std::string_view format = "Invalid serial port format. Must be <port_name>[:baudrate].";
    constexpr std::string_view increment = "Invalid baudrate. Must be 300..38400.";
    struct Case {
        std::string_view handle;
        std::string_view message;
    } cases[] = {
        {"COM3:57600", increment},
        {"COM3:14400", increment},
        {"COM3:0", increment},
        {"COM3:x", format},
        {"COM3:", format},
        {"COM3:fast", format},
        {"a:b:c", format},
        {":9600", format},
        {"", format},
        {"COM3:+9600", format},
        {"COM3:99999999999", "Invalid baudrate number: number too large to fit in target type"},
        {"COM3:\u0663", "Invalid baudrate number: invalid digit found in string"},
        // Control characters would bend the device path the name is opened as.
        {"COM\0003"sv, format},
        {"COM3\n"sv, format},
        {"\x1b[2J", format},
        {"COM\u00853", format},
        {"COM\x7f", format},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.handle});
        const auto result = parse_connection(ConnectionType::Serial, c.handle);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(), c.message);
    }
}

TEST(HandleParseError, JsonAndDebugForms) {
    const auto error = parse_connection(ConnectionType::Serial, "COM3:57600").error();
    EXPECT_EQ(error.to_json(), R"("Invalid baudrate. Must be 300..38400.")");
    EXPECT_EQ(error.debug_string(), "InvalidBaudrateIncrement");
    const auto port = parse_connection(ConnectionType::Net, "127.0.0.1:70000").error();
    EXPECT_EQ(port, HandleParseError::invalid_port(IntErrorKind::PosOverflow));
    EXPECT_EQ(port.debug_string(), "InvalidPort(ParseIntError { kind: PosOverflow })");
    EXPECT_EQ(HandleParseError::invalid_serial_port_format().to_json(),
              R"("Invalid serial port format. Must be <port_name>[:baudrate].")");
}

TEST(NumberSegments, ParamAndBit) {
    struct Case {
        std::string_view text;
        std::expected<std::uint16_t, std::string> param;
        std::expected<std::uint8_t, std::string> bit;
    } cases[] = {
        {"0", 0, 0},
        {"15", 15, 15},
        {"0xF", 15, 15},
        {"0X0f", 15, 15},
        {"+7", 7, 7},
        {"0007", 7, 7},
        {"0x0010", 16, std::unexpected("too large bit number")},
        {"16", 16, std::unexpected("too large bit number")},
        {"255", 255, std::unexpected("too large bit number")},
        {"256", 256, std::unexpected("number too large to fit in target type")},
        {"0x8000", std::unexpected("too large parameter"), std::unexpected("number too large to fit in target type")},
        {"16383", 16383, std::unexpected("number too large to fit in target type")},
        {"0x3FFF", 16383, std::unexpected("number too large to fit in target type")},
        {"16384", std::unexpected("too large parameter"), std::unexpected("number too large to fit in target type")},
        {"0x4000", std::unexpected("too large parameter"), std::unexpected("number too large to fit in target type")},
        {"20000", std::unexpected("too large parameter"), std::unexpected("number too large to fit in target type")},
        {"70000", std::unexpected("number too large to fit in target type"),
         std::unexpected("number too large to fit in target type")},
        {"0x10000", std::unexpected("number too large to fit in target type"),
         std::unexpected("number too large to fit in target type")},
        // Left to right: the overflow is met before the bad digit.
        {"99999x", std::unexpected("number too large to fit in target type"),
         std::unexpected("number too large to fit in target type")},
        {"-1", std::unexpected("invalid digit found in string"), std::unexpected("invalid digit found in string")},
        {"+", std::unexpected("invalid digit found in string"), std::unexpected("invalid digit found in string")},
        {"++1", std::unexpected("invalid digit found in string"), std::unexpected("invalid digit found in string")},
        {"0x", std::unexpected("invalid digit found in string"), std::unexpected("invalid digit found in string")},
        {"0x+1", std::unexpected("invalid digit found in string"), std::unexpected("invalid digit found in string")},
        {" 1", std::unexpected("invalid digit found in string"), std::unexpected("invalid digit found in string")},
        {"1a", std::unexpected("invalid digit found in string"), std::unexpected("invalid digit found in string")},
        {"\u0661", std::unexpected("invalid digit found in string"), std::unexpected("invalid digit found in string")},
        {"", std::unexpected("cannot parse integer from empty string"),
         std::unexpected("cannot parse integer from empty string")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.text});
        EXPECT_EQ(visit_param(c.text), c.param);
        EXPECT_EQ(visit_bit(c.text), c.bit);
    }
    // The plain readers leave the bounds to the segment readers.
    EXPECT_EQ(parse_param("20000"), 20000);
    EXPECT_EQ(parse_bit("200"), 200);
}

TEST(NumberSegments, ParamRange) {
    struct Case {
        std::string_view text;
        std::expected<ParamRange, std::string> range;
    } cases[] = {
        {"0-16384", ParamRange{0, 16384}},
        {"0x3FFF-0x4000", ParamRange{16383, 16384}},
        {"16-0x20", ParamRange{16, 32}},
        {"+1-+2", ParamRange{1, 2}},
        {"16384-16385", std::unexpected("too large start parameter")},
        {"0-16385", std::unexpected("too large end parameter")},
        {"5-5", std::unexpected("end parameter needs to be greater than start parameter")},
        {"6-5", std::unexpected("end parameter needs to be greater than start parameter")},
        {"1-2-3", std::unexpected("invalid parameter range format")},
        {"5", std::unexpected("invalid parameter range format")},
        {"-5", std::unexpected("invalid parameter range format")},
        {"5-", std::unexpected("invalid parameter range format")},
        {"", std::unexpected("invalid parameter range format")},
        {"x-5", std::unexpected("invalid digit found in string")},
        {"70000-5", std::unexpected("number too large to fit in target type")},
        // The start is checked in full before the end is read.
        {"16384-x", std::unexpected("too large start parameter")},
        {"1-0x10000", std::unexpected("number too large to fit in target type")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.text});
        EXPECT_EQ(visit_param_range(c.text), c.range);
    }
    EXPECT_EQ(ParamRange(0, 16384).size(), 16384u);
}

TEST(KeywordSegments, ExactTextsOnly) {
    EXPECT_EQ(visit_connection_type("net"), ConnectionType::Net);
    EXPECT_EQ(visit_connection_type("serial"), ConnectionType::Serial);
    EXPECT_EQ(visit_connection_type("Net").error(), "unknown variant `Net`, expected `net` or `serial`");
    EXPECT_EQ(visit_connection_type("").error(), "unknown variant ``, expected `net` or `serial`");

    EXPECT_EQ(visit_mem_type("RAM"), MemType::Ram);
    EXPECT_EQ(visit_mem_type("ram"), MemType::Ram);
    EXPECT_EQ(visit_mem_type("EEPROM"), MemType::Eeprom);
    EXPECT_EQ(visit_mem_type("eeprom"), MemType::Eeprom);
    for (const std::string_view text : {"Ram", "Eeprom", "rom", " ram"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(visit_mem_type(text).error(),
                  std::string{"unknown variant `"} + std::string{text} +
                      "`, expected one of `RAM`, `ram`, `EEPROM`, `eeprom`");
    }

    EXPECT_EQ(visit_zelk_addr("1:2"), ZelkAddr::module(1, 2));
    EXPECT_EQ(visit_zelk_addr("1:x").error(), "Unable to parse the ZELK address");
    EXPECT_EQ(visit_zelk_addr("64:1").error(), "Address segment out of range");
    EXPECT_EQ(visit_handle_str("COM3:9600"), "COM3:9600");
}

TEST(SegmentText, PercentDecoding) {
    struct Case {
        std::string_view raw;
        std::string_view decoded;
    } cases[] = {
        {"COM%33", "COM3"},
        {"%2Fdev%2fttyUSB0", "/dev/ttyUSB0"},
        {"%E2%82%AC", "\u20ac"},
        {"%ff", "\ufffd"},
        {"a%C3", "a\ufffd"},
        {"%F0%9F%98", "\ufffd"},            // a truncated sequence is one replacement
        {"%ED%A0%80", "\ufffd\ufffd\ufffd"},  // surrogates are not UTF-8
        {"%C0%AF", "\ufffd\ufffd"},           // nor overlong forms
        {"50%", "50%"},
        {"%4", "%4"},
        {"%zz1", "%zz1"},
        {"%2541", "%41"},  // decoded once only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.raw});
        EXPECT_EQ(decode_segment(c.raw), c.decoded);
    }
}

TEST(PathReaders, ReadShapesLeftToRight) {
    const std::vector<std::string> module_param{"serial", "COM3", "01:02", "ram", "0x10"};
    const auto read = deserialize_path<seg::connection_type, seg::handle_str, seg::zelk_addr, seg::mem_type,
                                       seg::param>(module_param);
    ASSERT_TRUE(read.has_value()) << read.error();
    const auto& [type, handle, addr, mem, param] = *read;
    EXPECT_EQ(type, ConnectionType::Serial);
    EXPECT_EQ(handle, "COM3");
    EXPECT_EQ(addr, ZelkAddr::module(1, 2));
    EXPECT_EQ(mem, MemType::Ram);
    EXPECT_EQ(param, 16);

    // The first failing segment decides; the later ones are not read.
    const std::vector<std::string> two_faults{"foo", "Ram", "99999"};
    EXPECT_EQ((deserialize_path<seg::socket_addr, seg::mem_type, seg::param>(two_faults)).error(),
              "invalid IP address syntax");
    const std::vector<std::string> late_fault{"127.0.0.5:1025", "EEPROM", "0-0x4001"};
    EXPECT_EQ((deserialize_path<seg::socket_addr, seg::mem_type, seg::param_range>(late_fault)).error(),
              "too large end parameter");

    const std::vector<std::string> short_list{"127.0.0.5", "ram"};
    EXPECT_EQ((deserialize_path<seg::socket_addr, seg::mem_type, seg::param, seg::bit>(short_list)).error(),
              "wrong number of parameters: 2 expected 4");
    EXPECT_EQ(deserialize_path_value<seg::socket_addr>(short_list).error(),
              "wrong number of parameters: 2 expected 1");
    const std::vector<std::string> one{"[::1]:1024"};
    EXPECT_EQ(deserialize_path_value<seg::socket_addr>(one), net("::1"));
    EXPECT_EQ(std::get<0>(*deserialize_path<seg::socket_addr>(one)), net("[::1]:1024"));
}

}  // namespace
