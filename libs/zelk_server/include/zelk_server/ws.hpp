#pragma once

// The agent WebSocket's client messages and time limits. The session itself
// is in ws_session.hpp (it needs Beast).

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "zelk_server/connection_policy.hpp"
#include "zelk_server/zelk_agent.hpp"

namespace zelk_server::ws {

struct Authenticate {
    std::string token;
    bool operator==(const Authenticate&) const = default;
};

using AuthOrAgentCommand = std::variant<Authenticate, zelk_agent::AgentCommand>;

// One text frame: {"type":"authenticate","token":...} or
// {"type":"setActive","active":...}. The error is the text that is logged.
std::expected<AuthOrAgentCommand, std::string> parse_client_message(std::string_view text);

// "Authenticate { .. }", "AgentCommand(SetActive { active: true })".
std::string debug_string(const AuthOrAgentCommand& message);

}  // namespace zelk_server::ws
