// Hostile and broken requests through the whole API server on 127.0.0.1:
// each gets its defined answer, and the server keeps serving afterwards.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "support/http_client.hpp"
#include "support/sim_central.hpp"
#include "support/test_server.hpp"

namespace zelk_server {
namespace {

using testing::fetch;
using testing::HttpClient;
using testing::HttpReply;
using testing::HttpRequest;
using testing::TestServer;

constexpr std::string_view plain = "text/plain; charset=utf-8";
constexpr std::string_view json = "application/json";
// U+FFFD as UTF-8: what undecodable bytes of a segment become.
constexpr std::string_view replacement = "\xEF\xBF\xBD";
// The inner quotes belong to the expected body: these refusals are sent as JSON strings, while the
// plain text answers below carry none.
constexpr std::string_view bad_baud = "\"Invalid baudrate. Must be 300..38400.\"";
constexpr std::string_view bad_format = "\"Invalid serial port format. Must be <port_name>[:baudrate].\"";
constexpr std::string_view bad_ip = "\"Invalid IP format: invalid IP address syntax\"";

// GoogleTest builds a new fixture for each test, so each one starts with its own server, and no
// bus or connection is carried over from another test.
class BadInputTest : public ::testing::Test {
protected:
    // Sends the server's own token, so that the answer tells how the target was read and is not a
    // refusal of the credentials.
    std::optional<HttpReply> get(const std::string& target) {
        return fetch(server.port(), {"GET", target, {{"Authorization", server.bearer()}}, {}});
    }
    // The content type can be replaced because the body reader also takes forms, which the
    // malformed body cases need.
    std::optional<HttpReply> put(const std::string& target, std::string body,
                                 std::string content_type = "application/json") {
        return fetch(server.port(),
                     {"PUT", target, {{"Authorization", server.bearer()}, {"Content-Type", content_type}}, body});
    }
    // The server still answers a plain request on a fresh connection.
    void expect_still_serving() {
        const auto reply = get("/no/such/route");
        // A fatal failure returns from this helper only, not from the test that called it. Both
        // callers call it as their last step, so nothing runs on after it.
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404u);
    }

    TestServer server;
};

TEST_F(BadInputTest, EscapedSegmentsAreDecodedAndCheckedNotTrusted) {
    // Made a std::string because the expected messages are joined with +.
    const std::string fffd{replacement};
    // The expected text shows how far each target got. In %C3%28 only the first byte is broken, so
    // it becomes U+FFFD and the "(" after it survives; %ED%A0%80 would be a surrogate, which UTF-8
    // does not allow. Serial names that pass the format check carry 57600, above the limit of
    // 38400, so those cases end in a refusal and not at a real port.
    struct Case {
        std::string target;
        std::string_view content_type;
        std::string body;
    } cases[] = {
        // Undecodable bytes become U+FFFD before a keyword is compared.
        {"/%FFnet/127.0.0.5/central", plain, "unknown variant `" + fffd + "net`, expected `net` or `serial`"},
        {"/net/127.0.0.5/central/r%C3%28am/param/1", plain,
         "unknown variant `r" + fffd + "(am`, expected one of `RAM`, `ram`, `EEPROM`, `eeprom`"},
        {"/net/%ED%A0%80/bus-status", plain, "invalid IP address syntax"},
        // A NUL or an escaped separator stays inside its segment and is read as text.
        {"/net/127.0.0.5%00/central", json, std::string{bad_ip}},
        {"/net/127.0.0.1%2F8/bus-status", plain, "invalid IP address syntax"},
        {"/net/127.0.0.5%3A1024%2F..%2F..%2Fetc/central", json, std::string{bad_ip}},
        // A control character in a port name is refused before the baud rate is read.
        {"/serial/COM%00:57600/central", json, std::string{bad_format}},
        {"/serial/COM%0A3/central", json, std::string{bad_format}},
        {"/serial/%2Fdev%2F..%2F..%2Fetc%2Fpasswd:57600/central", json, std::string{bad_baud}},
        {"/serial/COM%FF%FE:57600/units/00:01/ram/param/1", json, std::string{bad_baud}},
        {"/serial/a%3Ab%3Ac/central", json, std::string{bad_format}},
        {"/net/127.0.0.5/central/ram/param/1%2F2", plain, "invalid digit found in string"},
        {"/net/127.0.0.5/central/ram/param/%00", plain, "invalid digit found in string"},
        // A version 6 handle in raw square brackets is read as its escaped form is.
        {"/net/[::1]/central", json, std::string{bad_ip}},
        {"/net/%5B::1%5D/central", json, std::string{bad_ip}},
        {"/net/[::1]/bus-status", plain, "invalid IP address syntax"},
        {"/net/[::1]:70000/central", json, "\"Invalid port number: number too large to fit in target type\""},
        {"/net/[::1]:1024/central/ram/param/0x4000", plain, "too large parameter"},
        {"/net/[::1:1024/central", json, std::string{bad_ip}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto reply = get(c.target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404u);
        // A reply without the header compares as an empty string and fails here. The type matters
        // because the same bad address is a JSON string on the central route and plain text on the
        // bus-status route.
        EXPECT_EQ(reply->header("Content-Type").value_or(""), c.content_type);
        EXPECT_EQ(reply->body, c.body);
    }
    // A broken escape makes the target itself unreadable; brackets are let
    // through in the path only.
    for (const char* target :
         {"/net/127.0.0.5/central/ram/param/%zz", "/serial/COM%3/central", "/%", "/net/[::1]%zz/central"}) {
        // In each target a % lacks its two hex digits: "zz" are none, "%3/" has one and the last
        // "%" has nothing after it. The answer is 400, unlike the 404 for targets that decode but
        // name nothing valid.
        SCOPED_TRACE(target);
        const auto reply = get(target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400u);
        EXPECT_EQ(reply->body, "Invalid request target");
    }
}

TEST_F(BadInputTest, VersionSixHandleReachesItsCentralUnitRawOrEscaped) {
    // Port 0 lets the system pick a free port, which is why the targets are built from
    // central.port(). The simulated unit has to stay alive until its connections are counted at
    // the end.
    zelk::sim::SimCentral central{"::1", 0};
    const std::string port = std::to_string(central.port());
    const auto raw = get("/net/[::1]:" + port + "/central");
    const auto escaped = get("/net/%5B::1%5D:" + port + "/central");
    ASSERT_TRUE(raw && escaped);
    EXPECT_EQ(raw->status, 200u);
    EXPECT_EQ(raw->body, escaped->body);
    EXPECT_EQ(escaped->status, 200u);
    // A bus looked up by the text of its handle would be opened once for each spelling and give a
    // count of 2.
    EXPECT_EQ(central.connections_accepted(), 1u) << "both forms name the same bus";
}

TEST_F(BadInputTest, HugeAndOverflowingRangesAreRefusedBeforeAnyBus) {
    const std::string many_nines(5000, '9');
    // The refusals come from different steps. 65536, also written 0x10000, does not fit 16 bits
    // and fails as a number; 16385 fits but lies beyond the parameters and is refused by name.
    // With both ends too large, as in 16384-16385, the start is the one reported. The 5000 nines
    // show that a long number is refused and does not wrap round to a small one.
    struct Case {
        std::string segment;
        std::string message;
    } cases[] = {
        {"0-16385", "too large end parameter"},
        {"16384-16385", "too large start parameter"},
        {"0-65536", "number too large to fit in target type"},
        {"0-99999999999999999999", "number too large to fit in target type"},
        {"0x10000-0x10001", "number too large to fit in target type"},
        {"1-" + many_nines, "number too large to fit in target type"},
        {"9-1", "end parameter needs to be greater than start parameter"},
        {"0--1", "invalid parameter range format"},
    };
    for (const auto& c : cases) {
        // Cut short so that the 5000 digits do not fill the failure message.
        SCOPED_TRACE(c.segment.substr(0, 40));
        // Two memories and two kinds of route, to show that single values and strings give the
        // same messages for a bad range.
        for (const char* prefix : {"/net/127.0.0.5/central/eeprom/param/", "/net/127.0.0.5/central/ram/string/"}) {
            const auto reply = get(std::string{prefix} + c.segment);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 404u);
            EXPECT_EQ(reply->body, c.message);
        }
    }
    // The same ranges on a write are refused from the path before the body is looked at.
    const auto write = put("/net/127.0.0.5/central/ram/param/0-16385", R"({"data":[1]})");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 404u);
    EXPECT_EQ(write->body, "too large end parameter");
}

TEST_F(BadInputTest, MalformedBodiesGiveTheReadersMessage) {
    // The three targets share a handle with a refused baud rate. A body that is accepted therefore
    // still ends in a 404 with the baud rate message, and a 400 proves that the body was read
    // before the handle was checked.
    const std::string param = "/serial/COM3:57600/units/00:01/ram/param/5";
    const std::string range = "/serial/COM3:57600/units/00:01/ram/param/5-7";
    const std::string string_route = "/serial/COM3:57600/units/00:01/ram/string/0-4";
    struct Case {
        std::string target, content_type, body;
        unsigned status;
        std::string answer;  // a prefix of the answer's body
    } cases[] = {
        {param, "application/json", "", 400, "Json deserialize error: EOF while parsing a value"},
        {param, "application/json", R"({"data":5)", 400, "Json deserialize error: EOF while parsing"},
        {param, "application/json", R"({"data":5} x)", 400, "Json deserialize error: trailing characters"},
        {param, "application/json", "{\"data\":5,\"x\":\"\xFF\xFE\"}", 400, "Json deserialize error: "},
        {param, "application/json", std::string(100'000, '['), 400, "Json deserialize error: "},
        {range, "application/json", R"({"data":[1,2,)" + std::string(50'000, '[') + "]}", 400,
         "Json deserialize error: "},
        {range, "application/json", R"({"data":[1,70000]})", 400,
         "Json deserialize error: invalid value: integer `70000`, expected u16"},
        {string_route, "application/json", "{\"data\":\"\\ud800\"}", 400, "Json deserialize error: "},
        {param, "application/x-www-form-urlencoded", "data=%FF%FE", 400, "Content type error"},
        {param, "application/x-www-form-urlencoded", "data=5&data=6", 400, "Content type error"},
        // Well-formed bodies pass the reader and reach the handler, which refuses the handle.
        {param, "application/x-www-form-urlencoded", "data=5&other=%FF", 404, std::string{bad_baud}},
        {string_route, "application/json", R"({"data":"\u0000\ud83d\ude00"})", 404, std::string{bad_baud}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.body.substr(0, 40));
        const auto reply = put(c.target, c.body, c.content_type);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        // Compares only as many characters as the case gives. A shorter body is taken whole and
        // fails the comparison.
        EXPECT_EQ(reply->body.substr(0, c.answer.size()), c.answer);
    }
    expect_still_serving();
}

TEST_F(BadInputTest, UnknownRoutesOfAnyShapeAreEmpty404s) {
    // 2000 times "/a" makes a path of 4000 bytes in many segments; the last target below is about
    // as long in a single segment.
    std::string deep;
    for (int i = 0; i < 2000; ++i) deep += "/a";
    for (const std::string& target : {deep, std::string{"/%00"}, std::string{"/serial/COM3/units"},
                                     std::string{"/net/127.0.0.5/central/ram/param"},
                                     std::string{"/net/127.0.0.5/central/ram/param/1/bit"},
                                     std::string{"/api/extra"}, std::string{"/" + std::string(4000, 'x')}}) {
        SCOPED_TRACE(target.substr(0, 40));
        const auto reply = get(target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404u);
        // The empty body tells an unknown route from a known one that refused its arguments, since
        // those 404s carry a message.
        EXPECT_EQ(reply->body, "");
    }
}

TEST_F(BadInputTest, RandomBytesOnConnectionsLeaveTheServerServing) {
    // The fixed seed repeats the same noise on each run with the same standard library, so a
    // failing round can be run again.
    std::mt19937 random{1313};
    std::uniform_int_distribution<int> byte{0, 255};
    std::uniform_int_distribution<int> length{1, 4096};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{8};
    // The time limit is looked at only between rounds, so a round that has begun may still wait
    // for its reply beyond it.
    for (int round = 0; round < 40 && std::chrono::steady_clock::now() < deadline; ++round) {
        SCOPED_TRACE(round);
        std::string noise(static_cast<std::size_t>(length(random)), '\0');
        // Drawn as int and then narrowed, because the standard distribution is not defined for
        // char types.
        for (auto& c : noise) c = static_cast<char>(byte(random));
        // Every other round the noise follows a valid request line, so it is
        // read as headers or as a body instead of a method.
        if (round % 2 == 1) noise = "PUT /serial/COM3/units/00:01/ram/param/5 HTTP/1.1\r\n" + noise;
        HttpClient client{server.port(), std::chrono::seconds{3}};
        // The blank line ends whatever the server takes for the head, so that it need not wait for
        // more headers.
        ASSERT_TRUE(client.write_raw(noise + "\r\n\r\n"));
        // An answer, if any, is a refusal; then the connection may end.
        if (const auto reply = client.read_reply()) {
            EXPECT_GE(reply->status, 400u);
        }
    }
    expect_still_serving();
}

}  // namespace
}  // namespace zelk_server
