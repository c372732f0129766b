// One bus frame through the central unit: the general message "27".

#include <string>

#include "zelk/log.hpp"
#include "zelk/net.hpp"

namespace zelk::net {
using errors::ZelkError;

namespace {

// The static keeps hold of the logger after the first call, so the returned reference stays valid.
spdlog::logger& net_log() {
    static const auto logger = log::target("zelk::net");
    return *logger;
}

// "[192, 1, 5, 188, 61]"
std::string byte_list(ByteView bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += std::to_string(unsigned{bytes[i]});
    }
    text += "]";
    return text;
}

// The first of the four low status bits that is set decides; the upper four
// carry nothing here.
std::optional<ZelkError> status_error(std::uint8_t status) {
    // The order of the tests is the priority: 0x06 has the second and third bits set and gives
    // BusShorted, while 0xF0 gives no error.
    if (status & 0x01) {
        return ZelkError::Silent;
    }
    if (status & 0x02) {
        return ZelkError::BusShorted;
    }
    if (status & 0x04) {
        return ZelkError::DoubleAddressing;
    }
    if (status & 0x08) {
        return ZelkError::FailedSending;
    }
    return std::nullopt;
}

}  // namespace

// Wraps the frame in a general message and returns the frame found in the answer. Errors of the
// request itself pass through unchanged, an unreadable answer becomes ZelkNetError, and a status
// bit becomes its own error.
boost::asio::awaitable<NetResult<Bytes>> NetTransport::send_bus_frame(Bytes frame, bool no_reply) {
    // Logged before the frame is moved into the request below; the level test saves building the
    // list when tracing is off.
    if (net_log().should_log(spdlog::level::trace)) {
        net_log().trace("Sending ZELK Net gen msg: {}", byte_list(frame));
    }
    GenMsgRequest gen_msg;
    gen_msg.reply_mode = no_reply ? reply_mode_no_reply : reply_mode_expect_reply;
    gen_msg.frame = std::move(frame);

    auto answer = co_await request(std::move(gen_msg), gen_msg_reply_fields);
    if (!answer) {
        co_return std::unexpected(answer.error());
    }
    auto reply = decode_gen_msg_reply(*answer);
    if (!reply) {
        net_log().error("Unable to parse ZELK Net gen msg response: {}", byte_list(*answer));
        co_return std::unexpected(ZelkError::ZelkNetError);
    }
    // Checked before the frame is used: with an error bit set, whatever frame came along is
    // dropped.
    if (auto error = status_error(reply->status)) {
        net_log().trace("Recieved error: {}", error->fmt());
        co_return std::unexpected(*error);
    }
    if (net_log().should_log(spdlog::level::trace)) {
        net_log().trace("Recieved ZELK reply: {}", byte_list(reply->frame));
    }
    co_return std::move(reply->frame);
}

}  // namespace zelk::net
