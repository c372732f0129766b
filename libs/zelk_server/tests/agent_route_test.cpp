#include <gtest/gtest.h>

#include <chrono>

#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/test_server.hpp"
#include "support/ws_client.hpp"

namespace {

using namespace zelk_server::testing;
using namespace std::chrono_literals;

TEST(AgentRoute, HandleIsCheckedAtTheUpgrade) {
    TestServer server;
    struct Case {
        const char* target;
        unsigned status;
    } cases[] = {
        {"/net/127.0.0.1/agent", 101},
        {"/net/127.0.0.1:1025/agent", 101},
        {"/net/127.0.0.1:99999/agent", 404},
        {"/net/not-an-ip/agent", 404},
        {"/serial/ttyUSB0:4801/agent", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(upgrade_status(server.port(), c.target), c.status);
    }
    // No bearer token is needed on this route, and a plain GET gets the handshake's refusal.
    const auto plain = fetch(server.port(), HttpRequest{"GET", "/net/127.0.0.1:99999/agent", {}, std::nullopt});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->status, 400u);
}

TEST(AgentRoute, UnauthenticatedSessionIsWarnedAndKeptOpen) {
    LogCapture logs;
    TestServer server;
    WsClient client(server.port(), "/net/127.0.0.5/agent");
    client.send(R"({"type":"setActive","active":true})");
    client.send(R"({"type":"authenticate","token":"AAAA"})");
    client.send(R"({"type":"setActive","active":true})");
    EXPECT_EQ(client.next(300ms), std::nullopt);
    EXPECT_FALSE(client.ended());
    EXPECT_EQ(logs.find("zelk_server::ws", "Unauthenticated request: AgentCommand(SetActive { active: true })").size(),
              2u);
}

}  // namespace
