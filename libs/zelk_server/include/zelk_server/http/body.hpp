#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelk_server/http/json_reader.hpp"

namespace zelk_server::http {

// Whole bodies of the PUT routes (JSON or form), of the JSON-only routes, and
// of a form.
inline constexpr std::size_t put_body_limit = 262'144;
inline constexpr std::size_t json_body_limit = 2'097'152;
inline constexpr std::size_t form_body_limit = 16'384;

// The body a route reads before its handler runs.
enum class BodyKind {
    None,
    ParamValue,      // RequestValue of an unsigned 16-bit value, JSON or form
    BitValue,        // RequestValue of a boolean, JSON or form
    RangeValues,     // RequestValue of a list of 16-bit values, JSON only in effect
    StringValue,     // RequestValue of a text, JSON or form
    CfgText,         // RequestValue of a CFG text, JSON only
    GeneralMessage,  // GeneralMessageData, JSON only
};

using RequestBody = std::variant<std::monostate, std::uint16_t, bool, std::vector<std::uint16_t>, std::string,
                                 GeneralMessageData>;

// A body that could not be read: the status (400 or 413) and plain-text answer.
struct BodyFailure {
    unsigned status = 400;
    std::string message;
};

inline constexpr std::string_view content_type_error = "Content type error";
inline constexpr std::string_view json_error_prefix = "Json deserialize error: ";

// The 413 answer of a body longer than `limit` bytes.
BodyFailure body_too_large(std::size_t limit);

// Largest body the kind admits (before and after decoding a content coding).
std::size_t body_limit(BodyKind kind);

// A content type whose subtype is json or ends in "+json".
bool is_json_content_type(std::optional<std::string_view> content_type);
// "application/x-www-form-urlencoded" in any letter case, parameters ignored.
bool is_form_content_type(std::optional<std::string_view> content_type);

// What can be refused from the head alone, before the body is read: a
// JSON-only route without a JSON content type.
std::optional<BodyFailure> check_body_head(BodyKind kind, std::optional<std::string_view> content_type);

// Reads a whole (decoded) body as the kind's record.
std::expected<RequestBody, BodyFailure> read_body(BodyKind kind, std::optional<std::string_view> content_type,
                                                  std::string_view body);

// The value of the first form pair with the given name, percent-decoded
// ("+" is a blank); absent when there is none, an error text when it
// appears twice.
std::expected<std::optional<std::string>, std::string> form_field(std::string_view body, std::string_view name);

}  // namespace zelk_server::http
