// Preflight OPTIONS requests as any page may send them: the answer admits
// exactly the methods and request headers of the cross-origin rules, names
// the request's own origin back, and refuses everything else with a text.
//
// Input: one selector byte, then the request. Its low bit picks the form:
// the three header values (origin, method, headers) split at newlines, each
// present when its bit of the selector is set; or a whole request head read
// by the HTTP parser as the server reads it.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "zelk_server/http/cors.hpp"

namespace {

using namespace zelk_server::http;
namespace bhttp = boost::beast::http;

void require(bool condition) {
    if (!condition) std::abort();
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Whether the request asks only for what the rules allow.
bool admissible(const PreflightRequest& request) {
    constexpr std::array<std::string_view, 5> methods{"GET", "PUT", "POST", "OPTIONS", "DELETE"};
    if (!request.origin || !request.request_method) return false;
    if (std::ranges::find(methods, trimmed(*request.request_method)) == methods.end()) return false;
    std::string_view rest = request.request_headers.value_or("");
    for (;;) {
        const auto comma = rest.find(',');
        const auto name = trimmed(rest.substr(0, comma));
        if (!name.empty() && !same_name(name, "authorization") && !same_name(name, "content-type")) return false;
        if (comma == std::string_view::npos) return true;
        rest.remove_prefix(comma + 1);
    }
}

void check(const PreflightRequest& request) {
    const auto answer = answer_preflight(request);
    require(answer.has_value() == admissible(request));
    if (!answer) {
        require(!answer.error().empty());
        return;
    }
    require(answer->size() == 4);
    require(answer->front().first == "Access-Control-Allow-Origin" && answer->front().second == *request.origin);
}

std::optional<std::string_view> field(const bhttp::request<bhttp::empty_body>& head, bhttp::field name) {
    const auto found = head.find(name);
    if (found == head.end()) return std::nullopt;
    return std::string_view{found->value().data(), found->value().size()};
}

void check_head(std::string_view bytes) {
    bhttp::request_parser<bhttp::empty_body> parser;
    parser.header_limit(32 * 1024);
    parser.eager(false);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    if (error || !parser.is_header_done()) return;
    const auto& head = parser.get();
    if (head.method() != bhttp::verb::options) return;
    check(PreflightRequest{field(head, bhttp::field::origin),
                           field(head, bhttp::field::access_control_request_method),
                           field(head, bhttp::field::access_control_request_headers)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    std::string_view rest{reinterpret_cast<const char*>(data + 1), size - 1};
    if (selector & 1) {
        check_head(rest);
        return 0;
    }
    std::array<std::optional<std::string_view>, 3> values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto newline = rest.find('\n');
        if (selector & (2 << i)) values[i] = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    }
    check(PreflightRequest{values[0], values[1], values[2]});
    return 0;
}
