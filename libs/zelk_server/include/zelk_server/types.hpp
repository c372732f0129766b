#pragma once

// Values of the API's path segments: which bus a route talks to (a network
// central unit or a serial port) and what it addresses there, with the
// readers that turn segment texts into them and the texts of their errors.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "zelk/codec.hpp"
#include "zelk/selectors.hpp"

namespace zelk_server::types {

using zelk::codec::MAX_PARAMETER;
inline constexpr std::uint8_t max_bit = 15;
inline constexpr std::uint16_t default_net_port = 1024;
inline constexpr std::uint32_t default_baud_rate = 4800;
inline constexpr std::array<std::uint32_t, 8> allowed_baud_rates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

// Why a number text did not read.
enum class IntErrorKind : std::uint8_t {
    Empty,         // "cannot parse integer from empty string"
    InvalidDigit,  // "invalid digit found in string"
    PosOverflow,   // "number too large to fit in target type"
};
std::string_view message(IntErrorKind kind);
std::string_view debug_name(IntErrorKind kind);

// An IP address text that did not read; it has a single message.
struct AddrParseError {
    bool operator==(const AddrParseError&) const = default;
};
std::string_view message(AddrParseError error);

// An IPv4 or IPv6 address. An IPv6 address that maps an IPv4 one is a
// different address from the IPv4 one.
class IpAddr {
public:
    static IpAddr v4(const std::array<std::uint8_t, 4>& octets);
    static IpAddr v6(const std::array<std::uint8_t, 16>& octets);
    // Dotted-decimal IPv4 (no leading zeros) or standard IPv6 text; no zone,
    // no brackets, no host names.
    static std::expected<IpAddr, AddrParseError> parse(std::string_view text);

    bool is_v4() const { return !v6_; }
    bool is_v6() const { return v6_; }
    // 4 bytes for IPv4, 16 for IPv6, network order.
    std::span<const std::uint8_t> octets() const { return {bytes_.data(), v6_ ? 16u : 4u}; }
    std::string to_string() const;

    bool operator==(const IpAddr&) const = default;

private:
    bool v6_ = false;
    std::array<std::uint8_t, 16> bytes_{};
};

enum class ConnectionType : std::uint8_t { Net, Serial };
std::string_view path_text(ConnectionType type);  // "net" or "serial"

// A network central unit. The port stays absent when the text gave none;
// such an address names the same bus as the one with port 1024.
struct NetAddr {
    IpAddr ip;
    std::optional<std::uint16_t> port;

    std::uint16_t socket_port() const { return port.value_or(default_net_port); }
    // The address as written in a path: 127.0.0.1, 127.0.0.1:1025, ::1, [::1]:1024.
    std::string to_string() const;

    friend bool operator==(const NetAddr& a, const NetAddr& b) {
        return a.ip == b.ip && a.socket_port() == b.socket_port();
    }
};

// A serial bus: a port at one baud rate. Names compare byte for byte.
struct SerialPortKey {
    std::string port_name;
    std::uint32_t baud_rate = default_baud_rate;

    bool operator==(const SerialPortKey&) const = default;
};

using BusConnection = std::variant<NetAddr, SerialPortKey>;

// A half-open range of parameters; one read from a path is never empty.
struct ParamRange {
    std::uint16_t start = 0;
    std::uint16_t end = 0;

    std::size_t size() const { return end > start ? std::size_t{end} - start : 0; }
    bool operator==(const ParamRange&) const = default;
};

// Why a connection handle did not read.
struct HandleParseError {
    enum class Kind : std::uint8_t {
        InvalidIp,
        InvalidPort,
        InvalidBaudrateNumber,
        InvalidBaudrateIncrement,
        InvalidSerialPortFormat,
    };

    Kind kind;
    // The number parser's reason; meaningful for InvalidPort and InvalidBaudrateNumber.
    IntErrorKind number_error = IntErrorKind::Empty;

    static HandleParseError invalid_ip() { return {Kind::InvalidIp}; }
    static HandleParseError invalid_port(IntErrorKind e) { return {Kind::InvalidPort, e}; }
    static HandleParseError invalid_baudrate_number(IntErrorKind e) { return {Kind::InvalidBaudrateNumber, e}; }
    static HandleParseError invalid_baudrate_increment() { return {Kind::InvalidBaudrateIncrement}; }
    static HandleParseError invalid_serial_port_format() { return {Kind::InvalidSerialPortFormat}; }

    std::string message() const;
    std::string debug_string() const;  // the variant's name, with its parser kind
    std::string to_json() const;       // the message as a JSON string

    bool operator==(const HandleParseError&) const = default;
};

// Readers of values; none of them has side effects.
std::expected<BusConnection, HandleParseError> parse_connection(ConnectionType type, std::string_view handle);
// On failure the bare parser message, without the prefix of HandleParseError.
std::expected<NetAddr, std::string> parse_socket_addr(std::string_view text);
// Decimal (optional +) or 0x-hexadecimal; not bounded to MAX_PARAMETER here.
std::expected<std::uint16_t, IntErrorKind> parse_param(std::string_view text);
// As parse_param with 8 bits; not bounded to 15 here.
std::expected<std::uint8_t, IntErrorKind> parse_bit(std::string_view text);
std::expected<ParamRange, std::string> parse_param_range(std::string_view text);

// A raw path segment as the route matcher hands it over: %XX escapes become
// bytes (an escaped slash included) and ill-formed UTF-8 becomes U+FFFD.
std::string decode_segment(std::string_view raw);

// Segment readers: one decoded segment each; the error text is what the HTTP
// layer answers with as a plain-text 404.
std::expected<ConnectionType, std::string> visit_connection_type(std::string_view segment);
std::expected<std::string, std::string> visit_handle_str(std::string_view segment);
std::expected<NetAddr, std::string> visit_socket_addr(std::string_view segment);
std::expected<zelk::selectors::ZelkAddr, std::string> visit_zelk_addr(std::string_view segment);
std::expected<zelk::codec::MemType, std::string> visit_mem_type(std::string_view segment);
std::expected<std::uint16_t, std::string> visit_param(std::string_view segment);
std::expected<std::uint8_t, std::string> visit_bit(std::string_view segment);
std::expected<ParamRange, std::string> visit_param_range(std::string_view segment);

// Segment kinds, named as the routes name their path segments, for
// deserialize_path.
namespace seg {
struct connection_type {
    using value_type = ConnectionType;
    static std::expected<value_type, std::string> read(std::string_view s) { return visit_connection_type(s); }
};
struct handle_str {
    using value_type = std::string;
    static std::expected<value_type, std::string> read(std::string_view s) { return visit_handle_str(s); }
};
struct socket_addr {
    using value_type = NetAddr;
    static std::expected<value_type, std::string> read(std::string_view s) { return visit_socket_addr(s); }
};
struct zelk_addr {
    using value_type = zelk::selectors::ZelkAddr;
    static std::expected<value_type, std::string> read(std::string_view s) { return visit_zelk_addr(s); }
};
struct mem_type {
    using value_type = zelk::codec::MemType;
    static std::expected<value_type, std::string> read(std::string_view s) { return visit_mem_type(s); }
};
struct param {
    using value_type = std::uint16_t;
    static std::expected<value_type, std::string> read(std::string_view s) { return visit_param(s); }
};
struct bit {
    using value_type = std::uint8_t;
    static std::expected<value_type, std::string> read(std::string_view s) { return visit_bit(s); }
};
struct param_range {
    using value_type = ParamRange;
    static std::expected<value_type, std::string> read(std::string_view s) { return visit_param_range(s); }
};
}  // namespace seg

std::string wrong_number_of_parameters(std::size_t supplied, std::size_t expected);

// Reads the decoded segment values of one route shape from left to right;
// the first failure ends the reading with its message. Values beyond the
// shape are not looked at.
template <class... Segments>
std::expected<std::tuple<typename Segments::value_type...>, std::string> deserialize_path(
    std::span<const std::string> values) {
    if (values.size() < sizeof...(Segments)) {
        return std::unexpected(wrong_number_of_parameters(values.size(), sizeof...(Segments)));
    }
    std::tuple<std::optional<typename Segments::value_type>...> read;
    std::optional<std::string> failure;
    std::size_t index = 0;
    const auto read_one = [&]<class Segment>(std::optional<typename Segment::value_type>& slot) {
        if (failure) {
            return;
        }
        auto value = Segment::read(values[index++]);
        if (value) {
            slot.emplace(std::move(*value));
        } else {
            failure = std::move(value.error());
        }
    };
    std::apply([&](auto&... slots) { (read_one.template operator()<Segments>(slots), ...); }, read);
    if (failure) {
        return std::unexpected(std::move(*failure));
    }
    return std::apply(
        [](auto&... slots) { return std::tuple<typename Segments::value_type...>{std::move(*slots)...}; }, read);
}

// The single-value form: exactly one segment value.
template <class Segment>
std::expected<typename Segment::value_type, std::string> deserialize_path_value(std::span<const std::string> values) {
    if (values.size() != 1) {
        return std::unexpected(wrong_number_of_parameters(values.size(), 1));
    }
    return Segment::read(values.front());
}

}  // namespace zelk_server::types

template <>
struct std::hash<zelk_server::types::IpAddr> {
    std::size_t operator()(const zelk_server::types::IpAddr& ip) const noexcept;
};

template <>
struct std::hash<zelk_server::types::NetAddr> {
    std::size_t operator()(const zelk_server::types::NetAddr& addr) const noexcept;
};

template <>
struct std::hash<zelk_server::types::SerialPortKey> {
    std::size_t operator()(const zelk_server::types::SerialPortKey& key) const noexcept;
};
