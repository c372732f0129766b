#include "zelk_client/lifetime.hpp"

#include <utility>

namespace zelk_client {

Lifetime::Hook::Hook(Lifetime& lifetime, std::function<void()> on_end)
    : lifetime_(&lifetime), on_end_(std::move(on_end)) {
  position_ = lifetime.hooks_.insert(lifetime.hooks_.end(), this);
  linked_ = true;
}

Lifetime::Hook::~Hook() {
  if (linked_) lifetime_->hooks_.erase(position_);
}

Lifetime::~Lifetime() {
  for (Hook* hook : hooks_) hook->linked_ = false;
}

void Lifetime::throwIfEnded() const {
  if (ended_) throw Cancelled{};
}

void Lifetime::end() {
  ended_ = true;
  // A hook's action resumes coroutines, which may destroy other hooks (and
  // add new ones) while this runs, so each hook is unlinked before it runs.
  while (!hooks_.empty()) {
    Hook* hook = hooks_.front();
    hooks_.pop_front();
    hook->linked_ = false;
    auto action = std::move(hook->on_end_);
    if (action) action();
  }
}

}  // namespace zelk_client
