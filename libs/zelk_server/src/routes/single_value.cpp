/*
 * Serves requests that yield one value or one small record: a parameter, a single bit, a type
 * enquiry, the central unit's identity or the bus status. Each handler resolves its bus, awaits
 * one call and hands the reply to answer together with a function that shapes the JSON. Routes
 * using module_bus can end early with its error response, while those using central_bus have no
 * such branch. Path fields are dereferenced unchecked, so the route must have filled in those its
 * handler uses.
 */
#include "zelk_server/routes/single_value.hpp"

#include "bus_route.hpp"

namespace zelk_server::routes {
namespace {

namespace handler = zelk_handler::handler;
using handler::Reply;
using handler::WriteReply;

// The braces hold a key and value pair, so nlohmann builds an object: 7 becomes {"data":7}.
// Callers must spell out the type, as in data_of<bool>, because answer's ToJson parameter cannot
// be deduced from a bare template name.
Json data_of(const auto& value) { return Json{{"data", value}}; }

// Takes both fields from the reply, so data is what the handler reported and not the request's own
// value. The ordered JSON type keeps data first: {"data":7,"write_successful":true}.
Json write_of(const auto& reply) { return Json{{"data", reply.value}, {"write_successful", reply.write_successful}}; }

Json central_unit_of(const handler::CentralUnitReply& reply) {
    Json json;
    json["device_type"] = reply.device_type.fmt();
    // The key is present even without a firmware version, with null as its value. Both branches
    // are wrapped in Json because the conditional operator needs a common type.
    json["version"] = reply.firmware_version ? Json(reply.firmware_version->fmt()) : Json(nullptr);
    return json;
}

Json bus_status_of(const handler::BusStatus& status) {
    return Json{{"double_addressing", status.double_addressing},
                {"shorted_to_ground", status.shorted_to_ground},
                {"shorted_to_ac", status.shorted_to_ac},
                {"shorted_to_dc", status.shorted_to_dc}};
}

}  // namespace

boost::asio::awaitable<http::Response> get_central_unit(http::Exchange& exchange) {
    // The central unit is reached here through the connection handle in the path, not through a
    // socket address, so a bad handle is possible and must be answered.
    auto bus = module_bus(exchange);
    if (!bus) co_return std::move(bus.error());
    co_return answer(co_await handler::read_central_unit(*bus), central_unit_of);
}

boost::asio::awaitable<http::Response> scan_central_unit_zelk_addr(http::Exchange& exchange) {
    const auto central = central_bus(exchange);
    // The outcome of the scan is the boolean in data. A false is still a 200; only a bus error
    // takes the problem branch of answer.
    co_return answer(co_await handler::scan_central_unit_addr(*central, *exchange.path().zelk_addr),
                     data_of<bool>);
}

boost::asio::awaitable<http::Response> get_bus_status(http::Exchange& exchange) {
    const auto central = central_bus(exchange);
    co_return answer(co_await handler::read_bus_status(*central), bus_status_of);
}

boost::asio::awaitable<http::Response> get_module_type_enquiry(http::Exchange& exchange) {
    auto bus = module_bus(exchange);
    if (!bus) co_return std::move(bus.error());
    // The reply is a string and is sent as it stands under data, with no parsing into a device
    // type and version as central_unit_of has.
    co_return answer(co_await handler::type_enquire(*bus, *exchange.path().zelk_addr), data_of<std::string>);
}

boost::asio::awaitable<http::Response> get_central_type_enquiry(http::Exchange& exchange) {
    const auto central = central_bus(exchange);
    co_return answer(co_await handler::type_enquire_central(*central), data_of<std::string>);
}

boost::asio::awaitable<http::Response> get_module_param(http::Exchange& exchange) {
    auto bus = module_bus(exchange);
    if (!bus) co_return std::move(bus.error());
    const auto& path = exchange.path();
    co_return answer(co_await handler::read_param(*bus, *path.zelk_addr, *path.mem_type, *path.param),
                     data_of<std::uint16_t>);
}

boost::asio::awaitable<http::Response> get_central_param(http::Exchange& exchange) {
    const auto central = central_bus(exchange);
    const auto& path = exchange.path();
    co_return answer(co_await handler::read_central_param(*central, *path.mem_type, *path.param),
                     data_of<std::uint16_t>);
}

boost::asio::awaitable<http::Response> get_module_param_bit(http::Exchange& exchange) {
    auto bus = module_bus(exchange);
    if (!bus) co_return std::move(bus.error());
    const auto& path = exchange.path();
    // The bit is addressed by its parameter and its position together, and comes back as a JSON
    // true or false, not as 0 or 1.
    co_return answer(
        co_await handler::read_param_bit(*bus, *path.zelk_addr, *path.mem_type, *path.param, *path.bit),
        data_of<bool>);
}

boost::asio::awaitable<http::Response> get_central_param_bit(http::Exchange& exchange) {
    const auto central = central_bus(exchange);
    const auto& path = exchange.path();
    co_return answer(co_await handler::read_central_param_bit(*central, *path.mem_type, *path.param, *path.bit),
                     data_of<bool>);
}

boost::asio::awaitable<http::Response> put_module_param(http::Exchange& exchange) {
    auto bus = module_bus(exchange);
    if (!bus) co_return std::move(bus.error());
    const auto& path = exchange.path();
    // Throws if the body holds another alternative than a 16-bit number. The value is copied out,
    // so the awaited write does not refer back to the body.
    const auto data = std::get<std::uint16_t>(exchange.body());
    co_return answer(co_await handler::write_param(*bus, *path.zelk_addr, *path.mem_type, *path.param, data),
                     write_of<WriteReply<std::uint16_t>>);
}

boost::asio::awaitable<http::Response> put_central_param(http::Exchange& exchange) {
    const auto central = central_bus(exchange);
    const auto& path = exchange.path();
    const auto data = std::get<std::uint16_t>(exchange.body());
    co_return answer(co_await handler::write_central_param(*central, *path.mem_type, *path.param, data),
                     write_of<WriteReply<std::uint16_t>>);
}

boost::asio::awaitable<http::Response> put_module_param_bit(http::Exchange& exchange) {
    auto bus = module_bus(exchange);
    if (!bus) co_return std::move(bus.error());
    const auto& path = exchange.path();
    // The body must hold a bool; a number is a different alternative and makes std::get throw.
    // Only the one bit is passed on, and combining it with the rest of the parameter is left to
    // write_param_bit.
    const bool data = std::get<bool>(exchange.body());
    co_return answer(
        co_await handler::write_param_bit(*bus, *path.zelk_addr, *path.mem_type, *path.param, *path.bit, data),
        write_of<WriteReply<bool>>);
}

boost::asio::awaitable<http::Response> put_central_param_bit(http::Exchange& exchange) {
    const auto central = central_bus(exchange);
    const auto& path = exchange.path();
    const bool data = std::get<bool>(exchange.body());
    // write_of is instantiated for a bool reply here, so data is true or false, where
    // put_central_param answers with a number.
    co_return answer(
        co_await handler::write_central_param_bit(*central, *path.mem_type, *path.param, *path.bit, data),
        write_of<WriteReply<bool>>);
}

}  // namespace zelk_server::routes
