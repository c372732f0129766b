/*
 * Reads and writes a range of parameters, either as a list of numbers or as text packed into
 * words. Each handler finds its bus from the path, awaits one range call on it and passes the
 * reply to answer, which picks between the JSON record and the bus error. Number lists must match
 * the range exactly and are refused otherwise. Text is fitted to the range by the encoder instead,
 * and its flags tell the client what was changed.
 */
#include "zelk_server/routes/range_string.hpp"

#include <fmt/format.h>

#include "bus_route.hpp"
#include "zelk/codec.hpp"

namespace zelk_server::routes {
namespace {

namespace handler = zelk_handler::handler;
using handler::StopCondition;
using Words = std::vector<std::uint16_t>;

Json range_of(const Words& words) { return Json{{"data", words}}; }

// Decodes the words, so data is one JSON string here where range_of gives an array of numbers.
Json text_of(const Words& words) { return Json{{"data", zelk::codec::words_to_string(words)}}; }

// data comes from the handler's reply, not from the request, and write_successful is passed on as
// reported.
Json range_write_of(const handler::WriteReply<Words>& reply) {
    return Json{{"data", reply.value}, {"write_successful", reply.write_successful}};
}

// A range write names every parameter it writes: a list of another length
// would leave part of the range unwritten, or drop values, and still report
// success. Refused before anything reaches the bus.
std::optional<http::Response> refuse_length(const types::ParamRange& range, const Words& data) {
    // For a range of 4 parameters, 4 values pass and yield nullopt. With 3 values the answer is
    // 400 with the JSON string "A range of 4 parameters needs 4 values, but 3 were given".
    if (data.size() == range.size()) {
        return std::nullopt;
    }
    const auto message = fmt::format("A range of {} parameters needs {} values, but {} were given", range.size(),
                                     range.size(), data.size());
    return http::Response::json(compact(Json(message)), 400);
}

// The text's words for the range, with the encoder's flags.
struct StringWrite {
    Words words;
    bool char_was_replaced = false;
    bool was_truncated = false;
};

// Needs a string body, since std::get throws on another alternative, and a param_range in the
// path, which is dereferenced unchecked. The range's size is the encoder's limit in words, not in
// characters.
StringWrite encode(const http::Exchange& exchange) {
    const auto& text = std::get<std::string>(exchange.body());
    auto encoded = zelk::codec::string_to_words(text, exchange.path().param_range->size());
    return {std::move(encoded.words), encoded.char_was_replaced, encoded.was_truncated};
}

// The two encoder flags are known before the write but reach the client only with a successful
// reply; on a bus error answer sends the problem body without them. Capturing write by reference
// is sound because answer calls the lambda before it returns.
http::Response string_answer(const handler::Reply<handler::WriteReply<Words>>& reply, const StringWrite& write) {
    return answer(reply, [&](const handler::WriteReply<Words>& written) {
        return Json{{"data", zelk::codec::words_to_string(written.value)},
                    {"write_successful", written.write_successful},
                    {"char_was_replaced", write.char_was_replaced},
                    {"was_truncated", write.was_truncated}};
    });
}

}  // namespace

boost::asio::awaitable<http::Response> get_module_param_range(http::Exchange& exchange) {
    auto bus = module_bus(exchange);
    if (!bus) co_return std::move(bus.error());
    const auto& path = exchange.path();
    co_return answer(co_await handler::read_param_range(*bus, *path.zelk_addr, *path.mem_type, *path.param_range,
                                                        StopCondition::None),
                     range_of);
}

boost::asio::awaitable<http::Response> get_central_param_range(http::Exchange& exchange) {
    const auto central = central_bus(exchange);
    const auto& path = exchange.path();
    co_return answer(co_await handler::read_central_param_range(*central, *path.mem_type, *path.param_range,
                                                                StopCondition::None),
                     range_of);
}

// Differs from get_module_param_range in two ways: the read is given the NullByte stop condition,
// and the words are answered as text.
boost::asio::awaitable<http::Response> get_module_str(http::Exchange& exchange) {
    auto bus = module_bus(exchange);
    if (!bus) co_return std::move(bus.error());
    const auto& path = exchange.path();
    co_return answer(co_await handler::read_param_range(*bus, *path.zelk_addr, *path.mem_type, *path.param_range,
                                                        StopCondition::NullByte),
                     text_of);
}

boost::asio::awaitable<http::Response> get_central_str(http::Exchange& exchange) {
    const auto central = central_bus(exchange);
    const auto& path = exchange.path();
    co_return answer(co_await handler::read_central_param_range(*central, *path.mem_type, *path.param_range,
                                                                StopCondition::NullByte),
                     text_of);
}

boost::asio::awaitable<http::Response> put_module_param_range(http::Exchange& exchange) {
    // The order decides which error is answered: a bad handle first, then a wrong number of
    // values. The handler is fetched only after both checks, which is why this uses
    // module_connection and not module_bus.
    const auto connection = module_connection(exchange);
    if (!connection) co_return connection.error();
    const auto& path = exchange.path();
    const auto& data = std::get<Words>(exchange.body());
    if (auto refused = refuse_length(*path.param_range, data)) co_return std::move(*refused);
    const auto bus = handler::bus_handle(state_of(exchange), *connection);
    co_return answer(
        co_await handler::write_param_range(bus, *path.zelk_addr, *path.mem_type, *path.param_range, data),
        range_write_of);
}

boost::asio::awaitable<http::Response> put_central_param_range(http::Exchange& exchange) {
    const auto& path = exchange.path();
    const auto& data = std::get<Words>(exchange.body());
    // The length is checked before central_bus is called, so a refused list never looks up the
    // network handler.
    if (auto refused = refuse_length(*path.param_range, data)) co_return std::move(*refused);
    const auto central = central_bus(exchange);
    co_return answer(co_await handler::write_central_param_range(*central, *path.mem_type, *path.param_range, data),
                     range_write_of);
}

boost::asio::awaitable<http::Response> put_module_str(http::Exchange& exchange) {
    auto bus = module_bus(exchange);
    if (!bus) co_return std::move(bus.error());
    const auto& path = exchange.path();
    // Kept in a local because it is needed twice: its words must outlive the awaited write, and
    // its flags go into the answer afterwards. No length check is needed, as the encoder is told
    // the range's size.
    const auto write = encode(exchange);
    co_return string_answer(
        co_await handler::write_param_range(*bus, *path.zelk_addr, *path.mem_type, *path.param_range, write.words),
        write);
}

boost::asio::awaitable<http::Response> put_central_str(http::Exchange& exchange) {
    const auto central = central_bus(exchange);
    const auto& path = exchange.path();
    // The same encoding as for a module, so a text and range of the same size give the same words
    // and flags on either kind of bus.
    const auto write = encode(exchange);
    co_return string_answer(
        co_await handler::write_central_param_range(*central, *path.mem_type, *path.param_range, write.words), write);
}

}  // namespace zelk_server::routes
