// A scripted session against the API server over HTTP, with the bus behind
// it simulated: a network central unit on 127.0.0.1 and a serial bus on a
// pty. Each step checks the status and body the client gets and the frames
// that reached the bus.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "support/pty_bus.hpp"
#include "support/sim_central.hpp"
#include "support/test_server.hpp"
#include "zelk_server/routes/cfg_upload.hpp"
#include "zelk_server/zelk_handler/cfg_writes_in_flight.hpp"

namespace {

using namespace std::chrono_literals;
using zelk::sim::Bytes;
using zelk_server::testing::HttpClient;
using zelk_server::zelk_handler::handler::cfg_writes_in_flight;
using zelk_server::testing::HttpReply;
using zelk_server::testing::HttpRequest;
using zelk_server::testing::percent_encoded;
using zelk_server::testing::TestServer;

enum class BusKind { Net, Serial };

constexpr std::string_view silent_problem =
    R"({"type":"/errors/silent","title":"Silent error","detail":"Module did not respond to the request"})";

// A frame as the wire carries it: start byte, selector, data, end byte 0xBC
// and the complemented 7-bit sum of everything after the start byte.
Bytes request_frame(std::uint8_t selector, std::string_view data) {
    Bytes frame{0xC0, selector};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(0xBC);
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) sum += frame[i];
    frame.push_back(static_cast<std::uint8_t>(~sum & 0x7F));
    return frame;
}

// A request with the server's bearer token (and a JSON type when it has a
// body); no answer at all fails the test. A request on the serial bus takes
// a wait for a byte for each frame that ends in silence.
HttpReply send_authorized(const TestServer& server, std::string method, std::string target,
                          std::optional<std::string> body, std::vector<std::pair<std::string, std::string>> headers) {
    HttpRequest request{std::move(method), std::move(target), {{"Authorization", server.bearer()}}, body};
    if (body) request.headers.emplace_back("Content-Type", "application/json");
    for (auto& header : headers) request.headers.push_back(std::move(header));
    auto reply = HttpClient{server.port(), std::chrono::seconds{30}}.send(request);
    if (!reply) throw std::runtime_error("no answer to " + request.method + " " + request.target);
    return *reply;
}

class ApiSession : public ::testing::TestWithParam<BusKind> {
protected:
    ApiSession() {
        zelk::sim::VirtualModule module;  // 00:01, a GZ5
        module.ram = {{5, 0x8001}, {7, 0x0707}};
        for (std::uint16_t p = 0; p < 4; ++p) module.ram[static_cast<std::uint16_t>(100 + p)] = 0x1000 + p;
        module.ram[300] = 0x4142;  // "ABC", then text behind its end
        module.ram[301] = 0x4300;
        module.ram[302] = 0x4445;
        module.ram[320] = 0x80E9;  // the euro sign and e acute
        module.ram[321] = 0x0000;
        central.add_module(module);
        if (GetParam() == BusKind::Serial) {
            line_wait.emplace();
            pty.emplace();
            pty->respond_with([this](const std::vector<std::uint8_t>& frame) {
                const auto answer = central.answer_frame(frame, false);
                if ((answer.status & 0x0F) != 0) return zelk::testing::BusResponse::reply_with({});
                return zelk::testing::BusResponse::reply_with(answer.frame);
            });
        }
    }

    std::string bus() const {
        if (GetParam() == BusKind::Net) return "/net/127.0.0.1:" + std::to_string(central.port());
        return "/serial/" + percent_encoded(pty->port_name()) + ":300";
    }
    std::string unit(std::string_view addr = "00:01") const { return bus() + "/units/" + std::string{addr}; }

    HttpReply send(std::string method, std::string target, std::optional<std::string> body = std::nullopt,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
        return send_authorized(server, std::move(method), std::move(target), std::move(body), std::move(headers));
    }

    // Every frame the bus saw since the last call.
    std::vector<Bytes> frames() {
        std::vector<Bytes> out;
        if (GetParam() == BusKind::Net) {
            for (const auto& message : central.received("27")) out.push_back(from_hex(message.field(6)));
            central.clear_received();
        } else {
            const auto all = pty->frames();
            out.assign(all.begin() + static_cast<std::ptrdiff_t>(pty_seen), all.end());
            pty_seen = all.size();
        }
        return out;
    }

    // The data of each frame since the last call (between selector and end byte).
    std::vector<std::string> data_texts() {
        std::vector<std::string> texts;
        for (const auto& frame : frames()) {
            const std::size_t selector = (frame.at(1) & 0x40) != 0 ? 2 : 1;
            texts.emplace_back(frame.begin() + 1 + static_cast<std::ptrdiff_t>(selector), frame.end() - 2);
        }
        return texts;
    }

    static Bytes from_hex(const std::string& text) {
        Bytes out;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        }
        return out;
    }

    zelk::sim::SimCentral central;
    // The serial bus's ports wait for the simulator as long as a loaded
    // machine may take to pass its answer on.
    std::optional<zelk::testing::SimulatedLineWait> line_wait;
    std::optional<zelk::testing::PtyBus> pty;
    std::size_t pty_seen = 0;
    TestServer server;
};

struct Step {
    std::string method;
    std::string path;  // after the module's prefix
    std::optional<std::string> body;
    unsigned status;
    std::string answer;
    std::vector<std::string> data_texts;  // what reached the bus
};

void run_steps(ApiSession& session, auto&& send, auto&& texts, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
        SCOPED_TRACE(step.method + " " + step.path + " " + step.body.value_or(""));
        const HttpReply reply = send(step.method, step.path, step.body);
        EXPECT_EQ(reply.status, step.status);
        EXPECT_EQ(reply.body, step.answer);
        if (step.status == 200 || step.status == 404) {
            EXPECT_EQ(reply.header("Content-Type"), "application/json");
        }
        EXPECT_EQ(texts(), step.data_texts);
    }
    (void)session;
}

TEST_P(ApiSession, SingleValues) {
    const std::vector<Step> steps{
        {"GET", unit() + "/ram/param/5", {}, 200, R"({"data":32769})", {"05"}},
        {"GET", unit() + "/ram/param/7/bit/0", {}, 200, R"({"data":true})", {"07"}},
        {"GET", unit() + "/eeprom/param/0x10", {}, 200, R"({"data":0})", {"50"}},
        {"PUT", unit() + "/ram/param/6", R"({"data":4660})", 200, R"({"data":4660,"write_successful":true})",
         {"861234"}},
        // The bit as the module answered it, counted from the least significant.
        {"PUT", unit() + "/ram/param/7/bit/3", R"({"data":true})", 200, R"({"data":true,"write_successful":true})",
         {"87S3"}},
        {"PUT", unit() + "/ram/param/0x50/bit/15", R"({"data":false})", 200,
         R"({"data":false,"write_successful":true})", {"8050R" "F"}},
        {"GET", unit() + "/type-enquiry", {}, 200, R"({"data":"GZ5 V3.90:0AF"})", {"\x05"}},
        {"GET", unit("00:05") + "/ram/param/5", {}, 404, std::string{silent_problem}, {"05"}},
    };
    run_steps(*this, [this](auto... a) { return send(a...); }, [this] { return data_texts(); }, steps);

    // Parameters above 63 get the two-byte header; the whole frame as sent.
    EXPECT_EQ(send("GET", unit() + "/ram/param/100").body, R"({"data":4096})");
    EXPECT_EQ(frames(), std::vector<Bytes>{request_frame(0x01, "0064")});
}

TEST_P(ApiSession, RangesAndStrings) {
    const std::vector<Step> steps{
        // A module whose type is not known yet is read one parameter at a time.
        {"GET", unit() + "/ram/param/100-104", {}, 200, R"({"data":[4096,4097,4098,4099]})",
         {"0064", "0065", "0066", "0067"}},
        // A text read stops at the value holding the zero byte.
        {"GET", unit() + "/ram/string/300-316", {}, 200, R"({"data":"ABC"})", {"012C", "012D"}},
        {"GET", unit() + "/ram/string/320-322", {}, 200, "{\"data\":\"\u20ac\u00e9\"}", {"0140", "0141"}},
        {"PUT", unit() + "/ram/param/500-503", R"({"data":[1,2,3]})", 200,
         R"({"data":[1,2,3],"write_successful":true})", {"81F40001", "81F50002", "81F60003"}},
        {"PUT", unit() + "/ram/string/400-402", "{\"data\":\"Hi\u20ac\"}", 200,
         "{\"data\":\"Hi\u20ac\",\"write_successful\":true,\"char_was_replaced\":false,\"was_truncated\":false}",
         {"81904869", "81918000"}},
        {"PUT", unit() + "/ram/string/410-411", "{\"data\":\"\u4e2d\"}", 200,
         R"({"data":"?","write_successful":true,"char_was_replaced":true,"was_truncated":false})", {"819A3F00"}},
        {"PUT", unit() + "/ram/string/412-413", R"({"data":"abc"})", 200,
         R"({"data":"a","write_successful":true,"char_was_replaced":false,"was_truncated":true})", {"819C6100"}},
        {"PUT", unit() + "/ram/string/414-415", R"({"data":""})", 200,
         R"({"data":"","write_successful":true,"char_was_replaced":false,"was_truncated":false})", {"819E0000"}},
    };
    run_steps(*this, [this](auto... a) { return send(a...); }, [this] { return data_texts(); }, steps);
}

// A range write names every parameter it writes: a list of another length
// is refused before anything reaches the bus, instead of leaving part of the
// range unwritten and answering success.
TEST_P(ApiSession, RangeWriteOfTheWrongLengthIsRefused) {
    struct Case {
        std::string range, body, answer;
    } cases[] = {
        {"500-504", R"({"data":[1,2,3]})", R"("A range of 4 parameters needs 4 values, but 3 were given")"},
        {"500-502", R"({"data":[1,2,3]})", R"("A range of 2 parameters needs 2 values, but 3 were given")"},
        {"500-501", R"({"data":[]})", R"("A range of 1 parameters needs 1 values, but 0 were given")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range + " " + c.body);
        const auto reply = send("PUT", unit() + "/ram/param/" + c.range, c.body);
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body, c.answer);
    }
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(send("GET", unit() + "/ram/param/500").body, R"({"data":0})");
}

TEST_P(ApiSession, RawMessagesAndDisconnect) {
    const Bytes enquiry = request_frame(0x01, "\x05");
    const auto body = [](const Bytes& frame, bool expect) {
        return nlohmann::json{{"message", frame}, {"expect_reply", expect}}.dump();
    };
    const auto reply = send("POST", bus() + "/message", body(enquiry, true));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, nlohmann::json({{"data", zelk::sim::module_reply(zelk::sim::bytes_of("GZ5 V3.90:0AF"))}}).dump());
    EXPECT_EQ(frames(), std::vector<Bytes>{enquiry});

    const auto unanswered = send("POST", bus() + "/message", body(enquiry, false));
    EXPECT_EQ(unanswered.status, 200u);
    EXPECT_EQ(unanswered.body, R"({"data":[]})");
    EXPECT_EQ(frames(), std::vector<Bytes>{enquiry});

    const Bytes to_silent = request_frame(0x05, "\x05");
    const auto silent = send("POST", bus() + "/message", body(to_silent, true));
    EXPECT_EQ(silent.status, 404u);
    EXPECT_EQ(silent.body, silent_problem);
    frames();

    // An empty frame never goes on the bus.
    const auto empty = send("POST", bus() + "/message", R"({"message":[],"expect_reply":true})");
    EXPECT_EQ(empty.status, 400u);
    EXPECT_EQ(empty.body, R"("The message is empty")");
    EXPECT_TRUE(frames().empty());

    // The disconnect answers at once; the next read opens the bus again.
    const auto dropped = send("DELETE", bus());
    EXPECT_EQ(dropped.status, 204u);
    EXPECT_EQ(dropped.body, "");
    EXPECT_EQ(send("GET", unit() + "/ram/param/7").body, R"({"data":1799})");
    EXPECT_EQ(data_texts(), std::vector<std::string>{"07"});
    if (GetParam() == BusKind::Net) EXPECT_EQ(central.connections_accepted(), 2u);
}

// The gateway cannot tell what a raw frame writes: the read right after it
// goes to the bus, although the value read before is still fresh.
TEST_P(ApiSession, ReadAfterARawWriteGetsTheNewValue) {
    EXPECT_EQ(send("GET", unit() + "/ram/param/5").body, R"({"data":32769})");
    const Bytes write_5 = request_frame(0x01, "854321");
    const auto written =
        send("POST", bus() + "/message", nlohmann::json{{"message", write_5}, {"expect_reply", true}}.dump());
    EXPECT_EQ(written.status, 200u);
    EXPECT_EQ(send("GET", unit() + "/ram/param/5").body, R"({"data":17185})");
    EXPECT_EQ(data_texts(), (std::vector<std::string>{"05", "854321", "05"}));
}

// A write to a group is carried out by every module it reaches and answered
// by none (404, silent); each of those modules' values read before it is
// still fresh when the next read comes, which gets the value the write left.
TEST_P(ApiSession, AWriteToAGroupIsReadBackFromEveryModuleItReached) {
    if (line_wait) {
        // The write's silence lasts one wait, and the values read before it
        // must still be fresh for the reads after it: a wait well inside
        // the cache's 250 ms, though still a few times the line's 55 ms.
        line_wait.reset();
        line_wait.emplace(std::chrono::milliseconds{150});
    }
    for (const auto [group, station] : {std::pair{0, 2}, {5, 1}, {5, 2}, {61, 3}}) {
        zelk::sim::VirtualModule module;
        module.group = static_cast<std::uint8_t>(group);
        module.station = static_cast<std::uint8_t>(station);
        central.add_module(module);
    }
    const std::vector<std::string> modules{"00:01", "00:02", "05:01", "05:02", "61:03"};
    const auto held = [&](const std::string& addr) {
        const auto module = central.module(static_cast<std::uint8_t>(std::stoi(addr.substr(0, 2))),
                                           static_cast<std::uint8_t>(std::stoi(addr.substr(3))));
        return module->ram.contains(5) ? module->ram.at(5) : 0;
    };
    struct Case {
        std::string method, group, path, body;
        int value;
        std::vector<std::string> reached;
    } cases[] = {
        {"PUT", "64:00", "/ram/param/5", R"({"data":4660})", 4660, modules},
        {"PUT", "00:00", "/ram/param/5/bit/3", R"({"data":true})", 4668, modules},
        {"PUT", "05:00", "/ram/param/5-6", R"({"data":[4661]})", 4661, {"05:01", "05:02"}},
        // Every write of the text is tried; the last one sets RAM 0.
        {"POST", "05:00", "/cfg", R"({"data":"R0005 1236"})", 4662, {"05:01", "05:02"}},
        {"POST", "64:00", "/cfg", R"({"data":"R0005 1237"})", 4663, modules},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.group + c.path + " " + c.body);
        for (const auto& addr : modules) {
            ASSERT_EQ(send("GET", unit(addr) + "/ram/param/5").body, "{\"data\":" + std::to_string(held(addr)) + "}");
        }
        frames();
        const auto written = send(c.method, unit(c.group) + c.path, c.body);
        EXPECT_EQ(written.status, 404u);
        EXPECT_EQ(written.body, silent_problem);
        for (const auto& addr : modules) {
            SCOPED_TRACE(addr);
            const bool reached = std::ranges::find(c.reached, addr) != c.reached.end();
            EXPECT_EQ(held(addr) == c.value, reached);
            EXPECT_EQ(send("GET", unit(addr) + "/ram/param/5").body, "{\"data\":" + std::to_string(held(addr)) + "}");
        }
    }
}

std::string progress(const char* fraction) {
    return std::string{"event: progress\ndata: {\"progress\":"} + fraction + ",\"write_successful\":true}\n\n";
}

// Parameter 17 is written first in the text but goes out after 5 and 6,
// and the upload ends with RAM 0 := FFFF.
constexpr std::string_view cfg_body = R"({"data":"R0011 0003\nR0005 0001 0002"})";
const std::vector<std::string> cfg_frames{"850001", "860002", "910003", "80FFFF"};

TEST_P(ApiSession, CfgUploadStreamsProgress) {
    const auto streamed = send("POST", unit() + "/cfg", std::string{cfg_body}, {{"Accept", "text/event-stream"}});
    EXPECT_EQ(streamed.status, 200u);
    EXPECT_EQ(streamed.header("Content-Type"), "text/event-stream");
    EXPECT_EQ(streamed.body, progress("0.25") + progress("0.5") + progress("0.75") + progress("1.0") +
                                 "event: completed\n\n");
    EXPECT_EQ(data_texts(), cfg_frames);

    // Any Accept holding */* streams too; without one the answer comes once.
    const auto any = send("POST", unit() + "/cfg", std::string{cfg_body}, {{"Accept", "application/json, */*;q=0.1"}});
    EXPECT_EQ(any.header("Content-Type"), "text/event-stream");
    data_texts();
    const auto once = send("POST", unit() + "/cfg", std::string{cfg_body});
    EXPECT_EQ(once.status, 200u);
    EXPECT_EQ(once.body, R"({"write_successful":true})");
    EXPECT_EQ(data_texts(), cfg_frames);

    // A text that does not read is answered plainly, before any stream.
    const auto bad = send("POST", unit() + "/cfg", R"({"data":"X0010"})", {{"Accept", "text/event-stream"}});
    EXPECT_EQ(bad.status, 400u);
    EXPECT_EQ(bad.header("Content-Type"), "application/json");
    EXPECT_EQ(bad.body.front(), '"');
    EXPECT_TRUE(data_texts().empty());
}

TEST_P(ApiSession, FailedCfgUpload) {
    // The stream ends at the first failed write: nothing after it is sent.
    const auto streamed =
        send("POST", unit("00:05") + "/cfg", std::string{cfg_body}, {{"Accept", "text/event-stream"}});
    EXPECT_EQ(streamed.status, 200u);
    EXPECT_EQ(streamed.body, "event: failed\ndata: " + std::string{silent_problem} + "\n\n");
    const auto tried = data_texts();
    EXPECT_FALSE(tried.empty());
    for (const auto& text : tried) EXPECT_EQ(text, cfg_frames.front());

    // The single answer comes after every write was tried.
    const auto once = send("POST", unit("00:05") + "/cfg", std::string{cfg_body});
    EXPECT_EQ(once.status, 404u);
    EXPECT_EQ(once.body, silent_problem);
    auto sent = data_texts();
    sent.erase(std::unique(sent.begin(), sent.end()), sent.end());
    EXPECT_EQ(sent, cfg_frames);
}

INSTANTIATE_TEST_SUITE_P(Buses, ApiSession, ::testing::Values(BusKind::Net, BusKind::Serial),
                         [](const auto& info) { return info.param == BusKind::Net ? "Net" : "Serial"; });

class CentralSession : public ::testing::Test {
protected:
    CentralSession() {
        auto config = central.central();
        config.ram[5] = 0x0102;
        central.set_central(config);
    }
    std::string net() const { return "/net/127.0.0.1:" + std::to_string(central.port()); }
    HttpReply send(std::string method, std::string target, std::optional<std::string> body = std::nullopt,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
        return send_authorized(server, std::move(method), std::move(target), std::move(body), std::move(headers));
    }

    zelk::sim::SimCentral central;
    TestServer server;
};

// A single answer is worth writing for only while its client waits: once it
// has gone, the upload stops within a few writes instead of going through all.
TEST_F(CentralSession, OneShotCfgUploadEndsWithItsClient) {
    std::string text = "R0100";
    for (int i = 0; i < 300; ++i) text += " 0001";
    const std::string body = nlohmann::json{{"data", text}}.dump();
    auto faults = central.faults();
    faults.reply_delay = 5ms;
    central.set_faults(faults);
    std::size_t at_leaving = 0;
    {
        HttpClient client{server.port()};
        ASSERT_TRUE(client.write_raw("POST " + net() + "/central/cfg HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                     server.bearer() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body));
        ASSERT_TRUE(central.wait_received(6, 10s));
        at_leaving = central.received().size();
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (cfg_writes_in_flight() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(cfg_writes_in_flight(), 0u);
    EXPECT_LE(central.received().size(), at_leaving + 40) << "of " << 2 * 301 << " requests for the whole upload";
    EXPECT_EQ(send("GET", net() + "/central/ram/param/5").body, R"({"data":258})");
}

TEST_F(CentralSession, CentralUnitValues) {
    struct Case {
        std::string method, path;
        std::optional<std::string> body;
        unsigned status;
        std::string answer;
    } cases[] = {
        {"GET", "/central", {}, 200, R"({"device_type":"NW7","version":"1.33.0"})"},
        {"GET", "/central/ram/param/5", {}, 200, R"({"data":258})"},
        {"GET", "/central/ram/param/5/bit/1", {}, 200, R"({"data":true})"},
        {"GET", "/central/ram/param/5/bit/0", {}, 200, R"({"data":false})"},
        {"PUT", "/central/ram/param/6", R"({"data":513})", 200, R"({"data":513,"write_successful":true})"},
        {"GET", "/central/ram/param/5-7", {}, 200, R"({"data":[258,513]})"},
        {"PUT", "/central/ram/param/8-10", R"({"data":[7,8]})", 200, R"({"data":[7,8],"write_successful":true})"},
        {"PUT", "/central/ram/param/8-10", R"({"data":[7]})", 400,
         R"("A range of 2 parameters needs 2 values, but 1 were given")"},
        {"GET", "/bus-status", {}, 200,
         R"({"double_addressing":false,"shorted_to_ground":false,"shorted_to_ac":false,"shorted_to_dc":false})"},
        {"GET", "/central/scan/00:63", {}, 200, R"({"data":true})"},
        {"GET", "/central/scan/00:01", {}, 200, R"({"data":false})"},
        {"POST", "/central/cfg", R"({"data":"R0010 0001"})", 200, R"({"write_successful":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const auto reply = send(c.method, net() + c.path, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.answer);
    }
    EXPECT_EQ(central.central().ram.at(16), 1u);
    EXPECT_EQ(central.central().ram.at(0), 0xFFFFu);
}

TEST_F(CentralSession, UnreachableCentralUnitAndBadHandles) {
    // A port nobody listens on.
    const auto unreachable = send("GET", "/net/127.0.0.1:1/central/ram/param/5");
    EXPECT_EQ(unreachable.status, 504u);
    EXPECT_EQ(nlohmann::json::parse(unreachable.body).at("type"), "/errors/central-unreachable");

    const auto bad = send("GET", "/serial/COM3:57600/units/00:01/ram/param/5");
    EXPECT_EQ(bad.status, 404u);
    EXPECT_EQ(bad.body, R"("Invalid baudrate. Must be 300..38400.")");
    // The text is read before the handle.
    EXPECT_EQ(send("POST", "/serial/COM3:57600/units/00:01/cfg", R"({"data":""})").status, 400u);
}

TEST_F(CentralSession, PortListAndApiDescription) {
    const auto ports = send("GET", "/serial");
    EXPECT_EQ(ports.status, 200u);
    EXPECT_EQ(ports.header("Content-Type"), "application/json");
    EXPECT_TRUE(nlohmann::json::parse(ports.body).is_array());

    const auto api = send("GET", "/api");
    EXPECT_EQ(api.status, 200u);
    EXPECT_EQ(api.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(api.body.rfind("openapi: 3.0.0\n", 0), 0u);
    EXPECT_NE(api.body.find("/net/{netCentralUnit}/units/{zelkAddr}/{memType}/param/{paramRange}:"),
              std::string::npos);
    EXPECT_EQ(send("GET", "/api").body, api.body);
}

}  // namespace

namespace {

TEST(EventStream, OnlyTheFirstAcceptHeaderTextDecides) {
    struct Case {
        std::optional<std::string_view> accept;
        bool streams;
    } cases[] = {
        {std::nullopt, false},
        {"text/event-stream", true},
        {"application/json, */*;q=0.1", true},
        {"text/*", false},
        {"application/json", false},
        {"TEXT/EVENT-STREAM", false},
        {"text/event-stream\x7f", false},
        {"\ttext/event-stream", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.accept.value_or("(none)")});
        EXPECT_EQ(zelk_server::accepts_event_stream(c.accept), c.streams);
    }
}

}  // namespace
