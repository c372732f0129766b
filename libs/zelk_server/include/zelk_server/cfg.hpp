#pragma once

// The CFG text: blocks of 16-bit values for a unit's EEPROM (P) or RAM (R),
// read into the single parameter writes an upload sends, in sending order.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/codec.hpp"

namespace zelk_server::cfg {

struct CfgWrite {
    zelk::codec::MemType mem_type = zelk::codec::MemType::Ram;
    std::uint16_t param = 0;
    std::uint16_t value = 0;

    bool operator==(const CfgWrite&) const = default;
};

class CfgError {
public:
    enum class Kind : std::uint8_t { SyntaxError, ParamPointerOutOfBounds, EmptyCfg };

    static CfgError syntax_error(std::string text) { return CfgError{Kind::SyntaxError, std::move(text)}; }
    static CfgError param_pointer_out_of_bounds() { return CfgError{Kind::ParamPointerOutOfBounds, {}}; }
    static CfgError empty_cfg() { return CfgError{Kind::EmptyCfg, {}}; }

    Kind kind() const { return kind_; }
    // What a syntax error says; empty for the other kinds.
    const std::string& syntax_text() const { return text_; }

    // "Cfg parsing error: ...", "Cfg error: Parameter pointer out of bounds", "Cfg error: Empty cfg".
    std::string fmt() const;
    std::string debug_string() const;  // SyntaxError("..."), ParamPointerOutOfBounds, EmptyCfg
    std::string to_json() const;       // the message as a JSON string

    bool operator==(const CfgError&) const = default;

private:
    CfgError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// Reads a CFG text (UTF-8). Unless the text starts with the marker "#@raw",
// the writes to the parameters 0, 1, 17, 18 and 128 are moved to the end and
// closed by RAM 0 := 0xFFFF (see cfg.cpp). The first error ends the reading.
std::expected<std::vector<CfgWrite>, CfgError> parse_cfg(std::string_view text);

}  // namespace zelk_server::cfg
