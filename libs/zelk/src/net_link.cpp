// The link to a network central unit: connect and greeting, login, numbered
// requests and the collection of their replies, each step under its limit.

#include <algorithm>
#include <system_error>

#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "zelk/internal_error.hpp"
#include "zelk/log.hpp"
#include "zelk/net.hpp"

namespace zelk::net {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using errors::ZelkError;

namespace {

constexpr std::string_view timeout_warning = "Timeout when recieving ZELK Net response";
// Bytes asked of the socket per read; the rest stays buffered for the next
// reply.
constexpr std::size_t read_chunk = 512;

// The static shared_ptr keeps the logger alive for the returned reference and saves the locked
// registry lookup on later calls.
spdlog::logger& net_log() {
    static const auto logger = log::target("zelk::net");
    return *logger;
}

ZelkError timed_out() {
    net_log().warn(timeout_warning);
    return ZelkError::NetworkError;
}

ZelkError io_error(const error_code& ec) { return errors::from_io_error(ec); }

// The outcome of one socket operation raced against a deadline. An operation
// that completed is taken as it came, even when the timer fired at the same
// moment, so no byte that was read is lost.
struct Timed {
    bool timed_out = false;
    error_code ec;
    std::size_t bytes = 0;
};

// In each group below the timer is operation 0. A timeout needs both signs: the timer finished
// first and the operation was aborted. If the operation succeeded or failed by itself in the same
// moment, its own result stands.
Timed settle(std::size_t first, const error_code& op_ec, std::size_t bytes) {
    if (first == 0 && op_ec == asio::error::operation_aborted) {
        return {true, op_ec, bytes};
    }
    return {false, op_ec, bytes};
}

// Each timed helper starts a timer and one socket operation together; wait_for_one cancels the
// loser, and the group resumes only when both have finished. The timer and buffers are thus no
// longer in use when the coroutine frame goes away.
asio::awaitable<Timed> timed_connect(tcp::socket& socket, const tcp::endpoint& address, Clock::time_point deadline) {
    asio::steady_timer timer(socket.get_executor(), deadline);
    auto [order, timer_ec, connect_ec] =
        co_await asio::experimental::make_parallel_group(timer.async_wait(asio::deferred),
                                                         socket.async_connect(address, asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_ec;
    co_return settle(order[0], connect_ec, 0);
}

// Completes only when the buffer is full or an error occurs, so a timeout may have consumed part
// of the bytes. connect() then gives up that socket.
asio::awaitable<Timed> timed_read_exactly(tcp::socket& socket, asio::mutable_buffer buffer,
                                          Clock::time_point deadline) {
    asio::steady_timer timer(socket.get_executor(), deadline);
    auto [order, timer_ec, read_ec, n] =
        co_await asio::experimental::make_parallel_group(timer.async_wait(asio::deferred),
                                                         asio::async_read(socket, buffer, asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_ec;
    co_return settle(order[0], read_ec, n);
}

asio::awaitable<Timed> timed_read_some(tcp::socket& socket, asio::mutable_buffer buffer, Clock::time_point deadline) {
    asio::steady_timer timer(socket.get_executor(), deadline);
    auto [order, timer_ec, read_ec, n] =
        co_await asio::experimental::make_parallel_group(timer.async_wait(asio::deferred),
                                                         socket.async_read_some(buffer, asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_ec;
    // Bytes that arrived win over the timeout and any error; a lasting error shows up again on the
    // next read.
    if (n > 0) {
        co_return Timed{false, {}, n};
    }
    co_return settle(order[0], read_ec, n);
}

// A timeout may leave part of the message sent, so the same stream cannot simply be given the
// message again.
asio::awaitable<Timed> timed_write(tcp::socket& socket, asio::const_buffer buffer, Clock::time_point deadline) {
    asio::steady_timer timer(socket.get_executor(), deadline);
    auto [order, timer_ec, write_ec, n] =
        co_await asio::experimental::make_parallel_group(timer.async_wait(asio::deferred),
                                                         asio::async_write(socket, buffer, asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)timer_ec;
    co_return settle(order[0], write_ec, n);
}

error_code not_connected() { return make_error_code(boost::system::errc::not_connected); }

}  // namespace

NetTransport::NetTransport(asio::any_io_executor executor, tcp::endpoint address, NetLimits limits)
    : executor_(std::move(executor)), address_(std::move(address)), limits_(limits) {}

NetTransport::~NetTransport() = default;

// The end is exclusive: with a 60-second lifetime, an entry is stale from exactly 60 seconds on,
// and a lifetime of zero makes nothing fresh.
bool NetTransport::fresh(Clock::time_point stored_at) const {
    return Clock::now() < stored_at + limits_.central_cache_lifetime;
}

void NetTransport::drop_stream() {
    if (stream_) {
        // Shutdown and close report into this variable instead of throwing, since the stream is
        // given up whatever they return.
        error_code ignored;
        stream_->shutdown(tcp::socket::shutdown_both, ignored);
        stream_->close(ignored);
        stream_.reset();
    }
    // Bytes left from the old connection must not be read as the start of a reply on the next one.
    read_buffer_.clear();
    read_pos_ = 0;
}

// Also forgets the handle, so the next request that needs one logs in again; drop_stream alone
// keeps it.
void NetTransport::disconnect() {
    bus_handle_.reset();
    drop_stream();
}

asio::awaitable<NetResult<void>> NetTransport::connect() {
    // Whatever happens next, a request that needs the handle logs in first.
    bus_handle_.reset();

    // The new socket stays local until the greeting has matched. Any earlier return closes it and
    // leaves stream_ as it was, though the handle is already gone.
    tcp::socket socket(executor_);
    auto opened = co_await timed_connect(socket, address_, Clock::now() + limits_.connect_timeout);
    if (opened.timed_out) {
        co_return std::unexpected(timed_out());
    }
    if (opened.ec) {
        co_return std::unexpected(io_error(opened.ec));
    }

    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    if (ec) {
        co_return std::unexpected(io_error(ec));
    }

    std::array<std::uint8_t, greeting.size()> received{};
    // The greeting gets a fresh deadline, so the time spent connecting does not shorten it.
    auto read = co_await timed_read_exactly(socket, asio::buffer(received), Clock::now() + limits_.greeting_timeout);
    if (read.timed_out) {
        co_return std::unexpected(timed_out());
    }
    if (read.ec) {
        co_return std::unexpected(io_error(read.ec));
    }
    // All bytes must match; a peer that answers with something else is a protocol error, not an
    // I/O error.
    if (received != greeting) {
        co_return std::unexpected(ZelkError::ZelkNetError);
    }

    drop_stream();
    stream_.emplace(std::move(socket));
    co_return NetResult<void>{};
}

asio::awaitable<NetResult<void>> NetTransport::send(ByteView message) {
    if (!stream_) {
        co_return std::unexpected(io_error(not_connected()));
    }
    auto written = co_await timed_write(*stream_, asio::buffer(message.data(), message.size()),
                                        Clock::now() + limits_.write_timeout);
    if (written.timed_out) {
        co_return std::unexpected(timed_out());
    }
    if (written.ec) {
        co_return std::unexpected(io_error(written.ec));
    }
    co_return NetResult<void>{};
}

// Returns one byte, from the buffer if any is left, otherwise after one socket read of up to
// read_chunk bytes. Bytes beyond the current reply stay buffered for later calls.
asio::awaitable<NetResult<std::uint8_t>> NetTransport::receive(Clock::time_point deadline) {
    // Checked before the buffer, so a run of buffered bytes from stale replies cannot carry a
    // caller past its deadline.
    if (Clock::now() >= deadline) {
        co_return std::unexpected(timed_out());
    }
    if (read_pos_ < read_buffer_.size()) {
        co_return read_buffer_[read_pos_++];
    }
    if (!stream_) {
        co_return std::unexpected(io_error(not_connected()));
    }
    read_buffer_.resize(read_chunk);
    read_pos_ = 0;
    auto read = co_await timed_read_some(*stream_, asio::buffer(read_buffer_), deadline);
    // Shrinks the buffer to what was really read. After a timeout or error that is 0 bytes, so the
    // next call goes to the socket instead of returning filler.
    read_buffer_.resize(read.bytes);
    if (read.timed_out) {
        co_return std::unexpected(timed_out());
    }
    if (read.ec) {
        // The central unit closed the connection: nothing more will come on
        // it, so the next request connects and logs in afresh instead of
        // failing once more on the dead stream.
        if (read.ec == asio::error::eof) {
            disconnect();
        }
        co_return std::unexpected(io_error(read.ec));
    }
    // A read into a non-empty buffer that ends without an error has delivered at least one byte,
    // so this index is valid.
    co_return read_buffer_[read_pos_++];
}

// Runs through request() and so through prepare_msg(), which calls login() when encoding fails.
// That loop ends only as long as LoginRequest can be encoded without a handle.
asio::awaitable<NetResult<void>> NetTransport::login() {
    auto reply = co_await request(LoginRequest{}, login_reply_fields);
    if (!reply) {
        co_return std::unexpected(reply.error());
    }
    auto handle = decode_handle_reply(*reply);
    if (!handle) {
        co_return std::unexpected(ZelkError::ZelkNetError);
    }
    bus_handle_ = *handle;
    co_return NetResult<void>{};
}

// Connects if there is no stream, gives the message the next counter value and logs in if the
// encoding lacks a handle. With counter_ at 5, a request that needs a login spends 6 on the failed
// encoding, 7 on a login sent once, and goes out as 8.
asio::awaitable<NetResult<Bytes>> NetTransport::prepare_msg(const NetRequest& request) {
    if (!stream_) {
        auto connected = co_await connect();
        if (!connected) {
            co_return std::unexpected(connected.error());
        }
    }
    ++counter_;
    auto encoded = encode(request, counter_, bus_handle_);
    if (!encoded) {
        // The counter value of the failed encoding stays spent.
        auto logged_in = co_await login();
        if (!logged_in) {
            co_return std::unexpected(logged_in.error());
        }
        // The login used counter_ for its own exchange, so the request needs a new number to be
        // told apart from it.
        ++counter_;
        encoded = encode(request, counter_, bus_handle_);
        if (!encoded) {
            throw InternalError("Bus handle cannot be missing, we just set it");
        }
    }
    co_return std::move(*encoded);
}

// Only one request may run on a transport at a time: counter_ and the read buffer are shared, and
// a second request would change the number the first is waiting for. Only a failed send is
// repeated; a missing reply is returned as an error, since the central unit may already have acted
// on the message.
asio::awaitable<NetResult<Bytes>> NetTransport::request(NetRequest request, std::size_t expected_fields) {
    auto message = co_await prepare_msg(request);
    if (!message) {
        co_return std::unexpected(message.error());
    }
    if (!stream_) {
        throw InternalError("prepare_msg ensures we have connection");
    }
    auto sent = co_await send(*message);
    if (!sent) {
        // The first send's error is dropped: the link is rebuilt once and the
        // request encoded afresh for the new connection.
        auto connected = co_await connect();
        if (!connected) {
            co_return std::unexpected(connected.error());
        }
        // connect() cleared the handle, so the old message cannot be reused; a request that needs
        // a handle logs in again here.
        message = co_await prepare_msg(request);
        if (!message) {
            co_return std::unexpected(message.error());
        }
        sent = co_await send(*message);
        if (!sent) {
            co_return std::unexpected(sent.error());
        }
    }
    // The reply time starts after the send, and this one deadline covers the whole collection,
    // including skipped replies.
    co_return co_await collect_reply(expected_fields, Clock::now() + limits_.reply_timeout);
}

// Assembles one reply: stx, the counter digits, soh, further fields each closed by soh, and a
// final check byte. Replies to other requests are skipped until the deadline.
asio::awaitable<NetResult<Bytes>> NetTransport::collect_reply(std::size_t expected_fields,
                                                              Clock::time_point deadline) {
    for (;;) {
        Bytes reply;
        // Discards everything before the next stx, which also clears the remainder of a reply that
        // was given up halfway.
        for (;;) {
            auto byte = co_await receive(deadline);
            if (!byte) {
                co_return std::unexpected(byte.error());
            }
            if (*byte == stx) {
                break;
            }
        }
        reply.push_back(stx);

        for (;;) {
            auto byte = co_await receive(deadline);
            if (!byte) {
                co_return std::unexpected(byte.error());
            }
            if (*byte == stx) {
                net_log().warn("Got another response when reading response to msg: {}", unsigned{counter_});
                co_return std::unexpected(ZelkError::ZelkNetError);
            }
            reply.push_back(*byte);
            if (*byte == soh) {
                break;
            }
        }

        // Cuts off stx and soh: for stx, "123", soh the size is 5, and the 3 bytes from index 1
        // are parsed. The size is at least 2 here, so the subtraction cannot wrap.
        auto reply_counter = codec::parse_decimal_u8(ByteView(reply).subspan(1, reply.size() - 2));
        if (!reply_counter) {
            co_return std::unexpected(ZelkError::ZelkNetError);
        }
        if (*reply_counter != counter_) {
            net_log().warn("Got response to ZELK Net msg: {} when recieving response to {}", unsigned{*reply_counter},
                           unsigned{counter_});
            // Only the head of the late reply has been read; the search for stx at the top of the
            // loop passes over its remaining bytes.
            continue;
        }

        // Starts at 1 because the counter field and its soh are already in the reply. With
        // expected_fields at 3, two more soh bytes are awaited.
        std::size_t fields = 1;
        while (fields < expected_fields) {
            auto byte = co_await receive(deadline);
            if (!byte) {
                co_return std::unexpected(byte.error());
            }
            if (*byte == stx) {
                net_log().warn("Got another response when reading response to msg: {}", unsigned{counter_});
                co_return std::unexpected(ZelkError::ZelkNetError);
            }
            reply.push_back(*byte);
            if (*byte == soh) {
                ++fields;
            }
        }

        // This byte is taken whatever its value, even if it equals stx or soh, because it follows
        // the last counted field. It is appended without being checked here.
        auto check = co_await receive(deadline);
        if (!check) {
            co_return std::unexpected(check.error());
        }
        reply.push_back(*check);
        co_return reply;
    }
}

}  // namespace zelk::net
