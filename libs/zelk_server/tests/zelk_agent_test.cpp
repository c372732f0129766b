#include "zelk_server/zelk_agent.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "zelk/internal_error.hpp"
#include "support/fake_sink.hpp"
#include "support/log_capture.hpp"

namespace {

namespace asio = boost::asio;
using namespace zelk_server::zelk_agent;
using namespace zelk_server::zelk_agent::tasks;
using namespace zelk_server::zelk_handler::handler;
using namespace std::chrono_literals;
using zelk::devices::ModuleTypeInfo;
using zelk_server::testing::FakeSink;
using zelk_server::testing::identity;
using zelk_server::testing::words;

class AgentTest : public ::testing::Test {
protected:
    asio::io_context io;
    std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
    std::shared_ptr<AgentHandle> agent = spawn_agent(io.get_executor(), sink);
    std::shared_ptr<StateReceiver> states = agent->subscribe();

    // A held task's reply channel waits on a read that holds the sink.
    ~AgentTest() override {
        if (sink) {
            sink->held.clear();
        }
    }

    void set_active(bool active) {
        asio::co_spawn(io, agent->command_tx.send(SetActive{active}), asio::detached);
    }

    // Runs the loop until `done` holds; false, and a failure, when it has
    // not within a minute (a sanitized build on a loaded machine sweeps
    // hundreds of addresses in seconds).
    [[nodiscard]] bool run_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "timed out";
                return false;
            }
            io.run_one_for(10ms);
        }
        return true;
    }

    // Runs until the next published state and returns it.
    AgentState next_state() {
        std::optional<broadcast::Received<AgentState>> received;
        if (!run_until([&] { return (received = states->try_receive()).has_value(); })) {
            return {};
        }
        auto* value = std::get_if<std::shared_ptr<const AgentState>>(&*received);
        EXPECT_NE(value, nullptr);
        return value ? **value : AgentState{};
    }

    // Lets queued work run without waiting for anything in particular.
    void settle() {
        for (int i = 0; i < 200; ++i) {
            io.poll_one();
        }
    }
};

TEST_F(AgentTest, FirstCommandPublishesThenEachReadPublishes) {
    settle();
    EXPECT_FALSE(states->try_receive().has_value()) << "nothing before the first command";
    EXPECT_TRUE(sink->log.empty());

    sink->hold = true;
    set_active(true);
    EXPECT_EQ(next_state().serialize(), R"({"active":true,"modules":{}})");
    settle();
    EXPECT_EQ(sink->log, std::vector<std::string>{"E 00:01"});

    sink->release();
    const AgentState state = next_state();
    ASSERT_EQ(state.modules.size(), 1u);
    EXPECT_EQ(state.modules.at(ZelkAddr::module(0, 1)).device_type.read_error()->error, ZelkError::Silent);
}

TEST_F(AgentTest, SweepsInScanOrderThenRefreshesTheOldest) {
    sink->modules.insert_or_assign(ZelkAddr::module(0, 3), identity(DeviceType::GZ5, {3, 86}));
    sink->modules.insert_or_assign(ZelkAddr::module(61, 10), identity(DeviceType::P49, {1, 0}));
    sink->plc_words[ZelkAddr::module(0, 3)] = words("GZ5-1_015");
    set_active(true);
    ASSERT_TRUE(run_until([&] { return sink->log.size() >= 256; }));

    std::vector<std::string> expected;
    for (std::optional<ZelkAddr> addr = ZelkAddr::module(0, 1); addr; addr = addr->successor()) {
        expected.push_back("E " + addr->fmt());
        if (*addr == ZelkAddr::module(0, 3)) {
            expected.push_back("P 00:03");
        }
    }
    ASSERT_EQ(expected.size(), 253u);
    // After the sweep every address has a record; the oldest comes next.
    expected.insert(expected.end(), {"E 00:01", "E 00:02", "E 00:03"});
    EXPECT_EQ(std::vector<std::string>(sink->log.begin(), sink->log.begin() + 256), expected);

    set_active(false);
    AgentState state;
    ASSERT_TRUE(run_until([&] {
        auto received = states->try_receive();
        if (received) {
            if (auto* value = std::get_if<std::shared_ptr<const AgentState>>(&*received)) {
                state = **value;
            }
        }
        return !state.active && !state.modules.empty();
    }));
    const auto json = state.to_json();
    EXPECT_EQ(json["modules"].size(), 252u);
    EXPECT_EQ(json["modules"]["00:03"]["option"]["value"], 15);
    EXPECT_EQ(json["modules"]["61:10"]["variant"], "notApplicable");
}

TEST_F(AgentTest, StoppingLetsTheReadInFlightFinishAndResumesWhereItStood) {
    sink->hold = true;
    set_active(true);
    next_state();
    settle();
    ASSERT_EQ(sink->log.size(), 1u);

    set_active(false);
    EXPECT_FALSE(next_state().active);
    sink->release();
    const AgentState applied = next_state();
    EXPECT_FALSE(applied.active);
    EXPECT_EQ(applied.modules.size(), 1u);
    settle();
    EXPECT_EQ(sink->log.size(), 1u) << "no read while inactive";

    set_active(true);
    next_state();
    settle();
    EXPECT_EQ(sink->log, (std::vector<std::string>{"E 00:01", "E 00:02"}));
}

TEST_F(AgentTest, RepeatedSetActivePublishesAgainButStartsNoSecondRead) {
    sink->hold = true;
    set_active(true);
    set_active(true);
    const AgentState first = next_state();
    const AgentState second = next_state();
    EXPECT_EQ(first, second);
    settle();
    EXPECT_EQ(sink->log.size(), 1u);
    EXPECT_EQ(sink->held.size(), 1u);
}

TEST_F(AgentTest, EndsWhenTheLastHandleGoesAndReleasesTheHandler) {
    const std::weak_ptr<FakeSink> handler = sink;
    sink.reset();
    set_active(true);
    next_state();
    settle();
    EXPECT_FALSE(handler.expired());

    agent.reset();
    ASSERT_TRUE(run_until([&] { return handler.expired(); }));
    // The receiver learns that no more states come.
    auto received = states->try_receive();
    while (received && !std::holds_alternative<broadcast::Closed>(*received)) {
        received = states->try_receive();
    }
    ASSERT_TRUE(received.has_value());
}

TEST_F(AgentTest, AClosedHandlerQueueEndsTheAgentWithItsMessage) {
    zelk_server::testing::LogCapture logs;
    sink->closed = true;
    set_active(true);
    next_state();
    ASSERT_TRUE(
        run_until([&] { return !logs.find("zelk_server::zelk_agent", "Error sending task to handler").empty(); }));
    std::optional<broadcast::Received<AgentState>> received;
    ASSERT_TRUE(run_until([&] { return (received = states->try_receive()).has_value(); }));
    EXPECT_TRUE(std::holds_alternative<broadcast::Closed>(*received));
}

TEST(AgentSchedule, WeightsGiveTheLargestShareFirst) {
    EXPECT_EQ(build_schedule({{AgentTaskKind::Enquire, 2}, {AgentTaskKind::ReadPlcString, 1}}).sequence,
              (std::vector{AgentTaskKind::Enquire, AgentTaskKind::ReadPlcString, AgentTaskKind::Enquire}));
    EXPECT_EQ(build_schedule(agent_weights()).sequence.size(), 2u);
    EXPECT_THROW(build_schedule({{AgentTaskKind::Enquire, 0}}), zelk::InternalError);
}

TEST(AgentSchedule, NextItemAlternatesOrRepeatsTheOnlyRunnableKind) {
    using enum AgentTaskKind;
    struct Case {
        const char* name;
        std::size_t start;
        KindSet runnable;
        std::vector<AgentTaskKind> expected;
    } cases[] = {
        {"only enquiries, from 0", 0, {Enquire}, {Enquire, Enquire, Enquire}},
        {"only enquiries, from 1", 1, {Enquire}, {Enquire, Enquire, Enquire}},
        {"both, from 0", 0, {Enquire, ReadPlcString}, {Enquire, ReadPlcString, Enquire}},
        {"both, from 1", 1, {Enquire, ReadPlcString}, {ReadPlcString, Enquire, ReadPlcString}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentSchedule schedule{{Enquire, ReadPlcString}, c.start};
        std::vector<AgentTaskKind> got;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            got.push_back(next_item(schedule, c.runnable).value());
        }
        EXPECT_EQ(got, c.expected);
    }
    AgentSchedule schedule{{Enquire, ReadPlcString}, 1};
    EXPECT_EQ(next_item(schedule, {}), std::nullopt);
    EXPECT_EQ(schedule.position, 1u);
}

TEST(AgentAddresses, OldestDeviceTypeTimeWinsTiesGoFirstInScanOrder) {
    ModuleMap modules;
    EXPECT_EQ(next_enquiry_addr(modules), ZelkAddr::module(0, 1));
    const Time base{std::chrono::sys_days{std::chrono::year{2024} / 1 / 1}};
    std::optional<ZelkAddr> addr = ZelkAddr::module(0, 1);
    for (int i = 0; addr; addr = addr->successor(), ++i) {
        modules[*addr].device_type = ReadError{ZelkError::Silent, base + std::chrono::seconds{i % 100}};
    }
    EXPECT_EQ(next_enquiry_addr(modules), ZelkAddr::module(0, 1));
    modules[ZelkAddr::module(0, 1)].device_type = ReadError{ZelkError::Silent, base + 1h};
    EXPECT_EQ(next_enquiry_addr(modules), ZelkAddr::module(61, 38)) << "the 101st address, the first with time 0";
    modules.erase(ZelkAddr::module(62, 5));
    EXPECT_EQ(next_enquiry_addr(modules), ZelkAddr::module(62, 5)) << "a missing record goes first";

    EXPECT_EQ(next_scan_addr(modules), std::nullopt);
    modules[ZelkAddr::module(63, 2)].option = NotRead{};
    modules[ZelkAddr::module(61, 9)].variant = NotRead{};
    EXPECT_EQ(next_scan_addr(modules), ZelkAddr::module(61, 9));
}

}  // namespace
