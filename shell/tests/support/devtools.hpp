#pragma once

// Drives the pages of a zelk-studio run from outside, as a user's clicks
// would, through the web engine's remote debugging server on loopback
// (QTWEBENGINE_REMOTE_DEBUGGING in the run's environment).

#include <QString>

#include <chrono>
#include <optional>

namespace zelk_studio_test {

class DevTools {
public:
    // A loopback port that nothing listens on now, for the run to take.
    static int free_port();

    explicit DevTools(int port) : port_(port) {}

    // Runs `expression` (whose value is a boolean) in each page of the run
    // until one gives true, or the time is up.
    bool until_true(const QString& expression, std::chrono::milliseconds limit);

private:
    std::optional<bool> evaluate(const QString& socket_url, const QString& expression);
    int port_;
    int next_id_ = 1;
};

}  // namespace zelk_studio_test
