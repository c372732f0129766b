// Any bytes: parse_dff answers a tree or an error, never crashes, and a tree
// always turns into JSON that can be written out.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dff_convert/dff_json.hpp"
#include "dff_convert/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto root = dff_convert::parse_dff(std::span<const std::uint8_t>(data, size));
    if (root) {
        (void)dff_convert::to_dff_json(*root).dump();
    }
    return 0;
}
