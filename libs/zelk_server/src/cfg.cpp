/*
 * Parses a configuration text into the list of parameter writes for a unit. parse_cfg decodes the
 * text into code points, and read_writes walks them, stopping with a CfgError at the first fault.
 * A text that opens with the raw marker keeps its writes exactly as they stand; any other goes
 * through reorder, which moves the late parameters to the end and adds writes of its own. A text
 * without a single write is an error in both cases.
 */
#include "zelk_server/cfg.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace zelk_server::cfg {
namespace {

using zelk::codec::MemType;

constexpr std::uint32_t last_parameter = zelk::codec::MAX_PARAMETER;
constexpr std::string_view raw_marker = "#@raw";
constexpr char32_t byte_order_mark = U'\uFEFF';

// The parameters a unit reacts to when they are written (addresses, baud
// rate, reset), in the order they go out at the end of an upload; the
// closing write to RAM 0 makes the unit take the new configuration.
constexpr std::array<std::uint16_t, 5> late_params{128, 18, 17, 1, 0};
// Goes out ahead of everything else, but only when the text itself writes parameter 18, in either
// memory.
constexpr CfgWrite rate_prelude{MemType::Ram, 18, 0x0000};
constexpr CfgWrite closing_write{MemType::Ram, 0, 0xFFFF};

// Only these five characters separate items; another blank, such as a vertical tab, ends in the
// "Unexpected character" error.
bool is_separator(char32_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_hex_digit(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that is_hex_digit has accepted; for others the result is meaningless.
std::uint32_t hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Neither letter is a hexadecimal digit, so a position can never be mistaken for a value.
std::optional<MemType> memory_of(char32_t c) {
    if (c == 'P' || c == 'p') return MemType::Eeprom;
    if (c == 'R' || c == 'r') return MemType::Ram;
    return std::nullopt;
}

// Working on code points rather than bytes lets the error messages quote whole characters.
std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = text::decode_char(text, pos);
        chars.push_back(c.code_point);
        pos += c.length;
    }
    return chars;
}

std::string encode(std::span<const char32_t> chars) {
    std::string out;
    for (const char32_t c : chars) text::append_utf8(out, c);
    return out;
}

// Only byte order marks and white space may come before the marker; after an ordinary comment line
// it no longer counts. As the marker starts with '#', read_writes skips its line like any comment.
bool is_raw(std::span<const char32_t> chars) {
    std::size_t i = 0;
    while (i < chars.size() && chars[i] == byte_order_mark) ++i;
    while (i < chars.size() && text::is_white_space(chars[i])) ++i;
    if (chars.size() - i < raw_marker.size()) {
        return false;
    }
    return std::equal(raw_marker.begin(), raw_marker.end(), chars.begin() + static_cast<std::ptrdiff_t>(i),
                      [](char a, char32_t b) { return static_cast<char32_t>(a) == b; });
}

// Four hexadecimal digits, or nothing when one of them is not.
std::optional<std::uint32_t> hex_quad(std::span<const char32_t> digits) {
    std::uint32_t value = 0;
    for (const char32_t c : digits) {
        if (!is_hex_digit(c)) {
            return std::nullopt;
        }
        // Each digit shifts the earlier ones up by four bits: "01F4" gives 0x01F4, that is 500.
        value = (value << 4) | hex_value(c);
    }
    return value;
}

// A memory letter with four hexadecimal digits sets the position, and each group of four digits
// after it is a value for that position, which then moves on by one. "R0005 0001 0002" writes 1 to
// RAM 5 and 2 to RAM 6. Separators between values are optional, so "00010002" is two values as
// well.
std::expected<std::vector<CfgWrite>, CfgError> read_writes(std::span<const char32_t> chars) {
    std::vector<CfgWrite> writes;
    std::optional<MemType> block_memory;
    std::uint32_t current = 0;
    std::size_t i = 0;
    while (i < chars.size() && chars[i] == byte_order_mark) ++i;
    while (i < chars.size()) {
        const char32_t c = chars[i];
        const std::size_t left = chars.size() - i - 1;  // characters after c
        if (is_separator(c)) {
            ++i;
        } else if (c == '#') {
            while (i < chars.size() && chars[i] != '\n') ++i;
            // Steps over the newline. When the comment ends the text, i lands one past the size,
            // which the loop condition still takes as the end.
            ++i;
        } else if (const auto memory = memory_of(c)) {
            // A position needs four characters after its letter. A value needs only three more,
            // because c is already its first digit.
            if (left < 4) {
                return std::unexpected(CfgError::syntax_error("EOF encountered while reading parameter position"));
            }
            const auto address = hex_quad(chars.subspan(i + 1, 4));
            if (!address) {
                return std::unexpected(
                    CfgError::syntax_error("Failed to parse parameter position: " + encode(chars.subspan(i, 5))));
            }
            if (*address > last_parameter) {
                return std::unexpected(CfgError::param_pointer_out_of_bounds());
            }
            block_memory = memory;
            current = *address;
            i += 5;
        } else if (is_hex_digit(c)) {
            if (left < 3) {
                return std::unexpected(CfgError::syntax_error("EOF encountered while reading parameter value"));
            }
            const auto value = hex_quad(chars.subspan(i, 4));
            if (!value) {
                return std::unexpected(
                    CfgError::syntax_error("Failed to parse parameter value: " + encode(chars.subspan(i, 4))));
            }
            if (!block_memory) {
                return std::unexpected(
                    CfgError::syntax_error("Encountered parameter value before parameter position"));
            }
            // The position may move one past the last parameter after a value has been written
            // there; it becomes an error only when another value follows. Being 32 bits wide,
            // current does not wrap to 0 on the way.
            if (current > last_parameter) {
                return std::unexpected(CfgError::param_pointer_out_of_bounds());
            }
            writes.push_back(
                {*block_memory, static_cast<std::uint16_t>(current), static_cast<std::uint16_t>(*value)});
            ++current;
            i += 4;
        } else {
            return std::unexpected(CfgError::syntax_error("Unexpected character: '" + encode({&c, 1}) + "'"));
        }
    }
    return writes;
}

bool is_late(std::uint16_t param) {
    return std::find(late_params.begin(), late_params.end(), param) != late_params.end();
}

// Moves the writes of the late parameters to the end. The last write per
// memory and parameter is kept, so EEPROM and RAM writes of one number both
// survive; those of one number keep their text order.
std::vector<CfgWrite> reorder(const std::vector<CfgWrite>& writes) {
    std::map<std::pair<std::uint16_t, MemType>, std::size_t> last_late;  // -> index in writes
    std::vector<CfgWrite> ordered;
    // Room for the two writes added here, the prelude and the closing write.
    ordered.reserve(writes.size() + 2);
    bool rate_written = false;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (is_late(writes[i].param)) {
            // A later write to the same parameter and memory replaces the index, so only the last
            // one goes out.
            last_late[{writes[i].param, writes[i].mem_type}] = i;
            rate_written = rate_written || writes[i].param == 18;
        }
    }
    if (rate_written) {
        ordered.push_back(rate_prelude);
    }
    // Ordinary writes keep their text order, and repeated ones are all sent.
    std::copy_if(writes.begin(), writes.end(), std::back_inserter(ordered),
                 [](const CfgWrite& w) { return !is_late(w.param); });
    for (const std::uint16_t param : late_params) {
        std::vector<std::size_t> kept;
        for (const MemType memory : {MemType::Ram, MemType::Eeprom}) {
            if (const auto found = last_late.find({param, memory}); found != last_late.end()) {
                kept.push_back(found->second);
            }
        }
        // The indexes are places in the text, so sorting them restores text order between the RAM
        // and the EEPROM write.
        std::sort(kept.begin(), kept.end());
        for (const std::size_t index : kept) ordered.push_back(writes[index]);
    }
    // Added even when the text writes RAM 0 itself. With 0x12 being 18, "R0012 0003 R0005 0001"
    // comes out as RAM 18 = 0, RAM 5 = 1, RAM 18 = 3, RAM 0 = 0xFFFF.
    ordered.push_back(closing_write);
    return ordered;
}

}  // namespace

std::string CfgError::fmt() const {
    switch (kind_) {
        case Kind::SyntaxError: return "Cfg parsing error: " + text_;
        case Kind::ParamPointerOutOfBounds: return "Cfg error: Parameter pointer out of bounds";
        case Kind::EmptyCfg: return "Cfg error: Empty cfg";
    }
    return {};
}

std::string CfgError::debug_string() const {
    switch (kind_) {
        // Dumping the text as JSON adds the quotes and escapes; the replace handler keeps invalid
        // UTF-8 from throwing.
        case Kind::SyntaxError: return "SyntaxError(" + nlohmann::json(text_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
        case Kind::ParamPointerOutOfBounds: return "ParamPointerOutOfBounds";
        case Kind::EmptyCfg: return "EmptyCfg";
    }
    return {};
}

std::string CfgError::to_json() const { return nlohmann::json(fmt()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::expected<std::vector<CfgWrite>, CfgError> parse_cfg(std::string_view text) {
    const std::vector<char32_t> chars = decode(text);
    auto writes = read_writes(chars);
    if (!writes) {
        return std::unexpected(std::move(writes.error()));
    }
    // Must come before reorder, which would turn a text of nothing but comments into a list
    // holding just the closing write.
    if (writes->empty()) {
        return std::unexpected(CfgError::empty_cfg());
    }
    // A raw text gets neither the prelude nor the closing write, and its repeated late parameters
    // all stay.
    if (is_raw(chars)) {
        return std::move(*writes);
    }
    return reorder(*writes);
}

}  // namespace zelk_server::cfg
