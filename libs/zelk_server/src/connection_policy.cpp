#include "zelk_server/connection_policy.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace zelk_server::connection_policy {

namespace {

// The descriptors this process has open; 0 when it cannot tell.
std::size_t open_descriptors() {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        ++count;
    }
    return count > 0 ? count - 1 : 0;  // the listing's own
}

}  // namespace

std::size_t connection_cap(std::size_t max_connections, std::optional<std::size_t> descriptor_limit,
                           std::size_t held) {
    if (!descriptor_limit) {
        return max_connections;
    }
    const std::size_t free = *descriptor_limit > held ? *descriptor_limit - held : 0;
    return std::clamp<std::size_t>(free / 2, 1, std::max<std::size_t>(1, max_connections));
}

std::size_t connection_cap(std::size_t max_connections) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return connection_cap(max_connections, std::nullopt, 0);
    }
    return connection_cap(max_connections, static_cast<std::size_t>(limit.rlim_cur), open_descriptors());
}

Slot::~Slot() { registry_->remove(id_); }

void Slot::set_closers(Closers closers) { registry_->set_closers(id_, std::move(closers)); }

void Slot::set_heard() { registry_->set_heard(id_); }

void Slot::set_trusted(bool trusted) {
    registry_->set_standing(id_, trusted ? Registry::Standing::trusted : Registry::Standing::heard);
}

Registry::Verdict Registry::make_room(Clock::time_point now) {
    Choice choice;
    Verdict verdict;
    {
        std::lock_guard lock(mutex_);
        if (connections_.size() - closing_ >= cap_) {
            choice = choose_locked(now);
        }
        // Those being closed hold their descriptors until they are gone.
        if (connections_.size() >= cap_) {
            if (closing_ > 0) {
                verdict.room = Room::closing;
            } else if (choice.ready_at) {
                verdict = Verdict{Room::waiting, *choice.ready_at};
            } else {
                verdict.room = Room::full;
            }
        }
    }
    if (choice.close) choice.close();
    return verdict;
}

void Registry::on_room(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    room_notifiers_.push_back(std::move(notify));
}

std::shared_ptr<Slot> Registry::add() {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        connections_.emplace(id, Entry{});
    }
    return std::make_shared<Slot>(shared_from_this(), id);
}

bool Registry::close_one(Clock::time_point now) {
    std::function<void()> close;
    {
        std::lock_guard lock(mutex_);
        close = choose_locked(now).close;
    }
    if (!close) return false;
    close();
    return true;
}

Registry::Choice Registry::choose_locked(Clock::time_point now) {
    const auto may_go = [](const Entry& entry) { return !entry.closing && entry.standing != Standing::trusted; };
    const auto take = [&](Entry& entry) {
        entry.closing = true;
        ++closing_;
        return Choice{entry.closers.close, std::nullopt};
    };
    // Whoever has sent nothing goes first, the oldest first, but not in its
    // first moments: a client's request may be on its way. Until one of those
    // is over, nobody who has begun a request goes.
    std::optional<Clock::time_point> ready_at;
    for (auto& [id, entry] : connections_) {
        if (!may_go(entry) || entry.standing != Standing::silent) continue;
        // A connection whose loop has not begun has no closer yet.
        const auto ends = entry.closers.close ? entry.began + first_moments_ : now + first_moments_;
        if (ends <= now) return take(entry);
        ready_at = ready_at ? std::min(*ready_at, ends) : ends;
    }
    if (ready_at) return Choice{{}, ready_at};
    for (auto& [id, entry] : connections_) {
        if (may_go(entry) && entry.standing == Standing::heard && entry.closers.close) return take(entry);
    }
    return {};
}

void Registry::remove(std::uint64_t id) {
    std::vector<std::function<void()>> notifiers;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        // Someone may be waiting for this place.
        const bool was_full = connections_.size() >= cap_;
        if (found->second.closing) --closing_;
        connections_.erase(found);
        if (connections_.empty()) emptied_.notify_all();
        if (was_full) notifiers = room_notifiers_;
    }
    for (const auto& notify : notifiers) notify();
}

void Registry::set_closers(std::uint64_t id, Slot::Closers closers) {
    std::function<void()> close_now;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        auto& entry = found->second;
        if (!entry.closers.close) entry.began = Clock::now();
        entry.closers = std::move(closers);
        // Chosen to make room while its socket was changing hands: the old
        // closer may have found nothing to close.
        if (entry.closing) close_now = entry.closers.close;
    }
    if (close_now) close_now();
}

void Registry::set_heard(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // A connection that has shown the token keeps its place for its next requests.
    if (const auto found = connections_.find(id); found != connections_.end() &&
                                                  found->second.standing == Standing::silent) {
        found->second.standing = Standing::heard;
    }
}

void Registry::set_standing(std::uint64_t id, Standing standing) {
    std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(id); found != connections_.end()) {
        found->second.standing = standing;
    }
}

void Registry::stop() {
    std::vector<std::function<void()>> closers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& [id, entry] : connections_) {
            if (entry.closers.close_if_idle) closers.push_back(entry.closers.close_if_idle);
        }
    }
    for (const auto& close : closers) close();
}

bool Registry::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool Registry::wait_until_empty(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return emptied_.wait_for(lock, limit, [&] { return connections_.empty(); });
}

std::size_t Registry::size() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

}  // namespace zelk_server::connection_policy
