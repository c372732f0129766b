#include "zelk_server/http/path.hpp"

#include <boost/url/parse.hpp>

namespace zelk_server::http {

std::string Target::text() const {
    if (!has_query) {
        return path;
    }
    return path + "?" + query;
}

std::optional<Target> parse_target(std::string_view target) {
    const auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) {
        return std::nullopt;
    }
    Target out;
    out.path = std::string{parsed->encoded_path()};
    out.has_query = parsed->has_query();
    if (out.has_query) {
        out.query = std::string{parsed->encoded_query()};
    }
    return out;
}

std::string normalize_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out += c;
    }
    while (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out;
}

std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t pos = 0;
    while (pos < path.size()) {
        if (path[pos] == '/') {
            ++pos;
            continue;
        }
        const auto end = path.find('/', pos);
        const auto stop = end == std::string_view::npos ? path.size() : end;
        segments.push_back(path.substr(pos, stop - pos));
        pos = stop;
    }
    return segments;
}

}  // namespace zelk_server::http
