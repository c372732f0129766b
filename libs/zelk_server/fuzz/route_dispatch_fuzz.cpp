// Route dispatch as a request from the network goes through it, without
// sockets: target, normalised path, route match, path values, body head check,
// content decoding and body reading. Every step must answer every input, and
// what it lets through must hold the bounds the handlers rely on.
//
// Input: one selector byte (method, content type, coding), the target up to
// the first newline, then the body.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zelk_server/http/body.hpp"
#include "zelk_server/http/content_coding.hpp"
#include "zelk_server/http/path.hpp"
#include "zelk_server/http/path_values.hpp"
#include "zelk_server/http/route_table.hpp"
#include "zelk_server/routes.hpp"

namespace {

using namespace zelk_server::http;

void check(bool holds) {
    if (!holds) __builtin_trap();
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) extra = 1, point = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) extra = 2, point = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) extra = 3, point = lead & 0x07;
        else return false;
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        if ((extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000) || point > 0x10FFFF ||
            (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

void check_values(const PathValues& values) {
    if (values.param) check(*values.param <= 16383);
    if (values.bit) check(*values.bit <= 15);
    if (values.param_range) {
        check(values.param_range->start <= 16383);
        check(values.param_range->end <= 16384);
        check(values.param_range->start < values.param_range->end);
    }
    if (values.handle_str) check(valid_utf8(*values.handle_str));
}

void read_request_body(BodyKind kind, std::string_view content_type, ContentCoding coding, std::string_view raw) {
    if (check_body_head(kind, content_type)) return;
    const std::size_t limit = body_limit(kind);
    if (raw.size() > limit) return;  // refused from its length before it is read
    const auto decoded = decode_body(coding, raw, limit);
    if (!decoded) return;
    check(decoded->size() <= limit);
    const auto body = read_body(kind, content_type, *decoded);
    if (!body) {
        check(body.error().status == 400 || body.error().status == 413);
        return;
    }
    switch (kind) {
        case BodyKind::ParamValue: check(std::holds_alternative<std::uint16_t>(*body)); break;
        case BodyKind::BitValue: check(std::holds_alternative<bool>(*body)); break;
        case BodyKind::RangeValues: check(std::holds_alternative<std::vector<std::uint16_t>>(*body)); break;
        case BodyKind::StringValue:
        case BodyKind::CfgText: check(std::holds_alternative<std::string>(*body)); break;
        case BodyKind::GeneralMessage: check(std::holds_alternative<GeneralMessageData>(*body)); break;
        case BodyKind::None: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    const std::string_view rest{reinterpret_cast<const char*>(data + 1), size - 1};
    const auto newline = rest.find('\n');
    const std::string_view target_text = rest.substr(0, newline);
    const std::string_view body = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);

    constexpr Method methods[] = {Method::Get, Method::Put, Method::Post, Method::Delete, Method::Options,
                                  Method::Other};
    constexpr std::string_view types[] = {"application/json", "application/x-www-form-urlencoded",
                                          "text/plain", "application/vnd.x+json; charset=utf-8"};
    constexpr ContentCoding codings[] = {ContentCoding::Identity, ContentCoding::Gzip, ContentCoding::Deflate,
                                         ContentCoding::Zstd, ContentCoding::Brotli};
    const Method method = methods[selector % 6];
    const std::string_view content_type = types[(selector / 6) % 4];
    const ContentCoding coding = codings[(selector / 24) % 5];

    const auto target = parse_target(target_text);
    if (!target) return 0;
    const std::string path = normalize_path(target->path);
    check(path.find("//") == std::string::npos);
    check(path.size() <= 1 || path.back() != '/');

    if (method == Method::Get) {
        Captures captures;
        if (match_pattern(zelk_server::routes::agent_route().pattern, path, captures)) {
            if (const auto values = read_path_values(captures)) check_values(*values);
        }
    }
    const auto found = match_route(zelk_server::routes::scope_routes(), method, path);
    if (!found) return 0;
    check(found->route != nullptr && found->route->method == method);
    const auto values = read_path_values(found->captures);
    if (!values) {
        check(!values.error().empty());
        return 0;
    }
    check_values(*values);
    if (found->route->body != BodyKind::None) read_request_body(found->route->body, content_type, coding, body);
    return 0;
}
