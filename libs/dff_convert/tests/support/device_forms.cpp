/*
 * Builds, as bytes, the forms that test the reader's bounds: plausible forms with pictures or many
 * components, forms that use up the bounds exactly or pass one of them by one, and forms far
 * beyond. A FormCase joins the bytes to a label, the file's size, where 0 means the bytes are the
 * whole file, and the words for the bound it must break, or nullopt when it must be read. Bytes
 * are written strictly in order through DffWriter, so the end calls have to match the objects and
 * lists opened.
 */
#include "support/device_forms.hpp"

#include <algorithm>
#include <string_view>

#include "dff_convert/reader.hpp"
#include "support/dff_writer.hpp"

namespace dff_convert::testing {

namespace {

// A picture's class name and size come before the bitmap file itself.
constexpr std::string_view picture_class = "TBitmap";
// A file header of 14 bytes and an info header of 40, so the pixels start at offset 54.
constexpr std::uint32_t bitmap_headers = 14 + 40;
// Far past a bound: a count of 4 GiB in a file with a hole up to 5 GiB.
constexpr std::uint32_t far_count = 0xFFFFFFFF;
// More than far_count plus the bytes before it, so the file could hold the data and is refused for
// its count, not as cut short.
constexpr std::uint64_t far_file_size = 5ULL << 30;

// Appends the lowest byte first: 54 becomes 36 00 00 00. The cast keeps the low eight bits of the
// shifted value.
void le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

void le16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value));
    out.push_back(static_cast<char>(value >> 8));
}

// The device form's own properties, as a form designer writes them.
DffWriter& begin_device_form(DffWriter& w) {
    w.header("DEVICEFORM")
        .begin_object("TDeviceForm", "DeviceForm")
        .property("Left").int16(192)
        .property("Top").int16(110)
        .property("Caption").string("Damper controller")
        .property("ClientHeight").int16(800)
        .property("ClientWidth").int16(1400)
        .property("Color").ident("clBtnFace")
        .property("Font.Name").string("Tahoma")
        .property("OldCreateOrder").boolean(false)
        .property("PixelsPerInch").int8(96)
        .property("TextHeight").int8(13);
    // Closes the properties but leaves the root's child list open. The caller adds children, if
    // there are any, and then has to call end once more.
    return w.end();
}

}  // namespace

std::string picture_data(const Bitmap& bitmap) {
    // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // = 3 words, so 12 bytes instead of 9.
    const std::uint32_t stride = ((static_cast<std::uint32_t>(bitmap.width * bitmap.bits_per_pixel) + 31) / 32) * 4;
    const std::uint32_t pixels = stride * static_cast<std::uint32_t>(bitmap.height);
    const std::uint32_t file = bitmap_headers + pixels;
    std::string out;
    out.reserve(1 + picture_class.size() + 4 + file);
    out.push_back(static_cast<char>(picture_class.size()));
    out.append(picture_class);
    // The bitmap's length is written twice, here ahead of the bitmap and again after BM in its own
    // header. Both count the 54 header bytes and the pixels, but not the class name or this field.
    le32(out, file);
    out.append("BM");
    le32(out, file);
    le32(out, 0);
    le32(out, bitmap_headers);
    le32(out, 40);
    le32(out, static_cast<std::uint32_t>(bitmap.width));
    le32(out, static_cast<std::uint32_t>(bitmap.height));
    le16(out, 1);
    le16(out, static_cast<std::uint16_t>(bitmap.bits_per_pixel));
    le32(out, 0);  // not compressed
    le32(out, pixels);
    le32(out, 2835);
    le32(out, 2835);
    le32(out, 0);
    le32(out, 0);
    out.append(pixels, '\0');
    return out;
}

std::vector<std::uint8_t> form_with_pictures(std::span<const Bitmap> bitmaps) {
    DffWriter w;
    begin_device_form(w);
    int top = 0;
    int number = 0;
    for (const auto& bitmap : bitmaps) {
        const std::string data = picture_data(bitmap);
        // The number is raised first, so names start at Image1. The picture is written as tag 10,
        // a four-byte count and the data.
        w.begin_object("TImage", "Image" + std::to_string(++number))
            .property("Left").int8(0)
            .property("Top").int16(static_cast<std::int16_t>(top))
            .property("Width").int16(static_cast<std::int16_t>(bitmap.width))
            .property("Height").int16(static_cast<std::int16_t>(bitmap.height))
            .property("Picture.Data").byte(10).u32(static_cast<std::uint32_t>(data.size())).raw(data)
            .end()
            .end();
        top += 8;
    }
    w.end();
    return w.data();
}

std::vector<std::uint8_t> form_with_components(std::size_t components) {
    constexpr std::size_t per_panel = 20;
    constexpr std::string_view classes[] = {"TLabel", "TEdit", "TCheckBox", "TButton"};
    DffWriter w;
    begin_device_form(w);
    // One panel per 20 components, the last holding what is left: 45 components give panels of 20,
    // 20 and 5, and 0 give none. A panel's Top is a 16-bit number, so panel * 8 fits up to panel
    // 4095.
    for (std::size_t first = 0; first < components; first += per_panel) {
        const std::size_t panel = first / per_panel;
        w.begin_object("TPanel", "Panel" + std::to_string(panel + 1))
            .property("Left").int8(0)
            .property("Top").int16(static_cast<std::int16_t>(panel * 8))
            .property("Width").int16(1400)
            .property("Height").int8(40)
            .property("BevelOuter").ident("bvNone")
            .property("TabOrder").int16(static_cast<std::int16_t>(panel))
            .end();
        for (std::size_t i = first; i < std::min(components, first + per_panel); ++i) {
            const std::string_view type = classes[i % std::size(classes)];
            // Drops the leading T and numbers across the whole form, so the names run Label1,
            // Edit2, CheckBox3, Button4, Label5 and do not repeat.
            const std::string name = std::string(type.substr(1)) + std::to_string(i + 1);
            // Left runs from 8 to 8 + 19 * 68 = 1300; with a width of 64 the last component ends
            // at 1364, inside the panel's 1400.
            w.begin_object(type, name)
                .property("Left").int16(static_cast<std::int16_t>(8 + (i % per_panel) * 68))
                .property("Top").int8(8)
                .property("Width").int8(64)
                .property("Height").int8(21)
                .property("Hint").string("Parameter " + std::to_string(1000 + i))
                .property("Caption").string(name)
                .property("Font.Charset").ident("DEFAULT_CHARSET")
                .property("Font.Color").ident("clWindowText")
                .property("Font.Height").int8(-11)
                .property("Font.Name").string("Tahoma")
                .property("Font.Style").set({"fsBold"})
                .property("ParentFont").boolean(false)
                .property("TabOrder").int16(static_cast<std::int16_t>(i % per_panel))
                .property("Tag").int32(static_cast<std::int32_t>(40000 + i))
                .end()
                .end();
        }
        // Closes the panel's child list; without it the next panel would be nested inside this
        // one.
        w.end();
    }
    w.end();
    return w.data();
}

std::vector<std::uint8_t> small_form_followed_by(std::size_t trailing) {
    DffWriter w;
    // The added end closes the root's empty child list, so the form is complete before the
    // trailing bytes start.
    begin_device_form(w).end();
    for (std::size_t i = 0; i < trailing; ++i) {
        // 151 is odd, so the low byte takes all 256 values before it repeats: 7, 158, 53 and so
        // on.
        w.byte(static_cast<std::uint8_t>(i * 151 + 7));
    }
    return w.data();
}

namespace {

// What a form at every bound has beyond its bounds.
struct Extra {
    // With zeros the form sits exactly on its bounds. A field set to 1 passes that bound by one
    // and leaves the others where they are.
    std::size_t objects = 0;
    std::size_t values = 0;
    std::size_t picture_bytes = 0;
    std::size_t form_bytes = 0;
    std::size_t depth = 0;
};

// Objects nested as deep as the bound allows, as many objects and values as
// their bounds allow, a picture of all the picture bytes and a text that
// fills the form's bytes: texts of control characters and a black picture,
// whose JSON is six characters a byte, the most there is.
std::vector<std::uint8_t> form_at_bounds(Extra extra) {
    // Below the root.
    const std::size_t chain = max_nesting_depth - 1 + extra.depth;
    // The root, the image and the chain are objects too.
    const std::size_t labels = max_objects + extra.objects - 2 - chain;
    // The list, the text, the picture and the two size properties are values.
    const std::size_t items = max_values + extra.values - 5;
    // The sums above keep the bounds independent. One more level of depth makes the chain longer
    // and takes one label away, so root, image, chain and labels still add up to max_objects.
    const std::size_t picture = max_picture_bytes + extra.picture_bytes;
    // The form is made in two parts around the long text. head stops right after the tag of Text
    // and tail starts with the end of the root's properties; the text's count and characters go in
    // between once the size of both parts is known.
    DffWriter head;
    head.header("DEVICEFORM").begin_object("TDeviceForm", "DeviceForm");
    head.property("ClientHeight").int16(800).property("ClientWidth").int16(1400);
    head.property("Items").begin_list();
    for (std::size_t i = 0; i < items; ++i) {
        // These control characters have no short escape in JSON, unlike 08, 09, 0A, 0C and 0D,
        // which are left out here.
        head.string("\x01\x02\x03\x04\x05\x06\x07\x0B\x0E\x0F");
    }
    head.end().property("Text").byte(12);
    DffWriter tail;
    tail.end();
    tail.begin_object("TImage", "Image1").property("Picture.Data").byte(10).u32(static_cast<std::uint32_t>(picture));
    tail.raw(std::string(picture, '\0')).end().end();
    // The end inside this loop closes a panel's properties and leaves its child list open, so the
    // panels nest. The next loop closes them again, which puts the labels beside the chain as
    // children of the root.
    for (std::size_t i = 0; i < chain; ++i) {
        tail.begin_object("TPanel", "").end();
    }
    for (std::size_t i = 0; i < chain; ++i) {
        tail.end();
    }
    for (std::size_t i = 0; i < labels; ++i) {
        tail.begin_object("TLabel", "").end().end();
    }
    tail.end();
    // The text's count is a form byte too.
    const std::size_t others = head.data().size() + 4 + tail.data().size() - picture;
    // Fills what is left of the form bytes; the picture's data has its own bound and is not in
    // others. One more list item makes others larger and the text shorter by as much, so the total
    // stays put. others must not exceed max_form_bytes, or the unsigned subtraction wraps round.
    const std::size_t text = max_form_bytes + extra.form_bytes - others;
    head.u32(static_cast<std::uint32_t>(text)).raw(std::string(text, '\x01'));
    std::vector<std::uint8_t> out = head.data();
    out.insert(out.end(), tail.data().begin(), tail.data().end());
    return out;
}

}  // namespace

std::vector<FormCase> real_forms_with_pictures() {
    const Bitmap xga{1024, 768, 24};
    const Bitmap form_size{1400, 800, 32};
    const Bitmap uxga{1600, 1200, 24};
    const Bitmap one_xga[] = {xga};
    const Bitmap one_form_size[] = {form_size};
    const Bitmap one_uxga[] = {uxga};
    const Bitmap two_xga[] = {xga, xga};
    const Bitmap three_form_size[] = {form_size, form_size, form_size};
    std::vector<FormCase> cases;
    cases.push_back({"one 1024x768 24-bit picture", form_with_pictures(one_xga), 0, std::nullopt});
    cases.push_back(
        {"one 1400x800 32-bit picture, the form's own size", form_with_pictures(one_form_size), 0, std::nullopt});
    cases.push_back({"one 1600x1200 24-bit picture", form_with_pictures(one_uxga), 0, std::nullopt});
    cases.push_back({"two 1024x768 24-bit pictures", form_with_pictures(two_xga), 0, std::nullopt});
    cases.push_back({"three 1400x800 32-bit pictures", form_with_pictures(three_form_size), 0, std::nullopt});
    return cases;
}

std::vector<FormCase> other_real_forms() {
    std::vector<FormCase> cases;
    cases.push_back({"2000 components", form_with_components(2000), 0, std::nullopt});
    cases.push_back(
        {"a small form followed by 5 MiB of other bytes", small_form_followed_by(5 * 1024 * 1024), 0, std::nullopt});
    // The hole exists only as the file size passed along, so no 64 GiB are allocated.
    auto hole = small_form_followed_by(0);
    cases.push_back({"a small form followed by a hole up to 64 GiB", std::move(hole), 64ULL << 30, std::nullopt});
    return cases;
}

std::vector<FormCase> largest_real_forms() {
    auto cases = real_forms_with_pictures();
    for (auto& c : other_real_forms()) {
        cases.push_back(std::move(c));
    }
    return cases;
}

FormCase form_at_every_bound() { return {"a form at every bound at once", form_at_bounds({}), 0, std::nullopt}; }

namespace {

// Takes the words from the error itself, so the cases follow if the wording changes.
std::optional<std::string> words(DffReadError::Bound bound) { return bound_passed(DffReadError::too_large(bound)); }

// Depth is an error Kind of its own and not a Bound, so too_large cannot make it.
std::optional<std::string> depth_words() { return bound_passed(DffReadError{DffReadError::Kind::NestingTooDeep}); }

}  // namespace

// One bound is passed by one while the other four are met exactly, so the expected words can come
// from the bound under test and no other.
std::vector<FormCase> forms_just_past_the_bounds() {
    using Bound = DffReadError::Bound;
    std::vector<FormCase> cases;
    cases.push_back({"one object more", form_at_bounds({.objects = 1}), 0, words(Bound::Objects)});
    cases.push_back({"one value more", form_at_bounds({.values = 1}), 0, words(Bound::Values)});
    cases.push_back({"one picture byte more", form_at_bounds({.picture_bytes = 1}), 0, words(Bound::PictureBytes)});
    cases.push_back(
        {"one byte more besides the pictures", form_at_bounds({.form_bytes = 1}), 0, words(Bound::FormBytes)});
    cases.push_back({"nested one deeper", form_at_bounds({.depth = 1}), 0, depth_words()});
    return cases;
}

std::vector<FormCase> forms_far_past_the_bounds() {
    using Bound = DffReadError::Bound;
    const auto objects = words(Bound::Objects);
    const auto values = words(Bound::Values);
    const auto picture_bytes = words(Bound::PictureBytes);
    const auto form_bytes = words(Bound::FormBytes);
    const auto depth = depth_words();
    std::vector<FormCase> cases;
    {
        // The block frees this large writer before the next one is built.
        DffWriter w;
        w.header().begin_object("TForm1", "").end();
        for (int i = 0; i < 1'000'000; ++i) {
            w.begin_object("TLabel", "").end().end();
        }
        cases.push_back({"a million objects", w.end().data(), 0, objects});
    }
    {
        DffWriter w;
        w.header().begin_object("TForm1", "").property("Items").begin_list();
        for (int i = 0; i < 3'000'000; ++i) {
            w.nil();
        }
        cases.push_back({"three million values", w.end().end().end().data(), 0, values});
    }
    {
        DffWriter w;
        w.header().begin_object("TForm1", "").property("P");
        // The lists stay open, so the reader has to stop at the depth bound before it comes to the
        // missing ends.
        for (int i = 0; i < 1'000'000; ++i) {
            w.begin_list();
        }
        cases.push_back({"a million lists inside each other", w.data(), 0, depth});
    }
    {
        DffWriter w;
        w.header().begin_object("TForm1", "").property("Picture.Data").byte(10).u32(far_count);
        cases.push_back({"a picture of 4 GiB", w.data(), far_file_size, picture_bytes});
    }
    {
        DffWriter w;
        // An empty long string ends in its four-byte count of 0. Setting those last four bytes to
        // 0xFF makes the count 0xFFFFFFFF with no text behind it.
        w.header().begin_object("TForm1", "").property("Caption").long_string("");
        auto bytes = w.data();
        // The text's count, in place of the empty one.
        for (int i = 1; i <= 4; ++i) {
            bytes[bytes.size() - static_cast<std::size_t>(i)] = 0xFF;
        }
        cases.push_back({"a text of 4 GiB", std::move(bytes), far_file_size, form_bytes});
    }
    {
        DffWriter w;
        // The name has no closing zero and its bytes count as form bytes, so reading must stop at
        // that bound while still in the header.
        w.bytes({0xFF, 0x0A, 0x00}).raw(std::string(3 * max_form_bytes, 'A'));
        cases.push_back({"a resource name of 12 MiB", w.data(), 0, form_bytes});
    }
    return cases;
}

std::vector<FormCase> forms_past_the_bounds() {
    auto cases = forms_just_past_the_bounds();
    for (auto& c : forms_far_past_the_bounds()) {
        cases.push_back(std::move(c));
    }
    return cases;
}

}  // namespace dff_convert::testing
