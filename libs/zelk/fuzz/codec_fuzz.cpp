// Feeds one input to the reply check and to every text parser of the bus
// library, and checks the properties that must hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "zelk/codec.hpp"
#include "zelk/devices.hpp"
#include "zelk/selectors.hpp"

namespace {

// Aborts in every build, whereas assert vanishes under NDEBUG; the fuzzer records the abort as a
// crash with its input.
void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Either the check refuses the input with InvalidReply and no other error, or the payload must
// survive being framed again.
void check_reply_properties(std::span<const std::uint8_t> input) {
    const auto payload = zelk::codec::check_reply(input);
    if (!payload) {
        require(payload.error() == zelk::errors::ZelkError::InvalidReply);
        return;
    }
    // The end byte and the checksum are not payload, and undoing escapes only shortens the data,
    // hence the two bytes of difference.
    require(input.size() >= 2 && payload->size() <= input.size() - 2);
    // Escaping the payload again and checking it gives the same payload back.
    zelk::Bytes escaped;
    for (auto b : *payload) {
        // A byte with the high bit set travels as 0xB0 and its low seven bits: 0xC5 becomes B0 45.
        if (b >= 0x80) {
            escaped.push_back(0xB0);
            escaped.push_back(static_cast<std::uint8_t>(b & 0x7F));
        } else {
            escaped.push_back(b);
        }
    }
    escaped.push_back(0xBC);
    // The checksum covers the end byte too, so 0xBC has to be appended first.
    escaped.push_back(zelk::codec::frame_checksum(escaped));
    const auto again = zelk::codec::check_reply(escaped);
    require(again.has_value() && *again == *payload);
}

// The numeric parsers only have to return; their results are dropped. The text conversions are
// checked by round trips.
void text_codec_properties(std::span<const std::uint8_t> input, std::string_view text) {
    (void)zelk::codec::parse_hex_bytes(input);
    (void)zelk::codec::parse_hex_u16(input);
    (void)zelk::codec::parse_decimal_u8(input);
    (void)zelk::codec::parse_decimal_u16(input);

    // Decoding is total and encodes back to the bytes before the first 0x00.
    const auto decoded = zelk::codec::cp1252_to_string(input);
    const auto encoded = zelk::codec::string_to_cp1252(decoded);
    require(!encoded.char_was_replaced);
    // Without a 0x00, find gives npos and substr keeps the whole text.
    const auto before_nul = text.substr(0, text.find('\0'));
    require(std::string_view(reinterpret_cast<const char*>(encoded.bytes.data()), encoded.bytes.size()) == before_nul);

    // Any UTF-8 (or broken) text: one byte per character, stored terminated.
    const auto replaced = zelk::codec::string_to_cp1252(text);
    require(replaced.bytes.size() <= text.size());
    // The flag must be exact in both directions: set when the round trip changes the text, clear
    // when it does not.
    require(replaced.char_was_replaced == (zelk::codec::cp1252_to_string(replaced.bytes) != text));
    // Takes 1 to 8 words from the first byte, e.g. 0x0F gives 15 % 8 + 1 = 8. The count is never
    // 0, so back() below has an element.
    const std::size_t word_count = input.empty() ? 1 : (input[0] % 8) + 1;
    const auto words = zelk::codec::string_to_words(text, word_count);
    require(words.words.size() == word_count && (words.words.back() & 0xFF) == 0);
    // Only a text that was neither altered nor cut can be expected back unchanged.
    if (!words.char_was_replaced && !words.was_truncated) {
        require(zelk::codec::words_to_string(words.words) == text);
    }
}

void address_and_device_properties(std::string_view text) {
    if (const auto addr = zelk::selectors::ZelkAddr::from_str(text)) {
        // Parsing text must never yield this kind.
        require(addr->kind() != zelk::selectors::ZelkAddr::Kind::AllUngrouped);
        // Compares parsed values rather than texts, since fmt() need not repeat the input's
        // spelling.
        const auto again = zelk::selectors::ZelkAddr::from_str(addr->fmt());
        require(again.has_value() && *again == *addr);
        require(!zelk::selectors::Selector{*addr}.to_bytes().empty());
    }
    if (const auto version = zelk::devices::FirmwareVersion::from_str(text)) {
        const auto again = zelk::devices::FirmwareVersion::from_str(version->fmt());
        require(again.has_value() && *again == *version);
    }
    if (const auto identity = zelk::devices::parse_identity(text)) {
        // The option may be absent; when present it must fit in 12 bits.
        require(!identity->option || *identity->option <= 0xFFF);
    }
    if (const auto designation = zelk::devices::parse_designation(text)) {
        require(designation->number <= 999);
    }
    (void)zelk::devices::DeviceType::from_code(text).fmt();
}

}  // namespace

// Both views share the fuzzer's buffer, which may be empty and has no terminator, so the size must
// always go along.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_reply_properties(input);
    text_codec_properties(input, text);
    address_and_device_properties(text);
    return 0;
}
