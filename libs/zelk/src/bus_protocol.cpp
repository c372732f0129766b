/*
 * Builds the bytes of bus requests and turns the bytes of replies back into module types, words or
 * text. For a request, one of the data builders makes the data part, and build_frame wraps it in
 * start byte, selector, end byte and checksum. For a reply, reply_payload comes first, since it
 * checks the sum and undoes the escapes, and its result then goes to the decoder that fits the
 * request. A bad reply comes back as an InvalidReply value, whereas an argument that breaks a
 * caller's rule throws InternalError. No state is kept between calls.
 */
#include "zelk/bus_protocol.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "zelk/codec.hpp"
#include "zelk/internal_error.hpp"

namespace zelk::bus_protocol {
namespace {

// The two end bytes differ only in bit 0x04, which is on when the flag is clear.
constexpr std::uint8_t end_byte_clear = 0xBC;
constexpr std::uint8_t end_byte_set = 0xB8;

constexpr std::uint8_t type_enquiry_byte = 0x05;
constexpr std::uint8_t chunk_marker = 'L';
constexpr std::uint8_t bit_set_marker = 'S';
constexpr std::uint8_t bit_reset_marker = 'R';

std::unexpected<ZelkError> invalid_reply() { return std::unexpected<ZelkError>(ZelkError::InvalidReply); }

// Unsigned decimal with one optional "+"; nothing else.
std::optional<std::uint64_t> parse_u64(std::span<const std::uint8_t> text) {
    if (!text.empty() && text.front() == '+') {
        text = text.subspan(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const auto c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which would otherwise wrap round silently: after
        // 1844674407370955161 a digit 5 still fits (the 64-bit maximum) and a 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<devices::FirmwareVersion> parse_version(std::span<const std::uint8_t> field) {
    const auto version = devices::FirmwareVersion::from_str(codec::cp1252_to_string(field));
    if (!version) {
        return std::nullopt;
    }
    return *version;
}

// The six zero-separated fields of an extended answer.
BusResult<devices::ModuleTypeInfo> decode_extended_fields(std::span<const std::uint8_t> payload) {
    // Splitting on n zeros gives n + 1 fields, empty ones included. The fields J14, 1, (empty),
    // 2.1, (empty), 12345 decode to type J14, variant 1, no option, firmware 2.1.0, no plc_ver and
    // serial 12345.
    std::vector<std::span<const std::uint8_t>> fields;
    auto rest = payload;
    while (true) {
        const auto zero = std::ranges::find(rest, std::uint8_t{0});
        const auto length = static_cast<std::size_t>(zero - rest.begin());
        fields.push_back(rest.first(length));
        if (zero == rest.end()) {
            break;
        }
        rest = rest.subspan(length + 1);
    }
    if (fields.size() < extended_field_count) {
        return invalid_reply();
    }
    devices::ModuleTypeInfo::Extended info;
    info.device_type = devices::DeviceType::from_code(codec::cp1252_to_string(fields[0]));
    const auto variant = codec::parse_decimal_u8(fields[1]);
    if (!variant) {
        return invalid_reply();
    }
    info.variant = *variant;
    // An empty option or plc_ver field means "absent" and is accepted; a field with text that does
    // not parse refuses the whole answer.
    if (!fields[2].empty()) {
        const auto option = codec::parse_decimal_u16(fields[2]);
        if (!option) {
            return invalid_reply();
        }
        info.option = *option;
    }
    const auto firmware = parse_version(fields[3]);
    if (!firmware) {
        return invalid_reply();
    }
    info.fw_ver = *firmware;
    if (!fields[4].empty()) {
        info.plc_ver = parse_version(fields[4]);
        if (!info.plc_ver) {
            return invalid_reply();
        }
    }
    const auto serial = parse_u64(fields[5]);
    if (!serial) {
        return invalid_reply();
    }
    info.serial_nr = *serial;
    return devices::ModuleTypeInfo{info};
}

}  // namespace

Bytes build_frame(const selectors::Selector& selector, std::span<const std::uint8_t> data, EndFlag end_flag) {
    Bytes frame{frame_start};
    const auto selector_bytes = selector.to_bytes();
    frame.reserve(selector_bytes.size() + data.size() + 3);
    frame.insert(frame.end(), selector_bytes.begin(), selector_bytes.end());
    frame.insert(frame.end(), data.begin(), data.end());
    // Must be in the frame before the sum is taken, because the checksum covers whatever the frame
    // holds at that moment.
    frame.push_back(end_flag == EndFlag::Set ? end_byte_set : end_byte_clear);
    // The start byte is not summed; the end byte is.
    frame.push_back(codec::frame_checksum(std::span{frame}.subspan(1)));
    return frame;
}

Bytes build_frame(const selectors::Selector& selector, std::uint8_t first, std::uint8_t second, EndFlag end_flag) {
    const std::array<std::uint8_t, 2> data{first, second};
    return build_frame(selector, data, end_flag);
}

Bytes build_frame(const selectors::Selector& selector, std::uint8_t data, EndFlag end_flag) {
    const std::array<std::uint8_t, 1> bytes{data};
    return build_frame(selector, bytes, end_flag);
}

// Throws InternalError for an odd number of bytes, so the length of a reply has to be checked
// before it comes here.
std::vector<std::uint16_t> reply_words(std::span<const std::uint8_t> payload) {
    return codec::bytes_to_be_words(payload);
}

Bytes type_enquiry_data() { return Bytes{type_enquiry_byte}; }

Bytes extended_enquiry_data() { return Bytes{type_enquiry_byte, type_enquiry_byte}; }

// A single parameter is just its header. For more, the marker and one hex digit holding count - 1
// follow, so 4 parameters append "L3" and 16 is the most one digit can express.
Bytes read_data(MemType mem, std::uint16_t first, std::size_t count) {
    if (count == 0 || count > max_chunk_params) {
        throw InternalError("chunk of " + std::to_string(count) + " parameters");
    }
    auto data = codec::param_header(mem, first);
    if (count > 1) {
        data.push_back(chunk_marker);
        data.push_back(codec::hex_digit(static_cast<std::uint8_t>(count - 1)));
    }
    return data;
}

Bytes write_data(MemType mem, std::uint16_t param, std::uint16_t value) {
    return codec::param_write_header(mem, param, value);
}

// The header is made without a value, and the marker with one hex digit takes its place: setting
// bit 10 appends "SA". A bit above 15 throws in hex_digit.
Bytes bit_write_data(MemType mem, std::uint16_t param, std::uint8_t bit, bool set) {
    auto data = codec::param_write_header(mem, param, std::nullopt);
    data.push_back(set ? bit_set_marker : bit_reset_marker);
    data.push_back(codec::hex_digit(bit));
    return data;
}

BusResult<Bytes> reply_payload(std::span<const std::uint8_t> reply) {
    auto payload = codec::check_reply(reply);
    if (!payload) {
        return invalid_reply();
    }
    return std::move(*payload);
}

BusResult<std::string> decode_type_text(std::span<const std::uint8_t> payload) {
    if (payload.size() < min_type_payload) {
        return invalid_reply();
    }
    return codec::cp1252_to_string(payload);
}

BusResult<devices::ModuleTypeInfo> decode_type_info(std::span<const std::uint8_t> payload) {
    if (payload.size() < min_type_payload) {
        return invalid_reply();
    }
    // Looked for in the raw payload, because the text conversion below stops at the first zero and
    // would hide the other fields.
    if (std::ranges::find(payload, std::uint8_t{0}) != payload.end()) {
        return decode_extended_fields(payload);
    }
    const auto identity = devices::parse_identity(codec::cp1252_to_string(payload));
    if (!identity) {
        return invalid_reply();
    }
    // An identity without an option is refused here as InvalidReply, although parse_identity
    // accepts it.
    return devices::identity_from_enquiry(*identity);
}

BusResult<std::uint16_t> decode_word(std::span<const std::uint8_t> payload) {
    const auto word = codec::parse_hex_u16(payload);
    if (!word) {
        return invalid_reply();
    }
    return *word;
}

BusResult<std::vector<std::uint16_t>> decode_words(std::span<const std::uint8_t> payload, std::size_t count) {
    // Four digits per word: the hex reader would take a lone last digit as a
    // byte of its own and so accept a cut-off answer.
    if (payload.size() != 4 * count) {
        return invalid_reply();
    }
    // With the length fixed at four digits per word, a failure here means a character that is not
    // a hex digit. "00FF1234" with a count of 2 gives 0x00FF and 0x1234.
    const auto bytes = codec::parse_hex_bytes(payload);
    if (!bytes || bytes->size() != 2 * count) {
        return invalid_reply();
    }
    return reply_words(*bytes);
}

// The range is half-open: end is one past the last parameter, so it may equal param_range_limit,
// and start == end counts as empty and throws.
void check_param_range(std::uint16_t start, std::uint16_t end) {
    if (start >= end) {
        throw InternalError("assertion failed: !param_range.is_empty()");
    }
    if (end > param_range_limit) {
        throw InternalError("assertion failed: param_range.end <= MAX_PARAMETER + 1");
    }
}

}  // namespace zelk::bus_protocol
