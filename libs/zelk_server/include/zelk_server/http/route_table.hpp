#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zelk_server/http/body.hpp"
#include "zelk_server/http/response.hpp"

namespace zelk_server::http {

class Exchange;

enum class Method { Get, Put, Post, Delete, Options, Other };

Method method_from_text(std::string_view text);

// A route handler: runs once its path values and body have been read.
using Handler = boost::asio::awaitable<Response> (*)(Exchange&);

// One resource: a path pattern under one method, served by one handler.
// Pattern segments are literals, {name} (one non-empty segment) or, last,
// {name:.+-.+} (the rest of the path, holding a hyphen with at least one
// character before and after it, slashes included).
struct Route {
    std::string_view name;
    Method method;
    std::string_view pattern;
    BodyKind body;
    Handler handler;
};

// The decoded texts of a matched route's named segments, in pattern order.
using Captures = std::vector<std::pair<std::string_view, std::string>>;

// Whether a normalised path fits a pattern; fills the captures when it does.
bool match_pattern(std::string_view pattern, std::string_view path, Captures& captures);

struct RouteMatch {
    const Route* route = nullptr;
    Captures captures;
};

// The first route whose pattern fits the whole path and whose method is the
// request's; absent when none does (a wrong method is no match either).
std::optional<RouteMatch> match_route(std::span<const Route> routes, Method method, std::string_view path);

}  // namespace zelk_server::http
