/*
 * Converts bus addresses to and from text, steps through the addresses of a scan and builds the
 * byte form of a selector. Text enters through from_str, which separates broadcasts from modules;
 * from then on the kind of the address decides how it is printed, whether it has a successor and
 * which bytes to_bytes writes for it.
 */
#include "zelk/selectors.hpp"

#include <charconv>
#include <ostream>

namespace zelk::selectors {
namespace {

constexpr std::uint8_t broadcast_group = 64;
constexpr std::uint8_t address_limit = 64;  // group and station of a parsed module stay below
constexpr std::uint8_t module_group_offset = 0x40;
constexpr std::uint8_t type_filter_marker = 0x54;  // 'T'
constexpr std::uint8_t condition_marker = 0x50;    // 'P'
// The order matters: successor moves from one entry to the next.
constexpr std::array<std::uint8_t, 4> scanned_groups{0, 61, 62, 63};
constexpr std::uint8_t last_station = 63;

bool all_ascii_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// An all-digit text as an 8-bit number; leading zeros are fine.
std::optional<std::uint8_t> read_u8(std::string_view digits) {
    // The limit is tested after each digit, so value is at most 2559 before it is rejected and
    // long input cannot overflow it. "007" gives 7, "256" gives nothing.
    unsigned value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint8_t>(value);
}

void append_two_digits(std::string& out, std::uint8_t value) {
    if (value < 10) {
        out.push_back('0');
    }
    out += std::to_string(value);
}

}  // namespace

std::string_view ZelkAddrParseError::fmt() const {
    switch (kind_) {
        case Unparsable: return "Unable to parse the ZELK address";
        case OutOfRange: return "Address segment out of range";
    }
    return "Unable to parse the ZELK address";
}

std::ostream& operator<<(std::ostream& out, ZelkAddrParseError error) {
    return out << (error == ZelkAddrParseError::Unparsable ? "Unparsable" : "OutOfRange");
}

std::string ZelkAddr::fmt() const {
    switch (kind_) {
        // This text does not survive a round trip: from_str reads "00:00" as All.
        case Kind::AllUngrouped: return "00:00";
        case Kind::All: return "64:00";
        case Kind::Module: break;
    }
    std::string text;
    append_two_digits(text, group_);
    text.push_back(':');
    append_two_digits(text, station_);
    return text;
}

std::expected<ZelkAddr, ZelkAddrParseError> ZelkAddr::from_str(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::unexpected(ZelkAddrParseError::Unparsable);
    }
    const auto group_text = text.substr(0, colon);
    const auto station_text = text.substr(colon + 1);
    // A second colon ends up in station_text and fails here, as does an empty segment.
    if (!all_ascii_digits(group_text) || !all_ascii_digits(station_text)) {
        return std::unexpected(ZelkAddrParseError::Unparsable);
    }
    const auto group = read_u8(group_text);
    const auto station = read_u8(station_text);
    // A segment above 255 counts as unparsable, while 64 to 255 is out of range: "1:300" gives
    // Unparsable, "1:100" gives OutOfRange.
    if (!group || !station) {
        return std::unexpected(ZelkAddrParseError::Unparsable);
    }
    // Both broadcast spellings come before the range check, so 64:0 is accepted.
    if ((*group == 0 || *group == broadcast_group) && *station == 0) {
        return all();
    }
    if (*group < address_limit && *station < address_limit) {
        return module(*group, *station);
    }
    return std::unexpected(ZelkAddrParseError::OutOfRange);
}

// Walks stations 1 to 63 of each scanned group in turn: 0:63 is followed by 61:1, and 63:63 ends
// the scan. Broadcasts, station 0 and groups outside the list have no successor.
std::optional<ZelkAddr> ZelkAddr::successor() const {
    if (kind_ != Kind::Module || station_ == 0 || station_ > last_station) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < scanned_groups.size(); ++i) {
        if (scanned_groups[i] != group_) {
            continue;
        }
        if (station_ < last_station) {
            return module(group_, static_cast<std::uint8_t>(station_ + 1));
        }
        if (i + 1 < scanned_groups.size()) {
            return module(scanned_groups[i + 1], 1);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const ZelkAddr& addr) {
    switch (addr.kind()) {
        case ZelkAddr::Kind::AllUngrouped: return out << "AllUngrouped";
        case ZelkAddr::Kind::All: return out << "All";
        case ZelkAddr::Kind::Module: break;
    }
    return out << "Module(" << addr.fmt() << ")";
}

std::uint8_t compare_op_char(CompareOp op) {
    switch (op) {
        case CompareOp::Equal: return '=';
        case CompareOp::Caret: return '^';
        case CompareOp::Less: return '<';
        case CompareOp::Greater: return '>';
    }
    return '=';
}

// Writes the address, then the optional type filter, then the conditions in their given order.
// Group 3, station 5 becomes 0x43 0x05; in group 0 the group byte is left out and only 0x05
// remains.
Bytes Selector::to_bytes() const {
    Bytes out;
    switch (addr.kind()) {
        case ZelkAddr::Kind::Module:
            if (addr.group() != 0) {
                out.push_back(static_cast<std::uint8_t>(module_group_offset + addr.group()));
            }
            out.push_back(addr.station());
            break;
        case ZelkAddr::Kind::AllUngrouped: out.push_back(0x00); break;
        case ZelkAddr::Kind::All:
            out.push_back(module_group_offset);
            out.push_back(0x00);
            break;
    }
    if (type_filter) {
        out.push_back(type_filter_marker);
        out.insert(out.end(), type_filter->begin(), type_filter->end());
    }
    for (const auto& condition : conditions) {
        out.push_back(condition_marker);
        // 24 characters hold any 64-bit decimal with its sign, so only the end pointer is used.
        // Parameter 123 with Less yields 'P', "123", '<'.
        std::array<char, 24> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), condition.param).ptr;
        out.insert(out.end(), digits.data(), end);
        out.push_back(compare_op_char(condition.op));
    }
    return out;
}

}  // namespace zelk::selectors
