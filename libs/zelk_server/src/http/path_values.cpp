/*
 * Turns the captured texts of a matched route into typed optional values. Each capture name
 * selects a segment type whose read parses the text, and the first failure ends the work with its
 * message.
 */
#include "zelk_server/http/path_values.hpp"

#include "zelk/internal_error.hpp"

namespace zelk_server::http {
namespace {

// Fills the slot only on success; on failure the slot is left as it was and the message moves into
// failure.
template <typename Segment, typename Value>
bool read_into(std::optional<Value>& slot, const std::string& text, std::string& failure) {
    auto value = Segment::read(text);
    if (!value) {
        failure = std::move(value.error());
        return false;
    }
    slot.emplace(std::move(*value));
    return true;
}

}  // namespace

std::expected<PathValues, std::string> read_path_values(const Captures& captures) {
    namespace seg = types::seg;
    PathValues values;
    std::string failure;
    // Slots whose name is not among the captures stay empty, so a handler can count only on the
    // names in its own route pattern. An unknown name throws instead of returning a message,
    // because names come from the patterns and not from the request.
    for (const auto& [name, text] : captures) {
        bool ok = false;
        if (name == "connection_type") ok = read_into<seg::connection_type>(values.connection_type, text, failure);
        else if (name == "handle_str") ok = read_into<seg::handle_str>(values.handle_str, text, failure);
        else if (name == "socket_addr") ok = read_into<seg::socket_addr>(values.socket_addr, text, failure);
        else if (name == "zelk_addr") ok = read_into<seg::zelk_addr>(values.zelk_addr, text, failure);
        else if (name == "mem_type") ok = read_into<seg::mem_type>(values.mem_type, text, failure);
        else if (name == "param") ok = read_into<seg::param>(values.param, text, failure);
        else if (name == "bit") ok = read_into<seg::bit>(values.bit, text, failure);
        else if (name == "param_range") ok = read_into<seg::param_range>(values.param_range, text, failure);
        else throw zelk::InternalError("route pattern names an unknown path segment");
        if (!ok) return std::unexpected(std::move(failure));
    }
    return values;
}

}  // namespace zelk_server::http
