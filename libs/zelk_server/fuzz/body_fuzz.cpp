// Request bodies from the network: the JSON and form readers and the
// content decoders must answer every input without crashing or growing
// past their limits.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zelk_server/http/body.hpp"
#include "zelk_server/http/content_coding.hpp"
#include "zelk_server/http/path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelk_server::http;
    if (size == 0) return 0;
    // The first byte picks the body kind, the content type and the coding.
    const std::uint8_t selector = data[0];
    const std::string_view body{reinterpret_cast<const char*>(data + 1), size - 1};
    constexpr BodyKind kinds[] = {BodyKind::ParamValue, BodyKind::BitValue,       BodyKind::RangeValues,
                                  BodyKind::StringValue, BodyKind::CfgText, BodyKind::GeneralMessage};
    constexpr std::string_view types[] = {"application/json", "application/x-www-form-urlencoded"};
    constexpr ContentCoding codings[] = {ContentCoding::Identity, ContentCoding::Brotli, ContentCoding::Gzip,
                                         ContentCoding::Deflate, ContentCoding::Zstd};
    const BodyKind kind = kinds[selector % 6];
    const std::string_view type = types[(selector / 6) % 2];
    const ContentCoding coding = codings[(selector / 12) % 5];

    constexpr std::size_t limit = 64 * 1024;
    if (const auto decoded = decode_body(coding, body, limit)) {
        if (decoded->size() > limit) __builtin_trap();
        (void)read_body(kind, type, *decoded);
    }
    (void)read_body(kind, type, body);
    (void)normalize_path(body);
    (void)parse_target(body);
    return 0;
}
