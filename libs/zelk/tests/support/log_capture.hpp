#pragma once

// Records every log line of every target while it lives, as
// "target|level|message", and lowers the level to trace meanwhile.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::sim {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Lines that contain `text`.
    std::size_t count(std::string_view text) const;
    void clear();

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace zelk::sim
