/*
 * Splits a request target into path and query, tidies paths and cuts them into segments. The
 * functions share no state.
 */
#include "zelk_server/http/path.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>

namespace zelk_server::http {

// Keeps a bare question mark: has_query is true for /a? although its query is empty, so the text
// comes back as /a? and not /a.
std::string Target::text() const {
    if (!has_query) {
        return path;
    }
    return path + "?" + query;
}

std::optional<Target> parse_target(std::string_view target) {
    // A version 6 handle comes in square brackets, which a path may not hold
    // raw but clients send so: the path is checked as if they were escaped,
    // and kept as sent.
    const auto path_end = std::min(target.find('?'), target.size());
    std::string checked;
    // Each escaped bracket adds two characters, so the extra 8 cover two pairs without growing.
    checked.reserve(target.size() + 8);
    for (std::size_t i = 0; i < path_end; ++i) {
        if (target[i] == '[') {
            checked += "%5B";
        } else if (target[i] == ']') {
            checked += "%5D";
        } else {
            checked += target[i];
        }
    }
    checked += target.substr(path_end);
    const auto parsed = boost::urls::parse_origin_form(checked);
    if (!parsed) {
        return std::nullopt;
    }
    Target out;
    // Taken from the original target, not from checked, so /a/[::1] keeps its brackets.
    out.path = std::string{target.substr(0, path_end)};
    out.has_query = parsed->has_query();
    if (out.has_query) {
        out.query = std::string{parsed->encoded_query()};
    }
    return out;
}

// Collapses runs of slashes and drops a trailing one: //a//b/ becomes /a/b, /// becomes /, and an
// empty path stays empty.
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

// The segments are views into path, which must outlive them. Empty segments are left out, so
// /a//b/ gives a and b.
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
