#pragma once

// The error a bus route fails with: a bus exchange that failed, a connection
// handle that did not read, or a CFG text that did not read; with the HTTP
// answer of each.

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "zelk/errors.hpp"
#include "zelk_server/cfg.hpp"
#include "zelk_server/types.hpp"

namespace zelk_server::api_error {

using zelk::errors::ZelkError;

// The HTTP status a bus error kind is answered with.
unsigned http_status(ZelkError error);

// The problem object {"type": ..., "title": ..., "detail": ...}, members in
// that order; also the "failed" event of a CFG upload and the agent's error values.
nlohmann::ordered_json serialize_problem(ZelkError error);

// A failed route's answer, independent of the HTTP library that sends it.
struct ErrorResponse {
    unsigned status = 500;
    std::string content_type;
    std::string body;

    bool operator==(const ErrorResponse&) const = default;
};

class BusOperationError {
public:
    enum class Kind : std::uint8_t { Communication, BusHandle, Cfg };

    BusOperationError(ZelkError error) : error_(error) {}                         // NOLINT: every bus error is one
    BusOperationError(ZelkError::Kind kind) : error_(ZelkError{kind}) {}          // NOLINT
    BusOperationError(types::HandleParseError error) : error_(std::move(error)) {}  // NOLINT
    BusOperationError(cfg::CfgError error) : error_(std::move(error)) {}          // NOLINT

    Kind kind() const { return static_cast<Kind>(error_.index()); }
    const std::variant<ZelkError, types::HandleParseError, cfg::CfgError>& error() const { return error_; }

    // The message of the error held.
    std::string fmt() const;
    // "Communication(Silent)", "BusHandle(InvalidBaudrateIncrement)", "Cfg(EmptyCfg)".
    std::string debug_string() const;
    unsigned status() const;
    // The problem object for a bus error; the message as a JSON string otherwise.
    nlohmann::ordered_json to_json() const;
    // Status, Content-Type "application/json" and the compact JSON form as body.
    ErrorResponse error_response() const;

    bool operator==(const BusOperationError&) const = default;

private:
    std::variant<ZelkError, types::HandleParseError, cfg::CfgError> error_;
};

}  // namespace zelk_server::api_error
