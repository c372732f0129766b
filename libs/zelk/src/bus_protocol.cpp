#include "zelk/bus_protocol.hpp"

#include <array>

#include "zelk/codec.hpp"

namespace zelk::bus_protocol {
namespace {

constexpr std::uint8_t end_byte_clear = 0xBC;
constexpr std::uint8_t end_byte_set = 0xB8;

}  // namespace

Bytes build_frame(const selectors::Selector& selector, std::span<const std::uint8_t> data, EndFlag end_flag) {
    Bytes frame{frame_start};
    const auto selector_bytes = selector.to_bytes();
    frame.reserve(selector_bytes.size() + data.size() + 3);
    frame.insert(frame.end(), selector_bytes.begin(), selector_bytes.end());
    frame.insert(frame.end(), data.begin(), data.end());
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

std::vector<std::uint16_t> reply_words(std::span<const std::uint8_t> payload) {
    return codec::bytes_to_be_words(payload);
}

}  // namespace zelk::bus_protocol
