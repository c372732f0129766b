/*
 * Finds the route whose method and pattern fit a request path and collects the pattern's
 * variables. The path is split and decoded once, then tried against each pattern in turn, and the
 * first fit wins.
 */
#include "zelk_server/http/route_table.hpp"

#include "zelk_server/http/path.hpp"
#include "zelk_server/types.hpp"

namespace zelk_server::http {
namespace {

// A request path split once, with each segment decoded once, for trying
// every pattern against it.
struct SplitPath {
    explicit SplitPath(std::string_view path) : path(path), raw(split_segments(path)) {
        decoded.reserve(raw.size());
        for (const auto segment : raw) decoded.push_back(types::decode_segment(segment));
    }

    // path and raw are views, so the caller's string must outlive this object. raw has to point
    // into path, because the tail form computes an offset from the two pointers.
    std::string_view path;
    std::vector<std::string_view> raw;
    std::vector<std::string> decoded;
};

// Walks pattern and path segment by segment. Captures are cleared first, but a failed match may
// leave some behind, so use them only after true.
bool match_split(std::string_view pattern, const SplitPath& given, Captures& captures) {
    captures.clear();
    std::size_t i = 0;
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        if (pattern[pos] == '/') {
            ++pos;
            continue;
        }
        const auto end = pattern.find('/', pos);
        const auto segment = pattern.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? pattern.size() : end;
        if (i >= given.raw.size()) return false;
        const bool variable = segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
        if (!variable) {
            // Literals are compared with the decoded segment, so a percent-escaped spelling
            // matches too.
            if (given.decoded[i] != segment) return false;
            ++i;
            continue;
        }
        const auto inner = segment.substr(1, segment.size() - 2);
        const auto colon = inner.find(':');
        const auto name = inner.substr(0, colon);
        if (colon != std::string_view::npos) {
            // The tail form takes the rest of the path, slashes included, and
            // needs a hyphen that is neither its first nor its last character.
            const auto rest = given.path.substr(static_cast<std::size_t>(given.raw[i].data() - given.path.data()));
            bool inner_hyphen = false;
            for (std::size_t k = 1; k + 1 < rest.size(); ++k) {
                inner_hyphen = inner_hyphen || rest[k] == '-';
            }
            // The tail must also end the pattern. For the rest 1-2/3 the hyphen at index 1 counts;
            // -a and a- are refused.
            if (!inner_hyphen || pos < pattern.size()) return false;
            captures.emplace_back(name, types::decode_segment(rest));
            return true;
        }
        captures.emplace_back(name, given.decoded[i]);
        ++i;
    }
    // Path segments left over after the pattern has ended mean no match.
    return i == given.raw.size();
}

}  // namespace

// The comparison is case-sensitive, so get becomes Other.
Method method_from_text(std::string_view text) {
    if (text == "GET") return Method::Get;
    if (text == "PUT") return Method::Put;
    if (text == "POST") return Method::Post;
    if (text == "DELETE") return Method::Delete;
    if (text == "OPTIONS") return Method::Options;
    return Method::Other;
}

bool match_pattern(std::string_view pattern, std::string_view path, Captures& captures) {
    return match_split(pattern, SplitPath{path}, captures);
}

// Table order decides between overlapping patterns, so a literal one must stand before a variable
// one that would also fit. A path known only under another method gives the same empty result as
// an unknown path.
std::optional<RouteMatch> match_route(std::span<const Route> routes, Method method, std::string_view path) {
    const SplitPath given{path};
    RouteMatch found;
    for (const auto& route : routes) {
        if (route.method != method) continue;
        if (match_split(route.pattern, given, found.captures)) {
            // Points into the caller's table, which must outlive the match.
            found.route = &route;
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace zelk_server::http
