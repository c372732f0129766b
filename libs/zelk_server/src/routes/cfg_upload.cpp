#include "zelk_server/routes/cfg_upload.hpp"

#include <memory>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "bus_route.hpp"
#include "zelk/log.hpp"

namespace zelk_server {

bool accepts_event_stream(std::optional<std::string_view> first_accept) {
    if (!first_accept) return false;
    for (const char c : *first_accept) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 32 || byte > 126)) return false;
    }
    return first_accept->find("text/event-stream") != std::string_view::npos ||
           first_accept->find("*/*") != std::string_view::npos;
}

std::string progress_event(std::size_t done, std::size_t total, bool write_successful) {
    const routes::Json progress{{"progress", static_cast<double>(done) / static_cast<double>(total)},
                                {"write_successful", write_successful}};
    return "event: progress\ndata: " + routes::compact(progress) + "\n\n";
}

std::string failed_event(zelk::errors::ZelkError error) {
    return "event: failed\ndata: " + routes::compact(api_error::serialize_problem(error)) + "\n\n";
}

}  // namespace zelk_server

namespace zelk_server::routes {
namespace {

namespace asio = boost::asio;
namespace handler = zelk_handler::handler;

struct Stream {
    handler::CfgWrites writes;
    bool ended = false;
};

// One event per pull: the stream sends the next write only once the client
// has taken the previous event, and none after a failure.
asio::awaitable<std::optional<std::string>> next_event(std::shared_ptr<Stream> stream) {
    if (stream->ended) co_return std::nullopt;
    std::optional<handler::Reply<handler::WriteReply<std::uint16_t>>> reply;
    try {
        reply = co_await stream->writes.next();
    } catch (const std::exception& error) {
        zelk::log::target("zelk_server")->error("CFG upload abandoned: {}", error.what());
        throw;
    }
    if (!reply) {
        stream->ended = true;
        co_return std::string{completed_event};
    }
    if (!*reply) {
        stream->ended = true;
        co_return failed_event(reply->error());
    }
    co_return progress_event(stream->writes.done(), stream->writes.total(), (*reply)->write_successful);
}

http::Response event_stream(handler::CfgWrites writes) {
    auto stream = std::make_shared<Stream>(Stream{std::move(writes)});
    http::Response response = http::Response::empty(200);
    response.content_type = "text/event-stream";
    response.next_chunk = [stream] { return next_event(stream); };
    return response;
}

struct Outcome {
    std::optional<zelk::errors::ZelkError> first_error;
    bool all_successful = true;
};

// Every write is sent, also after one failed, unless the wait for them is
// cancelled: then no further write is sent.
asio::awaitable<Outcome> write_all(handler::CfgWrites& writes) {
    Outcome outcome;
    while (true) {
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) break;
        auto reply = co_await writes.next();
        if (!reply) break;
        if (!*reply) {
            if (!outcome.first_error) outcome.first_error = reply->error();
            continue;
        }
        outcome.all_successful = outcome.all_successful && (*reply)->write_successful;
    }
    co_return outcome;
}

// The first failure is the answer. The writes last as long as their client:
// once it has gone, no one would read the answer.
asio::awaitable<http::Response> one_shot(http::Exchange& exchange, handler::CfgWrites writes) {
    using namespace asio::experimental::awaitable_operators;
    auto finished = co_await (write_all(writes) || exchange.client_gone());
    if (finished.index() == 1) {
        zelk::log::target("zelk_server")
            ->info("CFG upload stopped after {} of {} writes: its client has gone", writes.done(), writes.total());
        // Nothing is sent on the connection; the request log shows 499
        // (client closed the request).
        auto gone = http::Response::empty(499);
        gone.connection_taken = true;
        co_return gone;
    }
    const auto& outcome = std::get<0>(finished);
    if (outcome.first_error) {
        co_return http::Response::error(api_error::BusOperationError{*outcome.first_error});
    }
    co_return json_answer(Json{{"write_successful", outcome.all_successful}});
}

asio::awaitable<http::Response> upload(http::Exchange& exchange, handler::CfgWrites writes) {
    if (accepts_event_stream(exchange.header("Accept"))) {
        co_return event_stream(std::move(writes));
    }
    co_return co_await one_shot(exchange, std::move(writes));
}

}  // namespace

boost::asio::awaitable<http::Response> post_module_cfg(http::Exchange& exchange) {
    // The text is read before the handle: a bad text with a bad handle is 400.
    auto writes = cfg::parse_cfg(std::get<std::string>(exchange.body()));
    if (!writes) co_return http::Response::error(api_error::BusOperationError{writes.error()});
    auto bus = module_bus(exchange);
    if (!bus) co_return std::move(bus.error());
    co_return co_await upload(exchange,
                              handler::execute_module_cfg(*bus, *exchange.path().zelk_addr, std::move(*writes)));
}

boost::asio::awaitable<http::Response> post_central_cfg(http::Exchange& exchange) {
    auto writes = cfg::parse_cfg(std::get<std::string>(exchange.body()));
    if (!writes) co_return http::Response::error(api_error::BusOperationError{writes.error()});
    co_return co_await upload(exchange, handler::execute_central_cfg(central_bus(exchange), std::move(*writes)));
}

}  // namespace zelk_server::routes
