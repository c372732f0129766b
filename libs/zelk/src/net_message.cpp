/*
 * Builds requests and takes replies apart for a framed protocol in which 0x01 ends each part and a
 * checksum byte closes the frame. A request enters through encode, which picks the encoder for its
 * type, and the encoder appends the parts to a Writer. A reply goes the other way: reply_fields
 * checks the frame and cuts it up, then a decode function turns the pieces into typed values. Both
 * directions share checksum, so a change there alters what is sent and what is accepted.
 */
#include "zelk/net_message.hpp"

#include "zelk/codec.hpp"

namespace zelk::net {
namespace {

// Collects one frame from left to right. Parts carry neither name nor length, so the order of the
// chained calls is the message format.
class Writer {
public:
    explicit Writer(std::string_view code) {
        bytes_.push_back(stx);
        bytes_.insert(bytes_.end(), code.begin(), code.end());
        bytes_.push_back(soh);
    }

    Writer& decimal(std::int32_t value) {
        auto text = codec::decimal_ascii(value);
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(soh);
        return *this;
    }

    // Writes the byte as it is, where decimal writes digits: 5 becomes 0x05 here, not the
    // character '5'.
    Writer& raw(std::uint8_t byte) {
        bytes_.push_back(byte);
        bytes_.push_back(soh);
        return *this;
    }

    // As hex digits, data bytes of 0x01 or 0x02 cannot be mistaken for frame marks.
    Writer& hex(ByteView data) {
        auto text = codec::to_hex_ascii(data);
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(soh);
        return *this;
    }

    Bytes finish() {
        // The sum is taken before the append, so it covers everything from the start byte to the
        // last 0x01. Moving the buffer out ends the use of this writer.
        bytes_.push_back(checksum(bytes_));
        return std::move(bytes_);
    }

private:
    Bytes bytes_;
};

// Starts a request that carries the bus handle right after the counter.
std::optional<Writer> with_handle(std::string_view code, std::uint8_t counter,
                                  std::optional<std::uint8_t> bus_handle) {
    // Tests for presence, not value: handle 0 is written like any other.
    if (!bus_handle) {
        return std::nullopt;
    }
    Writer writer{code};
    writer.decimal(counter).decimal(*bus_handle);
    return writer;
}

// The reply's fields after its counter, or nothing when the frame around them
// is not a valid reply with exactly `field_count` of them.
std::optional<std::vector<ByteView>> reply_fields(ByteView reply, std::size_t field_count) {
    // The size test must come first, since the last condition reads the second byte from the end.
    if (reply.size() < 4 || !verify_checksum(reply) || reply.front() != stx || reply[reply.size() - 2] != soh) {
        return std::nullopt;
    }
    // Between the 0x02 and the final 0x01; every piece ends at an 0x01.
    auto body = reply.subspan(1, reply.size() - 2);
    // The views point into the caller's reply and are good only as long as its buffer. For 0x02
    // '5' 0x01 '7' 0x01 plus checksum, the pieces are "5" and "7", and a field_count of 1 yields
    // "7". Two 0x01 in a row give an empty piece, which counts as well.
    std::vector<ByteView> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == soh) {
            pieces.push_back(body.subspan(start, i - start));
            start = i + 1;
        }
    }
    // The first piece is the counter, matched already by the link.
    if (pieces.size() != field_count + 1) {
        return std::nullopt;
    }
    pieces.erase(pieces.begin());
    return pieces;
}

std::optional<bool> read_flag(ByteView field) {
    if (field.size() != 1) {
        return std::nullopt;
    }
    if (field[0] == 'T') {
        return true;
    }
    if (field[0] == 'F') {
        return false;
    }
    return std::nullopt;
}

}  // namespace

// Adds the bytes modulo 256 and turns a sum of 1 or 2 into 3, so the checksum never equals a frame
// mark. For 0x80 and 0x81 the sum 0x101 wraps to 1, and 3 is returned.
std::uint8_t checksum(ByteView bytes) {
    std::uint8_t sum = 0;
    for (auto byte : bytes) {
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    return (sum == 1 || sum == 2) ? std::uint8_t{3} : sum;
}

bool verify_checksum(ByteView message) {
    if (message.size() < 2) {
        return false;
    }
    return message.back() == checksum(message.first(message.size() - 1));
}

// Gives the two numbers that stand for an address in a request; the broadcasts have fixed pairs,
// 0/0 and 64/0.
std::pair<std::uint8_t, std::uint8_t> address_pair(const selectors::ZelkAddr& addr) {
    switch (addr.kind()) {
    case selectors::ZelkAddr::Kind::Module:
        return {addr.group(), addr.station()};
    case selectors::ZelkAddr::Kind::AllUngrouped:
        return {0, 0};
    case selectors::ZelkAddr::Kind::All:
        return {64, 0};
    }
    return {0, 0};
}

Bytes encode_simple(std::string_view code, std::uint8_t counter) {
    return Writer{code}.decimal(counter).finish();
}

Bytes encode_login(std::uint8_t counter) {
    return Writer{"01"}.decimal(counter).decimal(login_first_number).decimal(login_second_number).finish();
}

// The parts follow as counter, handle, group, station, parameter. Without a handle the caller gets
// the error and no bytes are built.
Encoded encode_read_param(std::string_view code, std::uint8_t counter, std::optional<std::uint8_t> bus_handle,
                          std::uint8_t group, std::uint8_t station, std::uint16_t param) {
    auto writer = with_handle(code, counter, bus_handle);
    if (!writer) {
        return std::unexpected(MissingBusHError{});
    }
    return writer->decimal(group).decimal(station).decimal(param).finish();
}

Encoded encode_write_param(std::string_view code, std::uint8_t counter, std::optional<std::uint8_t> bus_handle,
                           std::uint8_t group, std::uint8_t station, std::uint16_t param, std::uint16_t value) {
    auto writer = with_handle(code, counter, bus_handle);
    if (!writer) {
        return std::unexpected(MissingBusHError{});
    }
    return writer->decimal(group).decimal(station).decimal(param).decimal(value).finish();
}

Encoded encode_addr_enquiry(std::uint8_t counter, std::optional<std::uint8_t> bus_handle, std::uint8_t group,
                            std::uint8_t station) {
    auto writer = with_handle("26", counter, bus_handle);
    if (!writer) {
        return std::unexpected(MissingBusHError{});
    }
    return writer->decimal(group).decimal(station).finish();
}

Encoded encode_gen_msg(std::uint8_t counter, std::optional<std::uint8_t> bus_handle, std::int32_t first,
                       std::int32_t second, std::int32_t third, std::uint8_t reply_mode, ByteView frame) {
    auto writer = with_handle("27", counter, bus_handle);
    if (!writer) {
        return std::unexpected(MissingBusHError{});
    }
    // The mode goes out as a raw byte and the frame as hex; decode_gen_msg_reply reads its two
    // fields in the same two forms.
    return writer->decimal(first).decimal(second).decimal(third).raw(reply_mode).hex(frame).finish();
}

// SimpleRequest and LoginRequest ignore the handle, so they can be encoded before one is known;
// the other types fail with MissingBusHError.
Encoded encode(const NetRequest& request, std::uint8_t counter, std::optional<std::uint8_t> bus_handle) {
    struct Visitor {
        std::uint8_t counter;
        std::optional<std::uint8_t> bus_handle;

        Encoded operator()(const SimpleRequest& r) const { return encode_simple(r.code, counter); }
        Encoded operator()(const LoginRequest&) const { return encode_login(counter); }
        Encoded operator()(const ReadParamRequest& r) const {
            auto [group, station] = address_pair(r.addr);
            return encode_read_param(r.code, counter, bus_handle, group, station, r.param);
        }
        Encoded operator()(const WriteParamRequest& r) const {
            auto [group, station] = address_pair(r.addr);
            return encode_write_param(r.code, counter, bus_handle, group, station, r.param, r.value);
        }
        Encoded operator()(const AddrEnquiryRequest& r) const {
            auto [group, station] = address_pair(r.addr);
            return encode_addr_enquiry(counter, bus_handle, group, station);
        }
        Encoded operator()(const GenMsgRequest& r) const {
            return encode_gen_msg(counter, bus_handle, r.first, r.second, r.third, r.reply_mode, r.frame);
        }
    };
    return std::visit(Visitor{counter, bus_handle}, request);
}

// The literals here repeat those in the encoders, so both places must change together.
std::string_view command_code(const NetRequest& request) {
    struct Visitor {
        std::string_view operator()(const SimpleRequest& r) const { return r.code; }
        std::string_view operator()(const LoginRequest&) const { return "01"; }
        std::string_view operator()(const ReadParamRequest& r) const { return r.code; }
        std::string_view operator()(const WriteParamRequest& r) const { return r.code; }
        std::string_view operator()(const AddrEnquiryRequest&) const { return "26"; }
        std::string_view operator()(const GenMsgRequest&) const { return "27"; }
    };
    return std::visit(Visitor{}, request);
}

std::optional<std::uint8_t> decode_handle_reply(ByteView reply) {
    auto fields = reply_fields(reply, 1);
    if (!fields) {
        return std::nullopt;
    }
    auto handle = codec::parse_decimal_u8((*fields)[0]);
    if (!handle) {
        return std::nullopt;
    }
    return *handle;
}

std::optional<ValueReply> decode_value_reply(ByteView reply) {
    auto fields = reply_fields(reply, 2);
    if (!fields) {
        return std::nullopt;
    }
    auto value = codec::parse_decimal_u16((*fields)[0]);
    auto flag = read_flag((*fields)[1]);
    // One unreadable field rejects the whole reply, so a value is never handed on without its
    // flag.
    if (!value || !flag) {
        return std::nullopt;
    }
    return ValueReply{*value, *flag};
}

// An empty result means a malformed reply, while false is the valid answer 'F'; callers must test
// for presence first.
std::optional<bool> decode_flag_reply(ByteView reply) {
    auto fields = reply_fields(reply, 1);
    if (!fields) {
        return std::nullopt;
    }
    return read_flag((*fields)[0]);
}

std::optional<TextFlagReply> decode_text_flag_reply(ByteView reply) {
    auto fields = reply_fields(reply, 2);
    if (!fields) {
        return std::nullopt;
    }
    auto flag = read_flag((*fields)[1]);
    if (!flag) {
        return std::nullopt;
    }
    return TextFlagReply{codec::cp1252_to_string((*fields)[0]), *flag};
}

std::optional<GenMsgReply> decode_gen_msg_reply(ByteView reply) {
    auto fields = reply_fields(reply, 2);
    // The status is a single raw byte; this test also guards the [0][0] read below.
    if (!fields || (*fields)[0].size() != 1) {
        return std::nullopt;
    }
    auto frame = codec::parse_hex_bytes((*fields)[1]);
    if (!frame) {
        return std::nullopt;
    }
    return GenMsgReply{(*fields)[0][0], std::move(*frame)};
}

std::optional<IdentReply> decode_ident_reply(ByteView reply) {
    auto fields = reply_fields(reply, 2);
    if (!fields) {
        return std::nullopt;
    }
    return IdentReply{codec::cp1252_to_string((*fields)[0]), codec::cp1252_to_string((*fields)[1])};
}

std::optional<std::string> decode_text_reply(ByteView reply) {
    auto fields = reply_fields(reply, 1);
    if (!fields) {
        return std::nullopt;
    }
    return codec::cp1252_to_string((*fields)[0]);
}

std::optional<AddrReply> decode_addr_reply(ByteView reply) {
    auto fields = reply_fields(reply, 2);
    if (!fields) {
        return std::nullopt;
    }
    // The reply names the station before the group, the reverse of the order in requests.
    auto station = codec::parse_decimal_u8((*fields)[0]);
    auto group = codec::parse_decimal_u8((*fields)[1]);
    if (!station || !group) {
        return std::nullopt;
    }
    return AddrReply{*station, *group};
}

}  // namespace zelk::net
