/*
 * Serves requests about a connection as a whole: closing a bus, sending a raw message, listing
 * serial ports and returning the API text. The two bus handlers resolve the path first and return
 * its error response unchanged. The other two ignore the exchange, so they depend on neither a
 * path nor the gateway state.
 */
#include "zelk_server/routes/connection.hpp"

#include "api_description.hpp"
#include "bus_route.hpp"
#include "zelk/serial_ports.hpp"

namespace zelk_server::routes {

namespace handler = zelk_handler::handler;

boost::asio::awaitable<http::Response> disconnect(http::Exchange& exchange) {
    auto bus = module_bus(exchange);
    if (!bus) co_return std::move(bus.error());
    co_await handler::disconnect(*bus);
    co_return http::Response::empty(204);
}

boost::asio::awaitable<http::Response> post_general_message(http::Exchange& exchange) {
    // Only the connection is parsed here. bus_handle waits until the message has passed its check,
    // so an empty message never asks for a handler. If the handle is bad as well, the handle's
    // error is the answer.
    const auto connection = module_connection(exchange);
    if (!connection) co_return connection.error();
    const auto& body = std::get<http::GeneralMessageData>(exchange.body());
    // No frame is shorter than its end byte; an empty one would put nothing
    // on the bus and then wait for a reply to it.
    if (body.message.empty()) {
        co_return http::Response::json(compact(Json("The message is empty")), 400);
    }
    const auto bus = handler::bus_handle(state_of(exchange), *connection);
    co_return answer(co_await handler::general_message(bus, body.message, body.expect_reply),
                     [](const zelk::Bytes& reply) { return Json{{"data", reply}}; });
}

boost::asio::awaitable<http::Response> get_available_serial_ports(http::Exchange&) {
    auto names = zelk::serial::available_port_names();
    if (!names) {
        const auto& error = names.error();
        // The first text at hand wins: the description, then the message of io if that is set,
        // then the fixed sentence.
        std::string message = !error.description.empty() ? error.description
                              : error.io                  ? error.io.message()
                                                          : std::string{"Serial ports could not be listed"};
        co_return http::Response::text(500, std::move(message));
    }
    co_return json_answer(Json(*names));
}

boost::asio::awaitable<http::Response> get_api(http::Exchange&) {
    co_return http::Response::text(200, std::string{api_description()});
}

}  // namespace zelk_server::routes
