#include "session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <tuple>

#include "zelk/log.hpp"
#include "zelk_server/http/body.hpp"
#include "zelk_server/http/content_coding.hpp"
#include "zelk_server/http/cors.hpp"
#include "zelk_server/http/exchange_beast.hpp"
#include "zelk_server/http/path.hpp"
#include "zelk_server/http/path_values.hpp"
#include "zelk_server/http/request_log.hpp"

namespace zelk_server::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::size_t read_chunk = 16 * 1024;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using RequestHead = bhttp::request<bhttp::empty_body>;

std::optional<std::string_view> find_header(const RequestHead& head, bhttp::field field) {
    const auto it = head.find(field);
    if (it == head.end()) return std::nullopt;
    return std::string_view{it->value().data(), it->value().size()};
}

std::optional<std::string> header_copy(const RequestHead& head, bhttp::field field) {
    const auto value = find_header(head, field);
    if (!value) return std::nullopt;
    return std::string{*value};
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

using Clock = std::chrono::steady_clock;

// When the next bytes of a body must have come: within the wait limit of
// the last ones, and no later than its pace allows, a body earning 1 / rate
// seconds for every byte on top of one wait limit from its start. So a
// client that pauses for long or trickles is cut, and one that keeps sending
// at the pace is never, whatever the size of its body.
Clock::time_point body_deadline(const connection_policy::Limits& limits, Clock::time_point started,
                                Clock::time_point last_progress, std::uint64_t received) {
    const auto stalled = last_progress + limits.request_body;
    if (limits.request_body_rate == 0) return stalled;
    const auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>{static_cast<double>(received) / static_cast<double>(limits.request_body_rate)});
    return std::min(stalled, started + limits.request_body + earned);
}

// The connection's state that a server stop may look at from another thread
// (always through the connection's own executor).
struct IdleState {
    beast::tcp_stream* stream = nullptr;
    bool idle = false;
};

// What became of one request.
struct Outcome {
    std::optional<Response> response;  // absent: the request was abandoned
    bool close = false;                // close the connection after the answer
};

Response unauthorized() {
    auto response = Response::empty(401);
    response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
}

class Connection {
public:
    Connection(beast::tcp_stream& stream, beast::flat_buffer& buffer, const App& app, std::string peer,
               const connection_policy::Limits& limits, std::shared_ptr<connection_policy::Slot> slot)
        : stream_(stream),
          buffer_(buffer),
          app_(app),
          peer_(std::move(peer)),
          limits_(limits),
          slot_(std::move(slot)) {}

    // Reads the rest of the request as the route needs it, runs the route
    // and answers; false when the connection must end.
    asio::awaitable<bool> serve(bhttp::request_parser<bhttp::empty_body>& parser) {
        const auto started = std::chrono::steady_clock::now();
        head_ = parser.get();
        log_target_ = std::string{head_.target()};
        Outcome outcome = co_await dispatch(parser);
        if (!parser.is_done() && !body_consumed_) {
            outcome.close = true;  // an unread body would be taken for the next request
        }
        if (!outcome.response) {
            co_return false;
        }
        Response& response = *outcome.response;
        const bool keep_alive = head_.keep_alive() && !outcome.close;
        std::size_t body_size = 0;
        bool written = true;
        if (response.connection_taken) {
            body_size = response.logged_body_size;
        } else {
            const auto sent = co_await write(response, keep_alive);
            written = sent.has_value();
            body_size = sent.value_or(0);
        }
        log_request(response.status, body_size, started);
        co_return written && keep_alive && !response.connection_taken;
    }

private:
    asio::awaitable<Outcome> dispatch(bhttp::request_parser<bhttp::empty_body>& parser) {
        const auto origin = find_header(head_, bhttp::field::origin);
        const auto target = parse_target(std::string_view{head_.target().data(), head_.target().size()});
        if (!target) {
            slot_->set_at_work(false);
            co_return with_cors(Outcome{Response::text(400, "Invalid request target"), true}, origin);
        }
        Target normalized = *target;
        normalized.path = normalize_path(target->path);
        log_target_ = normalized.text();

        const auto method_text = std::string_view{head_.method_string().data(), head_.method_string().size()};
        const Method method = method_from_text(method_text);
        // The head is judged here: a preflight and the agent's opening need
        // no token, and a request that has shown it keeps its place.
        if (method == Method::Options) {
            slot_->set_at_work(false);
            co_return preflight(origin);
        }
        if (method == Method::Get) {
            RouteMatch agent;
            if (app_.agent_route && match_pattern(app_.agent_route->pattern, normalized.path, agent.captures)) {
                agent.route = app_.agent_route;
                slot_->set_at_work(false);
                co_return with_cors(co_await run_route(agent, parser), origin);
            }
        }
        if (!validate_bearer_token(find_header(head_, bhttp::field::authorization), *app_.token)) {
            slot_->set_at_work(false);
            co_return with_cors(Outcome{unauthorized()}, origin);
        }
        slot_->set_trusted(true);
        auto found = match_route(app_.scope_routes, method, normalized.path);
        if (!found) {
            co_return with_cors(Outcome{Response::empty(404)}, origin);
        }
        co_return with_cors(co_await run_route(*found, parser), origin);
    }

    Outcome preflight(std::optional<std::string_view> origin) {
        const auto answer = answer_preflight(PreflightRequest{
            origin,
            find_header(head_, bhttp::field::access_control_request_method),
            find_header(head_, bhttp::field::access_control_request_headers),
        });
        if (!answer) {
            auto response = Response::text(400, answer.error());
            response.headers.emplace_back("Vary", std::string{cors_vary});
            return Outcome{std::move(response)};
        }
        auto response = Response::empty(200);
        response.headers = *answer;
        return Outcome{std::move(response)};
    }

    static Outcome with_cors(Outcome outcome, std::optional<std::string_view> origin) {
        if (outcome.response && !outcome.response->connection_taken) {
            for (auto& header : cors_response_headers(origin)) {
                outcome.response->headers.push_back(std::move(header));
            }
        }
        return outcome;
    }

    asio::awaitable<Outcome> run_route(const RouteMatch& match, bhttp::request_parser<bhttp::empty_body>& parser) {
        const Route& route = *match.route;
        auto path = read_path_values(match.captures);
        if (!path) {
            co_return Outcome{Response::text(404, path.error())};
        }
        RequestBody body;
        if (route.body != BodyKind::None) {
            auto read = co_await read_body_of(route.body, parser);
            if (!read) {
                co_return Outcome{Response::text(read.error().failure.status, read.error().failure.message),
                                  read.error().close};
            }
            body = std::move(*read);
        }
        Exchange::Impl impl{stream_, buffer_, head_, limits_, slot_};
        Exchange exchange{impl, app_, route, std::move(*path), std::move(body)};
        std::optional<Response> response;
        std::string failure;
        try {
            response = co_await route.handler(exchange);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!response) {
            // A broken invariant: the request is abandoned without an answer.
            zelk::log::target("zelk_server")->error("Request {} {} abandoned: {}", head_.method_string(), log_target_,
                                                    failure);
            co_return Outcome{std::nullopt, true};
        }
        co_return Outcome{std::move(*response)};
    }

    struct BodyError {
        BodyFailure failure;
        bool close = false;
    };

    asio::awaitable<std::expected<RequestBody, BodyError>> read_body_of(
        BodyKind kind, bhttp::request_parser<bhttp::empty_body>& parser) {
        const auto content_type = find_header(head_, bhttp::field::content_type);
        if (auto refused = check_body_head(kind, content_type)) {
            co_return std::unexpected(BodyError{std::move(*refused), true});
        }
        const std::size_t limit = body_limit(kind);
        if (const auto declared = parser.content_length(); declared && *declared > limit) {
            co_return std::unexpected(BodyError{body_too_large(limit), true});
        }
        std::string raw;
        if (!parser.is_done()) {
            if (const auto expect = find_header(head_, bhttp::field::expect);
                expect && beast::iequals(*expect, "100-continue")) {
                bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, head_.version()};
                if (!co_await timed(bhttp::async_write(stream_, go_on, use_tuple))) {
                    co_return std::unexpected(BodyError{{400, "Error reading the request body"}, true});
                }
            }
            bhttp::request_parser<bhttp::string_body> body_parser{std::move(parser)};
            body_parser.body_limit(limit);
            const auto ec = co_await read_body_in_time(body_parser);
            body_consumed_ = true;
            if (ec == bhttp::error::body_limit) {
                co_return std::unexpected(BodyError{body_too_large(limit), true});
            }
            if (ec == beast::error::timeout) {
                co_return std::unexpected(BodyError{{408, "Request body stopped arriving"}, true});
            }
            if (ec) {
                co_return std::unexpected(BodyError{{400, "Error reading the request body"}, true});
            }
            raw = std::move(body_parser.get().body());
        }
        auto decoded = decode_body(content_coding(find_header(head_, bhttp::field::content_encoding)), raw, limit);
        if (!decoded) {
            if (decoded.error().kind == DecodeFailure::Kind::TooLarge) {
                co_return std::unexpected(BodyError{body_too_large(limit), false});
            }
            co_return std::unexpected(
                BodyError{{400, "Error decoding the request body: " + decoded.error().message}, false});
        }
        auto body = read_body(kind, content_type, *decoded);
        if (!body) {
            co_return std::unexpected(BodyError{std::move(body.error()), false});
        }
        co_return std::move(*body);
    }

    // Reads the body for as long as it keeps arriving (see body_deadline);
    // a timeout once it has stopped, with the connection still open for the
    // answer.
    asio::awaitable<boost::system::error_code> read_body_in_time(bhttp::request_parser<bhttp::string_body>& parser) {
        const auto started = Clock::now();
        auto last_progress = started;
        std::uint64_t received = 0;
        asio::steady_timer timer{stream_.get_executor()};
        while (!parser.is_done()) {
            timer.expires_at(body_deadline(limits_, started, last_progress, received));
            auto [order, timer_ec, read_ec, n] =
                co_await asio::experimental::make_parallel_group(
                    timer.async_wait(asio::deferred), bhttp::async_read_some(stream_, buffer_, parser, asio::deferred))
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
            (void)timer_ec;
            if (read_ec) {
                co_return order[0] == 0 ? boost::system::error_code{beast::error::timeout} : read_ec;
            }
            if (n > 0) {
                received += n;
                last_progress = Clock::now();
            }
        }
        co_return boost::system::error_code{};
    }

    template <typename Message>
    void set_headers(Message& message, const Response& response, bool keep_alive) {
        if (!response.content_type.empty()) {
            message.set(bhttp::field::content_type, response.content_type);
        }
        for (const auto& [name, value] : response.headers) {
            message.insert(name, value);
        }
        message.keep_alive(keep_alive);
    }

    // Writes the answer; the number of body bytes sent, absent on failure.
    asio::awaitable<std::optional<std::size_t>> write(Response& response, bool keep_alive) {
        if (response.next_chunk) {
            bhttp::response<bhttp::empty_body> head{static_cast<bhttp::status>(response.status), head_.version()};
            set_headers(head, response, keep_alive);
            head.chunked(true);
            bhttp::response_serializer<bhttp::empty_body> serializer{head};
            if (!co_await timed(bhttp::async_write_header(stream_, serializer, use_tuple))) {
                co_return std::nullopt;
            }
            std::size_t total = 0;
            while (auto chunk = co_await response.next_chunk()) {
                if (chunk->empty()) continue;  // an empty chunk would end the body
                total += chunk->size();
                if (!co_await timed(asio::async_write(stream_, bhttp::make_chunk(asio::buffer(*chunk)), use_tuple))) {
                    co_return std::nullopt;
                }
            }
            if (!co_await timed(asio::async_write(stream_, bhttp::make_chunk_last(), use_tuple))) {
                co_return std::nullopt;
            }
            co_return total;
        }
        bhttp::response<bhttp::string_body> message{static_cast<bhttp::status>(response.status), head_.version()};
        set_headers(message, response, keep_alive);
        message.body() = std::move(response.body);
        message.prepare_payload();
        const std::size_t size = message.body().size();
        if (!co_await timed(bhttp::async_write(stream_, message, use_tuple))) co_return std::nullopt;
        co_return size;
    }

    // One write of an answer within its limit; false when it failed. The
    // time between the parts of a stream is the route's, not the client's.
    template <typename Write>
    asio::awaitable<bool> timed(Write write) {
        stream_.expires_after(limits_.answer_write);
        auto [ec, n] = co_await std::move(write);
        stream_.expires_never();
        co_return !ec;
    }

    void log_request(unsigned status, std::size_t body_size, std::chrono::steady_clock::time_point started) {
        const auto logger = zelk::log::target(request_log_target);
        if (!logger->should_log(spdlog::level::info)) return;
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const unsigned version = head_.version();
        logger->info(format_request_log(RequestLogEntry{
            peer_,
            fmt::format("{} {} HTTP/{}.{}", std::string_view{head_.method_string().data(), head_.method_string().size()},
                        log_target_, version / 10, version % 10),
            status,
            body_size,
            header_copy(head_, bhttp::field::referer),
            header_copy(head_, bhttp::field::user_agent),
            elapsed,
        }));
    }

    beast::tcp_stream& stream_;
    beast::flat_buffer& buffer_;
    const App& app_;
    std::string peer_;
    const connection_policy::Limits& limits_;
    std::shared_ptr<connection_policy::Slot> slot_;
    RequestHead head_;
    std::string log_target_;
    bool body_consumed_ = false;
};

// Answers a request whose head could not be read, then the connection ends.
asio::awaitable<void> refuse_head(beast::tcp_stream& stream, bhttp::status status, std::string_view text,
                                  std::chrono::milliseconds limit) {
    bhttp::response<bhttp::string_body> message{status, 11};
    message.set(bhttp::field::content_type, text_content_type);
    message.keep_alive(false);
    message.body() = std::string{text};
    message.prepare_payload();
    stream.expires_after(limit);
    co_await bhttp::async_write(stream, message, use_tuple);
}

// Waits until the deadline for bytes from the client and reads what has come.
// The bytes stay on the socket until the connection's turn comes on its
// worker, where the registry sees them waiting; `came(true)` tells the
// registry that the loop is at work on them before they are taken, so that
// it finds them in one place or the other, and `came(false)` that the
// readiness held nothing after all. At the deadline the wait is cancelled,
// not the socket closed: the registry may still be looking at it.
template <class MutableBuffers, class Came>
asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_when_come(
    tcp::socket& socket, MutableBuffers buffers, std::chrono::steady_clock::time_point deadline, Came came) {
    asio::steady_timer timer{socket.get_executor()};
    timer.expires_at(deadline);
    while (true) {
        auto [order, timer_ec, wait_ec] =
            co_await asio::experimental::make_parallel_group(timer.async_wait(asio::deferred),
                                                             socket.async_wait(tcp::socket::wait_read, asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        (void)timer_ec;
        if (order[0] == 0) co_return std::tuple{boost::system::error_code{beast::error::timeout}, std::size_t{0}};
        if (wait_ec) co_return std::tuple{wait_ec, std::size_t{0}};
        came(true);
        // Never blocks the worker: an end of the stream or an error is read
        // at once, and a readiness with nothing to read waits again.
        const asio::mutable_buffer buffer = *asio::buffer_sequence_begin(buffers);
        const auto n = ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) co_return std::tuple{boost::system::error_code{}, static_cast<std::size_t>(n)};
        if (n == 0) co_return std::tuple{boost::system::error_code{asio::error::eof}, std::size_t{0}};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            co_return std::tuple{boost::system::error_code{errno, boost::system::system_category()}, std::size_t{0}};
        }
        came(false);
    }
}

// The first bytes of a request within the limit: the connection has begun
// one once they are there.
asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> wait_for_request(
    beast::tcp_stream& stream, beast::flat_buffer& buffer, std::chrono::milliseconds limit,
    connection_policy::Slot& slot) {
    co_return co_await read_when_come(stream.socket(), buffer.prepare(read_chunk),
                                      std::chrono::steady_clock::now() + limit, [&](bool came) {
                                          if (came) {
                                              slot.set_heard();
                                          } else {
                                              slot.set_at_work(false);
                                          }
                                      });
}

// The connection's stream while a request head is read, until its deadline:
// while the parser waits for more of the head the connection waits on its
// client, and once more has come its loop is at work on it again.
class HeadStream {
public:
    using executor_type = beast::tcp_stream::executor_type;

    HeadStream(beast::tcp_stream& stream, connection_policy::Slot& slot, std::chrono::milliseconds limit)
        : stream_(stream), slot_(slot), deadline_(std::chrono::steady_clock::now() + limit) {}

    executor_type get_executor() { return stream_.get_executor(); }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& buffers) {
                slot_.set_at_work(false);
                asio::co_spawn(
                    stream_.get_executor(),
                    read_when_come(stream_.socket(), buffers, deadline_, [this](bool came) { slot_.set_at_work(came); }),
                    [handler = std::move(handler)](std::exception_ptr error,
                                                   std::tuple<boost::system::error_code, std::size_t> result) mutable {
                        auto [ec, n] = result;
                        if (error) ec = asio::error::operation_aborted;
                        std::move(handler)(ec, n);
                    });
            },
            token, buffers);
    }

private:
    beast::tcp_stream& stream_;
    connection_policy::Slot& slot_;
    std::chrono::steady_clock::time_point deadline_;
};

// Half-closes, then gives the client a moment to close its side.
asio::awaitable<void> shut_down(beast::tcp_stream& stream, std::chrono::milliseconds limit) {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(limit);
    std::array<char, 512> sink;
    while (true) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
        if (ec) break;
    }
    stream.socket().close(ignored);
}

}  // namespace

std::string peer_text(const tcp::socket& socket) {
    boost::system::error_code ec;
    const auto peer_endpoint = socket.remote_endpoint(ec);
    return ec ? std::string{"-"} : endpoint_text(peer_endpoint);
}

asio::awaitable<void> refuse_connection(tcp::socket socket, connection_policy::Limits limits) {
    beast::tcp_stream stream{std::move(socket)};
    bhttp::response<bhttp::string_body> message{bhttp::status::service_unavailable, 11};
    message.set(bhttp::field::content_type, text_content_type);
    message.set(bhttp::field::retry_after, "1");
    message.keep_alive(false);
    message.body() = "No connection is free; try again";
    message.prepare_payload();
    stream.expires_after(limits.answer_write);
    auto [ec, n] = co_await bhttp::async_write(stream, message, use_tuple);
    if (!ec) co_await shut_down(stream, limits.disconnect);
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const App> app,
                                       connection_policy::Limits limits,
                                       std::shared_ptr<connection_policy::Slot> slot,
                                       std::shared_ptr<connection_policy::Registry> registry, std::string peer) {
    const auto executor = co_await asio::this_coro::executor;
    beast::tcp_stream stream{std::move(socket)};
    // The registry looks at the socket's waiting bytes while the loop waits
    // for a request or reads its head; every road that closes the socket
    // forgets it first, this one (after the stream, so gone before it) the last.
    struct ForgetSocket {
        connection_policy::Slot& slot;
        const void* holder;
        ~ForgetSocket() { slot.forget_socket(holder); }
    } forget_socket{*slot, &stream};
    // Bounded, so that a line that never ends (a chunk size, say) fails the
    // read instead of growing the connection.
    beast::flat_buffer buffer{limits.read_buffer_size};

    auto idle = std::make_shared<IdleState>();
    idle->stream = &stream;
    const std::weak_ptr<IdleState> weak = idle;
    slot->set_closers({
        [executor, weak] {
            asio::post(executor, [weak] {
                if (const auto state = weak.lock(); state && state->idle) state->stream->cancel();
            });
        },
        [executor, weak] {
            asio::post(executor, [weak] {
                if (const auto state = weak.lock()) state->stream->close();
            });
        },
    });

    bool first = true;
    bool open = true;
    while (open && !registry->stopping()) {
        slot->watch_socket(stream.socket().native_handle(), &stream);
        if (buffer.size() == 0) {
            // Waiting for a request to begin: the head limit for the first
            // request, the keep-alive limit between requests.
            if (!first) slot->set_answered();
            idle->idle = true;
            const auto [read_ec, n] =
                co_await wait_for_request(stream, buffer, first ? limits.request_head : limits.keep_alive, *slot);
            idle->idle = false;
            if (read_ec) {
                slot->forget_socket(&stream);
                break;
            }
            buffer.commit(n);
        }
        first = false;
        // A request has begun: the client is no idle hanger-on. Its head is
        // bound by the head limit as the wait for a next request is by the
        // keep-alive, and a whole small head would give it this standing anyway.
        slot->set_heard();
        bhttp::request_parser<bhttp::empty_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.request_head_size));
        parser.body_limit(boost::none);
        HeadStream head_stream{stream, *slot, limits.request_head};
        auto [head_ec, n] = co_await bhttp::async_read_header(head_stream, buffer, parser, use_tuple);
        // From here on the socket may close on a time limit.
        slot->forget_socket(&stream);
        if (head_ec) {
            if (head_ec == bhttp::error::header_limit) {
                co_await refuse_head(stream, bhttp::status::request_header_fields_too_large,
                                     "Request head is too large", limits.answer_write);
            } else if (head_ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category()) {
                co_await refuse_head(stream, bhttp::status::bad_request, "Malformed request", limits.answer_write);
            }
            break;
        }
        stream.expires_never();
        Connection connection{stream, buffer, *app, peer, limits, slot};
        open = co_await connection.serve(parser);
    }
    idle->idle = false;
    if (stream.socket().is_open()) {
        co_await shut_down(stream, limits.disconnect);
    }
}

}  // namespace zelk_server::http
