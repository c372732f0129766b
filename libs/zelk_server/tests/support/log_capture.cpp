#include "support/log_capture.hpp"

#include <spdlog/details/log_msg_buffer.h>

#include <thread>

#include "zelk/log.hpp"

namespace zelk_server::testing {
namespace {

constexpr std::size_t capacity = 4096;

}  // namespace

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(capacity)) {
    // Records as target, level and message, one field per line part.
    sink_->set_pattern("%n\x1f%l\x1f%v");
    zelk::log::sinks().add_sink(sink_);
}

LogCapture::~LogCapture() { zelk::log::sinks().remove_sink(sink_); }

std::vector<LogRecord> LogCapture::records() const {
    std::vector<LogRecord> out;
    for (const auto& line : sink_->last_formatted()) {
        const auto first = line.find('\x1f');
        const auto second = line.find('\x1f', first + 1);
        auto message = line.substr(second + 1);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
        out.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1), message});
    }
    return out;
}

std::vector<LogRecord> LogCapture::find(std::string_view target, std::string_view text) const {
    std::vector<LogRecord> out;
    for (auto& record : records()) {
        if (record.target == target && record.message.find(text) != std::string::npos) out.push_back(record);
    }
    return out;
}

bool LogCapture::wait_for(std::string_view target, std::string_view text, std::size_t count,
                          std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (find(target, text).size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return true;
}

}  // namespace zelk_server::testing
