#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelk_server::http {

// The request logger's own target: one info line per answered request.
inline constexpr std::string_view request_log_target = "http::request_log";

struct RequestLogEntry {
    std::string peer;          // address and port of the client
    std::string request_line;  // method, target and version
    unsigned status = 0;
    std::size_t body_size = 0;  // bytes of the response body
    std::optional<std::string> referer;
    std::optional<std::string> user_agent;
    double seconds = 0;
};

// peer "request line" status size "referer" "user agent" seconds
std::string format_request_log(const RequestLogEntry& entry);

}  // namespace zelk_server::http
