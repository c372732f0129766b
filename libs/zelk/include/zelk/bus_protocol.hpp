#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zelk/bytes.hpp"
#include "zelk/codec.hpp"
#include "zelk/devices.hpp"
#include "zelk/errors.hpp"
#include "zelk/selectors.hpp"

namespace zelk::bus_protocol {

inline constexpr std::uint8_t frame_start = 0xC0;

// The end byte of a request: Clear gives 0xBC (every request of ours), Set 0xB8.
enum class EndFlag : bool { Clear = false, Set = true };

// C0, selector bytes, data, end byte, checksum.
Bytes build_frame(const selectors::Selector& selector, std::span<const std::uint8_t> data,
                  EndFlag end_flag = EndFlag::Clear);
Bytes build_frame(const selectors::Selector& selector, std::uint8_t first, std::uint8_t second,
                  EndFlag end_flag = EndFlag::Clear);
Bytes build_frame(const selectors::Selector& selector, std::uint8_t data, EndFlag end_flag = EndFlag::Clear);

// A checked reply payload as big-endian words; an odd count is an internal error.
std::vector<std::uint16_t> reply_words(std::span<const std::uint8_t> payload);

// --- module operations ------------------------------------------------------
//
// Each operation sends its frames one after the other through the bus's
// transport and decodes the replies. They are written once for both kinds of
// bus: a transport only has to send one frame and give back the module's raw
// reply (the network central unit and the serial port both do).

using errors::ZelkError;
using codec::MemType;
using selectors::ZelkAddr;

template <class T>
using BusResult = std::expected<T, ZelkError>;

// One frame out, the module's raw reply (unchecked) or the bus error back.
// With `no_reply` a module that stays silent gives an empty reply.
template <class T>
concept BusTransport = requires(T& transport, Bytes frame, bool no_reply) {
    { transport.send_bus_frame(std::move(frame), no_reply) } -> std::same_as<boost::asio::awaitable<BusResult<Bytes>>>;
};

// "L" and one hex digit give chunks of 1 to 16 parameters.
inline constexpr std::size_t max_chunk_params = 16;
// A range may end just past the highest parameter.
inline constexpr std::uint32_t param_range_limit = std::uint32_t{codec::MAX_PARAMETER} + 1;
// Shorter payloads are no type text.
inline constexpr std::size_t min_type_payload = 3;
// Fields of an extended enquiry's answer.
inline constexpr std::size_t extended_field_count = 6;

// What a write answers: the value the module holds now, and whether it is the
// value asked for (a differing echo is no error).
template <class T>
struct WriteEcho {
    T value;
    bool write_successful = false;

    bool operator==(const WriteEcho&) const = default;
};

struct RangeReadMode {
    // Stop after the first word with a zero high or low byte (a stored text's end).
    bool stop_at_null_byte = false;
    // Read one parameter per frame from the start.
    bool single_reads = false;
};

// Data bytes of the frames.
Bytes type_enquiry_data();
Bytes extended_enquiry_data();
// The read header of `first`, followed by "L" and the digit of count - 1 when count > 1.
Bytes read_data(MemType mem, std::uint16_t first, std::size_t count);
Bytes write_data(MemType mem, std::uint16_t param, std::uint16_t value);
// The write header without value, "S" or "R", then the bit's hex digit.
Bytes bit_write_data(MemType mem, std::uint16_t param, std::uint8_t bit, bool set);

// Reply decoding; every failure is InvalidReply.
BusResult<Bytes> reply_payload(std::span<const std::uint8_t> reply);
BusResult<std::string> decode_type_text(std::span<const std::uint8_t> payload);
BusResult<devices::ModuleTypeInfo> decode_type_info(std::span<const std::uint8_t> payload);
// Exactly four hex digits.
BusResult<std::uint16_t> decode_word(std::span<const std::uint8_t> payload);
// Hex text of exactly `count` words.
BusResult<std::vector<std::uint16_t>> decode_words(std::span<const std::uint8_t> payload, std::size_t count);

// A word that ends a text stored in parameters.
constexpr bool ends_text(std::uint16_t word) { return (word >> 8) == 0 || (word & 0xFF) == 0; }

// A range must be non-empty and end at most just past the highest parameter;
// the path readers never let another through, so a breach is an internal error.
void check_param_range(std::uint16_t start, std::uint16_t end);

// Sends one request frame to `addr` and gives the checked payload of its reply.
template <BusTransport Transport>
boost::asio::awaitable<BusResult<Bytes>> request(Transport& transport, ZelkAddr addr, Bytes data) {
    auto reply = co_await transport.send_bus_frame(build_frame(selectors::Selector{addr}, data), false);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    co_return reply_payload(*reply);
}

template <BusTransport Transport>
boost::asio::awaitable<BusResult<std::string>> type_enquire(Transport& transport, ZelkAddr addr) {
    auto payload = co_await request(transport, addr, type_enquiry_data());
    if (!payload) {
        co_return std::unexpected(payload.error());
    }
    co_return decode_type_text(*payload);
}

template <BusTransport Transport>
boost::asio::awaitable<BusResult<devices::ModuleTypeInfo>> extended_enquire(Transport& transport, ZelkAddr addr) {
    auto payload = co_await request(transport, addr, extended_enquiry_data());
    if (!payload) {
        co_return std::unexpected(payload.error());
    }
    co_return decode_type_info(*payload);
}

template <BusTransport Transport>
boost::asio::awaitable<BusResult<std::uint16_t>> read_param(Transport& transport, ZelkAddr addr, MemType mem,
                                                            std::uint16_t param) {
    auto payload = co_await request(transport, addr, read_data(mem, param, 1));
    if (!payload) {
        co_return std::unexpected(payload.error());
    }
    co_return decode_word(*payload);
}

// Reads [start, end) in chunks of up to 16 parameters. A chunk the module
// does not answer is read again one parameter at a time, and so is the rest
// of the range: modules that cannot answer chunks stay silent on them.
template <BusTransport Transport>
boost::asio::awaitable<BusResult<std::vector<std::uint16_t>>> read_param_range(Transport& transport, ZelkAddr addr,
                                                                               MemType mem, std::uint16_t start,
                                                                               std::uint16_t end,
                                                                               RangeReadMode mode) {
    check_param_range(start, end);
    std::vector<std::uint16_t> values;
    values.reserve(std::size_t{end} - start);
    bool single = mode.single_reads;
    std::uint32_t next = start;
    while (next < end) {
        const std::size_t count = single ? 1 : std::min<std::size_t>(end - next, max_chunk_params);
        const auto first = static_cast<std::uint16_t>(next);
        next += static_cast<std::uint32_t>(count);
        auto payload = co_await request(transport, addr, read_data(mem, first, count));
        if (!payload) {
            if (payload.error() == ZelkError::Silent && !single) {
                single = true;
                next = first;
                continue;
            }
            co_return std::unexpected(payload.error());
        }
        auto words = decode_words(*payload, count);
        if (!words) {
            co_return std::unexpected(words.error());
        }
        for (const auto word : *words) {
            values.push_back(word);
            if (mode.stop_at_null_byte && ends_text(word)) {
                co_return values;
            }
        }
    }
    co_return values;
}

template <BusTransport Transport>
boost::asio::awaitable<BusResult<WriteEcho<std::uint16_t>>> write_param(Transport& transport, ZelkAddr addr,
                                                                        MemType mem, std::uint16_t param,
                                                                        std::uint16_t value) {
    auto payload = co_await request(transport, addr, write_data(mem, param, value));
    if (!payload) {
        co_return std::unexpected(payload.error());
    }
    const auto echo = decode_word(*payload);
    if (!echo) {
        co_return std::unexpected(echo.error());
    }
    co_return WriteEcho<std::uint16_t>{*echo, *echo == value};
}

// The module sets or clears the bit itself; no read-modify-write here.
template <BusTransport Transport>
boost::asio::awaitable<BusResult<WriteEcho<std::uint16_t>>> write_param_bit(Transport& transport, ZelkAddr addr,
                                                                            MemType mem, std::uint16_t param,
                                                                            std::uint8_t bit, bool set) {
    auto payload = co_await request(transport, addr, bit_write_data(mem, param, bit, set));
    if (!payload) {
        co_return std::unexpected(payload.error());
    }
    const auto word = decode_word(*payload);
    if (!word) {
        co_return std::unexpected(word.error());
    }
    const bool bit_is_set = ((*word >> (bit & 0x0F)) & 1U) != 0;
    co_return WriteEcho<std::uint16_t>{*word, bit_is_set == set};
}

// One frame per parameter, over the shorter of the range and the values.
template <BusTransport Transport>
boost::asio::awaitable<BusResult<WriteEcho<std::vector<std::uint16_t>>>> write_param_range(
    Transport& transport, ZelkAddr addr, MemType mem, std::uint16_t start, std::uint16_t end,
    std::vector<std::uint16_t> values) {
    check_param_range(start, end);
    const std::size_t count = std::min<std::size_t>(std::size_t{end} - start, values.size());
    WriteEcho<std::vector<std::uint16_t>> written{{}, true};
    written.value.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto echo = co_await write_param(transport, addr, mem, static_cast<std::uint16_t>(start + i), values[i]);
        if (!echo) {
            co_return std::unexpected(echo.error());
        }
        written.value.push_back(echo->value);
        written.write_successful = written.write_successful && echo->write_successful;
    }
    co_return written;
}

// A client's own frame, sent as it stands; the reply comes back unchecked.
// An empty message is no frame and is refused before anything is sent.
template <BusTransport Transport>
boost::asio::awaitable<BusResult<Bytes>> general_message(Transport& transport, Bytes message, bool expect_reply) {
    if (message.empty()) {
        co_return std::unexpected(ZelkError::FailedSending);
    }
    auto reply = co_await transport.send_bus_frame(std::move(message), !expect_reply);
    // A serial line may still carry an answer nobody asked for; it is not the caller's.
    if (reply && !expect_reply) {
        reply->clear();
    }
    co_return reply;
}

}  // namespace zelk::bus_protocol
