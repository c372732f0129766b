/*
 * Keeps timers as entries in a shared State, keyed by the id that each start hands out, and moves
 * the clock only when a test asks. One-shot and periodic timers both go through start; advance and
 * fireNext both fire through fireDue, one timer at a time. A returned handle owns its entry, so
 * dropping the handle cancels the timer.
 */
#include "support/fake_timer_source.hpp"

#include <algorithm>

namespace zelk_client::testing {

struct FakeTimerSource::State {
  struct Entry {
    std::chrono::milliseconds due;
    std::chrono::milliseconds period;
    bool periodic;
    Callback callback;
  };
  std::map<std::uint64_t, Entry> entries;  // by start order
  std::uint64_t next_id = 0;
};

namespace {

class FakeTimer : public TimerSource::Timer {
 public:
  FakeTimer(std::weak_ptr<FakeTimerSource::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  ~FakeTimer() override {
    // The handle may outlive the source, hence the weak pointer. Erasing an entry that has already
    // fired does nothing, as ids are not reused.
    if (auto state = state_.lock()) state->entries.erase(id_);
  }

 private:
  std::weak_ptr<FakeTimerSource::State> state_;
  std::uint64_t id_;
};

}  // namespace

FakeTimerSource::FakeTimerSource(Lifetime& lifetime) : TimerSource(lifetime), state_(std::make_shared<State>()) {}

FakeTimerSource::~FakeTimerSource() = default;

std::unique_ptr<TimerSource::Timer> FakeTimerSource::start(std::chrono::milliseconds delay, Callback callback,
                                                           bool periodic) {
  requested_.push_back(delay);
  std::uint64_t id = state_->next_id++;
  state_->entries[id] = State::Entry{now_ + delay, delay, periodic, std::move(callback)};
  return std::make_unique<FakeTimer>(state_, id);
}

std::unique_ptr<TimerSource::Timer> FakeTimerSource::singleShot(std::chrono::milliseconds delay, Callback callback) {
  return start(delay, std::move(callback), false);
}

std::unique_ptr<TimerSource::Timer> FakeTimerSource::every(std::chrono::milliseconds period, Callback callback) {
  return start(period, std::move(callback), true);
}

std::size_t FakeTimerSource::pending() const { return state_->entries.size(); }

bool FakeTimerSource::waitsFor(std::chrono::milliseconds delay) const {
  return std::ranges::any_of(state_->entries,
                             [&](const auto& entry) { return !entry.second.periodic && entry.second.due == now_ + delay; });
}

bool FakeTimerSource::fireDue(std::chrono::milliseconds until) {
  auto& entries = state_->entries;
  // The first of equal minimums wins and the map is walked by id, so timers due together fire in
  // start order.
  auto next = std::min_element(entries.begin(), entries.end(),
                               [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
  if (next == entries.end() || next->second.due > until) return false;
  now_ = std::max(now_, next->second.due);
  // Copied, because the entry may go before the call ends: a one-shot is erased below, and a
  // periodic callback may drop its own handle.
  Callback callback = next->second.callback;
  if (next->second.periodic) {
    // At least 1 ms, or a period of 0 would stay due and advance would never end.
    next->second.due += std::max(next->second.period, std::chrono::milliseconds{1});
  } else {
    entries.erase(next);
  }
  // Comes last, since it may destroy this source; advance checks for that before it touches a
  // member again.
  callback();
  return true;
}

void FakeTimerSource::advance(std::chrono::milliseconds by) {
  auto until = now_ + by;
  // A callback may end the worker that owns this source.
  const std::weak_ptr<State> alive = state_;
  while (fireDue(until)) {
    if (alive.expired()) return;
  }
  now_ = until;
}

bool FakeTimerSource::fireNext() { return fireDue(std::chrono::milliseconds::max()); }

}  // namespace zelk_client::testing
