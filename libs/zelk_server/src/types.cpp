#include "zelk_server/types.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace zelk_server::types {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex_value(char c) {
    if (is_ascii_digit(c)) return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// Unsigned reading of the whole text, left to right, so the first fault met
// decides the error: "99999x" overflows before the x is seen.
std::expected<std::uint64_t, IntErrorKind> parse_unsigned(std::string_view text, unsigned radix,
                                                           std::uint64_t max) {
    if (text.empty()) {
        return std::unexpected(IntErrorKind::Empty);
    }
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty()) {
            return std::unexpected(IntErrorKind::InvalidDigit);
        }
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const bool digit = radix == 16 ? is_hex_digit(c) : is_ascii_digit(c);
        if (!digit) {
            return std::unexpected(IntErrorKind::InvalidDigit);
        }
        value = value * radix + hex_value(c);
        if (value > max) {
            return std::unexpected(IntErrorKind::PosOverflow);
        }
    }
    return value;
}

// "0x1F" and "0X1f" read as hexadecimal digits; anything else as decimal.
std::expected<std::uint64_t, IntErrorKind> parse_number(std::string_view text, std::uint64_t max) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
        std::all_of(text.begin() + 2, text.end(), is_hex_digit)) {
        return parse_unsigned(text.substr(2), 16, max);
    }
    return parse_unsigned(text, 10, max);
}

// One or more decimal digits of any script, as a regular expression's \d+ sees them.
bool all_decimal_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = text::decode_char(text, pos);
        if (!c.valid || !text::is_decimal_digit(c.code_point)) {
            return false;
        }
        pos += c.length;
    }
    return true;
}

bool has_control_character(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = text::decode_char(text, pos);
        if (c.valid && text::is_control(c.code_point)) {
            return true;
        }
        pos += c.length;
    }
    return false;
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> octets{};
    std::size_t index = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t dot = std::min(text.find('.', pos), text.size());
        const std::string_view part = text.substr(pos, dot - pos);
        // No leading zeros: "010" would read as octal to some readers.
        if (index == 4 || part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
            !std::all_of(part.begin(), part.end(), is_ascii_digit)) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (const char c : part) value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) {
            return std::nullopt;
        }
        octets[index++] = static_cast<std::uint8_t>(value);
        if (dot == text.size()) {
            break;
        }
        pos = dot + 1;
    }
    if (index != 4) {
        return std::nullopt;
    }
    return octets;
}

// Colon-separated groups of one side of "::"; an IPv4 tail is allowed only
// where the caller says the address ends.
bool parse_ipv6_groups(std::string_view text, bool may_end_in_ipv4, std::vector<std::uint16_t>& groups) {
    if (text.empty()) {
        return true;
    }
    std::size_t pos = 0;
    while (true) {
        const std::size_t colon = std::min(text.find(':', pos), text.size());
        const std::string_view part = text.substr(pos, colon - pos);
        const bool last = colon == text.size();
        if (last && may_end_in_ipv4 && part.find('.') != std::string_view::npos) {
            const auto v4 = parse_ipv4(part);
            if (!v4) {
                return false;
            }
            groups.push_back(static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]));
            groups.push_back(static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]));
            return true;
        }
        if (part.empty() || part.size() > 4 || !std::all_of(part.begin(), part.end(), is_hex_digit)) {
            return false;
        }
        std::uint16_t value = 0;
        for (const char c : part) value = static_cast<std::uint16_t>((value << 4) | hex_value(c));
        groups.push_back(value);
        if (last) {
            return true;
        }
        pos = colon + 1;
    }
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
    constexpr std::size_t group_count = 8;
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        if (!parse_ipv6_groups(text, true, head) || head.size() != group_count) {
            return std::nullopt;
        }
    } else {
        const std::string_view left = text.substr(0, gap);
        const std::string_view right = text.substr(gap + 2);
        if (right.find("::") != std::string_view::npos || !parse_ipv6_groups(left, false, head) ||
            !parse_ipv6_groups(right, true, tail) || head.size() + tail.size() > group_count - 1) {
            return std::nullopt;
        }
    }
    std::array<std::uint8_t, 16> octets{};
    const auto put = [&](std::size_t group, std::uint16_t value) {
        octets[2 * group] = static_cast<std::uint8_t>(value >> 8);
        octets[2 * group + 1] = static_cast<std::uint8_t>(value & 0xFF);
    };
    for (std::size_t i = 0; i < head.size(); ++i) put(i, head[i]);
    for (std::size_t i = 0; i < tail.size(); ++i) put(group_count - tail.size() + i, tail[i]);
    return octets;
}

struct SocketAddrError {
    bool port;  // the port failed (else the IP address)
    IntErrorKind port_error;
};

std::expected<IpAddr, SocketAddrError> read_ip(std::string_view text) {
    auto ip = IpAddr::parse(text);
    if (!ip) {
        return std::unexpected(SocketAddrError{false, IntErrorKind::Empty});
    }
    return *ip;
}

// The socket address grammar: "host:digits" with a host without colons, or
// "[anything]:digits", else a bare IP address without port. The port is read
// before the host, so a bad host with a bad port reports the port.
std::expected<NetAddr, SocketAddrError> read_socket_addr(std::string_view text) {
    const std::size_t colon = text.rfind(':');
    std::optional<std::string_view> host;
    std::string_view digits;
    if (colon != std::string_view::npos && all_decimal_digits(text.substr(colon + 1))) {
        digits = text.substr(colon + 1);
        const std::string_view before = text.substr(0, colon);
        if (!before.empty() && before.find(':') == std::string_view::npos) {
            host = before;
        } else if (before.size() >= 2 && before.front() == '[' && before.back() == ']' &&
                   before.find('\n') == std::string_view::npos) {
            host = before.substr(1, before.size() - 2);
        }
    }
    if (!host) {
        auto ip = read_ip(text);
        if (!ip) {
            return std::unexpected(ip.error());
        }
        return NetAddr{*ip, std::nullopt};
    }
    const auto port = parse_unsigned(digits, 10, std::numeric_limits<std::uint16_t>::max());
    if (!port) {
        return std::unexpected(SocketAddrError{true, port.error()});
    }
    auto ip = read_ip(*host);
    if (!ip) {
        return std::unexpected(ip.error());
    }
    return NetAddr{*ip, static_cast<std::uint16_t>(*port)};
}

std::expected<SerialPortKey, HandleParseError> read_serial_handle(std::string_view text) {
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    std::string_view baud_text = "4800";
    if (colon != std::string_view::npos) {
        baud_text = text.substr(colon + 1);
        if (!all_decimal_digits(baud_text)) {
            return std::unexpected(HandleParseError::invalid_serial_port_format());
        }
    }
    // A control character (NUL above all) would cut or bend the device path
    // the name is opened as.
    if (name.empty() || has_control_character(name)) {
        return std::unexpected(HandleParseError::invalid_serial_port_format());
    }
    const auto baud = parse_unsigned(baud_text, 10, std::numeric_limits<std::uint32_t>::max());
    if (!baud) {
        return std::unexpected(HandleParseError::invalid_baudrate_number(baud.error()));
    }
    if (std::find(allowed_baud_rates.begin(), allowed_baud_rates.end(), *baud) == allowed_baud_rates.end()) {
        return std::unexpected(HandleParseError::invalid_baudrate_increment());
    }
    return SerialPortKey{std::string{name}, static_cast<std::uint32_t>(*baud)};
}

}  // namespace

std::string_view message(IntErrorKind kind) {
    switch (kind) {
        case IntErrorKind::Empty: return "cannot parse integer from empty string";
        case IntErrorKind::InvalidDigit: return "invalid digit found in string";
        case IntErrorKind::PosOverflow: return "number too large to fit in target type";
    }
    return {};
}

std::string_view debug_name(IntErrorKind kind) {
    switch (kind) {
        case IntErrorKind::Empty: return "Empty";
        case IntErrorKind::InvalidDigit: return "InvalidDigit";
        case IntErrorKind::PosOverflow: return "PosOverflow";
    }
    return {};
}

std::string_view message(AddrParseError) { return "invalid IP address syntax"; }

IpAddr IpAddr::v4(const std::array<std::uint8_t, 4>& octets) {
    IpAddr ip;
    std::copy(octets.begin(), octets.end(), ip.bytes_.begin());
    return ip;
}

IpAddr IpAddr::v6(const std::array<std::uint8_t, 16>& octets) {
    IpAddr ip;
    ip.v6_ = true;
    ip.bytes_ = octets;
    return ip;
}

std::expected<IpAddr, AddrParseError> IpAddr::parse(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        if (auto octets = parse_ipv4(text)) {
            return v4(*octets);
        }
    } else if (auto octets = parse_ipv6(text)) {
        return v6(*octets);
    }
    return std::unexpected(AddrParseError{});
}

std::string IpAddr::to_string() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6_ ? AF_INET6 : AF_INET, bytes_.data(), buffer, sizeof buffer);
    return buffer;
}

std::string_view path_text(ConnectionType type) { return type == ConnectionType::Net ? "net" : "serial"; }

std::string NetAddr::to_string() const {
    if (!port) {
        return ip.to_string();
    }
    return ip.is_v6() ? fmt::format("[{}]:{}", ip.to_string(), *port) : fmt::format("{}:{}", ip.to_string(), *port);
}

std::string HandleParseError::message() const {
    using namespace std::string_literals;
    switch (kind) {
        case Kind::InvalidIp: return "Invalid IP format: "s + std::string{types::message(AddrParseError{})};
        case Kind::InvalidPort: return "Invalid port number: "s + std::string{types::message(number_error)};
        case Kind::InvalidBaudrateNumber:
            return "Invalid baudrate number: "s + std::string{types::message(number_error)};
        case Kind::InvalidBaudrateIncrement: return "Invalid baudrate. Must be 300..38400.";
        case Kind::InvalidSerialPortFormat: return "Invalid serial port format. Must be <port_name>[:baudrate].";
    }
    return {};
}

std::string HandleParseError::debug_string() const {
    switch (kind) {
        case Kind::InvalidIp: return "InvalidIp(AddrParseError)";
        case Kind::InvalidPort: return fmt::format("InvalidPort(ParseIntError {{ kind: {} }})", debug_name(number_error));
        case Kind::InvalidBaudrateNumber:
            return fmt::format("InvalidBaudrateNumber(ParseIntError {{ kind: {} }})", debug_name(number_error));
        case Kind::InvalidBaudrateIncrement: return "InvalidBaudrateIncrement";
        case Kind::InvalidSerialPortFormat: return "InvalidSerialPortFormat";
    }
    return {};
}

std::string HandleParseError::to_json() const { return nlohmann::json(message()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::expected<BusConnection, HandleParseError> parse_connection(ConnectionType type, std::string_view handle) {
    if (type == ConnectionType::Serial) {
        auto key = read_serial_handle(handle);
        if (!key) {
            return std::unexpected(key.error());
        }
        return BusConnection{std::move(*key)};
    }
    auto addr = read_socket_addr(handle);
    if (!addr) {
        return std::unexpected(addr.error().port ? HandleParseError::invalid_port(addr.error().port_error)
                                                 : HandleParseError::invalid_ip());
    }
    return BusConnection{*addr};
}

std::expected<NetAddr, std::string> parse_socket_addr(std::string_view text) {
    auto addr = read_socket_addr(text);
    if (!addr) {
        return std::unexpected(std::string{addr.error().port ? message(addr.error().port_error)
                                                             : message(AddrParseError{})});
    }
    return *addr;
}

std::expected<std::uint16_t, IntErrorKind> parse_param(std::string_view text) {
    auto value = parse_number(text, std::numeric_limits<std::uint16_t>::max());
    if (!value) {
        return std::unexpected(value.error());
    }
    return static_cast<std::uint16_t>(*value);
}

std::expected<std::uint8_t, IntErrorKind> parse_bit(std::string_view text) {
    auto value = parse_number(text, std::numeric_limits<std::uint8_t>::max());
    if (!value) {
        return std::unexpected(value.error());
    }
    return static_cast<std::uint8_t>(*value);
}

std::expected<ParamRange, std::string> parse_param_range(std::string_view text) {
    const std::size_t hyphen = text.find('-');
    if (hyphen == std::string_view::npos || hyphen == 0 || hyphen + 1 == text.size() ||
        text.find('-', hyphen + 1) != std::string_view::npos) {
        return std::unexpected("invalid parameter range format");
    }
    const auto start = parse_param(text.substr(0, hyphen));
    if (!start) {
        return std::unexpected(std::string{message(start.error())});
    }
    if (*start > MAX_PARAMETER) {
        return std::unexpected("too large start parameter");
    }
    const auto end = parse_param(text.substr(hyphen + 1));
    if (!end) {
        return std::unexpected(std::string{message(end.error())});
    }
    if (*end > MAX_PARAMETER + 1) {
        return std::unexpected("too large end parameter");
    }
    if (*start >= *end) {
        return std::unexpected("end parameter needs to be greater than start parameter");
    }
    return ParamRange{*start, *end};
}

std::string decode_segment(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && is_hex_digit(raw[i + 1]) && is_hex_digit(raw[i + 2])) {
            bytes.push_back(static_cast<char>((hex_value(raw[i + 1]) << 4) | hex_value(raw[i + 2])));
            i += 2;
        } else {
            bytes.push_back(raw[i]);
        }
    }
    return text::to_valid_utf8(bytes);
}

std::expected<ConnectionType, std::string> visit_connection_type(std::string_view segment) {
    if (segment == "net") return ConnectionType::Net;
    if (segment == "serial") return ConnectionType::Serial;
    return std::unexpected(fmt::format("unknown variant `{}`, expected `net` or `serial`", segment));
}

std::expected<std::string, std::string> visit_handle_str(std::string_view segment) { return std::string{segment}; }

std::expected<NetAddr, std::string> visit_socket_addr(std::string_view segment) { return parse_socket_addr(segment); }

std::expected<zelk::selectors::ZelkAddr, std::string> visit_zelk_addr(std::string_view segment) {
    auto addr = zelk::selectors::ZelkAddr::from_str(segment);
    if (!addr) {
        return std::unexpected(std::string{addr.error().fmt()});
    }
    return *addr;
}

std::expected<zelk::codec::MemType, std::string> visit_mem_type(std::string_view segment) {
    if (segment == "RAM" || segment == "ram") return zelk::codec::MemType::Ram;
    if (segment == "EEPROM" || segment == "eeprom") return zelk::codec::MemType::Eeprom;
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected one of `RAM`, `ram`, `EEPROM`, `eeprom`", segment));
}

std::expected<std::uint16_t, std::string> visit_param(std::string_view segment) {
    const auto value = parse_param(segment);
    if (!value) {
        return std::unexpected(std::string{message(value.error())});
    }
    if (*value > MAX_PARAMETER) {
        return std::unexpected("too large parameter");
    }
    return *value;
}

std::expected<std::uint8_t, std::string> visit_bit(std::string_view segment) {
    const auto value = parse_bit(segment);
    if (!value) {
        return std::unexpected(std::string{message(value.error())});
    }
    if (*value > max_bit) {
        return std::unexpected("too large bit number");
    }
    return *value;
}

std::expected<ParamRange, std::string> visit_param_range(std::string_view segment) {
    return parse_param_range(segment);
}

std::string wrong_number_of_parameters(std::size_t supplied, std::size_t expected) {
    return fmt::format("wrong number of parameters: {} expected {}", supplied, expected);
}

}  // namespace zelk_server::types

namespace {
std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
}  // namespace

std::size_t std::hash<zelk_server::types::IpAddr>::operator()(const zelk_server::types::IpAddr& ip) const noexcept {
    std::size_t seed = ip.is_v6() ? 6 : 4;
    for (const auto byte : ip.octets()) seed = combine(seed, byte);
    return seed;
}

std::size_t std::hash<zelk_server::types::NetAddr>::operator()(
    const zelk_server::types::NetAddr& addr) const noexcept {
    // Hashes what equality compares: the port that the address denotes.
    return combine(std::hash<zelk_server::types::IpAddr>{}(addr.ip), addr.socket_port());
}

std::size_t std::hash<zelk_server::types::SerialPortKey>::operator()(
    const zelk_server::types::SerialPortKey& key) const noexcept {
    return combine(std::hash<std::string>{}(key.port_name), key.baud_rate);
}
