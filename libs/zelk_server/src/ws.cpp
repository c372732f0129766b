#include "zelk_server/ws.hpp"

#include <optional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zelk_server::ws {

namespace {

using json = nlohmann::json;

constexpr std::string_view no_variant = "data did not match any variant of untagged enum AuthOrAgentCommand";

// A string member, present once.
const json* member(const json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<AuthOrAgentCommand> as_authenticate(const json& object) {
    const json* type = member(object, "type");
    const json* token = member(object, "token");
    if (!type || !type->is_string() || *type != "authenticate" || !token || !token->is_string()) {
        return std::nullopt;
    }
    return Authenticate{token->get<std::string>()};
}

std::optional<AuthOrAgentCommand> as_set_active(const json& object) {
    const json* type = member(object, "type");
    const json* active = member(object, "active");
    if (!type || !type->is_string() || *type != "setActive" || !active || !active->is_boolean()) {
        return std::nullopt;
    }
    return zelk_agent::AgentCommand{zelk_agent::SetActive{active->get<bool>()}};
}

// The message, or the reader's text when it cannot hold it; may throw
// what the JSON reader throws.
std::expected<AuthOrAgentCommand, std::string> read_message(std::string_view text) {
    // The reader takes a NUL byte outside a string for the end of the text,
    // so whatever follows one would pass unread. No JSON text holds one.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return std::unexpected(fmt::format("invalid character U+0000 (NUL) at byte {}", nul + 1));
    }
    // The reader keeps the last of repeated members; a message must not
    // have any, so the top-level names are counted as they are read.
    std::set<std::string> names;
    bool repeated = false;
    const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && !names.insert(parsed.get<std::string>()).second) {
            repeated = true;
        }
        return true;
    };
    const json value = json::parse(text, watch);
    if (!value.is_object() || repeated) {
        return std::unexpected(std::string{no_variant});
    }
    if (auto message = as_authenticate(value)) {
        return *message;
    }
    if (auto message = as_set_active(value)) {
        return *message;
    }
    return std::unexpected(std::string{no_variant});
}

}  // namespace

std::expected<AuthOrAgentCommand, std::string> parse_client_message(std::string_view text) {
    // Whatever the reader cannot hold (a number past the double range as
    // well as broken syntax) is an invalid message, never an exception
    // out of the session.
    try {
        return read_message(text);
    } catch (const json::exception& error) {
        return std::unexpected(std::string{error.what()});
    }
}

std::string debug_string(const AuthOrAgentCommand& message) {
    if (std::holds_alternative<Authenticate>(message)) {
        return "Authenticate { .. }";  // never the token
    }
    const auto& command = std::get<zelk_agent::SetActive>(std::get<zelk_agent::AgentCommand>(message));
    return fmt::format("AgentCommand(SetActive {{ active: {} }})", command.active);
}

}  // namespace zelk_server::ws
