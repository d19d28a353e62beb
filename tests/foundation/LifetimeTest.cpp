#include "foundation/Lifetime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Dispatch.h"

namespace {

// An owner that asks for a callback later on a queue, as the window's controllers do.
struct Owner {
    std::vector<std::string>* heard;
    qv::Lifetime lifetime;
    ~Owner() { lifetime.end(); }
    void askLater(qv::MainQueue& queue, std::string what) {
        // What it heard is kept outside the owner, so a callback let through shows as a line.
        queue.async(lifetime.guard([heard = heard, what] { heard->push_back(what); }));
    }
};

}  // namespace

TEST(Lifetime, AGuardedCallbackRunsWhileItsOwnerLastsAndNotAfter) {
    qv::MainQueue queue("lifetime-test");
    queue.useManualClock(true);
    std::vector<std::string> heard;
    auto owner = std::make_unique<Owner>();
    owner->heard = &heard;
    owner->askLater(queue, "first");
    queue.pump();
    EXPECT_EQ(heard, std::vector<std::string>{"first"});
    owner->askLater(queue, "second");
    owner.reset();  // the owner goes before its callback comes
    queue.pump();
    EXPECT_EQ(heard, std::vector<std::string>{"first"});
}

TEST(Lifetime, EndingItSilencesItsGuardsAndWatches) {
    std::vector<int> heard;
    qv::Lifetime lifetime;
    const qv::Lifetime::Watch watch = lifetime.watch();
    const auto guarded = lifetime.guard([&heard](int v) { heard.push_back(v); });
    guarded(1);
    EXPECT_TRUE(watch.alive());
    lifetime.end();
    guarded(2);
    EXPECT_FALSE(watch.alive());
    EXPECT_FALSE(lifetime.alive());
    EXPECT_EQ(heard, std::vector<int>{1});
    EXPECT_FALSE(qv::Lifetime::Watch().alive());
}
