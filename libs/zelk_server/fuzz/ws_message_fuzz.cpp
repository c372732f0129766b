// Text frames of the agent WebSocket, as a client may send them: the message
// reader must answer every input with a message or the text of its warning,
// never an exception, and what it takes for a message must be one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "zelk_server/ws.hpp"

namespace {

using namespace zelk_server;

void require(bool condition) {
    if (!condition) std::abort();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One JSON object with nothing around it but white space (and the byte
// order mark that a JSON reader may skip before it).
bool one_object(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text.size() >= 2 && text.front() == '{' && text.back() == '}' &&
           text.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    const auto message = ws::parse_client_message(text);
    if (!message) {
        require(!message.error().empty());
        return 0;
    }
    require(one_object(text));
    // Written again and read back, a message is the same message.
    nlohmann::json written;
    if (const auto* authenticate = std::get_if<ws::Authenticate>(&*message)) {
        // Its debug form, which a warning may carry, never holds the token.
        written = {{"type", "authenticate"}, {"token", authenticate->token}};
        require(ws::debug_string(*message) == "Authenticate { .. }");
    } else {
        const auto& command = std::get<zelk_agent::SetActive>(std::get<zelk_agent::AgentCommand>(*message));
        written = {{"type", "setActive"}, {"active", command.active}};
    }
    require(ws::parse_client_message(written.dump()) == *message);
    return 0;
}
