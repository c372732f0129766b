// Feeds one input to every ZELK Net reply decoder, and uses it as the fields
// of every request encoder, checking what must hold for any input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zelk/net_message.hpp"

namespace {

namespace net = zelk::net;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A decoder may only accept a message that is framed and summed correctly.
template <typename T>
void check_decoded(const std::optional<T>& decoded, std::span<const std::uint8_t> input) {
    if (!decoded) {
        return;
    }
    require(input.size() >= 4);
    require(input.front() == net::stx);
    require(input[input.size() - 2] == net::soh);
    require(net::verify_checksum(input));
}

std::uint8_t byte_at(std::span<const std::uint8_t> input, std::size_t i) { return i < input.size() ? input[i] : 0; }

std::uint16_t word_at(std::span<const std::uint8_t> input, std::size_t i) {
    return static_cast<std::uint16_t>((byte_at(input, i) << 8) | byte_at(input, i + 1));
}

void check_encoded(const net::Encoded& encoded) {
    require(encoded.has_value());
    require(encoded->size() >= 5);
    require(encoded->front() == net::stx);
    require(net::verify_checksum(*encoded));
    require(encoded->back() != net::stx && encoded->back() != net::soh);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);

    check_decoded(net::decode_handle_reply(input), input);
    check_decoded(net::decode_value_reply(input), input);
    check_decoded(net::decode_flag_reply(input), input);
    check_decoded(net::decode_text_flag_reply(input), input);
    check_decoded(net::decode_gen_msg_reply(input), input);
    check_decoded(net::decode_ident_reply(input), input);
    check_decoded(net::decode_text_reply(input), input);
    check_decoded(net::decode_addr_reply(input), input);

    const auto counter = byte_at(input, 0);
    const auto handle = byte_at(input, 1);
    const auto group = byte_at(input, 2);
    const auto station = byte_at(input, 3);
    const auto param = word_at(input, 4);
    const auto value = word_at(input, 6);
    check_encoded(net::encode_simple("28", counter));
    check_encoded(net::encode_login(counter));
    check_encoded(net::encode_read_param("21", counter, handle, group, station, param));
    check_encoded(net::encode_write_param("24", counter, handle, group, station, param, value));
    check_encoded(net::encode_addr_enquiry(counter, handle, group, station));
    // A tunnelled frame travels as hex text, so any bytes may be in it.
    auto frame = input.subspan(std::min<std::size_t>(size, 8));
    auto gen_msg = net::encode_gen_msg(counter, handle, 0, 0, 0, net::reply_mode_expect_reply, frame);
    check_encoded(gen_msg);
    require(std::count(gen_msg->begin(), gen_msg->end(), net::soh) == 8);
    return 0;
}
