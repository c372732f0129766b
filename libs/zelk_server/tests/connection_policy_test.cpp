// Which connection makes room at the cap, and how many the cap lets in.

#include "zelk_server/connection_policy.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelk_server::connection_policy {
namespace {

using namespace std::chrono_literals;
using Room = Registry::Room;
using Clock = Registry::Clock;

// A registry whose connections say when they are told to close.
class Places {
public:
    explicit Places(std::size_t cap) : registry_(std::make_shared<Registry>(cap, 100ms)) {}
    explicit Places(Registry::Cap cap) : registry_(std::make_shared<Registry>(std::move(cap), 100ms)) {}

    // heard: has begun a request and waits on its client for more of it;
    // at_work: has begun one and its loop works on what came;
    // next_request: has shown the token, and then sent another request head.
    enum class Kind { not_begun, silent, heard, at_work, trusted, next_request };

    // A connection of that kind; its name is what `closed` reports.
    void add(std::string name, Kind kind, int socket = -1) {
        auto slot = registry_->add(socket);
        if (kind != Kind::not_begun) {
            slot->set_closers({[] {}, [this, name] { closed_.push_back(name); }});
        }
        if (kind == Kind::heard || kind == Kind::at_work) slot->set_heard();
        if (kind == Kind::heard) slot->set_at_work(false);
        if (kind == Kind::trusted || kind == Kind::next_request) slot->set_trusted(true);
        if (kind == Kind::next_request) slot->set_heard();
        slots_.emplace_back(std::move(name), std::move(slot));
    }
    Slot& slot(const std::string& name) {
        for (auto& [n, s] : slots_) {
            if (n == name) return *s;
        }
        throw std::out_of_range(name);
    }
    // The connection lets go of its place.
    void release(const std::string& name) {
        std::erase_if(slots_, [&](const auto& entry) { return entry.first == name; });
    }
    Registry& registry() { return *registry_; }
    const std::vector<std::string>& closed() const { return closed_; }

private:
    std::shared_ptr<Registry> registry_;
    std::vector<std::pair<std::string, std::shared_ptr<Slot>>> slots_;
    std::vector<std::string> closed_;
};

TEST(ConnectionPolicy, AtTheCapTheOneThatHasSentNothingGoesOnceItsFirstMomentsAreOver) {
    using Kind = Places::Kind;
    const auto later = Clock::now() + 1s;  // every first moment above is over by then
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Kind>> open;  // oldest first
        std::optional<Clock::time_point> at;  // absent: at once
        Room room;
        std::vector<std::string> closed;
    };
    const Case cases[] = {
        {"below the cap", {{"a", Kind::silent}}, later, Room::free, {}},
        {"the oldest that has sent nothing",
         {{"heard", Kind::heard}, {"old", Kind::silent}, {"young", Kind::silent}, {"token", Kind::trusted}},
         later, Room::closing, {"old"}},
        {"one that has sent a request, when none has sent nothing; the oldest",
         {{"token", Kind::trusted}, {"first", Kind::heard}, {"second", Kind::heard}, {"third", Kind::heard}},
         later, Room::closing, {"first"}},
        {"nobody with the token, on its next request too",
         {{"a", Kind::trusted}, {"b", Kind::next_request}, {"c", Kind::trusted}, {"d", Kind::next_request}}, later,
         Room::full, {}},
        {"a fresh connection in its first moments: nobody, not even one that has sent a request",
         {{"token", Kind::trusted}, {"heard", Kind::heard}, {"token 2", Kind::trusted}, {"fresh", Kind::silent}},
         std::nullopt, Room::waiting, {}},
        {"a connection whose loop has not begun: nobody yet",
         {{"token", Kind::trusted}, {"heard", Kind::heard}, {"token 2", Kind::trusted}, {"new", Kind::not_begun}},
         later, Room::waiting, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Places places{4};
        for (const auto& [name, kind] : c.open) places.add(name, kind);
        const auto at = c.at.value_or(Clock::now());
        const auto verdict = places.registry().make_room(at);
        EXPECT_EQ(verdict.room, c.room);
        EXPECT_EQ(places.closed(), c.closed);
        if (c.room == Room::waiting) {
            EXPECT_GT(verdict.ready_at, at);
            EXPECT_LE(verdict.ready_at, at + 100ms);
        }
    }
}

TEST(ConnectionPolicy, AClosedConnectionHoldsItsPlaceUntilItLetsGo) {
    using Kind = Places::Kind;
    Places places{2};
    places.add("token", Kind::trusted);
    places.add("idle", Kind::silent);
    const auto later = Clock::now() + 1s;
    EXPECT_EQ(places.registry().make_room(later).room, Room::closing);
    EXPECT_EQ(places.registry().make_room(later).room, Room::closing) << "one close at a time is enough";
    EXPECT_EQ(places.closed(), std::vector<std::string>{"idle"});
    places.release("idle");
    EXPECT_EQ(places.registry().make_room(later).room, Room::free);
}

TEST(ConnectionPolicy, ACloseThatFindsTheSocketChangingHandsReachesItsNewHolder) {
    using Kind = Places::Kind;
    Places places{1};
    places.add("upgrade", Kind::heard);
    EXPECT_EQ(places.registry().make_room(Clock::now() + 1s).room, Room::closing);
    ASSERT_EQ(places.closed(), std::vector<std::string>{"upgrade"});  // the old holder's closer

    std::vector<std::string> session_closed;
    places.slot("upgrade").set_closers({[] {}, [&] { session_closed.push_back("session"); }});
    EXPECT_EQ(session_closed, std::vector<std::string>{"session"}) << "the session is closed at once";
    places.slot("upgrade").set_trusted(true);  // a token shown too late changes nothing
    places.release("upgrade");
    EXPECT_EQ(places.registry().make_room(Clock::now() + 1s).room, Room::free);
}

TEST(ConnectionPolicy, TheCapLeavesTheOtherDescriptorsAtLeastAsManyFreeAsTheConnectionsHold) {
    struct Case {
        const char* what;
        std::optional<std::size_t> limit;
        std::size_t held;
        std::size_t open;  // connections among the held
        std::size_t cap;
    } cases[] = {
        {"no limit", std::nullopt, 500, 0, 256},
        {"a limit of 200, 77 held by the process", 200, 77, 0, 61},
        {"the same with 60 connections open: they do not count against themselves", 200, 137, 60, 61},
        {"a web engine's 95 at a limit of 190", 190, 95, 0, 47},
        {"the web engine grown to 120 with 45 connections open", 190, 165, 45, 35},
        {"a limit of 128, the process full with 20 connections open", 128, 128, 20, 10},
        {"room for more than the most", 1024, 80, 0, 256},
        {"one left", 100, 99, 0, 1},
        {"more held than the limit", 50, 80, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(connection_cap(256, DescriptorUse{c.limit, c.held}, c.open), c.cap);
    }
}

TEST(ConnectionPolicy, TheCapIsJudgedAtEachLookByWhatHoldsThen) {
    using Kind = Places::Kind;
    std::size_t cap = 4;
    std::vector<std::size_t> open_seen;
    Places places{[&](std::size_t open) {
        open_seen.push_back(open);
        return cap;
    }};
    places.add("token", Kind::trusted);
    places.add("old", Kind::silent);
    places.add("young", Kind::silent);
    const auto later = Clock::now() + 1s;
    EXPECT_EQ(places.registry().make_room(later).room, Room::free);
    cap = 2;  // the process has opened descriptors of its own meanwhile
    EXPECT_EQ(places.registry().make_room(later).room, Room::closing);
    EXPECT_EQ(places.closed(), std::vector<std::string>{"old"});
    places.release("old");
    EXPECT_EQ(places.registry().make_room(later).room, Room::closing) << "still at the cap of now";
    EXPECT_EQ(places.closed(), (std::vector<std::string>{"old", "young"}));
    places.release("young");
    cap = 3;  // and closed them again
    EXPECT_EQ(places.registry().make_room(later).room, Room::free);
    EXPECT_EQ(open_seen, (std::vector<std::size_t>{3, 3, 2, 1}));
}

TEST(ConnectionPolicy, BytesWaitingUnreadOnItsSocketAreARequestOnItsWay) {
    using Kind = Places::Kind;
    // One socket with the first bytes of a request waiting, one with none.
    int sent[2];
    int quiet[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sent), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quiet), 0);
    ASSERT_EQ(::send(sent[1], "GET", 3, 0), 3);
    struct Open {
        std::string name;
        Kind kind;
        int socket = -1;
    };
    struct Case {
        const char* what;
        std::vector<Open> open;  // oldest first
        bool forget_first = false;
        Room room;
        std::vector<std::string> closed;
    };
    const Case cases[] = {
        {"the one that sent nothing goes, though younger",
         {{"token", Kind::trusted}, {"bytes waiting", Kind::silent, sent[0]}, {"nothing waiting", Kind::silent, quiet[0]}},
         false, Room::closing, {"nothing waiting"}},
        {"while they wait unread, nobody who has begun a request goes either",
         {{"token", Kind::trusted}, {"heard", Kind::heard}, {"bytes waiting", Kind::silent, sent[0]}}, false,
         Room::waiting, {}},
        {"forgotten once its first read has ended, it goes first again, the oldest",
         {{"token", Kind::trusted}, {"bytes waiting", Kind::silent, sent[0]}, {"nothing waiting", Kind::silent, quiet[0]}},
         true, Room::closing, {"bytes waiting"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Places places{3};
        for (const auto& open : c.open) places.add(open.name, open.kind, open.socket);
        if (c.forget_first) places.slot(c.open[1].name).forget_socket();
        EXPECT_EQ(places.registry().make_room(Clock::now() + 1s).room, c.room);
        EXPECT_EQ(places.closed(), c.closed);
    }
    for (const int fd : {sent[0], sent[1], quiet[0], quiet[1]}) ::close(fd);
}

TEST(ConnectionPolicy, OneWhoseHeadHasComeIsNotTakenForOneWithoutTheTokenBeforeItIsJudged) {
    using Kind = Places::Kind;
    int sent[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sent), 0);
    ASSERT_EQ(::send(sent[1], "Authorization", 13, 0), 13);
    struct Case {
        const char* what;
        Kind kind;
        int socket;
        Room room;
        std::vector<std::string> closed;
    };
    const Case cases[] = {
        {"waiting on its client with nothing unread, it goes", Kind::heard, -1, Room::closing, {"begun"}},
        {"its loop at work on what came, it stays until that is judged", Kind::at_work, -1, Room::waiting, {}},
        {"more of its head waiting unread, it stays until that is read", Kind::heard, sent[0], Room::waiting, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Places places{2};
        places.add("token", Kind::trusted);
        places.add("begun", c.kind, c.socket);
        EXPECT_EQ(places.registry().make_room(Clock::now() + 1s).room, c.room);
        EXPECT_EQ(places.closed(), c.closed);
    }
    {
        SCOPED_TRACE("once judged without the token and waiting on its client, it goes");
        Places places{2};
        places.add("token", Kind::trusted);
        places.add("begun", Kind::at_work);
        EXPECT_EQ(places.registry().make_room(Clock::now() + 1s).room, Room::waiting);
        places.slot("begun").set_at_work(false);
        EXPECT_EQ(places.registry().make_room(Clock::now() + 1s).room, Room::closing);
        EXPECT_EQ(places.closed(), std::vector<std::string>{"begun"});
    }
    {
        SCOPED_TRACE("once it has shown the token, it keeps its place");
        Places places{2};
        places.add("token", Kind::trusted);
        places.add("begun", Kind::at_work);
        places.slot("begun").set_trusted(true);
        EXPECT_EQ(places.registry().make_room(Clock::now() + 1s).room, Room::full);
        EXPECT_TRUE(places.closed().empty());
    }
    for (const int fd : sent) ::close(fd);
}

}  // namespace
}  // namespace zelk_server::connection_policy
