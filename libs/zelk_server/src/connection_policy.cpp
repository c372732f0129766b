#include "zelk_server/connection_policy.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace zelk_server::connection_policy {

std::size_t connection_cap(std::size_t max_connections) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return max_connections;
    }
    return std::max<std::size_t>(1, std::min<std::size_t>(max_connections, limit.rlim_cur / 2));
}

Slot::~Slot() { registry_->remove(id_); }

void Slot::set_closers(Closers closers) { registry_->set_closers(id_, std::move(closers)); }

void Slot::set_trusted(bool trusted) { registry_->set_trusted(id_, trusted); }

Registry::Room Registry::make_room() {
    // Connections being closed still hold their descriptors; a few may be
    // under way at once, so that a crowd is let go of quickly.
    constexpr std::size_t closing_at_once = 16;
    std::vector<std::function<void()>> closers;
    Room room = Room::free;
    {
        std::lock_guard lock(mutex_);
        const auto live = [&] { return connections_.size() - closing_; };
        while (live() >= cap_ && closing_ < closing_at_once) {
            auto close = take_oldest_untrusted();
            if (!close) break;
            closers.push_back(std::move(close));
        }
        if (live() >= cap_) {
            room = closing_ > 0 ? Room::closing : Room::full;
        }
    }
    for (const auto& close : closers) close();
    return room;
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

bool Registry::close_oldest_untrusted() {
    std::function<void()> close;
    {
        std::lock_guard lock(mutex_);
        close = take_oldest_untrusted();
    }
    if (!close) return false;
    close();
    return true;
}

std::function<void()> Registry::take_oldest_untrusted() {
    // A connection whose loop has not begun yet has no closer; it is the
    // newest anyway.
    const auto found = std::ranges::find_if(connections_, [](const auto& entry) {
        return !entry.second.trusted && !entry.second.closing && entry.second.closers.close;
    });
    if (found == connections_.end()) return {};
    found->second.closing = true;
    ++closing_;
    return found->second.closers.close;
}

void Registry::remove(std::uint64_t id) {
    std::vector<std::function<void()>> notifiers;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        // Someone may be waiting for this place.
        const bool was_full = found->second.closing || connections_.size() - closing_ >= cap_;
        if (found->second.closing) --closing_;
        connections_.erase(found);
        if (connections_.empty()) emptied_.notify_all();
        if (was_full) notifiers = room_notifiers_;
    }
    for (const auto& notify : notifiers) notify();
}

void Registry::set_closers(std::uint64_t id, Slot::Closers closers) {
    std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(id); found != connections_.end()) {
        found->second.closers = std::move(closers);
    }
}

void Registry::set_trusted(std::uint64_t id, bool trusted) {
    std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(id); found != connections_.end()) {
        found->second.trusted = trusted;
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
