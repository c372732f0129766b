#include "zelk_server/http/route_table.hpp"

#include "zelk_server/http/path.hpp"
#include "zelk_server/types.hpp"

namespace zelk_server::http {

Method method_from_text(std::string_view text) {
    if (text == "GET") return Method::Get;
    if (text == "PUT") return Method::Put;
    if (text == "POST") return Method::Post;
    if (text == "DELETE") return Method::Delete;
    if (text == "OPTIONS") return Method::Options;
    return Method::Other;
}

bool match_pattern(std::string_view pattern, std::string_view path, Captures& captures) {
    captures.clear();
    const auto wanted = split_segments(pattern);
    const auto given = split_segments(path);
    std::size_t i = 0;
    for (; i < wanted.size(); ++i) {
        const auto segment = wanted[i];
        const bool variable = segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
        if (!variable) {
            if (i >= given.size() || types::decode_segment(given[i]) != segment) return false;
            continue;
        }
        const auto inner = segment.substr(1, segment.size() - 2);
        const auto colon = inner.find(':');
        const auto name = inner.substr(0, colon);
        if (colon != std::string_view::npos) {
            // The tail form: the rest of the path, slashes included.
            if (i >= given.size()) return false;
            const auto start = given[i].data() - path.data();
            const auto rest = path.substr(static_cast<std::size_t>(start));
            bool inner_hyphen = false;
            for (std::size_t k = 1; k + 1 < rest.size(); ++k) {
                inner_hyphen = inner_hyphen || rest[k] == '-';
            }
            if (!inner_hyphen) return false;
            captures.emplace_back(name, types::decode_segment(rest));
            return i + 1 == wanted.size();
        }
        if (i >= given.size()) return false;
        captures.emplace_back(name, types::decode_segment(given[i]));
    }
    return i == given.size();
}

std::optional<RouteMatch> match_route(std::span<const Route> routes, Method method, std::string_view path) {
    RouteMatch found;
    for (const auto& route : routes) {
        if (route.method != method) continue;
        if (match_pattern(route.pattern, path, found.captures)) {
            found.route = &route;
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace zelk_server::http
