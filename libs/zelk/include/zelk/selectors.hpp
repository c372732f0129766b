#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <fmt/core.h>

#include "zelk/bytes.hpp"

namespace zelk::selectors {

// Why an address text did not parse.
class ZelkAddrParseError {
public:
    enum Kind : std::uint8_t { Unparsable, OutOfRange };

    constexpr ZelkAddrParseError(Kind kind) : kind_(kind) {}  // NOLINT: a kind is an error
    constexpr operator Kind() const { return kind_; }          // NOLINT: for switch and ==
    constexpr Kind kind() const { return kind_; }

    // "Unable to parse the ZELK address" / "Address segment out of range".
    std::string_view fmt() const;

private:
    Kind kind_;
};

std::ostream& operator<<(std::ostream& out, ZelkAddrParseError error);

// A module's bus address (group and station) or one of the two broadcasts.
// Ordered and hashable, so it serves as a map key.
class ZelkAddr {
public:
    enum class Kind : std::uint8_t { Module, AllUngrouped, All };

    // Module(0, 0): a placeholder for containers and channels, not a parse result.
    constexpr ZelkAddr() : ZelkAddr(Kind::Module, 0, 0) {}

    static constexpr ZelkAddr module(std::uint8_t group, std::uint8_t station) {
        return ZelkAddr{Kind::Module, group, station};
    }
    static constexpr ZelkAddr all_ungrouped() { return ZelkAddr{Kind::AllUngrouped, 0, 0}; }
    static constexpr ZelkAddr all() { return ZelkAddr{Kind::All, 0, 0}; }

    constexpr Kind kind() const { return kind_; }
    constexpr bool is_module() const { return kind_ == Kind::Module; }
    // Group and station of a Module; 0 for the broadcasts.
    constexpr std::uint8_t group() const { return group_; }
    constexpr std::uint8_t station() const { return station_; }

    // "01:02"; AllUngrouped is "00:00", All is "64:00".
    std::string fmt() const;
    // "1:2", "0001:0002" -> Module(1, 2); "0:0", "64:0" -> All. Never AllUngrouped.
    static std::expected<ZelkAddr, ZelkAddrParseError> from_str(std::string_view text);
    // The next address of a bus scan (groups 0, 61, 62, 63, stations 1 to 63).
    std::optional<ZelkAddr> successor() const;

    constexpr auto operator<=>(const ZelkAddr&) const = default;

private:
    constexpr ZelkAddr(Kind kind, std::uint8_t group, std::uint8_t station)
        : kind_(kind), group_(group), station_(station) {}

    Kind kind_;
    std::uint8_t group_;
    std::uint8_t station_;
};

// Debug form: "Module(01:02)", "AllUngrouped", "All".
std::ostream& operator<<(std::ostream& out, const ZelkAddr& addr);

// A comparison of a parameter condition; each goes on the bus as one character.
enum class CompareOp : std::uint8_t {
    Equal = 0,    // '='
    Caret = 1,    // '^'
    Less = 2,     // '<'
    Greater = 3,  // '>'
};

std::uint8_t compare_op_char(CompareOp op);

struct ParamCondition {
    CompareOp op = CompareOp::Equal;
    std::uint64_t param = 0;

    bool operator==(const ParamCondition&) const = default;
};

// What one request frame addresses.
struct Selector {
    ZelkAddr addr;
    // A module type code of three bytes, such as "GZ5".
    std::optional<std::array<std::uint8_t, 3>> type_filter;
    std::vector<ParamCondition> conditions;

    Selector(ZelkAddr address) : addr(address) {}  // NOLINT: an address alone is the usual selector
    Selector(ZelkAddr address, std::optional<std::array<std::uint8_t, 3>> filter,
             std::vector<ParamCondition> condition_list)
        : addr(address), type_filter(filter), conditions(std::move(condition_list)) {}

    // The bytes that follow the start byte of a request frame.
    Bytes to_bytes() const;
};

}  // namespace zelk::selectors

template <>
struct std::hash<zelk::selectors::ZelkAddr> {
    std::size_t operator()(const zelk::selectors::ZelkAddr& addr) const noexcept {
        return (static_cast<std::size_t>(addr.kind()) << 16) | (static_cast<std::size_t>(addr.group()) << 8) |
               addr.station();
    }
};

// Log lines show the text forms.
template <>
struct fmt::formatter<zelk::selectors::ZelkAddr> : fmt::formatter<std::string_view> {
    auto format(const zelk::selectors::ZelkAddr& value, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(std::string_view{value.fmt()}, ctx);
    }
};

template <>
struct fmt::formatter<zelk::selectors::ZelkAddrParseError> : fmt::formatter<std::string_view> {
    auto format(const zelk::selectors::ZelkAddrParseError& value, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(value.fmt(), ctx);
    }
};
