/*
 * Parses the bytes of a form into a tree of DffObject by recursive descent. parse_dff checks the
 * header and hands one Cursor to read_object, which reads names, then properties through
 * read_value, then its children by calling itself; read_value and read_list call each other for
 * nested lists. The Cursor is the only state they share: it holds the position and the counters,
 * and refuses a read that would pass a bound before memory is spent on it. Errors travel up
 * unchanged as std::expected, and the first one ends the parse.
 */
#include "dff_convert/reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "text.hpp"

namespace dff_convert {

namespace {

using Kind = DffReadError::Kind;
using Bound = DffReadError::Bound;

constexpr std::uint8_t resource_by_number = 0xFF;
constexpr std::array<std::uint8_t, 2> resource_type_raw_data = {0x0A, 0x00};
constexpr std::array<std::uint8_t, 2> memory_flags = {0x30, 0x10};
constexpr std::array<std::uint8_t, 4> signature = {'T', 'P', 'F', '0'};
// The byte compared with this is also the length of the class name, so a class name has at most
// 239 bytes.
constexpr std::uint8_t first_object_prefix = 0xF0;

// Exponent bias of the 10-byte float plus its 63 fraction bits.
constexpr int extended_exponent_offset = 16383 + 63;
// Exponent with all 15 bits set, which is kept for values that are not finite.
constexpr std::uint16_t extended_exponent_max = 0x7FFF;

std::unexpected<DffReadError> fail(Kind kind, std::uint8_t data = 0) {
    return std::unexpected(DffReadError{kind, data});
}

// Starts at the last byte, the most significant one, and shifts the others in below it: 34 12
// gives 0x1234. Takes at most 8 bytes, since further ones would push the high bits out.
std::uint64_t little_endian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Signed little-endian integer of 1, 2, 4 or 8 bytes.
std::expected<std::int64_t, DffReadError> read_signed(Cursor& cursor, std::size_t size) {
    auto bytes = cursor.take(size);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    const std::uint64_t raw = little_endian(*bytes);
    const unsigned bits = static_cast<unsigned>(size * 8);
    // Needs its own path: all 64 bits are in place already, and the conversion to a signed type
    // keeps the bit pattern.
    if (bits == 64) {
        return static_cast<std::int64_t>(raw);
    }
    // Flipping the sign bit and then subtracting its value maps the upper half of the range to
    // negatives. For one byte, 0xFE is 254, becomes 126 and then -2, while 0x7F is 127, becomes
    // 255 and then 127 again.
    const std::uint64_t sign_bit = std::uint64_t{1} << (bits - 1);
    // Sign extension without relying on implementation-defined shifts.
    return static_cast<std::int64_t>(raw ^ sign_bit) - static_cast<std::int64_t>(sign_bit);
}

// Unsigned, so a file can claim up to 4294967295. The callers that use it as a length pass it to
// the cursor first, which refuses what the file or the bounds do not hold, and allocate only
// afterwards.
std::expected<std::uint32_t, DffReadError> read_count(Cursor& cursor) {
    auto bytes = cursor.take(4);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return static_cast<std::uint32_t>(little_endian(*bytes));
}

// Compares byte by byte, so the error carries the first byte that differs. That byte has been
// taken by then.
std::expected<void, DffReadError> expect_bytes(Cursor& cursor, std::span<const std::uint8_t> expected) {
    for (const std::uint8_t want : expected) {
        auto got = cursor.take_byte();
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got != want) {
            return fail(Kind::UnexpectedByte, *got);
        }
    }
    return {};
}

// One length byte, then that many bytes, thus at most 255. A length of 0 gives an empty string,
// which read_set relies on as its end mark.
std::expected<std::string, DffReadError> read_short_string(Cursor& cursor) {
    auto length = cursor.take_byte();
    if (!length) {
        return std::unexpected(length.error());
    }
    auto bytes = cursor.take(*length);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return text::decode_windows_1252(*bytes);
}

std::expected<std::string, DffReadError> read_long_string(Cursor& cursor) {
    auto count = read_count(cursor);
    if (!count) {
        return std::unexpected(count.error());
    }
    auto bytes = cursor.take(*count);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return text::decode_windows_1252(*bytes);
}

std::expected<std::string, DffReadError> read_wide_string(Cursor& cursor) {
    auto count = read_count(cursor);
    if (!count) {
        return std::unexpected(count.error());
    }
    // The count is in 16-bit units, so a count of 3 takes 6 bytes and the decoder gets whole
    // units.
    auto bytes = cursor.take(std::size_t{*count} * 2);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    auto decoded = text::decode_utf16le(*bytes);
    if (!decoded) {
        return fail(Kind::InvalidText);
    }
    return std::move(*decoded);
}

std::expected<std::string, DffReadError> read_utf8_string(Cursor& cursor) {
    auto count = read_count(cursor);
    if (!count) {
        return std::unexpected(count.error());
    }
    auto bytes = cursor.take(*count);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    // The count here is in bytes, not in characters, and the text is taken over unchanged once it
    // proves well formed.
    auto decoded = text::validate_utf8(*bytes);
    if (!decoded) {
        return fail(Kind::InvalidText);
    }
    return std::move(*decoded);
}

// The value is the significand, read as an integer, times a power of two. For 1.0 the significand
// is 2^63 and the exponent 16383, so the power is 2^(16383 - 16446) = 2^-63 and the product is 1.
double extended_to_double(std::uint64_t significand, std::uint16_t sign_and_exponent) {
    const bool negative = (sign_and_exponent & 0x8000) != 0;
    const int exponent = sign_and_exponent & 0x7FFF;
    // With exponent 0 the magnitude is far below the smallest double, so the result is 0.0
    // whatever the significand and the sign bit.
    if (exponent == 0) {
        return 0.0;
    }
    if (exponent == extended_exponent_max) {
        if (significand != 0) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // The power is a double of its own: it becomes 0 below the smallest
    // subnormal and infinity above the largest double before the product.
    const double power = std::ldexp(1.0, exponent - extended_exponent_offset);
    const double magnitude = static_cast<double>(significand) * power;
    return negative ? -magnitude : magnitude;
}

// Eight bytes of significand come first, then two that hold the sign in the top bit and the
// exponent in the other 15.
std::expected<DffValue, DffReadError> read_extended(Cursor& cursor) {
    auto bytes = cursor.take(10);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    const std::uint64_t significand = little_endian(bytes->first(8));
    const auto sign_and_exponent = static_cast<std::uint16_t>(little_endian(bytes->subspan(8, 2)));
    return DffValue{extended_to_double(significand, sign_and_exponent)};
}

// The four count bytes are charged to the form bytes and only the content to the picture bytes, so
// a large picture leaves the room for names and texts untouched.
std::expected<DffValue, DffReadError> read_binary(Cursor& cursor) {
    auto count = read_count(cursor);
    if (!count) {
        return std::unexpected(count.error());
    }
    auto bytes = cursor.take_picture(*count);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return DffValue{DffValue::Binary(bytes->begin(), bytes->end())};
}

std::expected<DffValue, DffReadError> read_set(Cursor& cursor) {
    DffValue::Set members;
    for (;;) {
        auto member = read_short_string(cursor);
        if (!member) {
            return std::unexpected(member.error());
        }
        // The empty string ends the set and is tested before counting, so it costs no value. A set
        // of two members counts as three values: the set itself, counted in read_value, and its
        // members.
        if (member->empty()) {
            return DffValue{std::move(members)};
        }
        if (auto counted = cursor.count_value(); !counted) {
            return std::unexpected(counted.error());
        }
        members.push_back(std::move(*member));
    }
}

// Lists and objects share one depth counter, because both recurse on the same stack. Error returns
// skip leave(), so the depth is right only after success; a cursor that has failed is not to be
// read on from.
std::expected<DffValue, DffReadError> read_list(Cursor& cursor) {
    if (auto entered = cursor.enter(); !entered) {
        return std::unexpected(entered.error());
    }
    DffValue::List items;
    for (;;) {
        auto item = read_value(cursor);
        if (!item) {
            return std::unexpected(item.error());
        }
        // An empty optional is tag 0, the end of this list. An inner list consumes its own end
        // mark, so the one seen here belongs to this level.
        if (!item->has_value()) {
            cursor.leave();
            return DffValue{std::move(items)};
        }
        items.push_back(std::move(**item));
    }
}

// Wraps a decoded text into the variant that the tag gives.
template <typename Variant>
std::expected<DffValue, DffReadError> as_text(std::expected<std::string, DffReadError> text) {
    if (!text) {
        return std::unexpected(text.error());
    }
    if constexpr (std::is_same_v<Variant, DffValue::String>) {
        return DffValue{DffValue::String{std::move(*text)}};
    } else {
        return DffValue{DffValue::Ident{std::move(*text)}};
    }
}

std::expected<DffValue, DffReadError> as_int(std::expected<std::int64_t, DffReadError> number) {
    if (!number) {
        return std::unexpected(number.error());
    }
    return DffValue{*number};
}

// The tag has been taken and the value counted by read_value. Each case must consume exactly its
// payload, since the next tag or name is read right behind it; tags 8, 9 and 13 have none.
std::expected<DffValue, DffReadError> read_tagged(Cursor& cursor, std::uint8_t tag) {
    switch (tag) {
    case 1: return read_list(cursor);
    case 2: return as_int(read_signed(cursor, 1));
    case 3: return as_int(read_signed(cursor, 2));
    case 4: return as_int(read_signed(cursor, 4));
    case 5: return read_extended(cursor);
    case 6: return as_text<DffValue::String>(read_short_string(cursor));
    case 7: return as_text<DffValue::Ident>(read_short_string(cursor));
    case 8: return DffValue{false};
    case 9: return DffValue{true};
    case 10: return read_binary(cursor);
    case 11: return read_set(cursor);
    case 12: return as_text<DffValue::String>(read_long_string(cursor));
    case 13: return DffValue{DffValue::Nil{}};
    case 18:
    case 21: return as_text<DffValue::String>(read_wide_string(cursor));
    case 19: return as_int(read_signed(cursor, 8));
    case 20: return as_text<DffValue::String>(read_utf8_string(cursor));
    default: return fail(Kind::UnsupportedValueTag, tag);
    }
}

// Reads pairs of name and value up to a 0x00 in place of a name. Since each pair counts at least
// one value, max_values also bounds the number of properties.
std::expected<void, DffReadError> read_properties(Cursor& cursor, DffObject& object) {
    // Looked up per property; a linear search would make a file with many
    // properties quadratic to read.
    std::unordered_set<std::string> seen;
    for (;;) {
        // A failed peek compares unequal to 0, so the error is not lost here: read_short_string
        // meets the same one and returns it.
        if (cursor.peek() == std::uint8_t{0}) {
            (void)cursor.take_byte();
            return {};
        }
        auto name = read_short_string(cursor);
        if (!name) {
            return std::unexpected(name.error());
        }
        auto value = read_value(cursor);
        if (!value) {
            return std::unexpected(value.error());
        }
        // Tag 0 ends a list but is no value, so a property followed by it is refused.
        if (!value->has_value()) {
            return fail(Kind::UnexpectedByte, 0);
        }
        // Tested after the value has been read, so an error inside the value is reported before a
        // duplicate name. The set gets a copy, because the name itself is moved into the object
        // below.
        if (!seen.insert(*name).second) {
            return fail(Kind::DuplicateProperty);
        }
        object.properties.emplace_back(std::move(*name), std::move(**value));
    }
}

}  // namespace

std::string to_string(const DffReadError& error) {
    switch (error.kind) {
    case Kind::UnexpectedEnd: return "UnexpectedEnd";
    case Kind::UnsupportedValueTag: return "UnsupportedValueTag(" + std::to_string(error.data) + ")";
    case Kind::InvalidText: return "InvalidText";
    case Kind::UnexpectedByte: return "UnexpectedByte(" + std::to_string(error.data) + ")";
    case Kind::ObjectPrefix: return "ObjectPrefix";
    case Kind::DuplicateProperty: return "DuplicateProperty";
    case Kind::NestingTooDeep: return "NestingTooDeep";
    case Kind::MoreBytesNeeded: return "MoreBytesNeeded";
    case Kind::FormTooLarge:
        switch (static_cast<Bound>(error.data)) {
        case Bound::Objects: return "FormTooLarge(Objects)";
        case Bound::Values: return "FormTooLarge(Values)";
        case Bound::PictureBytes: return "FormTooLarge(PictureBytes)";
        case Bound::FormBytes: return "FormTooLarge(FormBytes)";
        }
        // Reached only when data holds none of the Bound values; the number is printed instead.
        return "FormTooLarge(" + std::to_string(error.data) + ")";
    }
    return "DffReadError(" + std::to_string(static_cast<int>(error.kind)) + ")";
}

// Covers the nesting depth as well as the four bounds of FormTooLarge. The figures come from the
// constants, so a changed bound changes its text too.
std::optional<std::string> bound_passed(const DffReadError& error) {
    constexpr std::size_t mib = 1024 * 1024;
    // The division by mib below would otherwise round down and tell a smaller bound than the one
    // applied.
    static_assert(max_picture_bytes % mib == 0 && max_form_bytes % mib == 0, "the bounds are told in whole MiB");
    if (error.kind == Kind::NestingTooDeep) {
        return "objects or lists nested more than " + std::to_string(max_nesting_depth) + " deep";
    }
    if (error.kind != Kind::FormTooLarge) {
        return std::nullopt;
    }
    switch (static_cast<Bound>(error.data)) {
    case Bound::Objects: return "more than " + std::to_string(max_objects) + " objects";
    case Bound::Values: return "more than " + std::to_string(max_values) + " values";
    case Bound::PictureBytes: return "more than " + std::to_string(max_picture_bytes / mib) + " MiB of pictures";
    case Bound::FormBytes: return "more than " + std::to_string(max_form_bytes / mib) + " MiB besides its pictures";
    }
    return "a bound of its own";
}

// A linear search by exact name. The pointer leads into the properties vector, so it holds only
// until that vector is changed or destroyed; nullptr means there is no such property.
const DffValue* DffObject::property(std::string_view property_name) const {
    const auto found = std::find_if(properties.begin(), properties.end(),
                                    [&](const auto& entry) { return entry.first == property_name; });
    return found == properties.end() ? nullptr : &found->second;
}

// A file_size smaller than the bytes given is raised to their number. So position_ never passes
// file_size_, and the subtraction in remaining() cannot wrap.
Cursor::Cursor(std::span<const std::uint8_t> bytes, std::uint64_t file_size)
    : bytes_(bytes), file_size_(std::max<std::uint64_t>(file_size, bytes.size())) {}

// The order of the tests decides the error: end of file first, then the bound, then the bytes
// given. MoreBytesNeeded therefore appears only where more of the file would let the reader go on.
std::expected<std::uint8_t, DffReadError> Cursor::peek() const {
    if (remaining() == 0) {
        return fail(Kind::UnexpectedEnd);
    }
    if (form_bytes_ >= max_form_bytes) {
        return std::unexpected(DffReadError::too_large(Bound::FormBytes));
    }
    if (position_ >= bytes_.size()) {
        return fail(Kind::MoreBytesNeeded);
    }
    return bytes_[position_];
}

// Charges one form byte. On failure neither the position nor the count moves.
std::expected<std::uint8_t, DffReadError> Cursor::take_byte() {
    auto byte = peek();
    if (byte) {
        ++position_;
        ++form_bytes_;
    }
    return byte;
}

std::expected<std::span<const std::uint8_t>, DffReadError> Cursor::take(std::size_t n) {
    return take_counted(n, form_bytes_, max_form_bytes, Bound::FormBytes);
}

std::expected<std::span<const std::uint8_t>, DffReadError> Cursor::take_picture(std::size_t n) {
    return take_counted(n, picture_bytes_, max_picture_bytes, Bound::PictureBytes);
}

// `counted` is the member that the bytes are charged to, and `bound` its limit. The position and
// the count change only after all three tests, so a failed take leaves the cursor as it was; n = 0
// succeeds even at the end of the file.
std::expected<std::span<const std::uint8_t>, DffReadError> Cursor::take_counted(std::size_t n, std::size_t& counted,
                                                                                std::size_t bound,
                                                                                DffReadError::Bound which) {
    // A count past the end of the file is a cut file, whatever its size; one
    // within the file but past a bound is refused before it is read, so the
    // reader never needs the bytes past max_read_bytes.
    if (remaining() < n) {
        return fail(Kind::UnexpectedEnd);
    }
    // counted never exceeds bound, so the difference cannot wrap, whereas counted + n might. With
    // 4 bytes of room left, n = 4 passes and n = 5 is refused.
    if (n > bound - counted) {
        return std::unexpected(DffReadError::too_large(which));
    }
    if (bytes_.size() - position_ < n) {
        return fail(Kind::MoreBytesNeeded);
    }
    // A view into the caller's bytes, not a copy; the readers above copy or decode what they keep.
    const auto taken = bytes_.subspan(position_, n);
    position_ += n;
    counted += n;
    return taken;
}

// Tested before the increment: level 256 can be entered, level 257 fails and leaves the depth
// unchanged.
std::expected<void, DffReadError> Cursor::enter() {
    if (depth_ >= max_nesting_depth) {
        return fail(Kind::NestingTooDeep);
    }
    ++depth_;
    return {};
}

// Counts first and tests afterwards, so object 20000 passes and object 20001 fails.
std::expected<void, DffReadError> Cursor::count_object() {
    if (++objects_ > max_objects) {
        return std::unexpected(DffReadError::too_large(Bound::Objects));
    }
    return {};
}

std::expected<void, DffReadError> Cursor::count_value() {
    if (++values_ > max_values) {
        return std::unexpected(DffReadError::too_large(Bound::Values));
    }
    return {};
}

// The value is counted before its payload is read, so a list is charged before its items and the
// bound stops the parse early. The end mark returns ahead of that and costs nothing but its byte.
std::expected<std::optional<DffValue>, DffReadError> read_value(Cursor& cursor) {
    auto tag = cursor.take_byte();
    if (!tag) {
        return std::unexpected(tag.error());
    }
    if (*tag == 0) {
        return std::optional<DffValue>{};
    }
    if (auto counted = cursor.count_value(); !counted) {
        return std::unexpected(counted.error());
    }
    auto value = read_tagged(cursor, *tag);
    if (!value) {
        return std::unexpected(value.error());
    }
    return std::optional<DffValue>{std::move(*value)};
}

// An object is its class name, its name, the properties closed by 0x00 and the children closed by
// 0x00. The shortest one with a one-letter class is five bytes: 01 41 00 00 00 gives class "A"
// with no name, properties or children.
std::expected<DffObject, DffReadError> read_object(Cursor& cursor) {
    // Only looked at, because this byte is also the length that read_short_string takes for the
    // class name.
    const auto first = cursor.peek();
    if (!first) {
        return std::unexpected(first.error());
    }
    if (*first >= first_object_prefix) {
        return fail(Kind::ObjectPrefix);
    }
    if (auto counted = cursor.count_object(); !counted) {
        return std::unexpected(counted.error());
    }
    // Matched by the leave() after the children, so the depth covers the whole recursion below
    // this object.
    if (auto entered = cursor.enter(); !entered) {
        return std::unexpected(entered.error());
    }

    DffObject object;
    auto class_name = read_short_string(cursor);
    if (!class_name) {
        return std::unexpected(class_name.error());
    }
    object.class_name = std::move(*class_name);
    auto name = read_short_string(cursor);
    if (!name) {
        return std::unexpected(name.error());
    }
    object.name = std::move(*name);

    if (auto properties = read_properties(cursor, object); !properties) {
        return std::unexpected(properties.error());
    }

    for (;;) {
        // A 0x00 here ends the children, so a child cannot have an empty class name; only the root
        // can. A failed peek falls through to read_object, whose own peek returns the same error.
        const auto next = cursor.peek();
        if (next == std::uint8_t{0}) {
            (void)cursor.take_byte();
            break;
        }
        auto child = read_object(cursor);
        if (!child) {
            return std::unexpected(child.error());
        }
        object.children.push_back(std::move(*child));
    }
    cursor.leave();
    return object;
}

// With the file size equal to the bytes given, a form that is cut short gives UnexpectedEnd and
// never MoreBytesNeeded.
std::expected<DffObject, DffReadError> parse_dff(std::span<const std::uint8_t> bytes) {
    return parse_dff(bytes, bytes.size());
}

// The header parts must be read in this order, as each starts where the one before ended. All
// their bytes, the skipped resource name included, count as form bytes, so a name without its 0x00
// cannot run past max_form_bytes.
std::expected<DffObject, DffReadError> parse_dff(std::span<const std::uint8_t> start, std::uint64_t file_size) {
    Cursor cursor(start, file_size);
    const std::array<std::uint8_t, 1> by_number = {resource_by_number};
    if (auto ok = expect_bytes(cursor, by_number); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = expect_bytes(cursor, resource_type_raw_data); !ok) {
        return std::unexpected(ok.error());
    }
    // The resource name runs up to its 0x00 and is not used.
    for (;;) {
        auto byte = cursor.take_byte();
        if (!byte) {
            return std::unexpected(byte.error());
        }
        if (*byte == 0) {
            break;
        }
    }
    if (auto ok = expect_bytes(cursor, memory_flags); !ok) {
        return std::unexpected(ok.error());
    }
    // Size of the resource data: not trusted for anything.
    if (auto size = read_count(cursor); !size) {
        return std::unexpected(size.error());
    }
    if (auto ok = expect_bytes(cursor, signature); !ok) {
        return std::unexpected(ok.error());
    }
    // Returns as soon as the root object is closed, without asking the cursor whether bytes
    // remain.
    return read_object(cursor);
}

}  // namespace dff_convert
