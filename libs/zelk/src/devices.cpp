/*
 * Recognises device types, firmware versions and the two kinds of text that name a module: the
 * identity it answers with and its designation. An identity is read in one pass from left to
 * right. A designation is matched with backtracking: match_designation picks the length of the
 * variant, match_after_variant the separators and the three-digit number, and
 * match_designation_version has to use up the rest, so a failure further in makes the outer step
 * try its next choice. Matching only finds the digits; the parse functions then convert them and
 * refuse numbers that do not fit.
 */
#include "zelk/devices.hpp"

#include <ostream>

namespace zelk::devices {
namespace {

constexpr std::uint16_t gz5_chunked_major = 3;
constexpr std::uint16_t gz5_chunked_minor = 86;
constexpr std::size_t code_length = 3;
constexpr std::size_t option_digits = 3;
constexpr std::size_t number_digits = 3;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Here `lower` must be a lower-case letter, because its upper-case form is computed from it. A
// position past the end is simply no match, so callers need no bounds check.
bool is_char(std::string_view text, std::size_t pos, char lower) {
    return pos < text.size() && (text[pos] == lower || text[pos] == static_cast<char>(lower - 'a' + 'A'));
}

std::size_t digit_run(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size() && is_digit(text[end])) {
        ++end;
    }
    return end - pos;
}

// An ASCII digit text as a number of at most `limit`.
std::optional<unsigned long> read_number(std::string_view digits, unsigned long limit) {
    unsigned long value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > limit) {
            return std::nullopt;
        }
    }
    return value;
}

// The end of one character (a UTF-8 sequence, or a lone malformed byte) at `pos`.
std::size_t next_char(std::string_view text, std::size_t pos) {
    // Steps over the first byte whatever it is, then over at most three continuation bytes, so a
    // malformed text still makes progress.
    ++pos;
    for (int i = 0; i < 3 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80; ++i) {
        ++pos;
    }
    return pos;
}

// The end of an optional V, VE or VER (any case) at `pos`; the letters may
// each be left out after the V.
std::size_t skip_ver_prefix(std::string_view text, std::size_t pos) {
    if (!is_char(text, pos, 'v')) {
        return pos;
    }
    ++pos;
    if (is_char(text, pos, 'e')) {
        ++pos;
    }
    if (is_char(text, pos, 'r')) {
        ++pos;
    }
    return pos;
}

// The end of "\d+\.\d+(\.\d+)?" at `pos`, or nullopt.
std::optional<std::size_t> match_version_text(std::string_view text, std::size_t pos, bool patch_required) {
    // A version needs digits on both sides of the first dot. "1.2.3" is taken whole.
    const auto major = digit_run(text, pos);
    if (major == 0 || pos + major >= text.size() || text[pos + major] != '.') {
        return std::nullopt;
    }
    pos += major + 1;
    const auto minor = digit_run(text, pos);
    if (minor == 0) {
        return std::nullopt;
    }
    pos += minor;
    if (pos < text.size() && text[pos] == '.') {
        // A second dot without digits behind it is not part of the version: for "1.2.x" the match
        // ends after "1.2", or fails if a patch number is required.
        if (const auto patch = digit_run(text, pos + 1); patch > 0) {
            return pos + 1 + patch;
        }
    }
    if (patch_required) {
        return std::nullopt;
    }
    return pos;
}

// The version of a designation from `pos` to the end of the text: an optional
// V/VE/VER, then a digit, an optional dot or comma and more digits, or three
// dot-separated numbers. Returns nullopt when that part does not match;
// a matched version whose numbers do not fit gives `fits = false`.
struct DesignationVersion {
    FirmwareVersion version;
    bool fits = true;
};

std::optional<DesignationVersion> match_designation_version(std::string_view text, std::size_t start) {
    // The prefix is tried first with its letters, then without (it is optional).
    const std::size_t prefix_ends[] = {skip_ver_prefix(text, start), start};
    for (auto pos : prefix_ends) {
        // A digit, an optional '.' or ',', then digits up to the end.
        if (pos < text.size() && is_digit(text[pos])) {
            auto rest = pos + 1;
            if (rest < text.size() && (text[rest] == '.' || text[rest] == ',')) {
                ++rest;
            }
            const auto digits = digit_run(text, rest);
            if (digits > 0 && rest + digits == text.size()) {
                DesignationVersion found;
                found.version.major = static_cast<std::uint16_t>(text[pos] - '0');
                const auto minor = read_number(text.substr(rest), 65535);
                // A minor number above 65535 is still reported as a match, with `fits` false, so
                // the search stops here and parse_designation refuses the text instead of trying
                // another split.
                found.fits = minor.has_value();
                found.version.minor = static_cast<std::uint16_t>(minor.value_or(0));
                return found;
            }
        }
        // Three dot-separated numbers up to the end.
        if (const auto end = match_version_text(text, pos, true); end && *end == text.size()) {
            const auto version = FirmwareVersion::from_str(text.substr(pos));
            return DesignationVersion{version.value_or(FirmwareVersion{}), version.has_value()};
        }
    }
    return std::nullopt;
}

// The first match of the designation pattern, in the preference order of a
// backtracking matcher (longest variant first, separators taken when present).
struct DesignationMatch {
    std::optional<std::string_view> variant_digits;
    std::string_view number_digits;
    std::optional<DesignationVersion> version;
};

// Matches separator, three digits, separator, then a version or the end of the text. The variant
// digits are left empty for match_designation to fill in.
std::optional<DesignationMatch> match_after_variant(std::string_view text, std::size_t pos) {
    // Lists the positions to try after an optional '_' or blank: first behind it, then at it.
    // Without a separator there is just one candidate.
    const auto separator_ends = [&](std::size_t at) {
        std::array<std::size_t, 2> ends{at, at};
        std::size_t count = 0;
        if (at < text.size() && (text[at] == '_' || text[at] == ' ')) {
            ends[count++] = at + 1;
        }
        ends[count++] = at;
        return std::pair{ends, count};
    };
    const auto [first_ends, first_count] = separator_ends(pos);
    for (std::size_t i = 0; i < first_count; ++i) {
        const auto number_start = first_ends[i];
        // A longer run is fine: the first three digits are the number and the rest is offered to
        // the version, so "123386" splits into number 123 and version 3.86.
        if (digit_run(text, number_start) < number_digits) {
            continue;
        }
        const auto number_end = number_start + number_digits;
        const auto [second_ends, second_count] = separator_ends(number_end);
        for (std::size_t j = 0; j < second_count; ++j) {
            const auto version_start = second_ends[j];
            if (auto version = match_designation_version(text, version_start)) {
                return DesignationMatch{std::nullopt, text.substr(number_start, number_digits), version};
            }
            // Without a version the text must end here; leftover characters make this candidate
            // fail.
            if (version_start == text.size()) {
                return DesignationMatch{std::nullopt, text.substr(number_start, number_digits), std::nullopt};
            }
        }
    }
    return std::nullopt;
}

std::optional<DesignationMatch> match_designation(std::string_view text) {
    if (text.size() < code_length || !is_alpha(text[0])) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < code_length; ++i) {
        if (!is_alpha(text[i]) && !is_digit(text[i])) {
            return std::nullopt;
        }
    }
    if (text.size() > code_length && text[code_length] == '-') {
        const auto digits_start = code_length + 1;
        // The variant has no fixed length and may touch the number, so the longest run is tried
        // first and shortened until the rest matches. "GZ5-1123" fails with 1123, 112 and 11, then
        // gives variant 1 and number 123.
        for (auto length = digit_run(text, digits_start); length > 0; --length) {
            if (auto found = match_after_variant(text, digits_start + length)) {
                found->variant_digits = text.substr(digits_start, length);
                return found;
            }
        }
    }
    return match_after_variant(text, code_length);
}

}  // namespace

// The position in this table is the numeric value of the matching Known enumerator: from_code
// casts the index to Known and fmt indexes the table with it. Both lists must keep the same order.
const std::array<std::string_view, DeviceType::known_count> DeviceType::codes{
    "GZ3", "GZ4", "GZ5", "GZ6", "P47", "P49", "NW6", "NW7", "NQ8", "Y64", "Y65",
    "J14", "J15", "J61", "W26", "W38", "W63", "W86", "W91", "GV8", "GV9", "U58",
};

// Compares exactly, upper and lower case included. An unlisted code is not an error: it becomes an
// unknown type that keeps the text.
DeviceType DeviceType::from_code(std::string_view code) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == code) {
            return DeviceType{static_cast<Known>(i)};
        }
    }
    return unknown(std::string{code});
}

DeviceType DeviceType::unknown(std::string text) {
    DeviceType type;
    type.unknown_text_ = std::move(text);
    return type;
}

std::optional<DeviceType::Known> DeviceType::known() const {
    if (is_unknown()) {
        return std::nullopt;
    }
    return static_cast<Known>(index_);
}

// For display: an unknown type shows its own text, or "Unknown" when that is empty. The stream
// operator instead marks unknown types as such and quotes the text.
std::string DeviceType::fmt() const {
    if (!is_unknown()) {
        return std::string{codes[index_]};
    }
    return unknown_text_.empty() ? std::string{"Unknown"} : unknown_text_;
}

std::ostream& operator<<(std::ostream& out, const DeviceType& type) {
    if (type.is_unknown()) {
        return out << "Unknown(\"" << type.unknown_text() << "\")";
    }
    return out << type.fmt();
}

// Takes two or three dot-separated numbers of at most 65535. A missing patch stays 0, so "3.86"
// equals 3.86.0; a single number or a fourth part is refused.
std::expected<FirmwareVersion, codec::ParseFailure> FirmwareVersion::from_str(std::string_view text) {
    std::array<std::uint16_t, 3> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Tested before the store below, so a fourth part cannot write past the array.
        if (count == parts.size()) {
            return std::unexpected(codec::ParseFailure{});
        }
        const auto value = codec::parse_decimal_u16(part);
        if (!value) {
            return std::unexpected(value.error());
        }
        parts[count++] = *value;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (count < 2) {
        return std::unexpected(codec::ParseFailure{});
    }
    return FirmwareVersion{parts[0], parts[1], parts[2]};
}

std::string FirmwareVersion::fmt() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::ostream& operator<<(std::ostream& out, const FirmwareVersion& version) { return out << version.fmt(); }

std::ostream& operator<<(std::ostream& out, const ModuleIdentity& identity) {
    out << identity.device_type << " " << identity.version;
    if (identity.option) {
        out << " option " << *identity.option;
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const ModuleDesignation& designation) {
    // The variant is widened to int because a std::uint8_t would be printed as a character.
    out << designation.device_type << " variant " << int{designation.variant} << " number " << designation.number;
    if (designation.version) {
        out << " " << *designation.version;
    }
    return out;
}

// Works because both alternatives have a device_type member; a new alternative needs one too. The
// reference points into this object and must not outlive it.
const DeviceType& ModuleTypeInfo::device_type() const {
    return std::visit([](const auto& variant) -> const DeviceType& { return variant.device_type; }, info);
}

const FirmwareVersion& ModuleTypeInfo::firmware() const {
    // The two alternatives name the version differently, so they are told apart by hand. A further
    // alternative would make the std::get below throw.
    if (const auto* extended = std::get_if<Extended>(&info)) {
        return extended->fw_ver;
    }
    return std::get<Identity>(info).version;
}

std::ostream& operator<<(std::ostream& out, const ModuleTypeInfo& info) {
    if (const auto* extended = std::get_if<ModuleTypeInfo::Extended>(&info.info)) {
        out << "Extended(" << extended->device_type << " variant " << int{extended->variant} << " fw "
            << extended->fw_ver;
        if (extended->option) {
            out << " option " << *extended->option;
        }
        if (extended->plc_ver) {
            out << " plc " << *extended->plc_ver;
        }
        return out << " serial " << extended->serial_nr << ")";
    }
    const auto& identity = std::get<ModuleTypeInfo::Identity>(info.info);
    return out << "Identity(" << identity.device_type << " " << identity.version << " option " << identity.option
               << ")";
}

// For "GZ5 V3.86:01F" the code is GZ5, the version 3.86.0 and the option 0x01F, that is 31. Text
// after the matched part is ignored.
std::optional<ModuleIdentity> parse_identity(std::string_view text) {
    // Any three characters, a blank, V with optional E and R, an optional
    // blank, a version of two or three numbers, optionally ':' and three hex digits.
    std::size_t pos = 0;
    // Counts characters, not bytes, so the code can be longer than three bytes when it holds
    // non-ASCII characters.
    for (std::size_t i = 0; i < code_length; ++i) {
        if (pos >= text.size() || text[pos] == '\n') {
            return std::nullopt;
        }
        pos = next_char(text, pos);
    }
    const auto code = text.substr(0, pos);
    if (pos >= text.size() || text[pos] != ' ' || !is_char(text, pos + 1, 'v')) {
        return std::nullopt;
    }
    pos = skip_ver_prefix(text, pos + 1);
    if (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }
    const auto version_end = match_version_text(text, pos, false);
    if (!version_end) {
        return std::nullopt;
    }
    const auto version = FirmwareVersion::from_str(text.substr(pos, *version_end - pos));
    if (!version) {
        return std::nullopt;
    }
    ModuleIdentity identity{DeviceType::from_code(code), *version, std::nullopt};
    pos = *version_end;
    // The option is optional at this stage: if the colon or one of the three hex digits is
    // missing, the identity is returned without it. The subtraction cannot wrap, since pos is
    // known to be inside the text.
    if (pos < text.size() && text[pos] == ':' && text.size() - pos - 1 >= option_digits) {
        const auto digits = text.substr(pos + 1, option_digits);
        bool all_hex = true;
        for (char c : digits) {
            all_hex = all_hex && is_hex(c);
        }
        if (all_hex) {
            // The leading "0" pads the three digits to the four that parse_hex_u16 requires.
            identity.option = codec::parse_hex_u16("0" + std::string{digits}).value_or(0);
        }
    }
    return identity;
}

// An enquiry answer must carry the option, so the one parse_identity left out turns into
// InvalidReply here.
std::expected<ModuleTypeInfo, errors::ZelkError> identity_from_enquiry(const ModuleIdentity& identity) {
    if (!identity.option) {
        return std::unexpected(errors::ZelkError::InvalidReply);
    }
    return ModuleTypeInfo{ModuleTypeInfo::Identity{identity.device_type, identity.version, *identity.option}};
}

// Returns nullopt both when the pattern does not match and when a matched variant exceeds 255 or a
// version does not fit.
std::optional<ModuleDesignation> parse_designation(std::string_view text) {
    const auto match = match_designation(text);
    if (!match) {
        return std::nullopt;
    }
    ModuleDesignation designation;
    designation.device_type = DeviceType::from_code(text.substr(0, code_length));
    if (match->variant_digits) {
        const auto variant = read_number(*match->variant_digits, 255);
        if (!variant) {
            return std::nullopt;
        }
        designation.variant = static_cast<std::uint8_t>(*variant);
    }
    // Exactly three digits were matched, so the limit of 999 cannot be exceeded and the fallback 0
    // is not used.
    designation.number = static_cast<std::uint16_t>(read_number(match->number_digits, 999).value_or(0));
    if (match->version) {
        if (!match->version->fits) {
            return std::nullopt;
        }
        designation.version = match->version->version;
    }
    // These GZ5 numbers are variant 1 unless the text names another.
    if (designation.device_type == DeviceType::GZ5 && designation.variant == 0) {
        const auto n = designation.number;
        if (n == 20 || n == 21 || n == 25 || n == 123) {
            designation.variant = 1;
        }
    }
    return designation;
}

bool needs_single_param_reads(const std::optional<DeviceType>& device_type,
                              const std::optional<FirmwareVersion>& version, bool eeprom) {
    // RAM is settled first, so the type and version matter only for EEPROM.
    if (!eeprom) {
        return false;
    }
    // Without a known type the answer is the cautious one, the same as for GZ4.
    if (!device_type || device_type->is_unknown() || *device_type == DeviceType::GZ4) {
        return true;
    }
    if (*device_type == DeviceType::GZ5) {
        // A GZ5 whose version is missing counts as old. Minor numbers are compared only within
        // major 3: 3.85 gives true, 3.86 and 4.0 give false.
        return !version || version->major < gz5_chunked_major ||
               (version->major == gz5_chunked_major && version->minor < gz5_chunked_minor);
    }
    return false;
}

}  // namespace zelk::devices
