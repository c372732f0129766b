/*
 * Reads small JSON bodies into typed values and turns the first syntax or type error into a
 * message with its line and column. Each public read function builds a constexpr table of keys and
 * reader lambdas and hands it to read_record, which accepts the record as an object or as an array
 * in table order. The Reader walks the text once, left to right, and its position, line and column
 * move together. A failed step returns false or an empty optional, and callers pass that up until
 * read_record returns the stored message.
 */
#include "zelk_server/http/json_reader.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <optional>

namespace zelk_server::http {
namespace {

// Skipped members may nest; beyond this depth a body is refused rather than
// read with unbounded recursion.
constexpr int max_nesting = 128;

// What a value was, for "invalid type" messages.
struct Seen {
    // The kind of value as the message words it, with the value itself added for strings, numbers
    // and booleans.
    std::string description;
};

// A strict JSON reader that keeps the first failure with its position.
// Functions return false (or an empty optional) once a failure is recorded.
class Reader {
public:
    // Keeps only a view, so the text must outlive the reader and every NumberToken taken from it.
    explicit Reader(std::string_view text) : text_(text) {}

    // Empty as long as nothing has failed; fail tests the same emptiness to see whether a message
    // is already stored.
    const std::string& error() const { return error_; }

    bool fail(std::string_view message) {
        if (error_.empty()) {
            error_ = fmt::format("{} at line {} column {}", message, line_, column_);
        }
        return false;
    }

    // Moves past the blanks for good but leaves the returned character unread, so text_[pos_] is
    // that character right afterwards. An empty result means the text has ended and records no
    // error; the caller picks the fitting EOF message.
    std::optional<char> peek_non_blank() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return c;
            }
            bump();
        }
        return std::nullopt;
    }

    // The one place where pos_ moves, which keeps line_ and column_ in step with it. It reads
    // text_[pos_] unchecked, so the caller must know that a character is left.
    void bump() {
        if (text_[pos_] == '\n') {
            ++line_;
            // The newline itself counts as column 0 of the new line, so the first character after
            // it becomes column 1.
            column_ = 0;
        } else {
            ++column_;
        }
        ++pos_;
    }

    // Consumes the white space it looks through, so it is not a pure query.
    bool at_end() { return !peek_non_blank().has_value(); }

    // After the record: only white space may follow.
    bool finish() {
        if (!at_end()) {
            bump();
            return fail("trailing characters");
        }
        return true;
    }

    // Matches letter by letter, so a wrong letter is reported where it stands: nulx at the start
    // of the text fails at column 4. What follows a full match is not looked at; in truex the x is
    // left for the caller, which refuses it as a wrong separator.
    bool expect_literal(std::string_view word) {
        for (const char c : word) {
            if (pos_ >= text_.size()) {
                return fail("EOF while parsing a value");
            }
            if (text_[pos_] != c) {
                bump();
                return fail("expected ident");
            }
            bump();
        }
        return true;
    }

    // A JSON string; the opening quote is next.
    std::optional<std::string> string() {
        bump();  // opening quote
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) {
                fail("EOF while parsing a string");
                return std::nullopt;
            }
            // Taken as unsigned so that bytes from 0x80 up compare as 128 to 255 even where plain
            // char is signed; the range tests below depend on it.
            const auto c = static_cast<unsigned char>(text_[pos_]);
            bump();
            // Only an unescaped quote gets here, because escape consumes the character after a
            // backslash itself.
            if (c == '"') {
                return out;
            }
            if (c == '\\') {
                if (!escape(out)) {
                    return std::nullopt;
                }
                continue;
            }
            if (c < 0x20) {
                fail("control character (\\u0000-\\u001F) found while parsing a string");
                return std::nullopt;
            }
            if (c >= 0x80) {
                if (!utf8_sequence(c, out)) {
                    return std::nullopt;
                }
                continue;
            }
            out += static_cast<char>(c);
        }
    }

    // A number token as written; "integer" tells whether it has no fraction or exponent.
    struct NumberToken {
        // A view into the reader's text, minus sign included, so that messages can quote the
        // number exactly as it was sent.
        std::string_view text;
        bool integer = true;
        bool negative = false;
    };

    // The caller has already seen a minus sign or a digit, so the first read needs no bounds
    // check. Only the grammar is checked and no value is computed: 1e400 passes as a token, and
    // range is the caller's concern.
    std::optional<NumberToken> number() {
        const std::size_t start = pos_;
        NumberToken token;
        if (text_[pos_] == '-') {
            token.negative = true;
            bump();
        }
        if (pos_ >= text_.size()) {
            fail("EOF while parsing a value");
            return std::nullopt;
        }
        if (text_[pos_] == '0') {
            // A leading zero has to stand alone: 0 and 0.5 pass, while 01 fails at the 1.
            bump();
            if (pos_ < text_.size() && is_digit(text_[pos_])) {
                bump();
                fail("invalid number");
                return std::nullopt;
            }
        } else if (is_digit(text_[pos_])) {
            while (pos_ < text_.size() && is_digit(text_[pos_])) bump();
        } else {
            bump();
            fail("invalid number");
            return std::nullopt;
        }
        if (pos_ < text_.size() && text_[pos_] == '.') {
            // Decided by the notation, not the value: 1.0 and 1e2 both count as non-integers, and
            // unsigned_value refuses them.
            token.integer = false;
            bump();
            // At least one digit must follow the dot, so 1. is refused; the exponent below has the
            // same rule after its optional sign.
            if (!digits()) return std::nullopt;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            token.integer = false;
            bump();
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) bump();
            if (!digits()) return std::nullopt;
        }
        token.text = text_.substr(start, pos_ - start);
        return token;
    }

    // Reads and discards any value, checking its syntax.
    bool skip_value(int depth) {
        const auto c = peek_non_blank();
        if (!c) {
            return fail("EOF while parsing a value");
        }
        switch (*c) {
            case '{': return skip_container(depth, '}');
            case '[': return skip_container(depth, ']');
            // The string is decoded and then dropped, so a bad escape or bad UTF-8 fails the body
            // even in a member that is not wanted.
            case '"': return string().has_value();
            case 't': return expect_literal("true");
            case 'f': return expect_literal("false");
            case 'n': return expect_literal("null");
            default:
                if (*c == '-' || is_digit(*c)) {
                    return number().has_value();
                }
                bump();
                return fail("expected value");
        }
    }

    // Reads a value that is not of the expected type and describes it.
    std::optional<Seen> describe_other(int depth) {
        const auto c = peek_non_blank();
        if (!c) {
            fail("EOF while parsing a value");
            return std::nullopt;
        }
        switch (*c) {
            case '{':
                // The opening bracket is enough to name the kind. The rest stays unread because
                // the caller fails right away, and the reported column then marks where the
                // container begins.
                bump();
                return Seen{"map"};
            case '[':
                bump();
                return Seen{"sequence"};
            case '"': {
                // A scalar is read to its end, so a syntax error inside it wins over the type
                // error; otherwise the type error's column is the value's last character.
                const auto s = string();
                if (!s) return std::nullopt;
                return Seen{fmt::format("string \"{}\"", *s)};
            }
            case 't':
                if (!expect_literal("true")) return std::nullopt;
                return Seen{"boolean `true`"};
            case 'f':
                if (!expect_literal("false")) return std::nullopt;
                return Seen{"boolean `false`"};
            case 'n':
                if (!expect_literal("null")) return std::nullopt;
                return Seen{"null"};
            default:
                if (*c == '-' || is_digit(*c)) {
                    const auto n = number();
                    if (!n) return std::nullopt;
                    return Seen{fmt::format("{} `{}`", n->integer ? "integer" : "floating point", n->text)};
                }
                (void)depth;
                bump();
                fail("expected value");
                return std::nullopt;
        }
    }

    // Always returns false. If the value cannot even be described, describe_other has already
    // recorded a syntax or EOF error, and that one stands.
    bool invalid_type(std::string_view expected, int depth) {
        const auto seen = describe_other(depth);
        if (!seen) return false;
        return fail(fmt::format("invalid type: {}, expected {}", seen->description, expected));
    }

    // An unsigned integer of at most `max`, named `type_name` in messages.
    std::optional<std::uint64_t> unsigned_value(std::uint64_t max, std::string_view type_name, int depth) {
        const auto c = peek_non_blank();
        if (!c) {
            fail("EOF while parsing a value");
            return std::nullopt;
        }
        if (*c != '-' && !is_digit(*c)) {
            invalid_type(type_name, depth);
            return std::nullopt;
        }
        const auto token = number();
        if (!token) return std::nullopt;
        if (!token->integer) {
            fail(fmt::format("invalid type: floating point `{}`, expected {}", token->text, type_name));
            return std::nullopt;
        }
        std::uint64_t value = 0;
        // A minus sign rules the number out whatever its digits are, so even -0 ends in the
        // "invalid value" message.
        bool overflow = token->negative;
        for (const char d : token->text) {
            if (d == '-') continue;
            const auto digit = static_cast<std::uint64_t>(d - '0');
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
            // 1844674407370955161, a next digit of 5 gives the limit 1844674407370955161 and
            // passes, reaching exactly the 64-bit maximum; a 6 gives the limit 1844674407370955160
            // and is an overflow.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                overflow = true;
                break;
            }
            value = value * 10 + digit;
        }
        // Here max applies the target's own width: with 0xFFFF, 65535 passes and 65536 is refused
        // although it fits in 64 bits.
        if (overflow || value > max) {
            fail(fmt::format("invalid value: integer `{}`, expected {}", token->text, type_name));
            return std::nullopt;
        }
        return value;
    }

    // An empty optional compares unequal to any character, so the end of the text falls through to
    // invalid_type, which records the EOF error.
    std::optional<bool> bool_value(int depth) {
        const auto c = peek_non_blank();
        if (c == 't') {
            if (!expect_literal("true")) return std::nullopt;
            return true;
        }
        if (c == 'f') {
            if (!expect_literal("false")) return std::nullopt;
            return false;
        }
        invalid_type("a boolean", depth);
        return std::nullopt;
    }

    // string() needs the opening quote to be next, which the peek ensures by skipping blanks
    // first. Any other value, or the end of the text, goes to invalid_type.
    std::optional<std::string> string_value(int depth) {
        if (peek_non_blank() == '"') {
            return string();
        }
        invalid_type("a string", depth);
        return std::nullopt;
    }

    // A JSON array of unsigned integers of at most `max`.
    std::optional<std::vector<std::uint64_t>> unsigned_list(std::uint64_t max, std::string_view element_name,
                                                            int depth) {
        if (peek_non_blank() != '[') {
            invalid_type("a sequence", depth);
            return std::nullopt;
        }
        // Applies the same depth rule as skip_container. The read functions below arrive here with
        // depth 1, far from the limit.
        if (depth + 1 > max_nesting) {
            fail("recursion limit exceeded");
            return std::nullopt;
        }
        bump();
        std::vector<std::uint64_t> values;
        bool first = true;
        while (true) {
            const auto c = peek_non_blank();
            if (!c) {
                fail("EOF while parsing a list");
                return std::nullopt;
            }
            // Accepts both an empty list and the end of a filled one; a bracket right after a
            // comma is caught further down and does not get here.
            if (*c == ']') {
                bump();
                return values;
            }
            if (!first) {
                if (*c != ',') {
                    bump();
                    fail("expected `,` or `]`");
                    return std::nullopt;
                }
                bump();
                // Looks past the comma now, because otherwise the closing bracket would reach
                // unsigned_value and be reported as "expected value".
                if (peek_non_blank() == ']') {
                    bump();
                    fail("trailing comma");
                    return std::nullopt;
                }
            }
            first = false;
            const auto v = unsigned_value(max, element_name, depth + 1);
            if (!v) return std::nullopt;
            values.push_back(*v);
        }
    }

private:
    // Plain ASCII comparison, which depends on no locale and, unlike std::isdigit, is defined for
    // negative char values.
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Demands one digit and then takes as many more as follow; used after a dot and after an
    // exponent.
    bool digits() {
        if (pos_ >= text_.size()) {
            return fail("EOF while parsing a value");
        }
        if (!is_digit(text_[pos_])) {
            bump();
            return fail("invalid number");
        }
        while (pos_ < text_.size() && is_digit(text_[pos_])) bump();
        return true;
    }

    // Reads exactly four hex digits of either case and returns the raw 16-bit unit: 00e9 gives 14
    // * 16 + 9 = 233. Surrogates pass through here and are sorted out in escape.
    std::optional<unsigned> hex4() {
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) {
                fail("EOF while parsing a string");
                return std::nullopt;
            }
            const char c = text_[pos_];
            bump();
            unsigned digit = 0;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else {
                fail("invalid escape");
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        return value;
    }

    // Expects a code point of at most 0x10FFFF that is no surrogate, which escape ensures.
    // Example: 0x20AC takes the three-byte branch and gives 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C,
    // that is E2 82 AC.
    static void append_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool escape(std::string& out) {
        if (pos_ >= text_.size()) {
            return fail("EOF while parsing a string");
        }
        const char c = text_[pos_];
        bump();
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return fail("invalid escape");
        }
        const auto first = hex4();
        if (!first) return false;
        unsigned cp = *first;
        // A low surrogate has no meaning without a high one before it, and UTF-8 may not encode it
        // alone.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone leading surrogate in hex escape");
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Both characters are tested before either is consumed; the bound on pos_ + 1 covers
            // the read at pos_ as well.
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                return fail("unexpected end of hex escape");
            }
            bump();
            bump();
            const auto second = hex4();
            if (!second) return false;
            if (*second < 0xDC00 || *second > 0xDFFF) {
                return fail("lone leading surrogate in hex escape");
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
    }

    // Copies one multi-byte UTF-8 character whose lead byte was just read.
    bool utf8_sequence(unsigned char lead, std::string& out) {
        std::size_t need = 0;
        // These bounds hold for the second byte only; later ones may be anything from 0x80 to
        // 0xBF. Narrowing them keeps out overlong forms (after E0 and F0), encoded surrogates
        // (after ED) and code points above 0x10FFFF (after F4).
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 could only begin overlong forms of ASCII characters, so two-byte leads start
        // at C2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return fail("invalid unicode code point");
        }
        // Appended before the other bytes are checked; on failure the partial character is left in
        // out, which string() then discards.
        out += static_cast<char>(lead);
        for (std::size_t k = 0; k < need; ++k) {
            if (pos_ >= text_.size()) {
                return fail("EOF while parsing a string");
            }
            const auto b = static_cast<unsigned char>(text_[pos_]);
            if (b < (k == 0 ? low : 0x80) || b > (k == 0 ? high : 0xBF)) {
                bump();
                return fail("invalid unicode code point");
            }
            bump();
            out += static_cast<char>(b);
        }
        return true;
    }

    // Entered with the opening bracket unread. It recurses through skip_value with depth + 1, and
    // this test bounds that. A member of the record starts at depth 1, so 127 containers may nest
    // inside the record and the 128th is refused.
    bool skip_container(int depth, char close) {
        if (depth + 1 > max_nesting) {
            return fail("recursion limit exceeded");
        }
        bump();
        const bool object = close == '}';
        bool first = true;
        while (true) {
            const auto c = peek_non_blank();
            if (!c) {
                return fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
            }
            if (*c == close && first) {
                bump();
                return true;
            }
            if (!first) {
                if (*c == close) {
                    bump();
                    return true;
                }
                if (*c != ',') {
                    bump();
                    return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
                }
                bump();
                if (peek_non_blank() == close) {
                    bump();
                    return fail("trailing comma");
                }
            }
            first = false;
            if (object) {
                const auto k = peek_non_blank();
                if (!k) return fail("EOF while parsing an object");
                if (*k != '"') {
                    bump();
                    return fail("key must be a string");
                }
                // Keys are checked for syntax but not compared, so a skipped object may repeat a
                // key.
                if (!string()) return false;
                if (!colon()) return false;
            }
            if (!skip_value(depth + 1)) return false;
        }
    }

public:
    // Public because read_record parses the keys of the outer object itself; skip_container uses
    // it for nested ones.
    bool colon() {
        const auto c = peek_non_blank();
        if (!c) return fail("EOF while parsing an object");
        if (*c != ':') {
            bump();
            return fail("expected `:`");
        }
        bump();
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    // Column of the last consumed character, or 0 while nothing on this line has been consumed.
    std::size_t column_ = 0;
    std::string error_;
};

// One field of a record: its key and how its value is read into the record.
template <typename Record>
struct Field {
    std::string_view key;
    // A plain function pointer, so only lambdas without captures fit. The function must record an
    // error in the Reader before it returns false, or read_record would hand back an empty
    // message.
    bool (*read)(Reader&, Record&, int depth);
};

// Reads a record written as an object or as an array of its fields.
template <typename Record, std::size_t N>
std::expected<Record, std::string> read_record(std::string_view text, std::string_view record_name,
                                               const std::array<Field<Record>, N>& fields) {
    Reader reader{text};
    // Filled in place field by field. A failure returns only the message, so a half-filled record
    // does not reach the caller.
    Record record{};
    // Captures the reader by reference, so it returns whatever error was recorded just before the
    // call.
    const auto failed = [&]() -> std::expected<Record, std::string> { return std::unexpected(reader.error()); };
    const auto c = reader.peek_non_blank();
    if (!c) {
        reader.fail("EOF while parsing a value");
        return failed();
    }
    if (*c == '{') {
        reader.bump();
        std::array<bool, N> seen{};
        bool first = true;
        while (true) {
            auto next = reader.peek_non_blank();
            if (!next) {
                reader.fail("EOF while parsing an object");
                return failed();
            }
            if (*next == '}' ) {
                reader.bump();
                break;
            }
            if (!first) {
                if (*next != ',') {
                    reader.bump();
                    reader.fail("expected `,` or `}`");
                    return failed();
                }
                reader.bump();
                // next still holds the comma, so it has to be peeked again. If the text ends after
                // the comma, the empty check below reports it.
                next = reader.peek_non_blank();
                if (next == '}') {
                    reader.bump();
                    reader.fail("trailing comma");
                    return failed();
                }
            }
            first = false;
            if (!next) {
                reader.fail("EOF while parsing an object");
                return failed();
            }
            if (*next != '"') {
                reader.bump();
                reader.fail("key must be a string");
                return failed();
            }
            const auto key = reader.string();
            if (!key) return failed();
            // N stands for "no such field", as valid indexes end at N - 1.
            std::size_t index = N;
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].key == *key) index = i;
            }
            // Only known keys are tracked, so an unknown key may repeat. The test runs before the
            // value is read, so a second value never overwrites the first.
            if (index < N && seen[index]) {
                reader.fail(fmt::format("duplicate field `{}`", *key));
                return failed();
            }
            if (!reader.colon()) return failed();
            // An unknown key is not an error, but its value must still be valid JSON. It is at
            // depth 1 because the record itself is level 0.
            if (index == N) {
                if (!reader.skip_value(1)) return failed();
                continue;
            }
            seen[index] = true;
            if (!fields[index].read(reader, record, 1)) return failed();
        }
        // Every field is required; if several are missing, the first in table order is named.
        for (std::size_t i = 0; i < N; ++i) {
            if (!seen[i]) {
                reader.fail(fmt::format("missing field `{}`", fields[i].key));
                return failed();
            }
        }
    } else if (*c == '[') {
        reader.bump();
        const auto expected_len = fmt::format("struct {} with {} element{}", record_name, N, N == 1 ? "" : "s");
        std::size_t count = 0;
        while (true) {
            auto next = reader.peek_non_blank();
            if (!next) {
                reader.fail("EOF while parsing a list");
                return failed();
            }
            if (*next == ']') {
                reader.bump();
                break;
            }
            if (count > 0) {
                if (*next != ',') {
                    reader.bump();
                    reader.fail("expected `,` or `]`");
                    return failed();
                }
                reader.bump();
                if (reader.peek_non_blank() == ']') {
                    reader.bump();
                    reader.fail("trailing comma");
                    return failed();
                }
            }
            // Elements go to fields by position. Surplus ones are skipped and counted, so [1,2]
            // for a one-field record ends in "invalid length 2" once the closing bracket is read.
            const bool ok = count < N ? fields[count].read(reader, record, 1) : reader.skip_value(1);
            if (!ok) return failed();
            ++count;
        }
        if (count != N) {
            reader.fail(fmt::format("invalid length {}, expected {}", count, expected_len));
            return failed();
        }
    } else {
        reader.invalid_type(fmt::format("struct {}", record_name), 0);
        return failed();
    }
    if (!reader.finish()) return failed();
    return record;
}

// Wraps the single field of the one-value bodies so that they go through read_record like larger
// records.
template <typename T>
struct Value {
    T data{};
};

// Appears in the messages of the one-value bodies, whatever type their data has.
constexpr std::string_view request_value = "RequestValue";

}  // namespace

// Both {"data":7} and [7] give 7, while 7.0, -1 and 65536 are refused.
std::expected<std::uint16_t, std::string> read_json_u16_value(std::string_view text) {
    static constexpr std::array<Field<Value<std::uint16_t>>, 1> fields{{
        {"data",
         [](Reader& r, Value<std::uint16_t>& v, int depth) {
             const auto n = r.unsigned_value(0xFFFF, "u16", depth);
             // The cast loses nothing, because unsigned_value has already held the number to
             // 0xFFFF.
             if (n) v.data = static_cast<std::uint16_t>(*n);
             return n.has_value();
         }},
    }};
    auto record = read_record(text, request_value, fields);
    if (!record) return std::unexpected(record.error());
    return record->data;
}

// Takes only the literals true and false; 0, 1 and a quoted "true" are type errors.
std::expected<bool, std::string> read_json_bool_value(std::string_view text) {
    static constexpr std::array<Field<Value<bool>>, 1> fields{{
        {"data",
         [](Reader& r, Value<bool>& v, int depth) {
             const auto b = r.bool_value(depth);
             if (b) v.data = *b;
             return b.has_value();
         }},
    }};
    auto record = read_record(text, request_value, fields);
    if (!record) return std::unexpected(record.error());
    return record->data;
}

std::expected<std::vector<std::uint16_t>, std::string> read_json_u16_list_value(std::string_view text) {
    static constexpr std::array<Field<Value<std::vector<std::uint16_t>>>, 1> fields{{
        {"data",
         [](Reader& r, Value<std::vector<std::uint16_t>>& v, int depth) {
             const auto list = r.unsigned_list(0xFFFF, "u16", depth);
             if (!list) return false;
             // Narrows each 64-bit element to 16 bits without loss, since unsigned_list refuses
             // anything above 0xFFFF.
             v.data.assign(list->begin(), list->end());
             return true;
         }},
    }};
    auto record = read_record(text, request_value, fields);
    if (!record) return std::unexpected(record.error());
    // data is a member of a local, which a plain return would copy, so the move is written out.
    return std::move(record->data);
}

std::expected<std::string, std::string> read_json_string_value(std::string_view text) {
    static constexpr std::array<Field<Value<std::string>>, 1> fields{{
        {"data",
         [](Reader& r, Value<std::string>& v, int depth) {
             auto s = r.string_value(depth);
             if (s) v.data = std::move(*s);
             return s.has_value();
         }},
    }};
    auto record = read_record(text, request_value, fields);
    if (!record) return std::unexpected(record.error());
    return std::move(record->data);
}

// The order of the table is part of the format: the array form [[1,2],true] fills message first
// and expect_reply second, so swapping the entries would break such bodies.
std::expected<GeneralMessageData, std::string> read_json_general_message(std::string_view text) {
    static constexpr std::array<Field<GeneralMessageData>, 2> fields{{
        {"message",
         [](Reader& r, GeneralMessageData& v, int depth) {
             const auto list = r.unsigned_list(0xFF, "u8", depth);
             if (!list) return false;
             v.message.assign(list->begin(), list->end());
             return true;
         }},
        {"expect_reply",
         [](Reader& r, GeneralMessageData& v, int depth) {
             const auto b = r.bool_value(depth);
             if (b) v.expect_reply = *b;
             return b.has_value();
         }},
    }};
    return read_record(text, "GeneralMessageData", fields);
}

}  // namespace zelk_server::http
