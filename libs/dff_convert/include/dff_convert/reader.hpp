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

// The bounds of a form. They bound what costs time and memory in the reader,
// in the JSON of a window and in its page, and lie far beyond any device form
// (a few hundred components with a few thousand values, some kilobytes of
// text, and a picture or two of the form's size).
//
// Objects and lists nested deeper than this are refused, so that no file can
// exhaust the stack of the (recursive) reader or of the JSON conversion.
inline constexpr std::size_t max_nesting_depth = 256;
inline constexpr std::size_t max_objects = 20'000;
// Property values, list items and set members, nested ones included.
inline constexpr std::size_t max_values = 200'000;
// Bytes of binary values (pictures: uncompressed bitmaps, some megabytes each
// at a screen's size).
inline constexpr std::size_t max_picture_bytes = 16 * 1024 * 1024;
// All other bytes up to the end of the root object: header, names, texts and
// the structure around them.
inline constexpr std::size_t max_form_bytes = 4 * 1024 * 1024;
// No form within the bounds is longer, so the reader never looks further
// into a file, whatever follows the root object.
inline constexpr std::size_t max_read_bytes = max_form_bytes + max_picture_bytes;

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
        FormTooLarge = 7,    // data: the Bound passed
        // Only when given the start of a file: the form goes on past the
        // bytes given, within its bounds. More of the file answers it.
        MoreBytesNeeded = 8,
    };
    // Which bound a FormTooLarge passed.
    enum class Bound : std::uint8_t {
        Objects = 0,
        Values = 1,
        PictureBytes = 2,
        FormBytes = 3,
    };

    Kind kind;
    std::uint8_t data = 0;  // meaningful for UnsupportedValueTag, UnexpectedByte and FormTooLarge only

    static DffReadError too_large(Bound bound) { return {Kind::FormTooLarge, static_cast<std::uint8_t>(bound)}; }

    bool operator==(const DffReadError&) const = default;
};

// "UnexpectedByte(84)", "UnexpectedEnd", "FormTooLarge(PictureBytes)", ...:
// for logs and test output.
std::string to_string(const DffReadError& error);

// For a form refused at one of its bounds, that bound in words ("more than
// 20000 objects"); nothing for a form that is simply not well formed.
std::optional<std::string> bound_passed(const DffReadError& error);

// Moves forward through the bytes of one file, and counts what it has read
// against the bounds of a form: how deeply the reader is nested, the objects,
// values, picture bytes and other bytes.
class Cursor {
public:
    // `bytes` are the start of a file of `file_size` bytes.
    Cursor(std::span<const std::uint8_t> bytes, std::uint64_t file_size);
    explicit Cursor(std::span<const std::uint8_t> bytes) : Cursor(bytes, bytes.size()) {}

    // Of the file, not only of the bytes given.
    std::uint64_t remaining() const { return file_size_ - position_; }
    // The next byte, not taken; fails as taking it would.
    std::expected<std::uint8_t, DffReadError> peek() const;
    std::expected<std::uint8_t, DffReadError> take_byte();
    // Takes n bytes, or none at all when fewer remain in the file
    // (UnexpectedEnd), when they would pass the form's bytes (FormTooLarge) or
    // when they are not among the bytes given (MoreBytesNeeded).
    std::expected<std::span<const std::uint8_t>, DffReadError> take(std::size_t n);
    // The same for the bytes of a binary value, counted as picture bytes.
    std::expected<std::span<const std::uint8_t>, DffReadError> take_picture(std::size_t n);

    // Enter/leave one level of nesting; entering past max_nesting_depth fails.
    std::expected<void, DffReadError> enter();
    void leave() { --depth_; }
    // Counts one object or value read; past max_objects or max_values fails.
    std::expected<void, DffReadError> count_object();
    std::expected<void, DffReadError> count_value();

private:
    std::expected<std::span<const std::uint8_t>, DffReadError> take_counted(std::size_t n, std::size_t& counted,
                                                                            std::size_t bound,
                                                                            DffReadError::Bound which);

    std::span<const std::uint8_t> bytes_;
    std::uint64_t file_size_;
    std::size_t position_ = 0;
    std::size_t depth_ = 0;
    std::size_t objects_ = 0;
    std::size_t values_ = 0;
    std::size_t picture_bytes_ = 0;
    std::size_t form_bytes_ = 0;
};

// Reads the resource header, the signature and the root object. Bytes after
// the root object are ignored and never looked at.
std::expected<DffObject, DffReadError> parse_dff(std::span<const std::uint8_t> bytes);
// The same, given only the start of a file of `file_size` bytes. A form that
// goes on past the bytes given is MoreBytesNeeded; the first max_read_bytes
// of a file (or all of it, when shorter) always suffice.
std::expected<DffObject, DffReadError> parse_dff(std::span<const std::uint8_t> start, std::uint64_t file_size);

// One object with its properties and, recursively, its children.
std::expected<DffObject, DffReadError> read_object(Cursor& cursor);

// One tag and its payload; std::nullopt is the end-of-list marker (tag 0).
std::expected<std::optional<DffValue>, DffReadError> read_value(Cursor& cursor);

}  // namespace dff_convert
