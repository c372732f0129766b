/*
 * Appends the tokens of a binary form one after another to a single growing byte vector, with
 * multi-byte numbers least significant byte first. Tagged values write their tag byte and then
 * reuse the untagged writers for length and content. Nesting and order are not checked, so the
 * caller must close property lists, child lists and value lists itself.
 */
#include "support/dff_writer.hpp"

namespace dff_convert::testing {

// The size goes out as passed and is not adjusted to what is appended later.
DffWriter& DffWriter::header(std::string_view resource_name, std::uint32_t size) {
    bytes({0xFF, 0x0A, 0x00});
    raw(resource_name);
    bytes({0x00, 0x30, 0x10});
    u32(size);
    return raw("TPF0");
}

DffWriter& DffWriter::byte(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

DffWriter& DffWriter::bytes(std::initializer_list<std::uint8_t> values) {
    bytes_.insert(bytes_.end(), values.begin(), values.end());
    return *this;
}

DffWriter& DffWriter::raw(std::string_view chars) {
    bytes_.insert(bytes_.end(), chars.begin(), chars.end());
    return *this;
}

// Low byte first: 0x1030 is written as 30 10. u32 and u64 build on this by writing their low half
// first.
DffWriter& DffWriter::u16(std::uint16_t value) {
    return bytes({static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

DffWriter& DffWriter::u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value));
    return u16(static_cast<std::uint16_t>(value >> 16));
}

DffWriter& DffWriter::u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value));
    return u32(static_cast<std::uint32_t>(value >> 32));
}

// The length has a single byte, so chars may hold at most 255 bytes; longer text needs
// long_string.
DffWriter& DffWriter::short_string(std::string_view chars) {
    byte(static_cast<std::uint8_t>(chars.size()));
    return raw(chars);
}

DffWriter& DffWriter::begin_object(std::string_view class_name, std::string_view name) {
    short_string(class_name);
    return short_string(name);
}

DffWriter& DffWriter::int8(std::int8_t value) { return bytes({2, static_cast<std::uint8_t>(value)}); }

DffWriter& DffWriter::int16(std::int16_t value) {
    byte(3);
    return u16(static_cast<std::uint16_t>(value));
}

DffWriter& DffWriter::int32(std::int32_t value) {
    byte(4);
    return u32(static_cast<std::uint32_t>(value));
}

DffWriter& DffWriter::int64(std::int64_t value) {
    byte(19);
    return u64(static_cast<std::uint64_t>(value));
}

// Ten bytes follow the tag. For example, 1.0 is significand 0x8000000000000000 with
// sign_and_exponent 0x3FFF.
DffWriter& DffWriter::extended(std::uint64_t significand, std::uint16_t sign_and_exponent) {
    byte(5);
    u64(significand);
    return u16(sign_and_exponent);
}

DffWriter& DffWriter::string(std::string_view chars) {
    byte(6);
    return short_string(chars);
}

DffWriter& DffWriter::ident(std::string_view chars) {
    byte(7);
    return short_string(chars);
}

DffWriter& DffWriter::boolean(bool value) { return byte(value ? 9 : 8); }

DffWriter& DffWriter::binary(std::initializer_list<std::uint8_t> data) {
    byte(10);
    u32(static_cast<std::uint32_t>(data.size()));
    return bytes(data);
}

// The closing 0 reads as a zero-length name, so an empty member would end the set early. An empty
// set is just 11, 0.
DffWriter& DffWriter::set(std::initializer_list<std::string_view> members) {
    byte(11);
    for (const auto member : members) {
        short_string(member);
    }
    return byte(0);
}

DffWriter& DffWriter::long_string(std::string_view chars) {
    byte(12);
    u32(static_cast<std::uint32_t>(chars.size()));
    return raw(chars);
}

DffWriter& DffWriter::nil() { return byte(13); }

// The count is in 16-bit units, not bytes: two units give a count of 2 and four bytes.
DffWriter& DffWriter::wide_string(std::initializer_list<std::uint16_t> units, std::uint8_t tag) {
    byte(tag);
    u32(static_cast<std::uint32_t>(units.size()));
    for (const auto unit : units) {
        u16(unit);
    }
    return *this;
}

DffWriter& DffWriter::utf8_string(std::string_view chars) {
    byte(20);
    u32(static_cast<std::uint32_t>(chars.size()));
    return raw(chars);
}

}  // namespace dff_convert::testing
