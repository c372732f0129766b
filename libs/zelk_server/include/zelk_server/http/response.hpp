#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "zelk_server/api_error.hpp"
#include "zelk_server/http/cors.hpp"

namespace zelk_server::http {

inline constexpr std::string_view json_content_type = "application/json";
inline constexpr std::string_view text_content_type = "text/plain; charset=utf-8";

// What a route answers. The session adds the cross-origin headers, writes it
// and logs the request.
struct Response {
    unsigned status = 200;
    std::string content_type;  // empty: no Content-Type header
    std::string body;
    HeaderList headers;
    // A streamed answer (server-sent events): the head is written, then each
    // chunk this yields until it yields none; `body` is not sent.
    std::function<boost::asio::awaitable<std::optional<std::string>>()> next_chunk;
    // The handler took the connection over (WebSocket upgrade) or found its
    // client gone; the session writes nothing more on it. `status` is still
    // what the request log shows.
    bool connection_taken = false;
    // Bytes of body written, for the request log of taken-over connections.
    std::size_t logged_body_size = 0;

    static Response json(std::string body, unsigned status = 200) {
        return Response{status, std::string{json_content_type}, std::move(body), {}, {}, false, 0};
    }
    static Response text(unsigned status, std::string body) {
        return Response{status, std::string{text_content_type}, std::move(body), {}, {}, false, 0};
    }
    static Response empty(unsigned status) { return Response{status, {}, {}, {}, {}, false, 0}; }
    // The answer of a failed bus route.
    static Response error(const api_error::BusOperationError& error) {
        auto answer = error.error_response();
        return Response{answer.status, std::move(answer.content_type), std::move(answer.body), {}, {}, false, 0};
    }
};

}  // namespace zelk_server::http
