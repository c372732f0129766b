#include "zelk_server/http/body.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "../text.hpp"

namespace zelk_server::http {
namespace {

std::string lower(std::string_view text) {
    std::string out{text};
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool is_token(std::string_view text) {
    constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [&](unsigned char c) {
        return std::isalnum(c) || specials.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

struct MediaType {
    std::string type;
    std::string subtype;
};

// type "/" subtype, lower-cased; parameters after ";" are not looked at.
std::optional<MediaType> media_type(std::optional<std::string_view> content_type) {
    if (!content_type) return std::nullopt;
    const auto essence = trim(content_type->substr(0, content_type->find(';')));
    const auto slash = essence.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto type = essence.substr(0, slash);
    const auto subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype)) return std::nullopt;
    return MediaType{lower(type), lower(subtype)};
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a blank, %XX a byte, anything else as it is.
std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return text::to_valid_utf8(bytes);
}

std::optional<std::uint16_t> form_u16(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The form reading of a PUT body; absent when the form does not fit.
std::optional<RequestBody> read_form(BodyKind kind, std::optional<std::string_view> content_type,
                                     std::string_view body) {
    if (!is_form_content_type(content_type) || body.size() > form_body_limit) return std::nullopt;
    const auto field = form_field(body, "data");
    if (!field || !field->has_value()) return std::nullopt;
    const std::string& value = **field;
    switch (kind) {
        case BodyKind::ParamValue:
            if (const auto n = form_u16(value)) return RequestBody{*n};
            return std::nullopt;
        case BodyKind::BitValue:
            if (value == "true") return RequestBody{true};
            if (value == "false") return RequestBody{false};
            return std::nullopt;
        case BodyKind::StringValue:
            return RequestBody{value};
        default:
            return std::nullopt;  // a list cannot be written in a form
    }
}

std::expected<RequestBody, std::string> read_json(BodyKind kind, std::string_view body) {
    const auto wrap = [](auto&& result) -> std::expected<RequestBody, std::string> {
        if (!result) return std::unexpected(std::move(result.error()));
        return RequestBody{std::move(*result)};
    };
    switch (kind) {
        case BodyKind::ParamValue: return wrap(read_json_u16_value(body));
        case BodyKind::BitValue: return wrap(read_json_bool_value(body));
        case BodyKind::RangeValues: return wrap(read_json_u16_list_value(body));
        case BodyKind::StringValue:
        case BodyKind::CfgText: return wrap(read_json_string_value(body));
        case BodyKind::GeneralMessage: return wrap(read_json_general_message(body));
        case BodyKind::None: break;
    }
    return RequestBody{};
}

bool accepts_form(BodyKind kind) {
    return kind == BodyKind::ParamValue || kind == BodyKind::BitValue || kind == BodyKind::StringValue ||
           kind == BodyKind::RangeValues;
}

}  // namespace

BodyFailure body_too_large(std::size_t limit) {
    return BodyFailure{413, fmt::format("Request body is larger than the limit of {} bytes", limit)};
}

std::size_t body_limit(BodyKind kind) {
    switch (kind) {
        case BodyKind::ParamValue:
        case BodyKind::BitValue:
        case BodyKind::RangeValues:
        case BodyKind::StringValue: return put_body_limit;
        case BodyKind::CfgText:
        case BodyKind::GeneralMessage: return json_body_limit;
        case BodyKind::None: break;
    }
    return 0;
}

bool is_json_content_type(std::optional<std::string_view> content_type) {
    const auto media = media_type(content_type);
    return media && (media->subtype == "json" || media->subtype.ends_with("+json"));
}

bool is_form_content_type(std::optional<std::string_view> content_type) {
    const auto media = media_type(content_type);
    return media && media->type == "application" && media->subtype == "x-www-form-urlencoded";
}

std::optional<BodyFailure> check_body_head(BodyKind kind, std::optional<std::string_view> content_type) {
    if ((kind == BodyKind::CfgText || kind == BodyKind::GeneralMessage) && !is_json_content_type(content_type)) {
        return BodyFailure{400, std::string{content_type_error}};
    }
    return std::nullopt;
}

std::expected<RequestBody, BodyFailure> read_body(BodyKind kind, std::optional<std::string_view> content_type,
                                                  std::string_view body) {
    if (kind == BodyKind::None) return RequestBody{};
    if (body.size() > body_limit(kind)) {
        return std::unexpected(body_too_large(body_limit(kind)));
    }
    // The JSON reading comes first; its failure is the answer when the form
    // reading fails too.
    std::optional<BodyFailure> json_failure;
    if (!is_json_content_type(content_type)) {
        json_failure = BodyFailure{400, std::string{content_type_error}};
    } else if (auto json = read_json(kind, body)) {
        return std::move(*json);
    } else {
        json_failure = BodyFailure{400, std::string{json_error_prefix} + json.error()};
    }
    if (accepts_form(kind)) {
        if (auto form = read_form(kind, content_type, body)) return std::move(*form);
    }
    return std::unexpected(std::move(*json_failure));
}

std::expected<std::optional<std::string>, std::string> form_field(std::string_view body, std::string_view name) {
    std::optional<std::string> found;
    std::size_t pos = 0;
    while (pos <= body.size()) {
        const auto amp = body.find('&', pos);
        const auto pair = body.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        pos = amp == std::string_view::npos ? body.size() + 1 : amp + 1;
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        const auto key = form_decode(pair.substr(0, eq));
        if (key != name) continue;
        if (found) return std::unexpected("duplicate field `" + std::string{name} + "`");
        found = eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
    }
    return found;
}

}  // namespace zelk_server::http
