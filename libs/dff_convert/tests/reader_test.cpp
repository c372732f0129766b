/*
 * Feeds hand-made byte sequences to parse_dff and checks the tree it returns or the exact error,
 * with the offending byte where there is one. error_of takes the error out of a parse that must
 * fail, while form_with_value and value_read_from wrap one value in a minimal form and take it
 * back out. An object is written as its properties, an end, its children and a second end, hence
 * the paired end calls. The later tests build inputs on and past the reader's bounds.
 */
#include "dff_convert/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "support/device_forms.hpp"
#include "support/dff_writer.hpp"

namespace dff_convert {

// Found by argument-dependent lookup, so it must sit beside the type.
void PrintTo(const DffReadError& error, std::ostream* os) { *os << to_string(error); }

namespace {

using testing::DffWriter;
using Kind = DffReadError::Kind;

// Returns the error of a parse that has to fail. Calling error() on a successful result is
// undefined, so in that case the test is marked as failed and an error with byte 0xEE, which no
// test here expects, is returned instead.
DffReadError error_of(const DffWriter& writer) {
    const auto result = parse_dff(writer.data());
    if (result) {
        ADD_FAILURE() << "the bytes were accepted";
        return {Kind::UnexpectedEnd, 0xEE};
    }
    return result.error();
}

// A root object "TForm1"/"Form1" whose only property "P" gets the value that
// `write_value` writes.
template <typename F>
DffWriter form_with_value(F write_value) {
    DffWriter w;
    w.header().begin_object("TForm1", "Form1").property("P");
    write_value(w);
    // The first end closes the properties and the second the empty child list. write_value must
    // therefore leave one complete value behind, or these closing bytes are read as part of it.
    w.end().end();
    return w;
}

// Gives the parse error, or a copy of the value of P. ASSERT macros need a function that returns
// void, so the size check is an EXPECT, and at() throws instead of reading past the end if there
// is no property.
template <typename F>
std::expected<DffValue, DffReadError> value_read_from(F write_value) {
    const auto root = parse_dff(form_with_value(write_value).data());
    if (!root) {
        return std::unexpected(root.error());
    }
    EXPECT_EQ(root->properties.size(), 1u);
    return root->properties.at(0).second;
}

TEST(DffReader, ReadsAWholeFormInFileOrder) {
    DffWriter w;
    // Three ends in a row close the label's properties, the label's children and the children of
    // Panel1, so Edit1 becomes a child of the root and not of the panel.
    w.header()
        .begin_object("TDeviceForm", "DeviceForm")
        .property("Width").int16(500)
        .property("Caption").string("Damper")
        .property("Align").ident("alTop")
        .end()
        .begin_object("TPanel", "Panel1")
        .property("Font.Height").int8(-11)
        .end()
        .begin_object("TLabel", "")
        .end()
        .end()  // children of Panel1
        .end()
        .begin_object("TEdit", "Edit1")
        .end()
        .end()
        .end()  // children of the root
        .bytes({0xDE, 0xAD});  // ignored after the root

    const auto root = parse_dff(w.data());
    ASSERT_TRUE(root) << to_string(root.error());

    DffObject label{"TLabel", "", {}, {}};
    DffObject panel{"TPanel", "Panel1", {{"Font.Height", DffValue{DffValue::Int{-11}}}}, {label}};
    DffObject edit{"TEdit", "Edit1", {}, {}};
    DffObject expected{"TDeviceForm",
                       "DeviceForm",
                       {{"Width", DffValue{DffValue::Int{500}}},
                        {"Caption", DffValue{DffValue::String{"Damper"}}},
                        {"Align", DffValue{DffValue::Ident{"alTop"}}}},
                       {panel, edit}};
    EXPECT_EQ(*root, expected);
    EXPECT_EQ(root->children.at(0).children.at(0).name, "");
}

// The size field is not compared with the data, so 0 and 0xFFFFFFFF are both accepted, and the
// resource name may be empty or hold bytes above 0x7F. The class name comes from the root object,
// not from the resource name.
TEST(DffReader, AcceptsAnyResourceNameAndSizeField) {
    struct Case {
        const char* what;
        std::string resource_name;
        std::uint32_t size;
    } cases[] = {
        {"size 0", "TFORM1", 0},
        {"size far beyond the file", "TFORM1", 0xFFFFFFFF},
        {"name bytes 0x80 to 0xFF", "\x80\x9D\xC4\xFF", 12},
        {"empty name", "", 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DffWriter w;
        w.header(c.resource_name, c.size).begin_object("TForm1", "Form1").end().end();
        const auto root = parse_dff(w.data());
        ASSERT_TRUE(root) << to_string(root.error());
        EXPECT_EQ(root->class_name, "TForm1");
        EXPECT_TRUE(root->properties.empty());
        EXPECT_TRUE(root->children.empty());
    }
}

// The header is 0xFF, 0x0A 0x00, a name ended by 0x00, 0x30 0x10, a four-byte size and TPF0. An
// UnexpectedByte error carries the first byte that differs: 0A 01 gives 0x01, 0B 00 gives 0x0B,
// and TPF1 gives 0x31, the digit 1.
TEST(DffReader, RejectsBadHeadersAndTruncatedFiles) {
    const DffWriter good_header = DffWriter{}.header("TFORM1", 7);
    const auto header_bytes = good_header.data();
    // Copies the first n bytes of the good header into a new writer; n must not exceed the
    // header's length.
    const auto prefix = [&](std::size_t n) {
        DffWriter w;
        for (std::size_t i = 0; i < n; ++i) {
            w.byte(header_bytes[i]);
        }
        return w;
    };
    // The signature is the last four bytes. With TFORM1 the header is 1 + 2 + 7 + 2 + 4 + 4 = 20
    // bytes, so this is 16; two less ends halfway through the size field, two more halfway through
    // the signature.
    const std::size_t signature_at = header_bytes.size() - 4;

    // The two flags cases put 0xF1 or 0xF0 where the length byte of a class name is due. It has to
    // be reported as ObjectPrefix and not taken for a length of 241 or 240.
    struct Case {
        const char* what;
        DffWriter bytes;
        DffReadError error;
    } cases[] = {
        {"empty input", DffWriter{}, {Kind::UnexpectedEnd}},
        {"starts directly with the signature", DffWriter{}.raw("TPF0"), {Kind::UnexpectedByte, 0x54}},
        {"type bytes 0A 01", DffWriter{}.bytes({0xFF, 0x0A, 0x01}), {Kind::UnexpectedByte, 0x01}},
        {"type bytes 0B 00", DffWriter{}.bytes({0xFF, 0x0B, 0x00}), {Kind::UnexpectedByte, 0x0B}},
        {"name without its 0x00", DffWriter{}.bytes({0xFF, 0x0A, 0x00}).raw("TFORM1"), {Kind::UnexpectedEnd}},
        {"memory flags 30 11", DffWriter{}.bytes({0xFF, 0x0A, 0x00, 'A', 0x00, 0x30, 0x11}), {Kind::UnexpectedByte, 0x11}},
        {"ends inside the size field", prefix(signature_at - 2), {Kind::UnexpectedEnd}},
        {"signature TPF1",
         DffWriter{}.bytes({0xFF, 0x0A, 0x00, 0x00, 0x30, 0x10}).u32(0).raw("TPF1"),
         {Kind::UnexpectedByte, 0x31}},
        {"ends after two signature bytes", prefix(signature_at + 2), {Kind::UnexpectedEnd}},
        {"ends before the root object", prefix(header_bytes.size()), {Kind::UnexpectedEnd}},
        {"ends before the root's closing 0x00",
         DffWriter{}.header().begin_object("TForm1", "Form1").end(),
         {Kind::UnexpectedEnd}},
        {"ends inside a class name", DffWriter{}.header().byte(6).raw("TFo"), {Kind::UnexpectedEnd}},
        {"ends after a property name", DffWriter{}.header().begin_object("TForm1", "F").property("Width"),
         {Kind::UnexpectedEnd}},
        {"root with a flags prefix", DffWriter{}.header().byte(0xF1).begin_object("TForm1", "F").end().end(),
         {Kind::ObjectPrefix}},
        {"child with a flags prefix",
         DffWriter{}.header().begin_object("TForm1", "F").end().byte(0xF0).begin_object("TPanel", "P").end().end().end(),
         {Kind::ObjectPrefix}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_of(c.bytes), c.error);
    }
}

// The second Caption is refused though its value differs. The same name in the root and in its
// child is fine, since names are compared within one object.
TEST(DffReader, PropertyNamesAreUniquePerObjectOnly) {
    DffWriter twice;
    twice.header().begin_object("TForm1", "F").property("Caption").string("a").property("Caption").string("b").end().end();
    EXPECT_EQ(error_of(twice), (DffReadError{Kind::DuplicateProperty}));

    DffWriter apart;
    apart.header()
        .begin_object("TForm1", "F").property("Caption").string("a").end()
        .begin_object("TLabel", "L").property("Caption").string("b").end().end()
        .end();
    const auto root = parse_dff(apart.data());
    ASSERT_TRUE(root) << to_string(root.error());
    EXPECT_EQ(*root->children.at(0).property("Caption"), DffValue{DffValue::String{"b"}});
}

// Numbers are little-endian and signed: tag 3 with bytes 00 80 is 0x8000, so -32768. Tags 6 and 12
// hold Windows-1252 text, with a one-byte and a four-byte count; 0x80 becomes the euro sign, and
// 0x81, which has no character there, becomes U+0081. Tags 18 and 21 both hold UTF-16: D83D DE00
// is 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600.
TEST(DffReader, ReadsEveryValueTag) {
    using V = DffValue;
    // Several cases write the tag and its bytes by hand instead of through the writer's typed
    // methods, so a mistake shared by writer and reader would still show.
    struct Case {
        const char* what;
        std::function<void(DffWriter&)> write;
        DffValue expected;
    } cases[] = {
        {"tag 2 0xFF", [](DffWriter& w) { w.int8(-1); }, V{V::Int{-1}}},
        {"tag 3 0x8000", [](DffWriter& w) { w.bytes({3, 0x00, 0x80}); }, V{V::Int{-32768}}},
        {"tag 4 max", [](DffWriter& w) { w.bytes({4, 0xFF, 0xFF, 0xFF, 0x7F}); }, V{V::Int{2147483647}}},
        {"tag 4 min", [](DffWriter& w) { w.int32(std::numeric_limits<std::int32_t>::min()); },
         V{V::Int{std::numeric_limits<std::int32_t>::min()}}},
        {"tag 19 all ones", [](DffWriter& w) { w.bytes({19, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); }, V{V::Int{-1}}},
        {"tag 19 max", [](DffWriter& w) { w.int64(std::numeric_limits<std::int64_t>::max()); },
         V{V::Int{std::numeric_limits<std::int64_t>::max()}}},
        {"tag 5 1.0", [](DffWriter& w) { w.extended(0x8000000000000000, 0x3FFF); }, V{V::Float{1.0}}},
        {"tag 6 0x81", [](DffWriter& w) { w.bytes({6, 1, 0x81}); }, V{V::String{"\u0081"}}},
        {"tag 6 Windows-1252", [](DffWriter& w) { w.bytes({6, 4, 'C', 0xE4, 0x96, 0x9F}); }, V{V::String{"C\u00e4\u2013\u0178"}}},
        {"tag 7", [](DffWriter& w) { w.ident("clBtnFace"); }, V{V::Ident{"clBtnFace"}}},
        {"tag 8", [](DffWriter& w) { w.boolean(false); }, V{V::Bool{false}}},
        {"tag 9", [](DffWriter& w) { w.boolean(true); }, V{V::Bool{true}}},
        {"tag 10 empty", [](DffWriter& w) { w.binary({}); }, V{V::Binary{}}},
        {"tag 10", [](DffWriter& w) { w.binary({0x00, 0xFF, 0x7F}); }, V{V::Binary{0x00, 0xFF, 0x7F}}},
        {"tag 11 empty", [](DffWriter& w) { w.set({}); }, V{V::Set{}}},
        {"tag 11 in file order", [](DffWriter& w) { w.set({"fsBold", "fsItalic", "akLeft"}); },
         V{V::Set{"fsBold", "fsItalic", "akLeft"}}},
        {"tag 12 euro", [](DffWriter& w) { w.bytes({12, 1, 0, 0, 0, 0x80}); }, V{V::String{"\u20ac"}}},
        {"tag 13", [](DffWriter& w) { w.nil(); }, V{V::Nil{}}},
        {"tag 18 surrogate pair", [](DffWriter& w) { w.wide_string({0xD83D, 0xDE00}); }, V{V::String{"\U0001F600"}}},
        {"tag 18 BMP", [](DffWriter& w) { w.wide_string({'a', 0x00E5, 0x20AC}); }, V{V::String{"a\u00e5\u20ac"}}},
        {"tag 21", [](DffWriter& w) { w.wide_string({'O', 'K'}, 21); }, V{V::String{"OK"}}},
        {"tag 20", [](DffWriter& w) { w.utf8_string("\xC3\xA5\xF0\x9F\x98\x80"); }, V{V::String{"\u00e5\U0001F600"}}},
        {"tag 1 empty", [](DffWriter& w) { w.begin_list().end(); }, V{V::List{}}},
        {"tag 1 nested",
         [](DffWriter& w) { w.begin_list().int8(1).begin_list().string("x").end().nil().end(); },
         V{V::List{V{V::Int{1}}, V{V::List{V{V::String{"x"}}}}, V{V::Nil{}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto value = value_read_from(c.write);
        // Ends the whole test at the first value that cannot be read, because *value would be
        // undefined. A wrong value below marks the test as failed and the loop goes on.
        ASSERT_TRUE(value) << to_string(value.error());
        EXPECT_EQ(*value, c.expected);
    }
}

// Tag 0 is the end mark of a list, so as a value it is an UnexpectedByte, while 14 to 17, 22, 200
// and 255 are UnsupportedValueTag with the tag as the byte. Text that is complete by its count but
// ill-formed is InvalidText, even when a character is cut in half: the two bytes 'a' and 0xE2 do
// meet their count of 2.
TEST(DffReader, RejectsBadValues) {
    // A wide string's count is in units of two bytes. 0x80000000 units are 0x100000000 bytes,
    // which is 0 in 32 bits, so a byte length worked out in 32 bits would turn that case into an
    // empty string.
    struct Case {
        const char* what;
        std::function<void(DffWriter&)> write;
        DffReadError error;
    } cases[] = {
        {"value begins with tag 0", [](DffWriter& w) { w.byte(0); }, {Kind::UnexpectedByte, 0}},
        {"tag 14", [](DffWriter& w) { w.byte(14); }, {Kind::UnsupportedValueTag, 14}},
        {"tag 15", [](DffWriter& w) { w.bytes({15, 0, 0, 0x80, 0x3F}); }, {Kind::UnsupportedValueTag, 15}},
        {"tag 16", [](DffWriter& w) { w.byte(16); }, {Kind::UnsupportedValueTag, 16}},
        {"tag 17", [](DffWriter& w) { w.byte(17); }, {Kind::UnsupportedValueTag, 17}},
        {"tag 22", [](DffWriter& w) { w.byte(22); }, {Kind::UnsupportedValueTag, 22}},
        {"tag 200", [](DffWriter& w) { w.byte(200); }, {Kind::UnsupportedValueTag, 200}},
        {"tag 255 inside a list", [](DffWriter& w) { w.begin_list().int8(3).byte(255); }, {Kind::UnsupportedValueTag, 255}},
        {"binary count 5 with 3 bytes", [](DffWriter& w) { w.byte(10).u32(5).bytes({1, 2, 3}); }, {Kind::UnexpectedEnd}},
        {"lone high surrogate", [](DffWriter& w) { w.wide_string({0xD800}); }, {Kind::InvalidText}},
        {"high surrogate before a letter", [](DffWriter& w) { w.wide_string({0xD800, 'a'}); }, {Kind::InvalidText}},
        {"lone low surrogate", [](DffWriter& w) { w.wide_string({'a', 0xDC00}, 21); }, {Kind::InvalidText}},
        {"UTF-8 C3 28", [](DffWriter& w) { w.byte(20).u32(2).bytes({0xC3, 0x28}); }, {Kind::InvalidText}},
        {"UTF-8 overlong slash", [](DffWriter& w) { w.byte(20).u32(2).bytes({0xC0, 0xAF}); }, {Kind::InvalidText}},
        {"UTF-8 surrogate", [](DffWriter& w) { w.byte(20).u32(3).bytes({0xED, 0xA0, 0x80}); }, {Kind::InvalidText}},
        {"UTF-8 cut short", [](DffWriter& w) { w.byte(20).u32(2).bytes({'a', 0xE2}); }, {Kind::InvalidText}},
        {"float with 9 bytes", [](DffWriter& w) { w.byte(5).bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF}); }, {Kind::UnexpectedEnd}},
        {"int64 with 7 bytes", [](DffWriter& w) { w.byte(19).bytes({1, 2, 3, 4, 5, 6, 7}); }, {Kind::UnexpectedEnd}},
        {"set without its empty end", [](DffWriter& w) { w.byte(11).short_string("fsBold"); }, {Kind::UnexpectedEnd}},
        {"list without its end", [](DffWriter& w) { w.begin_list().int8(1); }, {Kind::UnexpectedEnd}},
        // Counts far beyond the data: must fail without reserving for them.
        {"long string count 4 GiB", [](DffWriter& w) { w.byte(12).u32(0xFFFFFFFF).raw("abc"); }, {Kind::UnexpectedEnd}},
        {"wide string count 2 Gi units", [](DffWriter& w) { w.byte(18).u32(0x80000000).raw("abcd"); }, {Kind::UnexpectedEnd}},
        {"binary count 4 GiB", [](DffWriter& w) { w.byte(10).u32(0xFFFFFFFF); }, {Kind::UnexpectedEnd}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DffWriter w;
        // The form is left open after the value. Closing bytes would fill in for missing ones: an
        // int64 with 7 bytes would take the first of them as its eighth, and the error would come
        // from a later place.
        w.header().begin_object("TForm1", "Form1").property("P");
        c.write(w);
        EXPECT_EQ(error_of(w), c.error);
    }
}

// The value is the significand times 2^(exponent - 16446), with the exponent's top bit taken off
// as the sign: 0x8000000000000000 is 2^63 and 0x3FFF is 16383, so 2^63 * 2^-63 = 1.0. Exponent 0
// gives +0 whatever the sign or the significand. Exponent 0x7FFF is infinity with a significand of
// 0 and NaN with another one.
TEST(DffReader, ConvertsExtendedFloats) {
    // The power of two becomes a double before it is multiplied, and two cases depend on that.
    // 0x3C06 makes it 2^-1080, which is 0 as a double, though the full product 2^-1017 would fit
    // in one; 0x7000 makes it infinite, and 0 times infinity is NaN.
    constexpr std::uint64_t integer_bit = 0x8000000000000000;
    const double inf = std::numeric_limits<double>::infinity();
    // The significand 0xFFFFFFFFFFFFFC00 lies exactly halfway between two doubles. The tie goes to
    // the even one, 2^64, which times 2^-63 is 2.0.
    struct Case {
        const char* what;
        std::uint64_t significand;
        std::uint16_t exponent;
        double expected;  // NaN means: expect NaN
    } cases[] = {
        {"1.0", integer_bit, 0x3FFF, 1.0},
        {"2.0", integer_bit, 0x4000, 2.0},
        {"-1.0", integer_bit, 0xBFFF, -1.0},
        {"0.75", 0xC000000000000000, 0x3FFE, 0.75},
        {"exponent 0 ignores the significand", 0x123456789ABCDEF0, 0x0000, 0.0},
        {"exponent 0 with the sign is +0", integer_bit, 0x8000, 0.0},
        {"infinity", 0, 0x7FFF, inf},
        {"negative infinity", 0, 0xFFFF, -inf},
        {"NaN from the integer bit", integer_bit, 0x7FFF, std::nan("")},
        {"NaN from a low bit", 1, 0xFFFF, std::nan("")},
        {"1/3 rounds to nearest", 0xAAAAAAAAAAAAAAAB, 0x3FFD, 1.0 / 3.0},
        {"significand rounds ties to even", 0xFFFFFFFFFFFFFC00, 0x3FFF, 2.0},
        {"beyond the largest double", integer_bit, 0x43FF, inf},
        {"power below the smallest subnormal", integer_bit, 0x3C06, 0.0},  // 2^-1080 times 2^63
        {"smallest subnormal", 1, 0x3C0C, 0x1p-1074},
        {"zero significand with overflowing power", 0, 0x7000, std::nan("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto value = value_read_from([&](DffWriter& w) { w.extended(c.significand, c.exponent); });
        ASSERT_TRUE(value) << to_string(value.error());
        const double got = std::get<DffValue::Float>(value->value);
        // NaN is unequal to itself, so it needs its own check, and its sign is not compared. For
        // the other values signbit is compared too, because 0.0 == -0.0 would hide a wrong sign of
        // zero.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << got;
        } else {
            EXPECT_EQ(got, c.expected);
            EXPECT_EQ(std::signbit(got), std::signbit(c.expected));
        }
    }
}

// A chain of `depth` objects, each the only child of the one before.
DffWriter nested_objects(std::size_t depth) {
    DffWriter w;
    w.header();
    for (std::size_t i = 0; i < depth; ++i) {
        // This end closes the properties and leaves the child list open, so the next object
        // becomes a child of this one. The second loop closes the child lists from the inside out.
        w.begin_object("TPanel", "").end();
    }
    for (std::size_t i = 0; i < depth; ++i) {
        w.end();
    }
    return w;
}

// The root object with a property holding `depth` lists inside each other.
DffWriter nested_lists(std::size_t depth) {
    DffWriter w;
    w.header().begin_object("TForm1", "").property("P");
    for (std::size_t i = 0; i < depth; ++i) {
        w.begin_list();
    }
    // Closes the lists, innermost first; the two ends after the loop close the root's properties
    // and its empty child list.
    for (std::size_t i = 0; i < depth; ++i) {
        w.end();
    }
    w.end().end();
    return w;
}

// The bound is inclusive: a chain of max_nesting_depth objects, root included, is read, and one
// more is refused. The huge inputs expect the same error, so depth has to be checked while objects
// and lists are being opened, not once they are complete.
TEST(DffReader, BoundsNestingWithoutExhaustingTheStack) {
    EXPECT_TRUE(parse_dff(nested_objects(max_nesting_depth).data()));
    EXPECT_EQ(error_of(nested_objects(max_nesting_depth + 1)), (DffReadError{Kind::NestingTooDeep}));
    // The root object is one level already.
    EXPECT_TRUE(parse_dff(nested_lists(max_nesting_depth - 1).data()));
    EXPECT_EQ(error_of(nested_lists(max_nesting_depth)), (DffReadError{Kind::NestingTooDeep}));

    // Far deeper than any stack would take if the reader simply recursed.
    EXPECT_EQ(error_of(nested_objects(200'000)), (DffReadError{Kind::NestingTooDeep}));
    EXPECT_EQ(error_of(nested_lists(1'000'000)), (DffReadError{Kind::NestingTooDeep}));

    // Depth counts what is open, not what was read: many siblings are fine.
    DffWriter wide;
    wide.header().begin_object("TForm1", "").end();
    // A label with its two lists adds three levels to the root's one and then gives them back. A
    // counter that did not go down again would pass the bound within this loop.
    for (std::size_t i = 0; i < 2 * max_nesting_depth; ++i) {
        wide.begin_object("TLabel", "").property("L").begin_list().begin_list().end().end().end().end();
    }
    wide.end();
    const auto root = parse_dff(wide.data());
    ASSERT_TRUE(root) << to_string(root.error());
    EXPECT_EQ(root->children.size(), 2 * max_nesting_depth);
}

// Values and objects are counted wherever they are: list items and set
// members are values too, and the root is an object.
TEST(DffReader, CountsEveryValueAndObject) {
    // Gives items + 1 values, the list included. Capturing items by reference works because
    // form_with_value calls the inner function before it returns.
    const auto list_of_nils = [](std::size_t items) {
        return form_with_value([&](DffWriter& w) {
            w.begin_list();
            for (std::size_t i = 0; i < items; ++i) {
                w.nil();
            }
            w.end();
        });
    };
    // The set is written by hand: tag 11, the members as short strings, then a zero byte, which is
    // the empty name that ends it. With the set itself this makes members + 1 values.
    const auto set_of = [](std::size_t members) {
        DffWriter w;
        w.header().begin_object("TForm1", "").property("S").byte(11);
        for (std::size_t i = 0; i < members; ++i) {
            w.short_string("m");
        }
        w.byte(0).end().end();
        return w;
    };
    const auto children = [](std::size_t count) {
        DffWriter w;
        w.header().begin_object("TForm1", "").end();
        for (std::size_t i = 0; i < count; ++i) {
            w.begin_object("TLabel", "").end().end();
        }
        w.end();
        return w;
    };
    using Bound = DffReadError::Bound;
    // Once the enclosing list, set or root is added, at_bound comes to the bound exactly and
    // beyond to one more.
    struct Case {
        const char* what;
        DffWriter at_bound;
        DffWriter beyond;
        Bound bound;
    } cases[] = {
        // The list is a value of its own.
        {"values", list_of_nils(max_values - 1), list_of_nils(max_values), Bound::Values},
        {"set members", set_of(max_values - 1), set_of(max_values), Bound::Values},
        {"objects", children(max_objects - 1), children(max_objects), Bound::Objects},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = parse_dff(c.at_bound.data());
        // A plain EXPECT, so the form beyond the bound is still tried when this one fails.
        EXPECT_TRUE(read) << to_string(read.error());
        EXPECT_EQ(error_of(c.beyond), DffReadError::too_large(c.bound));
    }
}

// The largest real device forms, pictures of a screen's size and bytes after
// the root object included, are read; a form past any one bound, by one or
// by far, is refused at that bound. The reader needs no more of a file than
// its first max_read_bytes, given the file's size: a file that goes on is
// read as the whole of it would be.
TEST(DffReader, TakesTheLargestRealFormsAndRefusesEachBoundPassed) {
    // Hands over at most max_read_bytes, together with the size of the whole file. A file_size of
    // 0 stands for a file that is just the bytes, so the larger of the two sizes is passed on; a
    // form with a hole has more size than bytes.
    const auto read_start = [](const testing::FormCase& c) {
        const std::size_t given = std::min(c.bytes.size(), max_read_bytes);
        const std::uint64_t size = std::max<std::uint64_t>(c.file_size, c.bytes.size());
        return parse_dff(std::span(c.bytes).first(given), size);
    };
    auto opening = testing::largest_real_forms();
    opening.push_back(testing::form_at_every_bound());
    // With the bounds used up the form is as long as the longest read, so none of it is cut off by
    // read_start.
    EXPECT_EQ(opening.back().bytes.size(), max_read_bytes);
    for (const auto& c : opening) {
        SCOPED_TRACE(c.what);
        const auto read = read_start(c);
        ASSERT_TRUE(read) << to_string(read.error());
        EXPECT_FALSE(read->class_name.empty());
    }
    for (const auto& c : testing::forms_past_the_bounds()) {
        SCOPED_TRACE(c.what);
        const auto read = read_start(c);
        // Must stop here if the form was read, because error() would then be undefined.
        ASSERT_FALSE(read);
        EXPECT_EQ(bound_passed(read.error()), c.bound_passed) << to_string(read.error());
    }
}

// A count past the end of the file is a file cut short, however large the
// count; whether the file goes on is known from its size, not from the bytes
// given.
TEST(DffReader, TellsACutFileFromOneThatGoesOnPastTheBytesGiven) {
    DffWriter w;
    // The count is 2^32 - 1. With the bytes before it the picture would end past 2^32, so a file
    // of that size is cut short. A file of 2^33 bytes could hold it, so there the picture bound is
    // what fails. When no size is passed, the bytes given count as the whole file.
    w.header().begin_object("TForm1", "").property("Picture.Data").byte(10).u32(0xFFFFFFFF).raw("abc");
    EXPECT_EQ(parse_dff(w.data()).error(), (DffReadError{Kind::UnexpectedEnd}));
    EXPECT_EQ(parse_dff(w.data(), 1ULL << 32).error(), (DffReadError{Kind::UnexpectedEnd}));
    EXPECT_EQ(parse_dff(w.data(), 1ULL << 33).error(), DffReadError::too_large(DffReadError::Bound::PictureBytes));
    // A picture within its bound in a file that ends before it.
    DffWriter cut;
    cut.header().begin_object("TForm1", "").property("Picture.Data").byte(10).u32(1000).raw("abc");
    EXPECT_EQ(parse_dff(cut.data()).error(), (DffReadError{Kind::UnexpectedEnd}));
}

}  // namespace
}  // namespace dff_convert
