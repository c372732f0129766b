#include "support/ws_client.hpp"

#include <algorithm>
#include <stdexcept>

#include <sys/ioctl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

namespace zelk_server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

}  // namespace

struct WsClient::Impl {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buffer;
    std::deque<std::string> messages;
    bool reading = false;
    bool ended = false;
    bool keep = true;  // false: count the messages read instead of keeping them
    std::size_t discarded = 0;
    int pings = 0;
    std::chrono::steady_clock::time_point last_ping = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest_ping_gap{0};

    // Runs what is ready; the context stops whenever it runs out of work.
    void pump() {
        if (io.stopped()) {
            io.restart();
        }
        io.run_one_for(std::chrono::milliseconds{10});
    }

    void start_read() {
        if (reading || ended) {
            return;
        }
        reading = true;
        ws.async_read(buffer, [this](beast::error_code error, std::size_t) {
            reading = false;
            if (error) {
                ended = true;
                return;
            }
            if (keep) {
                messages.push_back(beast::buffers_to_string(buffer.data()));
            } else {
                ++discarded;
            }
            buffer.consume(buffer.size());
        });
    }
};

WsClient::WsClient(std::uint16_t port, std::string_view target, int receive_buffer)
    : impl_(std::make_unique<Impl>()) {
    auto& socket = beast::get_lowest_layer(impl_->ws).socket();
    if (receive_buffer > 0) {
        // Before the connection, so that the window it offers is small from the start.
        socket.open(tcp::v4());
        socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
        socket.connect(loopback(port));
    } else {
        beast::get_lowest_layer(impl_->ws).connect(loopback(port));
    }
    impl_->ws.handshake("127.0.0.1", std::string{target});
    impl_->last_ping = std::chrono::steady_clock::now();
    impl_->ws.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::ping) {
            return;
        }
        ++impl->pings;
        const auto now = std::chrono::steady_clock::now();
        impl->longest_ping_gap = std::max(impl->longest_ping_gap, now - impl->last_ping);
        impl->last_ping = now;
    });
}

WsClient::~WsClient() = default;

void WsClient::send(const std::string& text) {
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text));
}

void WsClient::send_binary(const std::string& data) {
    impl_->ws.binary(true);
    impl_->ws.write(asio::buffer(data));
}

std::optional<std::string> WsClient::next(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (impl_->messages.empty() && !impl_->ended && std::chrono::steady_clock::now() < deadline) {
        impl_->start_read();
        impl_->pump();
    }
    if (impl_->messages.empty()) {
        return std::nullopt;
    }
    auto message = std::move(impl_->messages.front());
    impl_->messages.pop_front();
    return message;
}

void WsClient::poll() {
    // Bounded, so that a server that sends without a pause cannot hold the
    // caller from its other clients.
    for (int round = 0; round < 64; ++round) {
        impl_->start_read();
        if (impl_->io.stopped()) {
            impl_->io.restart();
        }
        if (impl_->io.poll() == 0) {
            break;
        }
    }
}

bool WsClient::closed_within(std::chrono::milliseconds limit) {
    while (!impl_->ended && next(limit)) {
    }
    return impl_->ended;
}

std::optional<std::uint16_t> WsClient::close(std::uint16_t code, std::chrono::milliseconds limit) {
    bool done = false;
    beast::error_code result;
    impl_->ws.async_close(websocket::close_reason{code}, [&](beast::error_code error) {
        done = true;
        result = error;
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        impl_->pump();
    }
    if (!done || result) {
        return std::nullopt;
    }
    return impl_->ws.reason().code;
}

bool WsClient::open_for(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    impl_->keep = false;
    while (!impl_->ended && std::chrono::steady_clock::now() < deadline) {
        impl_->start_read();
        impl_->pump();
    }
    impl_->keep = true;
    return !impl_->ended;
}

bool WsClient::ended() const { return impl_->ended; }

std::size_t WsClient::unread() const {
    int bytes = 0;
    if (::ioctl(beast::get_lowest_layer(impl_->ws).socket().native_handle(), FIONREAD, &bytes) != 0) {
        return 0;
    }
    return static_cast<std::size_t>(bytes);
}
int WsClient::pings() const { return impl_->pings; }
std::size_t WsClient::discarded() const { return impl_->discarded; }

std::chrono::milliseconds WsClient::longest_ping_gap() const {
    const auto since_last = std::chrono::steady_clock::now() - impl_->last_ping;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(impl_->longest_ping_gap, since_last));
}

std::chrono::milliseconds WsClient::since_last_ping() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - impl_->last_ping);
}

unsigned upgrade_status(std::uint16_t port, std::string_view target) {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::get_lowest_layer(ws).connect(loopback(port));
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds{5});
    websocket::response_type response;
    beast::error_code ignored;
    ws.handshake(response, "127.0.0.1", std::string{target}, ignored);
    return response.result_int();
}

}  // namespace zelk_server::testing
