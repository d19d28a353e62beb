/*
 * Checks how named notifications reach their observers, and how a coalescer merges repeated posts
 * until the main queue runs. Observers are closures that record what they hear in locals of the
 * test. A post made straight to the center has been delivered when post returns, so the record can
 * be read at once; one made through the coalescer arrives only after main.pump(). Each test builds
 * its own center and queue, so no registration carries over from one to the next.
 */
#include "foundation/NotificationCenter.h"

#include "foundation/Dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {
// Only the addresses of these two matter: they serve as sender identities, and their values are
// not read.
int senderA = 0;
int senderB = 1;
}  // namespace

// An empty name or a null sender in addObserver matches anything, and an observer hears a post
// only if both of its filters match.
TEST(NotificationCenter, ObserversFilterByNameAndSender) {
    qv::NotificationCenter center;
    std::vector<std::string> heard;
    center.addObserver("Changed", &senderA, [&](const qv::Notification&) { heard.push_back("name+A"); });
    center.addObserver("Changed", nullptr, [&](const qv::Notification&) { heard.push_back("name"); });
    center.addObserver("", &senderB, [&](const qv::Notification&) { heard.push_back("B"); });
    center.addObserver("", nullptr, [&](const qv::Notification&) { heard.push_back("all"); });

    struct Case {
        const char* name;
        const void* object;
        std::vector<std::string> expected;
    };
    // Expected lists follow the order of registration. A post with a null sender reaches only
    // observers without a sender filter: null is a wildcard when observing, not when posting.
    const Case cases[] = {
        {"Changed", &senderA, {"name+A", "name", "all"}},
        {"Changed", &senderB, {"name", "B", "all"}},
        {"Changed", nullptr, {"name", "all"}},
        {"Other", &senderA, {"all"}},
        {"Other", &senderB, {"B", "all"}},
    };
    for (const Case& c : cases) {
        heard.clear();
        center.post(c.name, c.object);
        EXPECT_EQ(heard, c.expected) << c.name << " " << c.object;
    }
}

TEST(NotificationCenter, CarriesSenderAndUserInfo) {
    qv::NotificationCenter center;
    const void* sender = nullptr;
    int state = -1;
    // Starts as a non-null marker that is never dereferenced, so the final null check proves that
    // value<std::string>() returned null for an int rather than that the closure never ran.
    const std::string* wrongType = reinterpret_cast<const std::string*>(1);
    center.addObserver("SliderChanged", nullptr, [&](const qv::Notification& n) {
        sender = n.object;
        if (const int* s = n.value<int>("state")) state = *s;
        wrongType = n.value<std::string>("state");
    });
    center.post("SliderChanged", &senderA, {{"state", 2}});
    EXPECT_EQ(sender, &senderA);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(wrongType, nullptr);
}

TEST(NotificationCenter, RemovalAndAdditionDuringAPost) {
    qv::NotificationCenter center;
    std::vector<std::string> heard;
    // Declared before the closures that capture them by reference. An unassigned token tests
    // false, which the first observer uses to add its newcomer only once.
    qv::ObserverToken self, victim, added;
    center.addObserver("N", nullptr, [&](const qv::Notification&) {
        heard.push_back("first");
        center.removeObserver(victim);  // later in this same post
        if (!added)
            added = center.addObserver("N", nullptr, [&](const qv::Notification&) { heard.push_back("added"); });
    });
    self = center.addObserver("N", nullptr, [&](const qv::Notification&) {
        heard.push_back("self");
        center.removeObserver(self);
        heard.push_back("self still running");  // its own closure stays alive until it returns
    });
    victim = center.addObserver("N", nullptr, [&](const qv::Notification&) { heard.push_back("victim"); });

    center.post("N");
    // Removal takes effect within the running post, so victim is silent although it was registered
    // when the post began. Addition does not: "added" is first heard in the second post.
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "self", "self still running"}));
    heard.clear();
    center.post("N");
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "added"}));
    // Of the four observers ever registered, victim and self are gone, leaving first and added.
    EXPECT_EQ(center.observerCount(), 2u);
    center.removeObserver(self);  // twice: nothing
    center.removeObserver(qv::ObserverToken{});
    EXPECT_EQ(center.observerCount(), 2u);
}

TEST(NotificationCenter, ThrowingObserverDoesNotStopTheOthers) {
    qv::NotificationCenter center;
    int after = 0;
    // Registered ahead of the counting observer, so the exception comes before that one's turn. It
    // must not leave post either, or the test itself would fail.
    center.addObserver("N", nullptr, [](const qv::Notification&) { throw std::runtime_error("observer"); });
    center.addObserver("N", nullptr, [&](const qv::Notification&) { ++after; });
    center.post("N");
    EXPECT_EQ(after, 1);
}

TEST(NotificationCenter, ScopedObserverEndsWithItsOwner) {
    qv::NotificationCenter center;
    int heard = 0;
    {
        qv::ScopedObserver observer(center, "N", nullptr, [&](const qv::Notification&) { ++heard; });
        // Moving hands over the one registration: the post is heard once, not twice, and the
        // emptied source has nothing to remove when the block ends.
        qv::ScopedObserver moved = std::move(observer);
        center.post("N");
        EXPECT_FALSE(observer);
        EXPECT_TRUE(moved);
    }
    center.post("N");
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCoalescer, RepeatedPostsBecomeOnePerTurn) {
    qv::NotificationCenter center;
    qv::MainQueue main;
    qv::NotificationCoalescer coalescer(center, main);
    std::vector<std::pair<std::string, const void*>> heard;
    std::vector<int> firstInfo;
    center.addObserver("", nullptr, [&](const qv::Notification& n) {
        heard.emplace_back(n.name, n.object);
        if (const int* v = n.value<int>("n")) firstInfo.push_back(*v);
    });

    // Posts are merged by name and sender together, so these five become one, and the next two
    // lines each differ in one of the two and stay separate. The first request's user info is
    // kept, hence n is 0 and not 4.
    for (int i = 0; i < 5; ++i) coalescer.post("QVLayerControllerDidChangeStateNotification", &senderA, {{"n", i}});
    coalescer.post("QVLayerControllerDidChangeStateNotification", &senderB);
    coalescer.post("QVLayerDidChangeStateNotification", &senderA);
    // Requests from a worker thread join the same turn.
    std::thread([&] { coalescer.post("QVLayerDidChangeStateNotification", &senderA); }).join();
    EXPECT_TRUE(heard.empty());  // nothing before the main queue runs

    // The worker was joined above, so its request is already waiting and merges with the equal one
    // from this thread.
    main.pump();
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, const void*>>{
                         {"QVLayerControllerDidChangeStateNotification", &senderA},
                         {"QVLayerControllerDidChangeStateNotification", &senderB},
                         {"QVLayerDidChangeStateNotification", &senderA}}));
    EXPECT_EQ(firstInfo, std::vector<int>{0});

    heard.clear();
    coalescer.post("QVLayerControllerDidChangeStateNotification", &senderA);
    main.pump();
    EXPECT_EQ(heard.size(), 1u);  // a new turn gets a new post
    heard.clear();
    main.pump();
    EXPECT_TRUE(heard.empty());
}

// The pair must stop counting as waiting before its observers run, or the request made inside
// would be swallowed as a repeat. It must also wait for the second pump, since running it in the
// same one could keep a turn going without end.
TEST(NotificationCoalescer, PostRequestedByAnObserverGoesOutNextTurn) {
    qv::NotificationCenter center;
    qv::MainQueue main;
    qv::NotificationCoalescer coalescer(center, main);
    int heard = 0;
    center.addObserver("N", nullptr, [&](const qv::Notification&) {
        if (++heard == 1) coalescer.post("N");
    });
    coalescer.post("N");
    main.pump();
    EXPECT_EQ(heard, 1);
    main.pump();
    EXPECT_EQ(heard, 2);
}

// The queue outlives the coalescer here, so whatever is still queued must neither deliver the post
// nor touch the destroyed object when pumped.
TEST(NotificationCoalescer, WaitingPostsDieWithTheCoalescer) {
    qv::NotificationCenter center;
    qv::MainQueue main;
    int heard = 0;
    center.addObserver("N", nullptr, [&](const qv::Notification&) { ++heard; });
    {
        qv::NotificationCoalescer coalescer(center, main);
        coalescer.post("N");
    }
    main.pump();
    EXPECT_EQ(heard, 0);
}
