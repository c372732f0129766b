#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <fmt/core.h>

#include "zelk/codec.hpp"
#include "zelk/errors.hpp"

namespace zelk::devices {

// A module type: one of 22 known codes, or Unknown holding any other text.
// `DeviceType t = DeviceType::GZ5;` and `t == DeviceType::GZ5` work directly.
class DeviceType {
public:
    enum Known : std::uint8_t {
        GZ3, GZ4, GZ5, GZ6, P47, P49, NW6, NW7, NQ8, Y64, Y65,
        J14, J15, J61, W26, W38, W63, W86, W91, GV8, GV9, U58,
    };
    static constexpr std::size_t known_count = 22;
    // The three-byte code of each known type, in the order above.
    static const std::array<std::string_view, known_count> codes;

    // Unknown with an empty text.
    DeviceType() = default;
    DeviceType(Known known) : index_(known) {}  // NOLINT: a known code is a type

    // Exactly one of the 22 codes (byte for byte, case included) or Unknown(text).
    static DeviceType from_code(std::string_view code);
    static DeviceType unknown(std::string text);

    bool is_unknown() const { return index_ == unknown_index; }
    std::optional<Known> known() const;
    // 0 to 21 for the known codes, 22 for Unknown.
    std::size_t index() const { return index_; }
    // The text an Unknown holds (empty for a known type).
    const std::string& unknown_text() const { return unknown_text_; }

    // The code; for Unknown its text, or "Unknown" when that is empty.
    std::string fmt() const;

    bool operator==(const DeviceType&) const = default;

private:
    static constexpr std::uint8_t unknown_index = known_count;
    std::uint8_t index_ = unknown_index;
    std::string unknown_text_;
};

std::ostream& operator<<(std::ostream& out, const DeviceType& type);

// Numbers, not digit strings: 3.086 is 3.86.0, and 3.9 is below 3.86.
struct FirmwareVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t patch = 0;

    // "3.86" or "3.86.2"; each part an unsigned 16-bit decimal number.
    static std::expected<FirmwareVersion, codec::ParseFailure> from_str(std::string_view text);
    // Always three parts: "3.86.0".
    std::string fmt() const;

    auto operator<=>(const FirmwareVersion&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FirmwareVersion& version);

// What a type enquiry reply says.
struct ModuleIdentity {
    DeviceType device_type;
    FirmwareVersion version;
    std::optional<std::uint16_t> option;  // three hex digits

    bool operator==(const ModuleIdentity&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ModuleIdentity& identity);

// What a module's stored designation text says.
struct ModuleDesignation {
    DeviceType device_type;
    std::uint8_t variant = 0;
    std::uint16_t number = 0;
    std::optional<FirmwareVersion> version;

    bool operator==(const ModuleDesignation&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ModuleDesignation& designation);

// The type information kept per module, from an extended enquiry.
struct ModuleTypeInfo {
    // A reply of fields separated by zero bytes.
    struct Extended {
        DeviceType device_type;
        std::uint8_t variant = 0;
        std::optional<std::uint16_t> option;
        FirmwareVersion fw_ver;
        std::optional<FirmwareVersion> plc_ver;
        std::uint64_t serial_nr = 0;

        bool operator==(const Extended&) const = default;
    };
    // A reply without zero bytes, read as a type enquiry text.
    struct Identity {
        DeviceType device_type;
        FirmwareVersion version;
        std::uint16_t option = 0;

        bool operator==(const Identity&) const = default;
    };

    std::variant<Extended, Identity> info;

    const DeviceType& device_type() const;
    // Extended: fw_ver; Identity: version.
    const FirmwareVersion& firmware() const;

    bool operator==(const ModuleTypeInfo&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ModuleTypeInfo& info);

// Reads a type enquiry reply such as "GZ5 V3.86:0AF"; what follows the
// recognised part is ignored.
std::optional<ModuleIdentity> parse_identity(std::string_view text);

// The Identity variant; an identity without its option is InvalidReply.
std::expected<ModuleTypeInfo, errors::ZelkError> identity_from_enquiry(const ModuleIdentity& identity);

// Reads a whole designation text such as "GZ5-2_020 V3.86".
std::optional<ModuleDesignation> parse_designation(std::string_view text);

// Whether a parameter range of this module must be read one parameter per
// request: older and unknown modules cannot answer chunked EEPROM reads.
bool needs_single_param_reads(const std::optional<DeviceType>& device_type,
                              const std::optional<FirmwareVersion>& version, bool eeprom);

}  // namespace zelk::devices

// Log lines show the text forms.
template <>
struct fmt::formatter<zelk::devices::DeviceType> : fmt::formatter<std::string_view> {
    auto format(const zelk::devices::DeviceType& value, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(std::string_view{value.fmt()}, ctx);
    }
};

template <>
struct fmt::formatter<zelk::devices::FirmwareVersion> : fmt::formatter<std::string_view> {
    auto format(const zelk::devices::FirmwareVersion& value, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(std::string_view{value.fmt()}, ctx);
    }
};
