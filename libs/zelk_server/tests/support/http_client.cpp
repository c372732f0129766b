#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zelk_server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

std::optional<std::string> HttpReply::header(std::string_view name) const {
    std::string key{name};
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = headers.find(key);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

struct HttpClient::Impl {
    asio::io_context io;
    beast::tcp_stream stream{io};
    beast::flat_buffer buffer;
    std::chrono::milliseconds limit;

    // Runs one asynchronous operation to its end under the time limit.
    template <typename Start>
    boost::system::error_code run(Start start) {
        boost::system::error_code result = asio::error::would_block;
        stream.expires_after(limit);
        start([&](boost::system::error_code ec, std::size_t) { result = ec; });
        io.restart();
        io.run();
        return result;
    }

    std::optional<HttpReply> read_reply() {
        bhttp::response_parser<bhttp::string_body> parser;
        parser.body_limit(boost::none);
        if (run([&](auto handler) { bhttp::async_read(stream, buffer, parser, handler); })) {
            return std::nullopt;
        }
        const auto& message = parser.get();
        HttpReply reply;
        reply.status = message.result_int();
        for (const auto& field : message) {
            std::string name{field.name_string()};
            std::ranges::transform(name, name.begin(),
                                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            auto [it, inserted] = reply.headers.emplace(name, std::string{field.value()});
            if (!inserted) it->second += ", " + std::string{field.value()};
        }
        reply.body = message.body();
        return reply;
    }
};

HttpClient::HttpClient(std::uint16_t port, std::chrono::milliseconds limit) : impl_(std::make_unique<Impl>()) {
    impl_->limit = limit;
    const asio::ip::tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), port};
    const auto ec = impl_->run([&](auto handler) {
        impl_->stream.async_connect(endpoint, [handler](boost::system::error_code ec) { handler(ec, 0); });
    });
    if (ec) {
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    }
}

HttpClient::~HttpClient() = default;

std::optional<HttpReply> HttpClient::send(const HttpRequest& request) {
    bhttp::request<bhttp::string_body> message;
    message.method_string(request.method);
    message.target(request.target);
    message.version(11);
    message.set(bhttp::field::host, "127.0.0.1");
    for (const auto& [name, value] : request.headers) {
        message.insert(name, value);
    }
    if (request.body) {
        message.body() = *request.body;
        message.prepare_payload();
    }
    if (impl_->run([&](auto handler) { bhttp::async_write(impl_->stream, message, handler); })) {
        return std::nullopt;
    }
    return impl_->read_reply();
}

std::optional<HttpReply> HttpClient::send_raw(std::string_view bytes) {
    if (!write_raw(bytes)) return std::nullopt;
    return impl_->read_reply();
}

bool HttpClient::write_raw(std::string_view bytes) {
    return !impl_->run([&](auto handler) { asio::async_write(impl_->stream, asio::buffer(bytes), handler); });
}

std::optional<HttpReply> HttpClient::read_reply() { return impl_->read_reply(); }

bool HttpClient::closed_by_server(std::chrono::milliseconds wait) {
    const auto saved = impl_->limit;
    impl_->limit = wait;
    std::array<char, 256> sink;
    boost::system::error_code ec;
    do {
        ec = impl_->run([&](auto handler) { impl_->stream.async_read_some(asio::buffer(sink), handler); });
    } while (!ec);
    impl_->limit = saved;
    return ec == asio::error::eof || ec == asio::error::connection_reset;
}

std::optional<HttpReply> fetch(std::uint16_t port, const HttpRequest& request) {
    HttpClient client{port};
    return client.send(request);
}

std::string percent_encoded(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '/') {
            out += "%2F";
        } else if (c == ':') {
            out += "%3A";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace zelk_server::testing
