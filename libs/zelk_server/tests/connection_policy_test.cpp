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
#include <thread>
#include <vector>

#include "support/log_capture.hpp"

namespace zelk_server::connection_policy {
namespace {

using namespace std::chrono_literals;
using Room = Registry::Room;
using Clock = Registry::Clock;
using testing::LogCapture;

// A registry whose connections say when they are told to close.
class Connections {
public:
    explicit Connections(std::size_t cap) : registry_(std::make_shared<Registry>(cap, 100ms)) {}
    explicit Connections(Registry::Cap cap) : registry_(std::make_shared<Registry>(std::move(cap), 100ms)) {}

    // heard: has begun a request and waits on its client for more of it;
    // at_work: has begun one and its loop works on what came;
    // next_request: has shown the token, and then sent another request head.
    // answered: has had its request answered and waits for its next.
    enum class Kind { not_begun, silent, heard, at_work, trusted, next_request, answered };

    // A connection of that kind; its name is what `closed` reports.
    void add(std::string name, Kind kind, int socket = -1) {
        auto slot = registry_->add(socket, name);
        if (kind != Kind::not_begun) {
            slot->set_closers({[] {}, [this, name] { closed_.push_back(name); }});
        }
        if (kind == Kind::heard || kind == Kind::at_work || kind == Kind::answered) slot->set_heard();
        if (kind == Kind::heard || kind == Kind::answered) slot->set_at_work(false);
        if (kind == Kind::answered) slot->set_answered();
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
    using Kind = Connections::Kind;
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
        {"one whose request has not come whole goes before one that waits for its next, though younger",
         {{"token", Kind::trusted}, {"answered", Kind::answered}, {"begun", Kind::heard}, {"token 2", Kind::trusted}},
         later, Room::closing, {"begun"}},
        {"then one that waits for its next request",
         {{"token", Kind::trusted}, {"answered", Kind::answered}, {"token 2", Kind::trusted}, {"at work", Kind::at_work}},
         later, Room::closing, {"answered"}},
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
        Connections places{4};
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
    using Kind = Connections::Kind;
    Connections places{2};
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
    using Kind = Connections::Kind;
    Connections places{1};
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
        std::size_t grow;
        std::size_t keep;  // handed on up to two thirds of what is left
    } cases[] = {
        {"no limit", std::nullopt, 500, 0, 256, 256},
        {"a limit of 200, 77 held by the process", 200, 77, 0, 61, 82},
        {"the same with 60 connections open: they do not count against themselves", 200, 137, 60, 61, 82},
        {"a web engine's 95 at a limit of 190", 190, 95, 0, 47, 63},
        {"the web engine grown to 120 with 45 connections open", 190, 165, 45, 35, 46},
        {"a limit of 300, 150 let in, the web engine grown to 106 since", 300, 256, 150, 97, 129},
        {"a limit of 128, the process full with 20 connections open", 128, 128, 20, 10, 13},
        {"room for more than the most", 1024, 80, 0, 256, 256},
        {"one left", 100, 99, 0, 1, 1},
        {"more held than the limit", 50, 80, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = places(256, DescriptorUse{c.limit, c.held}, c.open);
        EXPECT_EQ(found.grow, c.grow);
        EXPECT_EQ(found.keep, c.keep);
        EXPECT_EQ(connection_cap(256, DescriptorUse{c.limit, c.held}, c.open), c.grow);
    }
}

// The process opens descriptors of its own after connections were let in:
// they keep their places, and a place given up while a client waits goes to it.
TEST(ConnectionPolicy, ACapCountedLowerKeepsThoseLetInAndHandsOnAPlaceGivenUp) {
    using Kind = Connections::Kind;
    Places cap{5, 5};
    Connections places{[&](std::size_t) { return cap; }};
    for (const auto* name : {"token 1", "token 2", "token 3"}) places.add(name, Kind::trusted);
    places.add("old", Kind::silent);
    places.add("young", Kind::silent);
    const auto later = Clock::now() + 1s;
    cap = Places{2, 6};  // five open, two places by the count of now
    EXPECT_EQ(places.registry().make_room(later).room, Room::closing);
    EXPECT_EQ(places.closed(), std::vector<std::string>{"old"}) << "one close for one newcomer";
    EXPECT_EQ(places.registry().make_room(later).room, Room::closing) << "one close at a time";
    places.release("old");
    EXPECT_EQ(places.registry().make_room(later).room, Room::free) << "its place goes to the newcomer";
    EXPECT_EQ(places.closed(), std::vector<std::string>{"old"}) << "nobody else is closed for the lower cap";
    places.add("new", Kind::trusted);

    // A place given up while nobody waits is not kept for later: the next
    // newcomer needs one made.
    places.release("token 1");
    EXPECT_EQ(places.registry().make_room(later).room, Room::closing);
    EXPECT_EQ(places.closed(), (std::vector<std::string>{"old", "young"}));
    places.release("young");
    EXPECT_EQ(places.registry().make_room(later).room, Room::free);
    places.add("newer", Kind::trusted);

    // Every place held by a connection with the token: nobody goes, and a
    // place given up is handed on.
    EXPECT_EQ(places.registry().make_room(later).room, Room::full);
    places.release("token 2");
    EXPECT_EQ(places.registry().make_room(later).room, Room::free);
    places.add("last", Kind::trusted);

    // Beyond two thirds of what is left nobody is closed for a newcomer, and
    // nothing is handed on: the process needs its descriptors.
    places.add("silent", Kind::silent);
    cap = Places{2, 3};
    EXPECT_EQ(places.registry().make_room(later).room, Room::full);
    places.release("new");
    EXPECT_EQ(places.registry().make_room(later).room, Room::full);
    EXPECT_EQ(places.closed(), (std::vector<std::string>{"old", "young"}));
}

TEST(ConnectionPolicy, EachCloseToMakeRoomIsLoggedWithItsReason) {
    using Kind = Connections::Kind;
    LogCapture log;
    Connections places{2};
    places.add("127.0.0.1:40001", Kind::heard);
    places.add("127.0.0.1:40002", Kind::silent);
    const auto later = Clock::now() + 1s;
    EXPECT_EQ(places.registry().make_room(later).room, Room::closing);
    places.release("127.0.0.1:40002");
    EXPECT_EQ(places.registry().make_room(later).room, Room::free);
    places.add("127.0.0.1:40003", Kind::trusted);
    EXPECT_EQ(places.registry().make_room(later).room, Room::closing);
    const auto closes = log.find("zelk_server", "closed to make room");
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_TRUE(closes[0].message.starts_with(
        "Connection from 127.0.0.1:40002 closed to make room: it has sent nothing in the "))
        << closes[0].message;
    EXPECT_TRUE(closes[0].message.ends_with(" ms since it came")) << closes[0].message;
    EXPECT_EQ(closes[1].message,
              "Connection from 127.0.0.1:40001 closed to make room: it has not shown the token and its request has "
              "not come whole");
}

TEST(ConnectionPolicy, TheDescriptorsAreListedOnlyNearTheCapAndNotAtEveryLook) {
    int counts = 0;
    DescriptorUse use{1000, 100};  // 900 left: 256 places
    DescriptorCap cap{256, [&] {
                          ++counts;
                          return use;
                      }};
    EXPECT_EQ(cap(0).grow, 256u);
    EXPECT_EQ(counts, 1);
    use.held = 700;  // the process has opened 600 of its own since
    for (std::size_t open = 1; open < 128; ++open) cap(open);
    EXPECT_EQ(counts, 1) << "far below the cap the count is kept";
    std::this_thread::sleep_for(descriptor_count_age);
    // The 128 connections among the 700 held: 572 others.
    EXPECT_EQ(cap(128).grow, 214u) << "near it the process is counted again";
    EXPECT_EQ(counts, 2);
    for (int look = 0; look < 100; ++look) cap(129);
    EXPECT_EQ(counts, 2) << "at most once in its time";
    // Between counts only the server's own connections change.
    EXPECT_EQ(cap(140).grow, 214u);
    EXPECT_EQ(cap(140).keep, 256u);
    use.held = 200;
    std::this_thread::sleep_for(descriptor_count_age);
    EXPECT_EQ(cap(130).grow, 256u);
    EXPECT_EQ(counts, 3);
}

TEST(ConnectionPolicy, BytesWaitingUnreadOnItsSocketAreARequestOnItsWay) {
    using Kind = Connections::Kind;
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
        Connections places{3};
        for (const auto& open : c.open) places.add(open.name, open.kind, open.socket);
        if (c.forget_first) places.slot(c.open[1].name).forget_socket();
        EXPECT_EQ(places.registry().make_room(Clock::now() + 1s).room, c.room);
        EXPECT_EQ(places.closed(), c.closed);
    }
    for (const int fd : {sent[0], sent[1], quiet[0], quiet[1]}) ::close(fd);
}

TEST(ConnectionPolicy, OneWhoseHeadHasComeIsNotTakenForOneWithoutTheTokenBeforeItIsJudged) {
    using Kind = Connections::Kind;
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
        Connections places{2};
        places.add("token", Kind::trusted);
        places.add("begun", c.kind, c.socket);
        EXPECT_EQ(places.registry().make_room(Clock::now() + 1s).room, c.room);
        EXPECT_EQ(places.closed(), c.closed);
    }
    {
        SCOPED_TRACE("once judged without the token and waiting on its client, it goes");
        Connections places{2};
        places.add("token", Kind::trusted);
        places.add("begun", Kind::at_work);
        EXPECT_EQ(places.registry().make_room(Clock::now() + 1s).room, Room::waiting);
        places.slot("begun").set_at_work(false);
        EXPECT_EQ(places.registry().make_room(Clock::now() + 1s).room, Room::closing);
        EXPECT_EQ(places.closed(), std::vector<std::string>{"begun"});
    }
    {
        SCOPED_TRACE("once it has shown the token, it keeps its place");
        Connections places{2};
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
