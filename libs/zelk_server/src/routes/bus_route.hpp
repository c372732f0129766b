#pragma once

// What the bus routes share: finding the bus's handler from the path and
// answering a reply as JSON or as the bus error's problem.

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "zelk_server/http/exchange.hpp"
#include "zelk_server/zelk_handler/client.hpp"

namespace zelk_server::routes {

using Json = nlohmann::ordered_json;

// Compact, as every answer is written.
std::string compact(const Json& json);

// 200 with the record as compact JSON.
http::Response json_answer(const Json& json);

types::State& state_of(const http::Exchange& exchange);

// The bus in {connection_type}/{handle_str}; a handle that does not read is
// answered 404 with its message as a JSON string.
std::expected<types::BusConnection, http::Response> module_connection(const http::Exchange& exchange);

// The handler of the bus in {connection_type}/{handle_str}; a handle that
// does not read is answered 404 with its message as a JSON string, and no
// handler is created for it.
std::expected<zelk_handler::handler::BusHandle, http::Response> module_bus(const http::Exchange& exchange);

// The handler of the network bus in {socket_addr}.
std::shared_ptr<zelk_handler::handler::NetHandlerHandle> central_bus(const http::Exchange& exchange);

// A result as the record `to_json` makes of it; a bus error with its status
// and problem body.
template <class T, class ToJson>
http::Response answer(const zelk_handler::handler::Reply<T>& reply, ToJson&& to_json) {
    if (!reply) {
        return http::Response::error(api_error::BusOperationError{reply.error()});
    }
    return json_answer(to_json(*reply));
}

}  // namespace zelk_server::routes
