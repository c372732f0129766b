// Any bytes: parse_dff answers a tree or an error, never crashes, and a tree
// always turns into JSON that can be written out. Given only a start of the
// same bytes, it answers as for the whole of them, or asks for more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dff_convert/dff_json.hpp"
#include "dff_convert/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto root = dff_convert::parse_dff(bytes);
    if (root) {
        (void)dff_convert::to_dff_json(*root).dump();
    }
    const std::size_t given = size == 0 ? 0 : (data[size - 1] * size) / 256;
    const auto start = dff_convert::parse_dff(bytes.first(given), size);
    if (!start && start.error().kind == dff_convert::DffReadError::Kind::MoreBytesNeeded) {
        return 0;
    }
    // A NaN is not equal to itself: the trees are compared by their JSON.
    const bool same = root ? start && dff_convert::to_dff_json(*start) == dff_convert::to_dff_json(*root)
                           : !start && start.error() == root.error();
    if (!same) {
        std::abort();
    }
    return 0;
}
