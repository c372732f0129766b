// The bearer-token check of every request and of the agent WebSocket's
// authenticate message. Canonical padded base64 has one text for each byte
// string, so exactly one Authorization value passes: "Bearer " and the
// token's own text. Every other value, however near, must be refused.
//
// Input: one selector byte, then the bytes it works on: a whole header value,
// a credential after "Bearer ", or edits (position, byte) of the token's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zelk_server/auth.hpp"

namespace {

using namespace zelk_server;

void require(bool condition) {
    if (!condition) std::abort();
}

const AuthToken& server_token() {
    static const auto token = [] {
        AuthToken::Bytes bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 251);
        return AuthToken::make(bytes);
    }();
    return *token;
}

void check_value(std::optional<std::string_view> authorization) {
    static const std::string right = "Bearer " + server_token().to_base64();
    require(validate_bearer_token(authorization, server_token()) == (authorization == std::string_view{right}));
}

// Base64 both ways: a text that reads is the one text of its bytes.
void check_base64(std::string_view text) {
    if (const auto decoded = base64_decode(text)) {
        const std::span bytes{reinterpret_cast<const std::uint8_t*>(decoded->data()), decoded->size()};
        require(base64_encode(bytes) == text);
    }
    const std::span bytes{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    const auto encoded = base64_encode(bytes);
    require(encoded.size() % 4 == 0);
    require(base64_decode(encoded) == std::string{text});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        check_value(std::nullopt);
        return 0;
    }
    const std::uint8_t selector = data[0];
    const std::string_view rest{reinterpret_cast<const char*>(data + 1), size - 1};
    check_base64(rest);
    switch (selector % 3) {
        case 0:
            check_value(rest);
            break;
        case 1:
            check_value("Bearer " + std::string{rest});
            break;
        default: {
            // The right value with a few bytes changed, put in or taken out.
            std::string value = "Bearer " + server_token().to_base64();
            for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
                const auto at = static_cast<unsigned char>(rest[i]);
                const char byte = rest[i + 1];
                const std::size_t position = at % (value.size() + 1);
                switch (at % 3) {
                    case 0:
                        if (position < value.size()) value[position] = byte;
                        break;
                    case 1:
                        value.insert(position, 1, byte);
                        break;
                    default:
                        if (position < value.size()) value.erase(position, 1);
                        break;
                }
            }
            check_value(value);
            break;
        }
    }
    return 0;
}
