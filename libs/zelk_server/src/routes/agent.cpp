#include "zelk_server/routes/agent.hpp"

#include "unserved.hpp"

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> get_ws(http::Exchange& exchange) { return unserved_bus_route(exchange); }

}  // namespace zelk_server::routes
