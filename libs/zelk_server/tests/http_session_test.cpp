// The HTTP layer with routes of the test's own: streamed answers, handlers
// that fail, bodies handed over, over real sockets.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"
#include "zelk/internal_error.hpp"
#include "zelk_server/http/exchange.hpp"

namespace zelk_server::http {
namespace {

using testing::fetch;
using testing::HttpRequest;

boost::asio::awaitable<Response> echo_param(Exchange& exchange) {
    co_return Response::json("{\"data\":" + std::to_string(*exchange.path().param) + "}");
}

boost::asio::awaitable<Response> echo_body(Exchange& exchange) {
    co_return Response::json("{\"data\":" + std::to_string(std::get<std::uint16_t>(exchange.body())) + "}");
}

boost::asio::awaitable<Response> events(Exchange&) {
    auto remaining = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"event: completed\n\n", "", "event: progress\ndata: 0.5\n\n"});
    Response response{200, "text/event-stream", {}, {}, {}, false, 0};
    response.next_chunk = [remaining]() -> boost::asio::awaitable<std::optional<std::string>> {
        if (remaining->empty()) co_return std::nullopt;
        auto chunk = std::move(remaining->back());
        remaining->pop_back();
        co_return chunk;
    };
    co_return response;
}

boost::asio::awaitable<Response> broken(Exchange&) {
    throw zelk::InternalError("Error receiving result");
    co_return Response::empty(200);
}

constexpr std::array<Route, 4> routes{{
    {"echo_param", Method::Get, "/echo/{param}", BodyKind::None, echo_param},
    {"echo_body", Method::Put, "/echo/{param}", BodyKind::ParamValue, echo_body},
    {"events", Method::Get, "/events", BodyKind::None, events},
    {"broken", Method::Get, "/broken", BodyKind::None, broken},
}};

class SessionTest : public ::testing::Test {
protected:
    HttpRequest authorized(std::string method, std::string target) {
        return {std::move(method), std::move(target), {{"Authorization", server.bearer()}}, {}};
    }

    testing::LogCapture logs;
    testing::TestServer server{routes};
};

TEST_F(SessionTest, HandlersGetTheirPathValuesAndBodies) {
    const auto read = fetch(server.port(), authorized("GET", "/echo/0x10"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->body, "{\"data\":16}");
    EXPECT_EQ(read->header("Content-Type"), "application/json");

    auto write = authorized("PUT", "/echo/1");
    write.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    write.body = "data=%2B513";
    const auto written = fetch(server.port(), write);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->body, "{\"data\":513}");

    // The path value is read before the body.
    auto both_bad = authorized("PUT", "/echo/70000");
    both_bad.body = "garbage";
    const auto refused = fetch(server.port(), both_bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404u);
    EXPECT_EQ(refused->body, "number too large to fit in target type");
}

TEST_F(SessionTest, StreamedAnswersArriveChunkByChunk) {
    testing::HttpClient client{server.port()};
    const auto reply = client.send(authorized("GET", "/events"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200u);
    EXPECT_EQ(reply->header("Content-Type"), "text/event-stream");
    EXPECT_EQ(reply->header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(reply->body, "event: progress\ndata: 0.5\n\nevent: completed\n\n");
    // The connection stays usable after the stream.
    const auto next = client.send(authorized("GET", "/echo/1"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200u);
}

TEST_F(SessionTest, ABrokenInvariantAbandonsTheRequest) {
    testing::HttpClient client{server.port()};
    EXPECT_FALSE(client.send(authorized("GET", "/broken")));
    bool logged = false;
    for (int attempt = 0; attempt < 50 && !logged; ++attempt) {
        logged = !logs.find("zelk_server", "GET /broken abandoned: Error receiving result").empty();
        if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_TRUE(logged);
    // The server goes on serving.
    const auto after = fetch(server.port(), authorized("GET", "/echo/2"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200u);
}

}  // namespace
}  // namespace zelk_server::http
