#pragma once

// A stand-in for a bus handler that the module agent feeds: answers module
// tasks from a table of modules, or holds them until the test lets them go.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "zelk_server/zelk_agent/tasks.hpp"

namespace zelk_server::testing {

using namespace zelk_server::zelk_agent;
using namespace zelk_server::zelk_handler::handler;
using zelk::devices::ModuleTypeInfo;

// Stands in for a bus handler: answers module tasks from a table of
// modules, or holds them until the test lets them go. Records what it got.
class FakeSink : public tasks::TaskSink {
public:
    std::map<ZelkAddr, ModuleTypeInfo> modules;
    std::map<ZelkAddr, std::vector<std::uint16_t>> plc_words;
    bool hold = false;
    bool closed = false;
    std::vector<std::string> log;       // "E 00:01", "P 00:03"
    std::deque<ModuleTask> held;

    boost::asio::awaitable<bool> send(ModuleTask task) override {
        if (closed) {
            co_return false;
        }
        if (auto* enquire = std::get_if<ExtendedEnquire>(&task)) {
            log.push_back("E " + enquire->zelk_addr.fmt());
        } else if (auto* range = std::get_if<ReadParamRange>(&task)) {
            EXPECT_EQ(range->mem_type, zelk::codec::MemType::Eeprom);
            EXPECT_EQ(range->param_range, tasks::PLC_STRING_RANGE);
            EXPECT_EQ(range->stop_condition, StopCondition::NullByte);
            log.push_back("P " + range->zelk_addr.fmt());
        } else {
            ADD_FAILURE() << "unexpected task " << debug_string(task);
        }
        if (hold) {
            held.push_back(std::move(task));
            co_return true;
        }
        // Answered later, as a bus would, so the agent never runs in one go.
        auto executor = co_await boost::asio::this_coro::executor;
        boost::asio::post(executor, [this, task = std::move(task)]() mutable { answer(std::move(task)); });
        co_return true;
    }

    void release() {
        while (!held.empty()) {
            answer(std::move(held.front()));
            held.pop_front();
        }
    }

private:
    void answer(ModuleTask task) {
        if (auto* enquire = std::get_if<ExtendedEnquire>(&task)) {
            const auto found = modules.find(enquire->zelk_addr);
            if (found == modules.end()) {
                std::move(enquire->tx).send(std::unexpected(ZelkError::Silent));
            } else {
                std::move(enquire->tx).send(found->second);
            }
        } else if (auto* range = std::get_if<ReadParamRange>(&task)) {
            const auto found = plc_words.find(range->zelk_addr);
            if (found == plc_words.end()) {
                std::move(range->tx).send(std::unexpected(ZelkError::Silent));
            } else {
                std::move(range->tx).send(found->second);
            }
        }
    }
};

// "GZ5-1_015" stored two characters per word, high byte first.
inline std::vector<std::uint16_t> words(std::string_view text) {
    std::vector<std::uint16_t> result;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto high = static_cast<std::uint8_t>(text[i]);
        const auto low = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0;
        result.push_back(static_cast<std::uint16_t>(high << 8 | low));
    }
    if (text.size() % 2 == 0) {
        result.push_back(0);
    }
    return result;
}

inline ModuleTypeInfo identity(DeviceType type, FirmwareVersion version) {
    return ModuleTypeInfo{ModuleTypeInfo::Identity{std::move(type), version, 0}};
}

}  // namespace zelk_server::testing
