/*
 * Counts detached threads under a mutex, so that one bounded wait can cover them together with the
 * global Qt pool's tasks.
 */
#include "background.hpp"

#include <QThreadPool>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace zelk_studio_lib::background {
namespace {

std::mutex running_mutex;
std::condition_variable running_changed;
std::size_t running = 0;  // guarded by running_mutex

}  // namespace

void run_detached(std::function<void()> job) {
  {
    std::lock_guard lock(running_mutex);
    // Counted before the thread starts, so that a wait begun right after this call already sees
    // the job.
    ++running;
  }
  std::thread([job = std::move(job)] {
    struct Count {
      ~Count() {
        std::lock_guard lock(running_mutex);
        --running;
        running_changed.notify_all();
      }
    } count;
    job();
  }).detach();
}

bool wait_until_idle(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  {
    std::unique_lock lock(running_mutex);
    if (!running_changed.wait_until(lock, deadline, [] { return running == 0; })) return false;
  }
  // Both waits share one deadline. A negative rest becomes 0, as QThreadPool takes a negative
  // timeout for no limit.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return QThreadPool::globalInstance()->waitForDone(static_cast<int>(std::max<long long>(left.count(), 0)));
}

}  // namespace zelk_studio_lib::background
