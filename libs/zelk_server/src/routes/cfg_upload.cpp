#include "zelk_server/routes/cfg_upload.hpp"

#include "unserved.hpp"

namespace zelk_server::routes {

boost::asio::awaitable<http::Response> post_module_cfg(http::Exchange& exchange) { return unserved_bus_route(exchange); }

boost::asio::awaitable<http::Response> post_central_cfg(http::Exchange& exchange) { return unserved_bus_route(exchange); }

}  // namespace zelk_server::routes
