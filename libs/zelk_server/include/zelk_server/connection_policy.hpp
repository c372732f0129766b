#pragma once

// The rules that every connection of the API server lives by, so that no
// client, with the token or without, holds a connection, memory or the bus
// beyond a bound: a time limit for every phase, a size limit for every
// buffer, and a cap on the number of connections that makes room for a new
// client by closing one that has not shown the token, one that has sent
// nothing first. Light on purpose: the server's options include it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelk_server::ws {

inline constexpr auto HEARTBEAT_INTERVAL = std::chrono::seconds{5};
inline constexpr auto CLIENT_TIMEOUT = std::chrono::seconds{10};
// Client messages are a few dozen bytes; anything far larger is refused.
inline constexpr std::size_t client_message_limit = 64 * 1024;

// The agent WebSocket session's time limits.
struct SessionLimits {
    std::chrono::milliseconds heartbeat_interval = HEARTBEAT_INTERVAL;
    // A ping left unanswered this long (no ping or pong from the client since
    // it went out) ends the session, whatever the session is doing (a write
    // that the client does not read included).
    std::chrono::milliseconds client_timeout = CLIENT_TIMEOUT;
    // A state or a ping that the client has not taken within this time ends
    // the session: a client that stops reading holds nothing beyond it.
    std::chrono::milliseconds send = CLIENT_TIMEOUT;
    // A session that has not shown the token for this long ends, so that
    // answering pings alone does not hold one.
    std::chrono::milliseconds authenticate = CLIENT_TIMEOUT;
    // The opening and the closing handshake each.
    std::chrono::milliseconds handshake = std::chrono::seconds{5};
};

}  // namespace zelk_server::ws

namespace zelk_server::connection_policy {

// Whether the peer has sent bytes that we have not read yet: what a
// connection has sent is judged by them, not by what a busy worker has read.
bool bytes_waiting(int socket);

// Idle time between two requests on one connection.
inline constexpr auto keep_alive = std::chrono::seconds{5};
// From the first byte of a request (or from the connection, for the first
// request) to the end of its head.
inline constexpr auto request_head = std::chrono::seconds{5};
// A body is cut (408) when it stops arriving: no byte of it for this long,
// or fewer bytes than `request_body_rate` a second on average once this long
// has passed since its head. A body still arriving at that pace has no
// limit but its size.
inline constexpr auto request_body = std::chrono::seconds{10};
inline constexpr std::size_t request_body_rate = 16 * 1024;
// Each write of an answer: the whole of a plain answer, each part of a
// stream. A client that does not read its answers is closed after it.
inline constexpr auto answer_write = std::chrono::seconds{10};
// For the client to close its side after the server has closed its own.
inline constexpr auto disconnect = std::chrono::seconds{1};
// Open connections, WebSocket sessions included, those being closed too.
// New places: never more than half of what the descriptor limit leaves
// beside the process's other descriptors (its web engine, files and buses),
// so that those keep at least as many free. A place given up while a client
// waits is handed on to it while the connections stay within two thirds of
// what is left: a cap counted lower since does not push out the connections
// let in before.
inline constexpr std::size_t max_connections = 256;
// The descriptors are listed again only near the cap, and then at most this often.
inline constexpr auto descriptor_count_age = std::chrono::milliseconds{100};
// A client that has waited in the backlog this long, with no place come
// free for as long, is answered 503 and let go.
inline constexpr auto backlog_wait = std::chrono::seconds{10};
// Such answers under way at once; past them a client that has waited its
// time is reset instead, so that they hold few descriptors.
inline constexpr std::size_t refusals_at_once = 16;
// A connection whose loop has just begun has had no chance to show the token
// yet: it is not closed to make room before this long.
inline constexpr auto first_moments = std::chrono::milliseconds{100};
// A request head, request line and fields together.
inline constexpr std::size_t request_head_size = 32 * 1024;
// What a connection reads ahead of the parser, and so also the longest line
// (a chunk-size line with its extensions, a trailer field): a line that does
// not end within it is answered 400 and the connection closed.
inline constexpr std::size_t read_buffer_size = 64 * 1024;
// After a failed accept (out of descriptors, say) the listener waits this
// long before it accepts again.
inline constexpr auto accept_retry_pause = std::chrono::milliseconds{100};

struct Limits {
    std::chrono::milliseconds keep_alive = connection_policy::keep_alive;
    std::chrono::milliseconds request_head = connection_policy::request_head;
    std::chrono::milliseconds request_body = connection_policy::request_body;
    std::size_t request_body_rate = connection_policy::request_body_rate;
    std::chrono::milliseconds answer_write = connection_policy::answer_write;
    std::chrono::milliseconds disconnect = connection_policy::disconnect;
    std::size_t max_connections = connection_policy::max_connections;
    std::chrono::milliseconds first_moments = connection_policy::first_moments;
    std::size_t request_head_size = connection_policy::request_head_size;
    std::size_t read_buffer_size = connection_policy::read_buffer_size;
    std::chrono::milliseconds accept_retry_pause = connection_policy::accept_retry_pause;
    std::chrono::milliseconds backlog_wait = connection_policy::backlog_wait;
    ws::SessionLimits session;
};

// The process's descriptors at one moment.
struct DescriptorUse {
    std::optional<std::size_t> limit;  // the soft limit; absent: none
    std::size_t held = 0;              // open now, the connections' among them
};
// What the process holds now. Counting opens no descriptor, so it works at
// the limit too; when it cannot count, it takes the process for full.
DescriptorUse descriptors_now();

// The cap with `open` connections among the descriptors held:
// `max_connections`, but never more than half of what the limit leaves
// beside the process's other descriptors; at least 1.
std::size_t connection_cap(std::size_t max_connections, const DescriptorUse& use, std::size_t open);

// The places in force at one look: new ones are let in below `grow`; one
// given up while a client waits is handed on below `keep`.
struct Places {
    std::size_t grow = 1;
    std::size_t keep = 1;
};
Places places(std::size_t max_connections, const DescriptorUse& use, std::size_t open);

// The places of a server, by the descriptors counted at a look: listed
// again once the connections are at least half the cap and the last count
// is older than `descriptor_count_age`. Between counts only the server's own
// connections are taken to have changed. Safe to call from any thread.
class DescriptorCap {
public:
    explicit DescriptorCap(std::size_t max_connections,
                           std::function<DescriptorUse()> count = descriptors_now)
        : max_(max_connections), count_(std::move(count)) {}
    Places operator()(std::size_t open);

private:
    const std::size_t max_;
    const std::function<DescriptorUse()> count_;
    std::mutex mutex_;
    std::optional<DescriptorUse> counted_;
    std::size_t open_when_counted_ = 0;
    std::chrono::steady_clock::time_point counted_at_{};
};

class Registry;

// One open connection's place among the server's connections. Whoever owns
// the connection holds it (the HTTP loop, then a WebSocket session that takes
// the socket over); the place is given up when the last holder lets go.
class Slot {
public:
    // What a server stop and a closing to make room do to the connection.
    // Both must be safe to call from any thread.
    struct Closers {
        std::function<void()> close_if_idle;
        std::function<void()> close;
    };

    Slot(std::shared_ptr<Registry> registry, std::uint64_t id) : registry_(std::move(registry)), id_(id) {}
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Set once the connection's loop begins, and again by whoever takes the
    // connection over; a close asked for in between reaches the new closers.
    void set_closers(Closers closers);
    // The connection has begun a request (a WebSocket's opening included):
    // it goes only after every connection that has sent nothing.
    // One that has shown the token keeps its standing. Its loop is at work
    // on what came from then on.
    void set_heard();
    // Whether the loop is at work on what its client sent (a head not judged
    // yet) rather than waiting on the client: while it is, the connection is
    // not closed to make room. Showing the token ends it.
    void set_at_work(bool at_work);
    // Its requests so far are answered (a WebSocket's opening too) and it
    // waits for what its client sends next: without the token it goes only
    // after those whose request head has not come whole. Its next bytes end it.
    void set_answered();
    // A connection that has shown the token is never closed to make room;
    // one that loses it counts as heard.
    void set_trusted(bool trusted);
    // The socket whose waiting bytes count as sent while the loop waits for
    // a request or reads its head; forgotten before anything may close it.
    // `holder` is whoever watches it: a holder forgets only its own watch,
    // so that the loop that hands the socket over does not end its new
    // holder's.
    void watch_socket(int socket, const void* holder = nullptr);
    // Its socket may close from now on: its bytes are looked at no more.
    void forget_socket(const void* holder = nullptr);

private:
    std::shared_ptr<Registry> registry_;
    std::uint64_t id_;
};

// The open connections of a server, so that a stop can close idle ones and
// wait for the busy ones, and a new connection finds room.
class Registry : public std::enable_shared_from_this<Registry> {
public:
    using Clock = std::chrono::steady_clock;
    // The cap in force now, with this many connections open.
    using Cap = std::function<Places(std::size_t open)>;

    explicit Registry(Cap cap, std::chrono::milliseconds first_moments = connection_policy::first_moments)
        : cap_(std::move(cap)), first_moments_(first_moments) {}
    explicit Registry(std::size_t cap, std::chrono::milliseconds first_moments = connection_policy::first_moments)
        : Registry([cap](std::size_t) { return Places{cap, cap}; }, first_moments) {}

    enum class Room {
        free,     // below the cap
        closing,  // a connection is being closed to make room; wait for it
        waiting,  // only connections in their first moments could go; wait for `ready_at`
        full,     // every place is held by a connection that has shown the token
    };
    struct Verdict {
        Room room = Room::free;
        Clock::time_point ready_at{};  // waiting: when one may be closed
    };
    // Whether a new connection that has come may be accepted, by the cap in
    // force now, or by a place given up since the last verdict found none
    // (a connection let in keeps its place above a cap counted lower since,
    // and hands it on when it goes). Else one connection is closed to make
    // room: the oldest that has sent nothing once its first moments are
    // over, else the oldest that has begun a request but not the token and
    // waits on its client. One whose bytes wait on its socket unread has
    // sent something: it waits, as in its first moments, until its loop has
    // read them; one whose loop is at work on what came waits until its
    // head is judged. A closed one counts until it has let go of its place,
    // and its place goes to the one it was closed for. Each close is logged
    // with its reason.
    Verdict make_room(Clock::time_point now = Clock::now());
    // Whether a place is free by the cap in force now, nobody closed for it:
    // the accept loop then takes the next connection as it comes.
    bool below_cap();
    // Called from any thread when, after a verdict that found no room, a
    // place has been given up or a connection has changed in a way that
    // may let it go (its bytes read, its head judged).
    void on_room(std::function<void()> notify);
    // A place for a connection just accepted; `socket` is its descriptor,
    // looked at until its holder forgets it; `peer` names it in the log.
    std::shared_ptr<Slot> add(int socket = -1, std::string peer = {});
    // Closes a connection by the rule of make_room, below the cap too;
    // false when there is none to close.
    bool close_one(Clock::time_point now = Clock::now());
    // Marks the server as stopping and closes every idle connection.
    void stop();
    bool stopping() const;
    // Waits until no connection is left or the time is up; true when none is left.
    bool wait_until_empty(std::chrono::milliseconds limit);
    std::size_t size() const;

private:
    friend class Slot;
    enum class Standing { silent, heard, trusted };
    struct Entry {
        Slot::Closers closers;
        Clock::time_point began{};  // when its closers were first set
        Standing standing = Standing::silent;
        bool closing = false;
        bool at_work = false;  // its loop works on what its client sent
        bool answered = false; // waits for a next request, its last one answered
        int socket = -1;       // open while set: its holder forgets it before it closes
        const void* socket_holder = nullptr;
        std::string peer;
    };
    struct Choice {
        std::function<void()> close;  // empty when none may go now
        std::optional<Clock::time_point> ready_at;
        std::string peer;  // of the one closed, and why it goes
        Standing standing = Standing::silent;
        bool answered = false;
        Clock::duration age{};
    };

    void remove(std::uint64_t id);
    void set_closers(std::uint64_t id, Slot::Closers closers);
    void set_heard(std::uint64_t id);
    void set_standing(std::uint64_t id, Standing standing);
    void set_at_work(std::uint64_t id, bool at_work);
    void set_answered(std::uint64_t id);
    void watch_socket(std::uint64_t id, int socket, const void* holder);
    void forget_socket(std::uint64_t id, const void* holder);
    // Marks the connection to close as closing; its closer.
    Choice choose_locked(Clock::time_point now);
    // Bytes wait on its socket that its loop has not read yet.
    static bool unread(const Entry& entry);
    // The notifiers to call once the lock is let go: the accept loop waits
    // for a change like this one.
    std::vector<std::function<void()>> changed_locked();
    static void close_chosen(const Choice& choice);

    const Cap cap_;
    const std::chrono::milliseconds first_moments_;
    mutable std::mutex mutex_;
    std::condition_variable emptied_;
    std::map<std::uint64_t, Entry> connections_;  // oldest first
    std::uint64_t next_id_ = 0;
    std::size_t closing_ = 0;
    // The last verdict found no room: the accept loop waits for a place.
    bool waiting_for_room_ = false;
    // Places given up while it waited, each for one connection to come.
    std::size_t handed_on_ = 0;
    std::vector<std::function<void()>> room_notifiers_;
    bool stopping_ = false;
};

}  // namespace zelk_server::connection_policy
