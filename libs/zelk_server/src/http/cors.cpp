#include "zelk_server/http/cors.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace zelk_server::http {
namespace {

constexpr std::array<std::string_view, 5> allowed_methods{"GET", "PUT", "POST", "OPTIONS", "DELETE"};
constexpr std::array<std::string_view, 2> allowed_headers{"authorization", "content-type"};

bool is_token(std::string_view text) {
    constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [&](unsigned char c) {
        return std::isalnum(c) || specials.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::expected<HeaderList, std::string> answer_preflight(const PreflightRequest& request) {
    if (!request.origin) {
        return std::unexpected("Origin header is required for a preflight request");
    }
    if (!request.request_method) {
        return std::unexpected("Access-Control-Request-Method header is required for a preflight request");
    }
    const auto method = trim(*request.request_method);
    if (!is_token(method)) {
        return std::unexpected("Access-Control-Request-Method header is not a method");
    }
    if (std::ranges::find(allowed_methods, method) == allowed_methods.end()) {
        return std::unexpected("Requested method is not allowed");
    }
    if (request.request_headers) {
        std::string_view rest = *request.request_headers;
        while (true) {
            const auto comma = rest.find(',');
            const auto name = trim(rest.substr(0, comma));
            if (!name.empty()) {
                if (!is_token(name)) {
                    return std::unexpected("Access-Control-Request-Headers header is not a list of header names");
                }
                std::string lowered{name};
                std::ranges::transform(lowered, lowered.begin(),
                                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                if (std::ranges::find(allowed_headers, lowered) == allowed_headers.end()) {
                    return std::unexpected("Requested header is not allowed");
                }
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return HeaderList{
        {"Access-Control-Allow-Origin", std::string{*request.origin}},
        {"Access-Control-Allow-Methods", std::string{cors_allowed_methods}},
        {"Access-Control-Allow-Headers", std::string{cors_allowed_headers}},
        {"Vary", std::string{cors_vary}},
    };
}

HeaderList cors_response_headers(std::optional<std::string_view> origin) {
    HeaderList headers;
    if (origin) {
        headers.emplace_back("Access-Control-Allow-Origin", std::string{*origin});
    }
    headers.emplace_back("Vary", std::string{cors_vary});
    return headers;
}

}  // namespace zelk_server::http
