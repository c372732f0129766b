#pragma once

// The agent WebSocket's client messages and time limits. The session itself
// is in ws_session.hpp (it needs Beast).

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "zelk_server/zelk_agent.hpp"

namespace zelk_server::ws {

inline constexpr auto HEARTBEAT_INTERVAL = std::chrono::seconds{5};
inline constexpr auto CLIENT_TIMEOUT = std::chrono::seconds{10};
// Client messages are a few dozen bytes; anything far larger is refused.
inline constexpr std::size_t client_message_limit = 64 * 1024;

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
