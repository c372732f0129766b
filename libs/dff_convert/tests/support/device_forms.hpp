#pragma once

// Whole forms at the sizes the reader's bounds are set against: the largest
// real device forms, and hostile ones just past each bound and far past it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dff_convert::testing {

// An uncompressed bitmap as a form's picture holds it.
struct Bitmap {
    int width;
    int height;
    int bits_per_pixel;  // 24 or 32
};

// The bytes of a TImage's "Picture.Data": the picture's class name and size,
// then a bitmap file of black pixels. Black makes the largest JSON: a byte 0
// is six characters there.
std::string picture_data(const Bitmap& bitmap);

// A device form of 1400 x 800 with one image per bitmap.
std::vector<std::uint8_t> form_with_pictures(std::span<const Bitmap> bitmaps);

// A device form of `components` controls in panels of 20, each with the
// dozen properties a control has.
std::vector<std::uint8_t> form_with_components(std::size_t components);

// A small form, followed by `trailing` bytes that are not part of it.
std::vector<std::uint8_t> small_form_followed_by(std::size_t trailing);

struct FormCase {
    std::string what;
    std::vector<std::uint8_t> bytes;
    // Where larger than the bytes, the file goes on with a hole of zero bytes
    // up to this size (a sparse file: nothing of it needs to be read).
    std::uint64_t file_size = 0;
    // For a form past a bound: that bound in words, as the reader tells it.
    std::optional<std::string> bound_passed;
};

// The largest real forms: each must open. Those with pictures of a screen's
// size, one and several, and the others.
std::vector<FormCase> largest_real_forms();
std::vector<FormCase> real_forms_with_pictures();
std::vector<FormCase> other_real_forms();
// A form at every bound at once: the largest the reader takes.
FormCase form_at_every_bound();
// Each bound just passed (at all the others) and far passed: each is refused
// at that bound.
std::vector<FormCase> forms_past_the_bounds();
std::vector<FormCase> forms_just_past_the_bounds();
std::vector<FormCase> forms_far_past_the_bounds();

}  // namespace dff_convert::testing
