#pragma once

// For the few handlers that work on the connection itself (the WebSocket
// upgrade). Includes Beast: keep it out of widely included headers.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <memory>

#include "zelk_server/connection_policy.hpp"
#include "zelk_server/http/exchange.hpp"

namespace zelk_server::http {

struct Exchange::Impl {
    boost::beast::tcp_stream& stream;
    boost::beast::flat_buffer& buffer;  // bytes already read past the request head
    boost::beast::http::request<boost::beast::http::empty_body>& request;
    const connection_policy::Limits& limits;
    // The connection's place among the server's; a handler that takes the
    // connection over keeps it for as long as it holds the socket.
    std::shared_ptr<connection_policy::Slot> slot;
};

}  // namespace zelk_server::http
