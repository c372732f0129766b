#pragma once

// Collects the log records of every target while it lives.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

namespace zelk_server::testing {

struct LogRecord {
    std::string target;
    std::string level;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // The records of one target whose message contains the text.
    std::vector<LogRecord> find(std::string_view target, std::string_view text) const;
    // Waits until `count` such records have come; false when they did not within the limit.
    bool wait_for(std::string_view target, std::string_view text, std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::seconds{20}) const;

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace zelk_server::testing
