#pragma once

// A simulated module or central unit stands for a device with a processor of
// its own: a machine busy with builds and other tests must not hold back its
// answers past the deadlines the bus gives them.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zelk::testing {

// Lets the calling thread run ahead of the machine's other work when the
// system allows it (as root), else raises its priority as far as allowed.
inline void answer_promptly() {
    sched_param realtime{};
    realtime.sched_priority = 1;
    if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &realtime) != 0) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
    }
}

}  // namespace zelk::testing
