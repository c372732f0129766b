#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zelk_server/app.hpp"
#include "zelk_server/http/body.hpp"
#include "zelk_server/http/path_values.hpp"
#include "zelk_server/http/route_table.hpp"

namespace zelk_server::http {

// One request as its route handler sees it: the head, the path values and
// the body already read, and the application's shared data. By the time a
// handler runs, the token, the path values and the body have passed; what is
// left is the handler's own work, for instance:
//
//   boost::asio::awaitable<http::Response> put_module_param(http::Exchange& exchange) {
//       const auto& path = exchange.path();  // zelk_addr, mem_type, param are set
//       const auto bus = types::parse_connection(*path.connection_type, *path.handle_str);
//       if (!bus) co_return http::Response::error(bus.error());
//       const auto value = std::get<std::uint16_t>(exchange.body());
//       ...
//   }
class Exchange {
public:
    // The connection at the level of the HTTP library; see exchange_beast.hpp,
    // for handlers that take the connection over.
    struct Impl;

    Exchange(Impl& impl, const App& app, const Route& route, PathValues path, RequestBody body)
        : impl_(impl), app_(app), route_(route), path_(std::move(path)), body_(std::move(body)) {}

    std::optional<std::string_view> header(std::string_view name) const;
    // Completes once the client has closed the connection (or it broke), for
    // a handler whose work should not outlive its client; run it beside that
    // work and cancel it when the answer is ready. What the client sends
    // meanwhile (its next request) is kept for the session.
    boost::asio::awaitable<void> client_gone();
    const App& app() const { return app_; }
    const Route& route() const { return route_; }
    const PathValues& path() const { return path_; }
    const RequestBody& body() const { return body_; }
    Impl& impl() { return impl_; }

private:
    Impl& impl_;
    const App& app_;
    const Route& route_;
    PathValues path_;
    RequestBody body_;
};

}  // namespace zelk_server::http
