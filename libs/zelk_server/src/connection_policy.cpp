#include "zelk_server/connection_policy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "zelk/log.hpp"

namespace zelk_server::connection_policy {

namespace {

// The listing of the process's descriptors, kept open so that a count needs
// no descriptor of its own: the count matters most when none is left.
class DescriptorListing {
public:
    // The descriptors open now, this listing's own not counted; absent when
    // the listing cannot be had.
    std::optional<std::size_t> count() {
        std::lock_guard lock(mutex_);
        if (directory_ == nullptr) {
            directory_ = ::opendir("/proc/self/fd");
            if (directory_ == nullptr) return std::nullopt;
        }
        ::rewinddir(directory_);
        std::size_t entries = 0;
        while (const dirent* entry = ::readdir(directory_)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++entries;
        }
        return entries > 0 ? entries - 1 : 0;
    }

private:
    std::mutex mutex_;
    DIR* directory_ = nullptr;
};

DescriptorListing& listing() {
    static DescriptorListing instance;
    return instance;
}

}  // namespace

bool bytes_waiting(int socket) {
    int waiting = 0;
    return ::ioctl(socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

DescriptorUse descriptors_now() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return {};
    }
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    return {soft, listing().count().value_or(soft)};
}

std::size_t connection_cap(std::size_t max_connections, const DescriptorUse& use, std::size_t open) {
    return places(max_connections, use, open).grow;
}

Places places(std::size_t max_connections, const DescriptorUse& use, std::size_t open) {
    const std::size_t most = std::max<std::size_t>(1, max_connections);
    if (!use.limit) {
        return {most, most};
    }
    const std::size_t others = use.held > open ? use.held - open : 0;
    const std::size_t left = *use.limit > others ? *use.limit - others : 0;
    return {std::clamp<std::size_t>(left / 2, 1, most), std::clamp<std::size_t>(left * 2 / 3, 1, most)};
}

Places DescriptorCap::operator()(std::size_t open) {
    std::lock_guard lock(mutex_);
    const auto judged = [&] {
        auto use = *counted_;
        use.held = use.held - std::min(use.held, open_when_counted_) + open;
        return places(max_, use, open);
    };
    const auto now = std::chrono::steady_clock::now();
    if (counted_) {
        // Far below the cap the process's other descriptors would have to
        // grow by more than the cap itself before a new place mattered.
        const auto by_last_count = judged();
        if (open * 2 < by_last_count.grow || now - counted_at_ < descriptor_count_age) return by_last_count;
    }
    counted_ = count_();
    open_when_counted_ = open;
    counted_at_ = now;
    return judged();
}

Slot::~Slot() { registry_->remove(id_); }

void Slot::set_closers(Closers closers) { registry_->set_closers(id_, std::move(closers)); }

void Slot::set_heard() { registry_->set_heard(id_); }

void Slot::set_at_work(bool at_work) { registry_->set_at_work(id_, at_work); }

void Slot::set_answered() { registry_->set_answered(id_); }

void Slot::set_trusted(bool trusted) {
    registry_->set_standing(id_, trusted ? Registry::Standing::trusted : Registry::Standing::heard);
}

void Slot::watch_socket(int socket, const void* holder) { registry_->watch_socket(id_, socket, holder); }

void Slot::forget_socket(const void* holder) { registry_->forget_socket(id_, holder); }

Registry::Verdict Registry::make_room(Clock::time_point now) {
    // Counted outside the lock: the count may list every descriptor.
    const auto cap = cap_(size());
    Choice choice;
    Verdict verdict;
    {
        std::lock_guard lock(mutex_);
        const auto open = connections_.size();
        if (open < cap.grow) {
            handed_on_ = 0;
        } else if (open > cap.keep) {
            // Short of descriptors: nobody is closed for a newcomer, and the
            // connections let in keep their places until they go.
            verdict.room = Room::full;
        } else if (handed_on_ > 0 && open < cap.keep) {
            --handed_on_;
        } else if (closing_ > 0) {
            // Those being closed hold their descriptors until they are gone.
            verdict.room = Room::closing;
        } else {
            choice = choose_locked(now);
            if (choice.close) {
                verdict.room = Room::closing;
            } else if (choice.ready_at) {
                verdict = Verdict{Room::waiting, *choice.ready_at};
            } else {
                verdict.room = Room::full;
            }
        }
        waiting_for_room_ = verdict.room != Room::free;
    }
    close_chosen(choice);
    return verdict;
}

bool Registry::below_cap() {
    const auto open = size();
    return open < cap_(open).grow;
}

void Registry::close_chosen(const Choice& choice) {
    if (!choice.close) return;
    const auto peer = choice.peer.empty() ? std::string_view{"-"} : std::string_view{choice.peer};
    const auto logger = zelk::log::target("zelk_server");
    if (choice.standing == Standing::silent) {
        logger->info("Connection from {} closed to make room: it has sent nothing in the {} ms since it came", peer,
                     std::chrono::duration_cast<std::chrono::milliseconds>(choice.age).count());
    } else if (choice.answered) {
        logger->info("Connection from {} closed to make room: it has not shown the token and waits for its next "
                     "request",
                     peer);
    } else {
        logger->info("Connection from {} closed to make room: it has not shown the token and its request has not "
                     "come whole",
                     peer);
    }
    choice.close();
}

void Registry::on_room(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    room_notifiers_.push_back(std::move(notify));
}

std::shared_ptr<Slot> Registry::add(int socket, std::string peer) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        Entry entry;
        entry.socket = socket;
        entry.peer = std::move(peer);
        connections_.emplace(id, std::move(entry));
    }
    return std::make_shared<Slot>(shared_from_this(), id);
}

bool Registry::close_one(Clock::time_point now) {
    Choice choice;
    {
        std::lock_guard lock(mutex_);
        choice = choose_locked(now);
    }
    if (!choice.close) return false;
    close_chosen(choice);
    return true;
}

bool Registry::unread(const Entry& entry) { return entry.socket >= 0 && bytes_waiting(entry.socket); }

Registry::Choice Registry::choose_locked(Clock::time_point now) {
    const auto may_go = [](const Entry& entry) { return !entry.closing && entry.standing != Standing::trusted; };
    const auto take = [&](Entry& entry) {
        entry.closing = true;
        ++closing_;
        return Choice{entry.closers.close, std::nullopt, entry.peer, entry.standing, entry.answered, now - entry.began};
    };
    // Whoever has sent nothing goes first, the oldest first, but not in its
    // first moments: a client's request may be on its way. Until one of those
    // is over, nobody who has begun a request goes.
    std::optional<Clock::time_point> ready_at;
    for (auto& [id, entry] : connections_) {
        if (!may_go(entry) || entry.standing != Standing::silent) continue;
        // A connection whose loop has not begun has no closer yet, and one
        // whose bytes wait unread has sent what we have not read: a gateway
        // short of CPU judges neither before it has read them.
        const bool begun = entry.closers.close && !unread(entry);
        const auto ends = begun ? entry.began + first_moments_ : now + first_moments_;
        if (ends <= now) return take(entry);
        ready_at = ready_at ? std::min(*ready_at, ends) : ends;
    }
    if (ready_at) return Choice{{}, ready_at, {}, {}, false, {}};
    // Of those that have begun a request, one goes while it waits on its
    // client with nothing unread; one whose loop is at work on what came, or
    // whose bytes wait unread, has sent its request, the token perhaps among
    // it: not before that is over.
    // One whose request head has not come whole goes before one that waits
    // for its next request: that one's requests were whole and answered.
    Entry* answered = nullptr;
    for (auto& [id, entry] : connections_) {
        if (!may_go(entry) || entry.standing != Standing::heard || !entry.closers.close) continue;
        if (entry.at_work || unread(entry)) {
            ready_at = now + first_moments_;
        } else if (!entry.answered) {
            return take(entry);
        } else if (!answered) {
            answered = &entry;
        }
    }
    if (answered) return take(*answered);
    if (ready_at) return Choice{{}, ready_at, {}, {}, false, {}};
    return {};
}

void Registry::remove(std::uint64_t id) {
    std::vector<std::function<void()>> notifiers;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        if (found->second.closing) --closing_;
        connections_.erase(found);
        if (connections_.empty()) emptied_.notify_all();
        // Its place goes to the client that waits for one.
        if (waiting_for_room_) ++handed_on_;
        notifiers = changed_locked();
    }
    for (const auto& notify : notifiers) notify();
}

std::vector<std::function<void()>> Registry::changed_locked() {
    return waiting_for_room_ ? room_notifiers_ : std::vector<std::function<void()>>{};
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
    std::vector<std::function<void()>> notifiers;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        found->second.at_work = true;
        found->second.answered = false;
        // A connection that has shown the token keeps its place for its next requests.
        if (found->second.standing == Standing::silent) {
            found->second.standing = Standing::heard;
            // Its bytes are read: the accept loop need not wait for them.
            notifiers = changed_locked();
        }
    }
    for (const auto& notify : notifiers) notify();
}

void Registry::set_at_work(std::uint64_t id, bool at_work) {
    std::vector<std::function<void()>> notifiers;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        if (found->second.at_work && !at_work && found->second.standing == Standing::heard) {
            notifiers = changed_locked();
        }
        found->second.at_work = at_work;
    }
    for (const auto& notify : notifiers) notify();
}

void Registry::set_answered(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(id); found != connections_.end()) found->second.answered = true;
}

void Registry::watch_socket(std::uint64_t id, int socket, const void* holder) {
    std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(id); found != connections_.end()) {
        found->second.socket = socket;
        found->second.socket_holder = holder;
    }
}

void Registry::forget_socket(std::uint64_t id, const void* holder) {
    std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(id); found != connections_.end() && found->second.socket_holder == holder) {
        found->second.socket = -1;
    }
}

void Registry::set_standing(std::uint64_t id, Standing standing) {
    std::vector<std::function<void()>> notifiers;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(id);
        if (found == connections_.end()) return;
        if (found->second.standing != standing) notifiers = changed_locked();
        found->second.standing = standing;
        // Judged: its standing says it all.
        if (standing == Standing::trusted) found->second.at_work = false;
    }
    for (const auto& notify : notifiers) notify();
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
