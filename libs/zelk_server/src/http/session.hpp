#pragma once

// The HTTP/1.1 connection loop of the API server (internal to the library).

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "zelk_server/app.hpp"
#include "zelk_server/connection_policy.hpp"

namespace zelk_server::http {

// Serves the connection's requests within the limits; `slot` is its place
// among the server's connections, `peer` its client's address as logged.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const App> app,
                                              connection_policy::Limits limits,
                                              std::shared_ptr<connection_policy::Slot> slot,
                                              std::shared_ptr<connection_policy::Registry> registry, std::string peer);

// The client's address as the logs write it, "-" when it cannot be had.
std::string peer_text(const boost::asio::ip::tcp::socket& socket);

// Answers a client that found no place 503, whatever it asked, and lets it go.
boost::asio::awaitable<void> refuse_connection(boost::asio::ip::tcp::socket socket,
                                               connection_policy::Limits limits);

}  // namespace zelk_server::http
