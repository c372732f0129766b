#pragma once

// Builds DFF bytes for tests, field by field, so a fixture shows exactly which
// bytes the reader is given.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace dff_convert::testing {

class DffWriter {
public:
    // 0xFF, type 10, the resource name with its 0x00, memory flags 0x1030,
    // the size field and "TPF0".
    DffWriter& header(std::string_view resource_name = "TFORM1", std::uint32_t size = 0);

    DffWriter& byte(std::uint8_t value);
    DffWriter& bytes(std::initializer_list<std::uint8_t> values);
    DffWriter& raw(std::string_view chars);
    DffWriter& u16(std::uint16_t value);
    DffWriter& u32(std::uint32_t value);
    DffWriter& u64(std::uint64_t value);
    DffWriter& short_string(std::string_view chars);  // length byte, then the bytes

    // Class name and object name; properties and children follow.
    DffWriter& begin_object(std::string_view class_name, std::string_view name);
    DffWriter& property(std::string_view name) { return short_string(name); }
    DffWriter& end() { return byte(0); }  // closes properties, children or a list

    // Tagged values.
    DffWriter& int8(std::int8_t value);
    DffWriter& int16(std::int16_t value);
    DffWriter& int32(std::int32_t value);
    DffWriter& int64(std::int64_t value);
    DffWriter& extended(std::uint64_t significand, std::uint16_t sign_and_exponent);
    DffWriter& string(std::string_view chars);       // tag 6
    DffWriter& ident(std::string_view chars);        // tag 7
    DffWriter& boolean(bool value);                  // tag 8 or 9
    DffWriter& binary(std::initializer_list<std::uint8_t> data);
    DffWriter& set(std::initializer_list<std::string_view> members);
    DffWriter& long_string(std::string_view chars);  // tag 12
    DffWriter& nil();                                // tag 13
    DffWriter& wide_string(std::initializer_list<std::uint16_t> units, std::uint8_t tag = 18);
    DffWriter& utf8_string(std::string_view chars);  // tag 20
    DffWriter& begin_list() { return byte(1); }

    const std::vector<std::uint8_t>& data() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace dff_convert::testing
