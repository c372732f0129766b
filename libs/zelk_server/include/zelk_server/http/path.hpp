#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk_server::http {

// A request target in origin form, split into its path and query.
struct Target {
    std::string path;   // still percent-encoded
    std::string query;  // without the "?", empty when there is none
    bool has_query = false;

    // The target as it is written on a request line.
    std::string text() const;
};

// Reads a request target in origin form ("/path?query"); absent when it is not one.
std::optional<Target> parse_target(std::string_view target);

// Merges runs of slashes, strips trailing slashes; a path of slashes only
// becomes "/", an empty path stays empty.
std::string normalize_path(std::string_view path);

// The still-encoded segments of a normalised path ("/a/b" gives a, b).
std::vector<std::string_view> split_segments(std::string_view path);

// Segments are decoded by zelk_server::types::decode_segment.

}  // namespace zelk_server::http
