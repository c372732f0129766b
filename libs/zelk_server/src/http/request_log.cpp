/*
 * Formats one request as a single log line, with the duration to six decimals.
 */
#include "zelk_server/http/request_log.hpp"

#include <fmt/format.h>

namespace zelk_server::http {

std::string format_request_log(const RequestLogEntry& entry) {
    // Returns a view into the entry's own string, so nothing is copied; an absent value shows as a
    // dash.
    const auto or_dash = [](const std::optional<std::string>& value) -> std::string_view {
        return value ? std::string_view{*value} : std::string_view{"-"};
    };
    return fmt::format("{} \"{}\" {} {} \"{}\" \"{}\" {:.6f}", entry.peer, entry.request_line, entry.status,
                       entry.body_size, or_dash(entry.referer), or_dash(entry.user_agent), entry.seconds);
}

}  // namespace zelk_server::http
