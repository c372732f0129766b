/*
 * Collects log lines in memory through a spdlog sink that is attached on construction and detached
 * on destruction. Logging threads append under the sink's mutex, and readers work on a copy taken
 * under the same mutex, so lines can be read while logging goes on.
 */
#include "support/log_capture.hpp"

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "zelk/log.hpp"

namespace zelk::sim {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;

    std::vector<std::string> copy() {
        std::lock_guard lock(mutex_);
        return lines;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        lines.clear();
    }

protected:
    // base_sink calls this with mutex_ already held, so locking it here would deadlock.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string line(msg.logger_name.begin(), msg.logger_name.end());
        auto level = spdlog::level::to_string_view(msg.level);
        line += "|";
        line.append(level.begin(), level.end());
        line += "|";
        line.append(msg.payload.begin(), msg.payload.end());
        lines.push_back(std::move(line));
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    log::sinks().add_sink(sink_);
    log::set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
    log::set_level(spdlog::level::info);
    log::sinks().remove_sink(sink_);
}

std::vector<std::string> LogCapture::lines() const { return sink_->copy(); }

// Counts lines, not occurrences: a line holding the text twice adds one, and an empty text matches
// every line.
std::size_t LogCapture::count(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& line : sink_->copy()) {
        if (line.find(text) != std::string::npos) ++n;
    }
    return n;
}

void LogCapture::clear() { sink_->reset(); }

}  // namespace zelk::sim
