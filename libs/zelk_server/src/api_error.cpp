/*
 * Turns a failed bus operation into an HTTP answer, a status code with a JSON body. The error
 * holds one of three causes, and each method switches on kind() before it takes the matching
 * alternative out. A bus error becomes a problem object with type, title and detail, while a bad
 * handle or a bad configuration becomes a bare JSON string of its message. error_response joins
 * the status and the body.
 */
#include "zelk_server/api_error.hpp"

#include <array>

namespace zelk_server::api_error {
namespace {

constexpr unsigned not_found = 404;
constexpr unsigned bad_request = 400;
constexpr unsigned conflict = 409;
constexpr unsigned bad_gateway = 502;
constexpr unsigned gateway_timeout = 504;

// Indexed by the kind's place in ZelkError.
constexpr std::array<unsigned, ZelkError::kind_count> status_of_kind{
    not_found,        // Silent
    bad_gateway,      // NetworkError
    conflict,         // DoubleAddressing
    not_found,        // BusShorted
    bad_gateway,      // ZelkNetError
    bad_gateway,      // InvalidReply
    bad_gateway,      // FailedSending
    gateway_timeout,  // CentralUnreachable
    not_found,        // UnknownCentralZelkAddr
};

std::string compact(const nlohmann::ordered_json& json) {
    // Our messages are UTF-8; replacing keeps a stray byte from making the answer fail.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// The table's rows must keep the order of the kinds in ZelkError; an index outside the table makes
// at() throw.
unsigned http_status(ZelkError error) { return status_of_kind.at(error.index()); }

nlohmann::ordered_json serialize_problem(ZelkError error) {
    // The ordered object keeps insertion order, so the fields go out as type, title, detail.
    nlohmann::ordered_json problem = nlohmann::ordered_json::object();
    problem["type"] = error.type_path();
    problem["title"] = error.title();
    problem["detail"] = error.detail();
    return problem;
}

std::string BusOperationError::fmt() const {
    switch (kind()) {
        case Kind::Communication: return std::string{std::get<ZelkError>(error_).fmt()};
        case Kind::BusHandle: return std::get<types::HandleParseError>(error_).message();
        case Kind::Cfg: return std::get<cfg::CfgError>(error_).fmt();
    }
    return {};
}

std::string BusOperationError::debug_string() const {
    switch (kind()) {
        case Kind::Communication: return "Communication(" + std::string{std::get<ZelkError>(error_).name()} + ")";
        case Kind::BusHandle: return "BusHandle(" + std::get<types::HandleParseError>(error_).debug_string() + ")";
        case Kind::Cfg: return "Cfg(" + std::get<cfg::CfgError>(error_).debug_string() + ")";
    }
    return {};
}

unsigned BusOperationError::status() const {
    switch (kind()) {
        case Kind::Communication: return http_status(std::get<ZelkError>(error_));
        case Kind::BusHandle: return not_found;
        case Kind::Cfg: return bad_request;
    }
    return not_found;
}

nlohmann::ordered_json BusOperationError::to_json() const {
    if (kind() == Kind::Communication) {
        return serialize_problem(std::get<ZelkError>(error_));
    }
    return nlohmann::ordered_json(fmt());
}

// An empty configuration, for example, answers 400 with the body "Cfg error: Empty cfg", quotes
// included.
ErrorResponse BusOperationError::error_response() const {
    return ErrorResponse{status(), "application/json", compact(to_json())};
}

}  // namespace zelk_server::api_error
