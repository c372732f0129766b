#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zelk_server/app.hpp"
#include "zelk_server/http/body.hpp"
#include "zelk_server/http/path_values.hpp"
#include "zelk_server/http/route_table.hpp"

namespace zelk_server::http {

// One request as its route handler sees it: the head, the path values and
// the body already read, and the application's shared data.
class Exchange {
public:
    // The connection at the level of the HTTP library; see exchange_beast.hpp,
    // for handlers that take the connection over.
    struct Impl;

    Exchange(Impl& impl, const App& app, const Route& route, PathValues path, RequestBody body)
        : impl_(impl), app_(app), route_(route), path_(std::move(path)), body_(std::move(body)) {}

    std::optional<std::string_view> header(std::string_view name) const;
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
