#pragma once

// ZELK Net messages: the byte layout of requests to a network central unit
// and of its replies. Pure functions, no I/O and no Asio.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelk/bytes.hpp"
#include "zelk/selectors.hpp"

namespace zelk::net {

using ByteView = std::span<const std::uint8_t>;

// Opens every message.
inline constexpr std::uint8_t stx = 0x02;
// Closes every field.
inline constexpr std::uint8_t soh = 0x01;

// The two fixed numbers of the login command "01".
inline constexpr std::int32_t login_first_number = 1;
inline constexpr std::int32_t login_second_number = 300;

// Reply modes of the bus frame tunnel "27": bit 0 says that the central unit
// need not wait for the module's answer.
inline constexpr std::uint8_t reply_mode_expect_reply = 0x40;
inline constexpr std::uint8_t reply_mode_no_reply = 0x41;

// Number of 0x01 bytes in a reply (its counter and its fields).
inline constexpr std::size_t login_reply_fields = 2;
inline constexpr std::size_t read_param_reply_fields = 3;
inline constexpr std::size_t write_param_reply_fields = 2;
inline constexpr std::size_t addr_enquiry_reply_fields = 3;
inline constexpr std::size_t gen_msg_reply_fields = 3;
inline constexpr std::size_t ident_reply_fields = 3;
inline constexpr std::size_t bus_status_reply_fields = 2;
inline constexpr std::size_t central_addr_reply_fields = 3;

// A request that must carry the bus handle was encoded while the central unit
// had not given one (no login on this connection yet).
struct MissingBusHError {
    friend bool operator==(MissingBusHError, MissingBusHError) = default;
};

using Encoded = std::expected<Bytes, MissingBusHError>;

// 8-bit wrapping sum of the bytes; a sum of 1 or 2 becomes 3 so that a
// checksum byte is never mistaken for a separator or a start byte.
std::uint8_t checksum(ByteView bytes);

// False for fewer than 2 bytes, else whether the last byte is the checksum of
// all bytes before it.
bool verify_checksum(ByteView message);

// The address pair that commands naming a bus unit carry: group, station.
std::pair<std::uint8_t, std::uint8_t> address_pair(const selectors::ZelkAddr& addr);

// Encoders: the complete message bytes. `code` is the two-character command
// code. Commands that carry the bus handle fail with MissingBusHError when
// none is given, producing no bytes.
Bytes encode_simple(std::string_view code, std::uint8_t counter);
Bytes encode_login(std::uint8_t counter);
Encoded encode_read_param(std::string_view code, std::uint8_t counter, std::optional<std::uint8_t> bus_handle,
                          std::uint8_t group, std::uint8_t station, std::uint16_t param);
Encoded encode_write_param(std::string_view code, std::uint8_t counter, std::optional<std::uint8_t> bus_handle,
                           std::uint8_t group, std::uint8_t station, std::uint16_t param, std::uint16_t value);
Encoded encode_addr_enquiry(std::uint8_t counter, std::optional<std::uint8_t> bus_handle, std::uint8_t group,
                            std::uint8_t station);
Encoded encode_gen_msg(std::uint8_t counter, std::optional<std::uint8_t> bus_handle, std::int32_t first,
                       std::int32_t second, std::int32_t third, std::uint8_t reply_mode, ByteView frame);

// Requests as values, so that the link can encode them again with a fresh
// counter (and the bus handle of a new login) when it rebuilds a connection.
struct SimpleRequest {
    std::string code;  // "28", "32", "35"
};
struct LoginRequest {};
struct ReadParamRequest {
    std::string code;  // "21" RAM, "23" EEPROM
    selectors::ZelkAddr addr;
    std::uint16_t param = 0;
};
struct WriteParamRequest {
    std::string code;  // "22" RAM, "24" EEPROM
    selectors::ZelkAddr addr;
    std::uint16_t param = 0;
    std::uint16_t value = 0;
};
struct AddrEnquiryRequest {
    selectors::ZelkAddr addr;
};
struct GenMsgRequest {
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    std::uint8_t reply_mode = reply_mode_expect_reply;
    Bytes frame;
};
using NetRequest =
    std::variant<SimpleRequest, LoginRequest, ReadParamRequest, WriteParamRequest, AddrEnquiryRequest, GenMsgRequest>;

Encoded encode(const NetRequest& request, std::uint8_t counter, std::optional<std::uint8_t> bus_handle);

// Two-character command code of a request, for log lines.
std::string_view command_code(const NetRequest& request);

// Decoded reply shapes. A flag is true for "T", false for "F".
struct ValueReply {
    std::uint16_t value = 0;
    bool flag = false;
    friend bool operator==(const ValueReply&, const ValueReply&) = default;
};
struct TextFlagReply {
    std::string text;
    bool flag = false;
    friend bool operator==(const TextFlagReply&, const TextFlagReply&) = default;
};
struct GenMsgReply {
    std::uint8_t status = 0;
    Bytes frame;
    friend bool operator==(const GenMsgReply&, const GenMsgReply&) = default;
};
struct IdentReply {
    std::string first;
    std::string second;
    friend bool operator==(const IdentReply&, const IdentReply&) = default;
};
// The "35" reply gives the station before the group.
struct AddrReply {
    std::uint8_t station = 0;
    std::uint8_t group = 0;
    friend bool operator==(const AddrReply&, const AddrReply&) = default;
};

// Decoders take the complete reply (from its 0x02 through its checksum) and
// give no value when it is not a valid reply of their shape.
std::optional<std::uint8_t> decode_handle_reply(ByteView reply);
std::optional<ValueReply> decode_value_reply(ByteView reply);
std::optional<bool> decode_flag_reply(ByteView reply);
std::optional<TextFlagReply> decode_text_flag_reply(ByteView reply);
std::optional<GenMsgReply> decode_gen_msg_reply(ByteView reply);
std::optional<IdentReply> decode_ident_reply(ByteView reply);
std::optional<std::string> decode_text_reply(ByteView reply);
std::optional<AddrReply> decode_addr_reply(ByteView reply);

}  // namespace zelk::net
