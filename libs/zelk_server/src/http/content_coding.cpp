#include "zelk_server/http/content_coding.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace zelk_server::http {
namespace {

constexpr std::size_t chunk_size = 16 * 1024;

DecodeFailure too_large() { return {DecodeFailure::Kind::TooLarge, "decoded body exceeds the size limit"}; }
DecodeFailure corrupt(std::string_view coding) {
    return {DecodeFailure::Kind::Corrupt, "invalid " + std::string{coding} + " data"};
}

std::expected<std::string, DecodeFailure> inflate_body(std::string_view body, std::size_t limit, bool gzip) {
    z_stream z{};
    // 15 window bits: zlib wrapper (HTTP's "deflate"); +16: gzip wrapper.
    if (inflateInit2(&z, gzip ? 15 + 16 : 15) != Z_OK) {
        return std::unexpected(corrupt(gzip ? "gzip" : "deflate"));
    }
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> guard{&z, &inflateEnd};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    std::string out;
    std::array<char, chunk_size> chunk;
    while (true) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = chunk.size();
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk.data(), chunk.size() - z.avail_out);
        if (out.size() > limit) return std::unexpected(too_large());
        if (rc == Z_STREAM_END) {
            if (z.avail_in != 0) return std::unexpected(corrupt(gzip ? "gzip" : "deflate"));
            return out;
        }
        if (rc != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) {
            return std::unexpected(corrupt(gzip ? "gzip" : "deflate"));
        }
    }
}

std::expected<std::string, DecodeFailure> brotli_body(std::string_view body, std::size_t limit) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state{
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance};
    if (!state) return std::unexpected(corrupt("br"));
    auto next_in = reinterpret_cast<const std::uint8_t*>(body.data());
    std::size_t avail_in = body.size();
    std::string out;
    std::array<std::uint8_t, chunk_size> chunk;
    while (true) {
        std::uint8_t* next_out = chunk.data();
        std::size_t avail_out = chunk.size();
        const auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
        if (out.size() > limit) return std::unexpected(too_large());
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in != 0) return std::unexpected(corrupt("br"));
            return out;
        }
        if (rc != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::unexpected(corrupt("br"));
    }
}

std::expected<std::string, DecodeFailure> zstd_body(std::string_view body, std::size_t limit) {
    const std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream{ZSTD_createDStream(), &ZSTD_freeDStream};
    if (!stream) return std::unexpected(corrupt("zstd"));
    ZSTD_inBuffer in{body.data(), body.size(), 0};
    std::string out;
    std::array<char, chunk_size> chunk;
    std::size_t pending = 1;  // non-zero while a frame is unfinished
    while (in.pos < in.size || pending != 0) {
        ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
        pending = ZSTD_decompressStream(stream.get(), &o, &in);
        if (ZSTD_isError(pending)) return std::unexpected(corrupt("zstd"));
        out.append(chunk.data(), o.pos);
        if (out.size() > limit) return std::unexpected(too_large());
        if (in.pos == in.size && pending != 0 && o.pos < o.size) {
            return std::unexpected(corrupt("zstd"));  // truncated frame
        }
    }
    return out;
}

}  // namespace

ContentCoding content_coding(std::optional<std::string_view> header) {
    if (!header) return ContentCoding::Identity;
    std::string_view value = *header;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string name{value};
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "br") return ContentCoding::Brotli;
    if (name == "gzip" || name == "x-gzip") return ContentCoding::Gzip;
    if (name == "deflate") return ContentCoding::Deflate;
    if (name == "zstd") return ContentCoding::Zstd;
    return ContentCoding::Identity;
}

std::expected<std::string, DecodeFailure> decode_body(ContentCoding coding, std::string_view body, std::size_t limit) {
    switch (coding) {
        case ContentCoding::Identity:
            if (body.size() > limit) return std::unexpected(too_large());
            return std::string{body};
        case ContentCoding::Brotli: return brotli_body(body, limit);
        case ContentCoding::Gzip: return inflate_body(body, limit, true);
        case ContentCoding::Deflate: return inflate_body(body, limit, false);
        case ContentCoding::Zstd: return zstd_body(body, limit);
    }
    return std::string{body};
}

}  // namespace zelk_server::http
