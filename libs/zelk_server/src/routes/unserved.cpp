#include "unserved.hpp"

#include <stdexcept>

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> unserved_bus_route(http::Exchange&) {
    throw std::logic_error("Error sending task to handler");
    co_return http::Response::empty(500);
}

}  // namespace zelk_server::routes
