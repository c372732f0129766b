#pragma once

// Collects the records of every log target while it is alive.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "zelk/log.hpp"

namespace zelk_studio_test {

struct Record {
    std::string target;
    spdlog::level::level_enum level;
    std::string message;
};

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        zelk::log::set_level(spdlog::level::trace);
        zelk::log::sinks().add_sink(sink_);
    }
    ~LogCapture() { zelk::log::sinks().remove_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const {
        std::lock_guard lock(sink_->records_mutex);
        return sink_->records;
    }

    // A record of `level` whose message `matches` (holds a part, starts
    // with one), for messages that name a peer or a folder.
    bool contains_match(spdlog::level::level_enum level,
                        const std::function<bool(const std::string& message)>& matches) const {
        for (const auto& record : records()) {
            if (record.level == level && matches(record.message)) {
                return true;
            }
        }
        return false;
    }

    bool contains(spdlog::level::level_enum level, const std::string& message) const {
        return contains_match(level, [&](const std::string& logged) { return logged == message; });
    }

    // Waits up to `limit` for a record, since servers log on their own threads
    // (which a busy two-core machine may hold back for seconds).
    bool wait_for_match(spdlog::level::level_enum level,
                        const std::function<bool(const std::string& message)>& matches,
                        std::chrono::milliseconds limit = std::chrono::seconds{30}) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (contains_match(level, matches)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        }
        return contains_match(level, matches);
    }

    bool wait_for(spdlog::level::level_enum level, const std::string& message,
                  std::chrono::milliseconds limit = std::chrono::seconds{30}) const {
        return wait_for_match(level, [&](const std::string& logged) { return logged == message; }, limit);
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex records_mutex;
        std::vector<Record> records;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(records_mutex);
            records.push_back({std::string{msg.logger_name.data(), msg.logger_name.size()}, msg.level,
                               std::string{msg.payload.data(), msg.payload.size()}});
        }
        void flush_() override {}
    };

    std::shared_ptr<Sink> sink_;
};

}  // namespace zelk_studio_test
