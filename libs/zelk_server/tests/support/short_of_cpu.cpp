#include "support/short_of_cpu.hpp"

#include <unistd.h>

#include <stdexcept>

namespace zelk_server::testing {
namespace {

std::atomic<int> busy_core{-1};

void pin_to(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

}  // namespace

ShortOfCpu::ShortOfCpu(int busy) {
    // One of the cores the test may use (under `taskset -c 0,1`, one of
    // those), chosen by the process, so that tests run side by side keep
    // different cores busy rather than all the same one.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) throw std::runtime_error("no affinity");
    std::vector<int> cores;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &allowed)) cores.push_back(i);
    }
    if (cores.empty()) throw std::runtime_error("no core");
    const int core = cores[static_cast<std::size_t>(::getpid()) % cores.size()];
    for (int i = 0; i < busy; ++i) {
        busy_.emplace_back([this, core] {
            pin_to(core);
            while (!stopping_.load(std::memory_order_relaxed)) {
            }
        });
    }
    busy_core = core;
}

ShortOfCpu::~ShortOfCpu() {
    busy_core = -1;
    stopping_ = true;
    for (auto& thread : busy_) thread.join();
}

std::optional<int> ShortOfCpu::core() {
    const int core = busy_core.load();
    return core < 0 ? std::nullopt : std::optional{core};
}

void ShortOfCpu::pin_this_thread() {
    if (const auto pinned = core()) pin_to(*pinned);
}

}  // namespace zelk_server::testing
