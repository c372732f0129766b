#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk_server {

// The API's bearer token: 32 bytes, shared read-only by every worker for the
// life of the server. Clients send it as padded standard base64 (44 chars).
class AuthToken {
public:
    static constexpr std::size_t size = 32;
    using Bytes = std::array<std::uint8_t, size>;

    // Copies the given bytes.
    static std::shared_ptr<const AuthToken> make(std::span<const std::uint8_t, size> bytes);
    // 32 bytes from the operating system's random source.
    static std::shared_ptr<const AuthToken> generate();

    const Bytes& bytes() const { return bytes_; }
    // The text clients put after "Bearer ".
    std::string to_base64() const;

private:
    explicit AuthToken(std::span<const std::uint8_t, size> bytes);
    Bytes bytes_{};
};

// Padded standard base64 (RFC 4648 section 4).
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict reading of padded standard base64: canonical padding, no blanks or
// line breaks, unused low bits of the last character zero. Absent otherwise.
std::optional<std::string> base64_decode(std::string_view text);

// The bearer-token check of one request: the value of its Authorization
// header (absent when the header is missing) against the server's token.
// The byte comparison takes the same time wherever the first difference is.
bool validate_bearer_token(std::optional<std::string_view> authorization, const AuthToken& token);

}  // namespace zelk_server
