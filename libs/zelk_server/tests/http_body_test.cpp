/*
 * Tests the way a request body becomes a typed value. One set of cases goes through read_body,
 * which picks JSON or form by content type and body kind, applies the size limits and yields a
 * status with a message; another calls the JSON readers directly. The content codings are tested
 * apart from this: compress packs a body with the real libraries and decode_body has to restore it
 * within a limit. Error texts are mostly compared whole, so wording and position count as part of
 * the behaviour.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include "zelk_server/http/body.hpp"
#include "zelk_server/http/content_coding.hpp"
#include "zelk_server/http/json_reader.hpp"

namespace zelk_server::http {
namespace {

constexpr std::string_view json = "application/json";
constexpr std::string_view form = "application/x-www-form-urlencoded";

// Folds a result into one string, so that a table can hold successes and failures side by side:
// "accepted", or the status and message as in "400 Content type error". The value read is dropped,
// which is why the tests check some values separately.
std::string failure_of(BodyKind kind, std::optional<std::string_view> type, std::string_view body) {
    const auto read = read_body(kind, type, body);
    if (read) return "accepted";
    return std::to_string(read.error().status) + " " + read.error().message;
}

// The accepted rows show that unknown fields are skipped, nested ones too, that fields may come in
// any order, and that an array of exactly one element stands for the object. Numbers are strict:
// 1.0 and "5" are refused although their value would fit.
TEST(JsonBody, ParameterValues) {
    struct Case {
        std::string_view body;
        // Columns count from 1 and name the last character consumed when the error was found. In
        // {"data":65536} the digits fill columns 9 to 13, so the error is at 13; a missing field
        // is noticed only at the closing brace, column 11 of {"value":5}. An empty body gives
        // column 0, and a newline starts the count again.
        std::string answer;
    } cases[] = {
        {R"({"data":65535})", "accepted"},
        {R"({"data":5,"note":"x"})", "accepted"},
        {R"({"note":{"a":[1,{"b":null}]},"data":0})", "accepted"},
        {R"([5])", "accepted"},
        {" \n\t{\"data\" : 7 }\r\n", "accepted"},
        {R"({"data":65536})", "400 Json deserialize error: invalid value: integer `65536`, expected u16 at line 1 column 13"},
        {R"({"data":-1})", "400 Json deserialize error: invalid value: integer `-1`, expected u16 at line 1 column 10"},
        {R"({"data":1.0})", "400 Json deserialize error: invalid type: floating point `1.0`, expected u16 at line 1 column 11"},
        {R"({"data":"5"})", "400 Json deserialize error: invalid type: string \"5\", expected u16 at line 1 column 11"},
        {R"({"data":true})", "400 Json deserialize error: invalid type: boolean `true`, expected u16 at line 1 column 12"},
        {R"({"data":5,"data":6})", "400 Json deserialize error: duplicate field `data` at line 1 column 16"},
        {R"({"value":5})", "400 Json deserialize error: missing field `data` at line 1 column 11"},
        {R"([])", "400 Json deserialize error: invalid length 0, expected struct RequestValue with 1 element at line 1 column 2"},
        {R"([5,6])", "400 Json deserialize error: invalid length 2, expected struct RequestValue with 1 element at line 1 column 5"},
        {R"(5)", "400 Json deserialize error: invalid type: integer `5`, expected struct RequestValue at line 1 column 1"},
        {R"({"data":5} x)", "400 Json deserialize error: trailing characters at line 1 column 12"},
        {"{\"data\":\n5,}", "400 Json deserialize error: trailing comma at line 2 column 3"},
        {R"({"data" 5})", "400 Json deserialize error: expected `:` at line 1 column 9"},
        {R"({data:5})", "400 Json deserialize error: key must be a string at line 1 column 2"},
        {R"({"data":05})", "400 Json deserialize error: invalid number at line 1 column 10"},
        {R"({"data":5)", "400 Json deserialize error: EOF while parsing an object at line 1 column 9"},
        {"", "400 Json deserialize error: EOF while parsing a value at line 1 column 0"},
        {"not json", "400 Json deserialize error: expected ident at line 1 column 2"},
        {"?", "400 Json deserialize error: expected value at line 1 column 1"},
        {R"({"x":"\q","data":1})", "400 Json deserialize error: invalid escape at line 1 column 8"},
        {"{\"x\":\"\xFF\",\"data\":1}", "400 Json deserialize error: invalid unicode code point at line 1 column 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.body});
        EXPECT_EQ(failure_of(BodyKind::ParamValue, json, c.body), c.answer);
    }
    // The table only proves acceptance; these two prove that the object and the array form deliver
    // the number itself, up to the largest u16.
    EXPECT_EQ(read_json_u16_value(R"({"data":65535})"), 65535);
    EXPECT_EQ(read_json_u16_value("[5]"), 5);
}

TEST(JsonBody, OtherRecords) {
    EXPECT_EQ(read_json_bool_value(R"({"data":false})"), false);
    EXPECT_EQ(read_json_u16_list_value(R"({"data":[]})"), std::vector<std::uint16_t>{});
    EXPECT_EQ(read_json_u16_list_value(R"({"data":[1,65535]})"), (std::vector<std::uint16_t>{1, 65535}));
    EXPECT_EQ(read_json_string_value(R"({"data":"a\"\\\u00e9\ud83d\ude00"})"), "a\"\\\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(read_json_general_message(R"({"expect_reply":true,"message":[192,1,255]})"),
              (GeneralMessageData{{192, 1, 255}, true}));
    // In the array form position replaces the names: the message comes first, then expect_reply.
    // The object form above has them the other way round and reads the same.
    EXPECT_EQ(read_json_general_message(R"([[1],false])"), (GeneralMessageData{{1}, false}));

    // The reads run while the table is built and error() is taken at once, so only inputs that
    // fail belong here. Called directly, the readers give the bare message, without the status and
    // the "Json deserialize error" prefix that read_body adds.
    struct Case {
        std::string got, expected;
    } cases[] = {
        {read_json_bool_value(R"({"data":1})").error(), "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        {read_json_u16_list_value(R"({"data":[1,70000]})").error(),
         "invalid value: integer `70000`, expected u16 at line 1 column 16"},
        {read_json_u16_list_value(R"({"data":5})").error(), "invalid type: integer `5`, expected a sequence at line 1 column 9"},
        {read_json_string_value(R"({"data":null})").error(), "invalid type: null, expected a string at line 1 column 12"},
        {read_json_general_message(R"({"data":[1],"expect_reply":true})").error(),
         "missing field `message` at line 1 column 32"},
        {read_json_general_message(R"({"message":[256],"expect_reply":true})").error(),
         "invalid value: integer `256`, expected u8 at line 1 column 15"},
        {read_json_general_message(R"([[1]])").error(),
         "invalid length 1, expected struct GeneralMessageData with 2 elements at line 1 column 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.got, c.expected);
    }
}

// The nesting sits in the unknown field x, so the depth limit has to hold for values that are
// merely skipped as well. Recursing once per bracket, 100000 deep, could exhaust the stack.
TEST(JsonBody, DeepNestingIsRefusedNotRecursedInto) {
    const std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"data":1})";
    const auto read = read_json_u16_value(deep);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("recursion limit exceeded"), std::string::npos);
}

TEST(FormBody, PutRoutesFallBackToAForm) {
    // The field data=5 is valid by itself; the padding makes the body 11 bytes longer than
    // form_body_limit. The refusal is the same 400 as for a wrong type, not a 413. The table holds
    // views, so this string has to outlive it.
    const std::string long_form = "data=5&pad=" + std::string(form_body_limit, 'x');
    struct Case {
        BodyKind kind;
        std::optional<std::string_view> type;
        std::string_view body;
        std::string answer;
    } cases[] = {
        {BodyKind::ParamValue, form, "data=5", "accepted"},
        {BodyKind::ParamValue, "Application/X-WWW-Form-Urlencoded; charset=UTF-8", "x=1&data=%2B5", "accepted"},
        {BodyKind::ParamValue, form, "data=0x5", "400 Content type error"},
        {BodyKind::ParamValue, form, "data=65536", "400 Content type error"},
        {BodyKind::ParamValue, form, "data=5&data=6", "400 Content type error"},
        {BodyKind::ParamValue, form, "value=5", "400 Content type error"},
        {BodyKind::BitValue, form, "data=true", "accepted"},
        {BodyKind::BitValue, form, "data=1", "400 Content type error"},
        {BodyKind::StringValue, form, "data=a+b%26c", "accepted"},
        {BodyKind::RangeValues, form, "data=1", "400 Content type error"},
        {BodyKind::ParamValue, std::nullopt, "data=5", "400 Content type error"},
        {BodyKind::ParamValue, "text/plain", R"({"data":5})", "400 Content type error"},
        {BodyKind::ParamValue, "text/json", R"({"data":5})", "accepted"},
        {BodyKind::ParamValue, "application/problem+json", R"({"data":5})", "accepted"},
        {BodyKind::ParamValue, form, long_form, "400 Content type error"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters, so that a failure does not print the whole oversized form.
        SCOPED_TRACE(std::string{c.body.substr(0, 40)});
        EXPECT_EQ(failure_of(c.kind, c.type, c.body), c.answer);
    }
    // A plus sign means a space and %26 is decoded only after the pairs are split, so the
    // ampersand stays in the value. Below, %2B5 decodes to +5, which is read as 5.
    EXPECT_EQ(std::get<std::string>(*read_body(BodyKind::StringValue, form, "data=a+b%26c")), "a b&c");
    EXPECT_EQ(std::get<std::uint16_t>(*read_body(BodyKind::ParamValue, form, "x=1&data=%2B5")), 5);
}

TEST(BodyLimits, SizesOfEachKind) {
    // A general message is refused by its content type before the body is read. A parameter write
    // passes this check with the same type, since it may still fall back to a form; read_body then
    // decides.
    EXPECT_EQ(check_body_head(BodyKind::GeneralMessage, "text/plain")->message, "Content type error");
    EXPECT_FALSE(check_body_head(BodyKind::ParamValue, "text/plain"));
    // The JSON text is 10 bytes long, so the padding brings the body to exactly put_body_limit,
    // which is still accepted; one more space gives 413. The configuration text below does the
    // same with 11 bytes and json_body_limit.
    const std::string padded_put = R"({"data":5})" + std::string(put_body_limit - 10, ' ');
    EXPECT_TRUE(read_body(BodyKind::ParamValue, json, padded_put));
    EXPECT_EQ(read_body(BodyKind::ParamValue, json, padded_put + " ").error().status, 413u);
    const std::string padded_cfg = R"({"data":""})" + std::string(json_body_limit - 11, ' ');
    EXPECT_TRUE(read_body(BodyKind::CfgText, json, padded_cfg));
    EXPECT_EQ(read_body(BodyKind::CfgText, json, padded_cfg + " ").error().status, 413u);
}

// Packs data in one call per coding: the output is first sized for the worst case, then cut to the
// bytes really written.
std::string compress(ContentCoding coding, std::string_view data) {
    std::string out;
    switch (coding) {
        case ContentCoding::Zstd: {
            out.resize(ZSTD_compressBound(data.size()));
            out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
            break;
        }
        case ContentCoding::Brotli: {
            // Goes in as the capacity of the buffer and comes back as the number of bytes written,
            // hence the second resize.
            std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
            out.resize(size);
            BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                  reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                  reinterpret_cast<std::uint8_t*>(out.data()));
            out.resize(size);
            break;
        }
        case ContentCoding::Gzip:
        case ContentCoding::Deflate: {
            // Zeroed, because deflateInit2 reads the allocator fields and takes null as a request
            // for its defaults.
            z_stream z{};
            // A window of 15 bits writes the zlib wrapper, which is what HTTP calls deflate;
            // adding 16 asks for the gzip wrapper instead.
            deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, coding == ContentCoding::Gzip ? 15 + 16 : 15, 8,
                         Z_DEFAULT_STRATEGY);
            out.resize(deflateBound(&z, data.size()) + 32);
            // zlib's input pointer is not const by default, but deflate only reads through it.
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
            z.avail_in = static_cast<uInt>(data.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            out.resize(z.total_out);
            deflateEnd(&z);
            break;
        }
        case ContentCoding::Identity: out = data; break;
    }
    return out;
}

TEST(ContentCodingTest, EachCodingDecodesWithinTheLimit) {
    struct Case {
        std::string_view header;
        ContentCoding coding;
    } cases[] = {
        {"br", ContentCoding::Brotli},
        {"gzip", ContentCoding::Gzip},
        {"deflate", ContentCoding::Deflate},
        {" ZSTD ", ContentCoding::Zstd},
    };
    // 100010 bytes, nearly all spaces, which pack to under 2000: a small body that expands at
    // least fiftyfold.
    const std::string body = R"({"data":5})" + std::string(100000, ' ');
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.header});
        ASSERT_EQ(content_coding(c.header), c.coding);
        const auto packed = compress(c.coding, body);
        EXPECT_LT(packed.size(), 2000u);
        // The limit counts decoded bytes and is inclusive: a body of exactly that size passes,
        // while one byte less of limit fails as TooLarge.
        EXPECT_EQ(decode_body(c.coding, packed, body.size()), body);
        // A small body that expands past the limit is stopped while decoding.
        const auto big = decode_body(c.coding, packed, body.size() - 1);
        ASSERT_FALSE(big);
        EXPECT_EQ(big.error().kind, DecodeFailure::Kind::TooLarge);
        // Half of the packed data must be reported as Corrupt, not returned as a shorter body.
        const auto cut = decode_body(c.coding, packed.substr(0, packed.size() / 2), body.size());
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().kind, DecodeFailure::Kind::Corrupt);
        EXPECT_FALSE(decode_body(c.coding, "not compressed", body.size()));
    }
    // No header and an unknown coding both map to Identity, so content_coding alone does not tell
    // them apart.
    EXPECT_EQ(content_coding(std::nullopt), ContentCoding::Identity);
    EXPECT_EQ(content_coding("compress"), ContentCoding::Identity);
    EXPECT_EQ(decode_body(ContentCoding::Identity, "raw", 3), "raw");
}

}  // namespace
}  // namespace zelk_server::http
