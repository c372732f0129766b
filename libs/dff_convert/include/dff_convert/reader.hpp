#pragma once

// Reader of DFF files: the binary component stream ("TPF0" behind a 16-bit
// resource header) that holds the device form of one module type.
//
// A pure function of the bytes: no I/O, no state between calls, no threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dff_convert {

// Objects and lists nested deeper than this are refused, so that no file can
// exhaust the stack of the (recursive) reader or of the JSON conversion.
inline constexpr std::size_t max_nesting_depth = 256;

// A device form is a few hundred components with a few thousand values and,
// with its pictures, some hundred kilobytes. A file far beyond that is
// refused before it is read, or as soon as it passes one of these, so that
// no file can make the reader, the JSON of a window or its record hold
// gigabytes.
inline constexpr std::size_t max_file_size = 4 * 1024 * 1024;
inline constexpr std::size_t max_objects = 20'000;
// Property values, list items and set members, nested ones included.
inline constexpr std::size_t max_values = 200'000;

struct DffValue {
    struct Nil {
        bool operator==(const Nil&) const = default;
    };
    struct String {
        std::string text;
        bool operator==(const String&) const = default;
    };
    struct Ident {
        std::string text;
        bool operator==(const Ident&) const = default;
    };
    using Int = std::int64_t;  // every integer tag holds at most 64 bits
    using Float = double;
    using Bool = bool;
    using Binary = std::vector<std::uint8_t>;
    using Set = std::vector<std::string>;
    using List = std::vector<DffValue>;

    std::variant<Nil, Int, Float, String, Ident, Bool, Binary, Set, List> value;

    bool operator==(const DffValue&) const = default;
};

struct DffObject {
    std::string class_name;
    std::string name;
    // File order; a name occurs at most once.
    std::vector<std::pair<std::string, DffValue>> properties;
    std::vector<DffObject> children;

    const DffValue* property(std::string_view property_name) const;
    bool operator==(const DffObject&) const = default;
};

struct DffReadError {
    enum class Kind : std::uint8_t {
        UnexpectedEnd = 0,
        UnsupportedValueTag = 1,  // data: the tag
        InvalidText = 2,
        UnexpectedByte = 3,  // data: the byte found
        ObjectPrefix = 4,
        DuplicateProperty = 5,
        NestingTooDeep = 6,  // more than max_nesting_depth objects or lists inside each other
        FormTooLarge = 7,    // more than max_file_size bytes, max_objects objects or max_values values
    };

    Kind kind;
    std::uint8_t data = 0;  // meaningful for UnsupportedValueTag and UnexpectedByte only

    bool operator==(const DffReadError&) const = default;
};

// "UnexpectedByte(84)", "UnexpectedEnd", ...: for logs and test output.
std::string to_string(const DffReadError& error);

// Moves forward through the bytes of one file; also counts how deeply the
// reader is nested.
class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - position_; }
    std::optional<std::uint8_t> peek() const;
    std::expected<std::uint8_t, DffReadError> take_byte();
    // Takes n bytes, or none at all when fewer remain.
    std::expected<std::span<const std::uint8_t>, DffReadError> take(std::size_t n);

    // Enter/leave one level of nesting; entering past max_nesting_depth fails.
    std::expected<void, DffReadError> enter();
    void leave() { --depth_; }
    // Counts one object or value read; past max_objects or max_values fails.
    std::expected<void, DffReadError> count_object();
    std::expected<void, DffReadError> count_value();

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    std::size_t depth_ = 0;
    std::size_t objects_ = 0;
    std::size_t values_ = 0;
};

// Reads the resource header, the signature and the root object. Bytes after
// the root object are ignored. More than max_file_size bytes are refused
// unread.
std::expected<DffObject, DffReadError> parse_dff(std::span<const std::uint8_t> bytes);

// One object with its properties and, recursively, its children.
std::expected<DffObject, DffReadError> read_object(Cursor& cursor);

// One tag and its payload; std::nullopt is the end-of-list marker (tag 0).
std::expected<std::optional<DffValue>, DffReadError> read_value(Cursor& cursor);

}  // namespace dff_convert
