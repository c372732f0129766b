#pragma once

// A gateway short of CPU: while a ShortOfCpu lives, the test servers started
// in this process and the child gateways run their workers on one core that
// threads of its own keep busy, as on a loaded machine. The test's clients
// stay where the system puts them.

#include <sched.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace zelk_server::testing {

class ShortOfCpu {
public:
    // `busy` threads that spin on the core for as long as it lives.
    explicit ShortOfCpu(int busy = 2);
    ~ShortOfCpu();
    ShortOfCpu(const ShortOfCpu&) = delete;
    ShortOfCpu& operator=(const ShortOfCpu&) = delete;

    // The core, while one lives.
    static std::optional<int> core();
    // Pins the calling thread to the core, if one lives; threads it starts
    // and processes it spawns inherit that.
    static void pin_this_thread();

private:
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> busy_;
};

// Runs `spawn` from the calling thread pinned to the busy core, if one
// lives, and puts the thread's own cores back afterwards.
template <typename Spawn>
auto spawned_short_of_cpu(Spawn spawn) {
    cpu_set_t own;
    CPU_ZERO(&own);
    const bool saved = ShortOfCpu::core() && ::sched_getaffinity(0, sizeof own, &own) == 0;
    ShortOfCpu::pin_this_thread();
    auto result = spawn();
    if (saved) ::sched_setaffinity(0, sizeof own, &own);
    return result;
}

}  // namespace zelk_server::testing
