#pragma once

// CFG uploads to a module or to the central unit, answered once or, for a
// client that accepts it, as a stream of server-sent events.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/errors.hpp"
#include "zelk_server/http/exchange.hpp"

namespace zelk_server {

// Whether the first Accept header asks for an event stream: it holds
// "text/event-stream" or "*/*" anywhere (no media-range parsing), and only
// tabs and visible ASCII.
bool accepts_event_stream(std::optional<std::string_view> first_accept);

// The event texts of an upload: one progress event per answered write
// (`done` of `total`), then completed, or failed with the error's problem.
std::string progress_event(std::size_t done, std::size_t total, bool write_successful);
std::string failed_event(zelk::errors::ZelkError error);
inline constexpr std::string_view completed_event = "event: completed\n\n";

}  // namespace zelk_server

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> post_module_cfg(http::Exchange& exchange);
boost::asio::awaitable<http::Response> post_central_cfg(http::Exchange& exchange);

}  // namespace zelk_server::routes
