// The API server over real sockets on 127.0.0.1.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"
#include "zelk_server/http/body.hpp"
#include "zelk_server/http/request_log.hpp"
#include "zelk_server/server.hpp"

namespace zelk_server {
namespace {

using testing::fetch;
using testing::HttpClient;
using testing::HttpReply;
using testing::HttpRequest;
using testing::LogCapture;
using testing::TestServer;

// A serial handle whose baud rate is refused: the handlers answer it with a
// JSON string before any bus is touched, which shows the request got there.
constexpr std::string_view bad_bus = "/serial/COM3:57600";
// The quotation marks belong to the value, because the body is a JSON string and is compared byte
// for byte. An unrouted path also gives 404 but with an empty body, so a test that must tell the
// two apart has to compare the body as well as the status.
constexpr std::string_view bad_bus_answer = "\"Invalid baudrate. Must be 300..38400.\"";

// Gives each test its own running server and its own log capture, so nothing one test logs or
// leaves open shows up in another. The ServerStart tests do without it because they control the
// start and the stop themselves.
class ServerTest : public ::testing::Test {
protected:
    // Builds a request that passes the token check. The content type takes effect only together
    // with a body; without one the argument is ignored and no Content-Type header is sent.
    HttpRequest authorized(std::string method, std::string target, std::optional<std::string> body = std::nullopt,
                           std::string content_type = "application/json") {
        HttpRequest request{std::move(method), std::move(target), {{"Authorization", server.bearer()}}, body};
        if (body) request.headers.emplace_back("Content-Type", content_type);
        return request;
    }

    // An empty result means that no reply came back, so callers assert on it before reading a
    // status. Tests about the life of a single connection create an HttpClient of their own
    // instead.
    std::optional<HttpReply> send(const HttpRequest& request) { return fetch(server.port(), request); }

    // Declared before the server on purpose: members are built in order and destroyed in reverse,
    // so the capture is in place when the server starts and is still there while it shuts down.
    LogCapture logs;
    TestServer server;
};

TEST(ServerStart, LogsTheBoundAddressAndRefusesAPortInUse) {
    LogCapture logs;
    auto token = AuthToken::generate();
    // Port 0 lets the operating system pick a free port, so runs in parallel don't collide. The
    // port really bound has to be read back from the result.
    auto first = start_server("127.0.0.1", 0, *token, testing::quick_options());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->address.ip, "127.0.0.1");
    EXPECT_NE(first->address.port, 0);
    const auto port = first->address.port;
    // The logged address must carry the port that was bound, not the 0 that was asked for.
    EXPECT_EQ(logs.find("zelk_server", "Starting ZELK Server at http://127.0.0.1:" + std::to_string(port) + "/").size(),
              1u);

    // The first server is still in scope and holds the port, so this bind has to fail, and it does
    // so through the return value.
    auto second = start_server("127.0.0.1", port, *token, testing::quick_options());
    ASSERT_FALSE(second);
    // The expected line is built from the returned error, so the log and the caller must get the
    // same text. This also keeps the system's own wording of the error out of the test.
    const auto bind_lines = logs.find("zelk_server", "Failed to bind server to 127.0.0.1:" + std::to_string(port) +
                                                         ". Error: " + second.error());
    ASSERT_EQ(bind_lines.size(), 1u);
    EXPECT_EQ(bind_lines[0].level, "error");

    // Names under .invalid are reserved and never resolve, so this covers a host that fails before
    // any bind.
    EXPECT_FALSE(start_server("no.such.host.invalid", 0, *token, testing::quick_options()));
}

TEST(ServerStart, RunsUntilStoppedAndLogsTheEnd) {
    LogCapture logs;
    {
        // The inner scope makes the destructor run after the explicit stop() and before the log is
        // read. The count of one below therefore also shows that the two together log the shutdown
        // once.
        TestServer server;
        EXPECT_TRUE(fetch(server.port(), {"GET", "/api", {}, {}}));
        server.stop();
        // After the stop the port is closed.
        EXPECT_THROW(HttpClient{server.port()}, std::exception);
    }
    EXPECT_EQ(logs.find("zelk_server", "ZELK Server shut down gracefully").size(), 1u);
}

// Sends each of the five bad credentials to three targets: a served route, a path that no route
// serves, and the agent path with a method other than GET. All must give the same 401, so the
// answer doesn't reveal whether a path exists.
TEST_F(ServerTest, EveryRouteButTheAgentNeedsTheToken) {
    const std::string token = server.token().to_base64();
    struct Case {
        std::string name;
        std::optional<std::string> authorization;
    } cases[] = {
        {"missing", std::nullopt},
        {"malformed", "Bearer " + token.substr(0, 43)},
        {"other scheme", "Basic " + token},
        {"two blanks", "Bearer  " + token},
        {"wrong", "Bearer AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
    };
    for (const auto& c : cases) {
        for (const auto& target : {"/serial", "/nothing/here", "/net/127.0.0.5/agent"}) {
            SCOPED_TRACE(c.name + " " + target);
            // The agent path goes out as POST because its exemption covers GET, as the end of this
            // test shows. The string_view is needed for the comparison: target is a const char*,
            // and comparing two of those would compare addresses instead of text.
            HttpRequest request{target == std::string_view{"/net/127.0.0.5/agent"} ? "POST" : "GET", target, {}, {}};
            if (c.authorization) request.headers.emplace_back("Authorization", *c.authorization);
            const auto reply = send(request);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 401u);
            EXPECT_EQ(reply->header("WWW-Authenticate"), "Bearer");
            EXPECT_EQ(reply->body, "");
        }
    }
    // With the token a path that no route serves is 404, not 401.
    const auto unrouted = send(authorized("GET", "/nothing/here"));
    ASSERT_TRUE(unrouted);
    EXPECT_EQ(unrouted->status, 404u);

    // The agent route lies outside the check.
    const auto agent = send({"GET", "/net/127.0.0.5/agent", {}, {}});
    // No reply at all is accepted here, as is any status but 401. The point is just that the token
    // check doesn't stop the request.
    EXPECT_TRUE(!agent || agent->status != 401u);
}

TEST_F(ServerTest, PreflightNeedsNoTokenAndNamesTheOrigin) {
    // Sends OPTIONS without an Authorization header, so an answer other than 401 shows that
    // preflights are handled ahead of the token check.
    const auto preflight = [&](std::vector<std::pair<std::string, std::string>> headers) {
        return send({"OPTIONS", "/serial/COM3/units/00:01/ram/param/5", std::move(headers), {}});
    };
    const auto ok = preflight({{"Origin", "http://localhost:1420"},
                               {"Access-Control-Request-Method", "PUT"},
                               {"Access-Control-Request-Headers", "authorization, content-type"}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200u);
    // The origin is echoed rather than answered with a wildcard. The answer thus differs between
    // origins, which is why Vary must list the request headers it depends on; a cache could
    // otherwise hand one origin's answer to another.
    EXPECT_EQ(ok->header("Access-Control-Allow-Origin"), "http://localhost:1420");
    EXPECT_EQ(ok->header("Access-Control-Allow-Methods"), "GET, PUT, POST, OPTIONS, DELETE");
    EXPECT_EQ(ok->header("Access-Control-Allow-Headers"), "authorization, content-type");
    EXPECT_EQ(ok->header("Vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    // header() gives an empty optional for an absent header, so these two lines check that the
    // headers are not sent at all.
    EXPECT_FALSE(ok->header("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(ok->header("Access-Control-Max-Age"));

    // Each case spoils one part of a valid preflight. In "other header" the name content-type is
    // allowed, as the accepted request above shows, so a single name off the list is enough to
    // refuse the whole request.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    } refused[] = {
        {"PATCH",
         {{"Origin", "http://a.example"}, {"Access-Control-Request-Method", "PATCH"}},
         "Requested method is not allowed"},
        {"other header",
         {{"Origin", "http://a.example"},
          {"Access-Control-Request-Method", "PUT"},
          {"Access-Control-Request-Headers", "content-type, x-other"}},
         "Requested header is not allowed"},
        {"no origin", {{"Access-Control-Request-Method", "PUT"}}, "Origin header is required for a preflight request"},
        {"no method",
         {{"Origin", "http://a.example"}},
         "Access-Control-Request-Method header is required for a preflight request"},
    };
    for (auto& c : refused) {
        SCOPED_TRACE(c.name);
        const auto reply = preflight(c.headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400u);
        EXPECT_EQ(reply->body, c.body);
    }

    // Other answers name the origin too, so a page can read them (a 401 included).
    const auto denied = send({"GET", "/serial", {{"Origin", "http://a.example"}}, {}});
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 401u);
    EXPECT_EQ(denied->header("Access-Control-Allow-Origin"), "http://a.example");
    EXPECT_EQ(denied->header("Vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
}

TEST_F(ServerTest, TheThreeFormsOf404) {
    // An empty body without a content type means no route took the request, which includes a known
    // path with the wrong method: DELETE /serial gives 404, not 405. Plain text means a path
    // segment didn't parse. A JSON string comes from the handler itself. The same bad address can
    // take either of the last two forms: /net/foo/bus-status answers in plain text,
    // /net/foo/central in JSON.
    struct Case {
        std::string method, target;
        std::string content_type, body;
    } cases[] = {
        {"GET", "/nothing/here", "", ""},
        {"DELETE", "/serial", "", ""},
        {"PUT", "/api", "", ""},
        {"POST", "/net/127.0.0.5/agent", "", ""},
        {"GET", "/serial/COM3/central/ram/param/1", "", ""},
        {"GET", "/net/foo/bus-status", "text/plain; charset=utf-8", "invalid IP address syntax"},
        {"GET", "/usb/COM3/central", "text/plain; charset=utf-8", "unknown variant `usb`, expected `net` or `serial`"},
        {"GET", "/serial/COM3/units/00:01/ram/string/5", "text/plain; charset=utf-8", "invalid parameter range format"},
        {"GET", "/net/127.0.0.5/central/ram/param/-5", "text/plain; charset=utf-8", "invalid digit found in string"},
        {"GET", "/net/127.0.0.5/central/ram/param/1/2-3", "text/plain; charset=utf-8", "invalid digit found in string"},
        {"GET", "/net/127.0.0.5/central/Ram/param/1", "text/plain; charset=utf-8",
         "unknown variant `Ram`, expected one of `RAM`, `ram`, `EEPROM`, `eeprom`"},
        {"GET", "/net/foo/central", "application/json", "\"Invalid IP format: invalid IP address syntax\""},
        {"DELETE", std::string{bad_bus}, "application/json", std::string{bad_bus_answer}},
        {"GET", std::string{bad_bus} + "/units/00:01/ram/param/0x10-0x20", "application/json",
         std::string{bad_bus_answer}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const auto reply = send(authorized(c.method, c.target));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404u);
        // An absent header is read as an empty string, so the rows with an empty content_type
        // expect no Content-Type.
        EXPECT_EQ(reply->header("Content-Type").value_or(""), c.content_type);
        EXPECT_EQ(reply->body, c.body);
    }
}

TEST_F(ServerTest, PathsAreNormalisedBeforeRouting) {
    std::vector<unsigned> statuses;
    for (const auto& target : {"/serial", "/serial/", "//serial", "//serial//"}) {
        SCOPED_TRACE(target);
        const auto reply = send(authorized("GET", target));
        ASSERT_TRUE(reply);
        // The status itself is left open; what counts is that a route matched and, below, that all
        // four spellings got the same status as the first.
        EXPECT_NE(reply->status, 404u);
        statuses.push_back(reply->status);
    }
    EXPECT_EQ(std::ranges::count(statuses, statuses.front()), 4);
    // Percent-escapes are decoded per segment after matching.
    const auto escaped = send(authorized("DELETE", "/serial/COM%33%3A57600/"));
    ASSERT_TRUE(escaped);
    // %33 is the digit 3 and %3A is the colon, so the segment decodes to COM3:57600 and meets the
    // same baud rate refusal. The trailing slash is dropped as well.
    EXPECT_EQ(escaped->body, bad_bus_answer);
}

TEST_F(ServerTest, BodiesAreReadBeforeTheHandler) {
    // All four targets use the refused baud rate, so the status tells how far a request got: 404
    // with the baud rate answer means the body was accepted and the handler ran, 400 means the
    // body was refused first.
    const std::string param = std::string{bad_bus} + "/units/00:01/ram/param/5";
    const std::string range = std::string{bad_bus} + "/units/00:01/ram/param/5-7";
    const std::string message = std::string{bad_bus} + "/message";
    const std::string cfg = std::string{bad_bus} + "/units/00:01/cfg";
    const std::string form = "application/x-www-form-urlencoded";
    // The number cases sit on the edge of 16 bits: 65535 passes and 65536 doesn't. A single
    // parameter accepts an object, a one-element array or a form, but the form takes 5 and not
    // 0x5. Ranges and cfg refuse forms. The empty list for the range 5-7 still reaches the
    // handler, so reading the body doesn't compare its length with the range.
    struct Case {
        std::string method, target, content_type, body;
        unsigned status;
        std::string answer;  // a prefix of the answer's body
    } cases[] = {
        {"PUT", param, "application/json", R"({"data":65535})", 404, std::string{bad_bus_answer}},
        {"PUT", param, "application/json", R"([5])", 404, std::string{bad_bus_answer}},
        {"PUT", param, form, "data=5", 404, std::string{bad_bus_answer}},
        {"PUT", param, "application/json", R"({"data":65536})", 400,
         "Json deserialize error: invalid value: integer `65536`, expected u16"},
        {"PUT", param, "application/json", R"({"data":5,"data":6})", 400,
         "Json deserialize error: duplicate field `data`"},
        {"PUT", param, "application/json", R"({"data":"5"})", 400, "Json deserialize error: invalid type: string"},
        {"PUT", param, form, "data=0x5", 400, "Content type error"},
        {"PUT", param, "text/plain", R"({"data":5})", 400, "Content type error"},
        {"PUT", range, "application/json", R"({"data":[]})", 404, std::string{bad_bus_answer}},
        {"PUT", range, form, "data=1", 400, "Content type error"},
        {"POST", message, "application/json", R"({"message":[192,1],"expect_reply":false})", 404,
         std::string{bad_bus_answer}},
        {"POST", message, "application/json", R"({"data":[192,1],"expect_reply":false})", 400,
         "Json deserialize error: missing field `message`"},
        {"POST", message, "text/plain", R"({"message":[192,1],"expect_reply":false})", 400, "Content type error"},
        {"POST", cfg, "application/json", R"({"data":"P0001 0001"})", 404, std::string{bad_bus_answer}},
        {"POST", cfg, form, "data=P0001", 400, "Content type error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
        const auto reply = send(authorized(c.method, c.target, c.body, c.content_type));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        // Cutting the body to the length of the expected text makes this a prefix check. A body
        // shorter than that stays whole and fails the comparison.
        EXPECT_EQ(reply->body.substr(0, c.answer.size()), c.answer);
        if (c.status == 400) EXPECT_EQ(reply->header("Content-Type"), "text/plain; charset=utf-8");
    }
}

TEST_F(ServerTest, SizeLimitsGive413) {
    const std::string param = std::string{bad_bus} + "/units/00:01/ram/param/5";
    const std::string message = std::string{bad_bus} + "/message";
    const std::string value = R"({"data":5})";
    const std::string frame = R"({"message":[1],"expect_reply":false})";
    // Pads with trailing blanks, which JSON allows, so the text stays valid at exactly the wanted
    // size and size alone decides the outcome. The wanted size must not be below json.size(),
    // because the unsigned subtraction would wrap around.
    const auto padded = [](const std::string& json, std::size_t size) { return json + std::string(size - json.size(), ' '); };
    // Each limit is tested from both sides. A body of exactly the limit reaches the handler and
    // gets its 404; one more byte gives 413.
    struct Case {
        std::string name, method, target, body;
        unsigned status;
    } cases[] = {
        {"PUT at its limit", "PUT", param, padded(value, http::put_body_limit), 404},
        {"PUT past its limit", "PUT", param, padded(value, http::put_body_limit + 1), 413},
        {"raw message at its limit", "POST", message, padded(frame, http::json_body_limit), 404},
        {"raw message past its limit", "POST", message, padded(frame, http::json_body_limit + 1), 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = send(authorized(c.method, c.target, c.body));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
    }
    // A chunked body has no declared length: it is counted while read.
    HttpClient client{server.port()};
    std::string raw = "PUT " + param + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + server.bearer() +
                      "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk(100'000, ' ');
    // Chunk sizes are written in hexadecimal without a prefix, so 100000 goes out as 186a0. Three
    // chunks make 300000 bytes of blanks, which hold no JSON value, so the 413 must come from the
    // byte count and not from parsing.
    for (int i = 0; i < 3; ++i) raw += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
    raw += "0\r\n\r\n";
    const auto reply = client.send_raw(raw);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413u);
}

// Reserves the worst-case size first, then cuts the string to the number of bytes that
// ZSTD_compress reports as written. The 3 is the compression level.
std::string zstd_compress(std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

TEST_F(ServerTest, ZstdBodiesAreDecodedWithinTheLimit) {
    const std::string param = std::string{bad_bus} + "/units/00:01/ram/param/5";
    // Adds the coding header on top of an otherwise normal PUT; the body must already be encoded,
    // or deliberately not, when it is passed in.
    const auto with_coding = [&](std::string body) {
        auto request = authorized("PUT", param, std::move(body));
        request.headers.emplace_back("Content-Encoding", "zstd");
        return send(request);
    };
    const auto accepted = with_coding(zstd_compress(R"({"data":513})"));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 404u);
    EXPECT_EQ(accepted->body, bad_bus_answer);

    // 70000 doesn't fit in 16 bits. A JSON error rather than a decoding error shows that the
    // decoded text is what gets parsed. The 24 below is the length of the prefix, including its
    // trailing blank.
    const auto refused = with_coding(zstd_compress(R"({"data":70000})"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400u);
    EXPECT_EQ(refused->body.substr(0, 24), "Json deserialize error: ");

    // Small on the wire, too large once decoded.
    const std::string bomb = zstd_compress(R"({"data":5})" + std::string(http::put_body_limit, ' '));
    // The decoded text is 10 bytes over the limit, the length of the JSON in front of the blanks.
    // This check keeps the wire size small, so the 413 has to come from counting decoded bytes.
    ASSERT_LT(bomb.size(), 1000u);
    const auto too_large = with_coding(bomb);
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->status, 413u);

    const auto corrupt = with_coding("not zstd at all");
    ASSERT_TRUE(corrupt);
    EXPECT_EQ(corrupt->status, 400u);
}

TEST_F(ServerTest, OneLogLinePerRequest) {
    // No token is sent, so the request is logged even though it is refused with 401. The log shows
    // the normalised path: //serial/?x=1 becomes /serial?x=1, with the query kept.
    const auto reply = send({"GET", "//serial/?x=1", {{"Referer", "http://localhost/page"}, {"User-Agent", "probe/1"}}, {}});
    ASSERT_TRUE(reply);
    // The log line may be written after the client already has its reply, so this polls up to 50
    // times, 10 ms apart, for about half a second. regex_match must cover the whole message, and
    // the first match decides the result by its level.
    const auto line_matches = [&](const std::regex& pattern) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            for (const auto& record : logs.records()) {
                if (record.target == http::request_log_target && std::regex_match(record.message, pattern)) {
                    return record.level == "info";
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        return false;
    };
    EXPECT_TRUE(line_matches(std::regex{
        R"(127\.0\.0\.1:\d+ "GET /serial\?x=1 HTTP/1\.1" 401 0 "http://localhost/page" "probe/1" \d+\.\d{6})"}));

    // Neither Referer nor User-Agent is set here, and the log puts a dash in place of each.
    ASSERT_TRUE(send(authorized("GET", "/nothing")));
    EXPECT_TRUE(line_matches(std::regex{R"(127\.0\.0\.1:\d+ "GET /nothing HTTP/1\.1" 404 0 "-" "-" \d+\.\d{6})"}));
}

TEST_F(ServerTest, KeepAliveAndTimeLimits) {
    // Several requests on one connection.
    HttpClient client{server.port()};
    // Reusing one client shows that a 404 leaves the connection open for the next request.
    for (int i = 0; i < 3; ++i) {
        const auto reply = client.send(authorized("GET", "/nothing"));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404u);
    }
    // An idle connection is closed after the keep-alive limit (1.5 s here).
    const auto idle_since = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.closed_by_server(std::chrono::seconds{4}));
    // The lower bound is looser than the real limit to allow for timer slack, yet it still catches
    // a server that closes right after the last reply.
    EXPECT_GE(std::chrono::steady_clock::now() - idle_since, std::chrono::milliseconds{1000});

    // A request head that never ends is cut off after the head limit (1.5 s
    // here), well before the client's own limit of 5 s.
    HttpClient slow{server.port()};
    const auto sent_at = std::chrono::steady_clock::now();
    // The blank line that would end the head is missing. The server closes without sending a
    // reply, so the result is empty.
    EXPECT_FALSE(slow.send_raw("GET /serial HTTP/1.1\r\nHost: x\r\n"));
    const auto waited = std::chrono::steady_clock::now() - sent_at;
    EXPECT_GE(waited, std::chrono::milliseconds{1000});
    EXPECT_LT(waited, std::chrono::milliseconds{4500});
}

TEST_F(ServerTest, ABodyAwaitingContinueIsAskedFor) {
    const std::string body = R"({"data":5})";
    HttpClient client{server.port()};
    // Sends the head alone. Content-Length announces the body, but the client holds it back until
    // the server asks for it.
    ASSERT_TRUE(client.write_raw("PUT " + std::string{bad_bus} + "/units/00:01/ram/param/5 HTTP/1.1\r\nHost: x\r\n" +
                                 "Authorization: " + server.bearer() +
                                 "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n"));
    // The interim 100 is read as a reply of its own and must arrive before the body is written;
    // the final answer needs a second read on the same connection.
    const auto go_on = client.read_reply();
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100u);
    ASSERT_TRUE(client.write_raw(body));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404u);
    EXPECT_EQ(reply->body, bad_bus_answer);
}

TEST_F(ServerTest, MalformedRequestsAreRefused) {
    HttpClient client{server.port()};
    // Not a valid request line, yet the client gets a 400 rather than a bare close. No token is
    // involved, since parsing fails before any credentials could be checked.
    const auto reply = client.send_raw("GARBAGE\r\n\r\n");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400u);

    HttpClient huge{server.port()};
    // The head is complete and well formed, so its 64 KiB header value is what triggers the 431.
    // The request carries no token, and the missing 401 shows that the size check comes first.
    const auto too_big = huge.send_raw("GET /serial HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\n\r\n");
    ASSERT_TRUE(too_big);
    EXPECT_EQ(too_big->status, 431u);
}

}  // namespace
}  // namespace zelk_server
