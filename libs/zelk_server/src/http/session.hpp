#pragma once

// The HTTP/1.1 connection loop of the API server (internal to the library).

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "zelk_server/app.hpp"
#include "zelk_server/connection_policy.hpp"

namespace zelk_server::http {

// Serves the connection's requests within the limits; `slot` is its place
// among the server's connections.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const App> app,
                                              connection_policy::Limits limits,
                                              std::shared_ptr<connection_policy::Slot> slot,
                                              std::shared_ptr<connection_policy::Registry> registry);

}  // namespace zelk_server::http
