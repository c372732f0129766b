#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk_server::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Every origin is accepted and named back; no credentials, no maximum age,
// no exposed headers.
inline constexpr std::string_view cors_allowed_methods = "GET, PUT, POST, OPTIONS, DELETE";
inline constexpr std::string_view cors_allowed_headers = "authorization, content-type";
inline constexpr std::string_view cors_vary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

struct PreflightRequest {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> request_method;   // Access-Control-Request-Method
    std::optional<std::string_view> request_headers;  // Access-Control-Request-Headers
};

// The headers of the answer to an OPTIONS request, or the text of its 400
// answer when it is not an admissible preflight.
std::expected<HeaderList, std::string> answer_preflight(const PreflightRequest& request);

// Headers added to every other answer.
HeaderList cors_response_headers(std::optional<std::string_view> origin);

}  // namespace zelk_server::http
