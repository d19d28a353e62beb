// The canvas's judge of which render results are still wanted, on a queue of its own with a
// manual clock: the region request that waits for the region to be still, stale region, state and
// whole-image results dropped and current ones shown.

#include <gtest/gtest.h>

#include <memory>

#include "foundation/Dispatch.h"
#include "ui/canvas/QVPreviewSchedule.h"

namespace {

class PreviewSchedule : public ::testing::Test {
protected:
    void SetUp() override { queue_.useManualClock(true); }
    qv::MainQueue queue_{"schedule"};
};

const qvcanvas::WholePixelRender kArea{{0, 0, 500, 400}, {500, 400}};

}  // namespace

TEST_F(PreviewSchedule, TheRegionRequestGoesOutOnceAfterTheLastChangeWasStillForTheDelay) {
    QVPreviewSchedule schedule(queue_);
    int first = 0, second = 0;
    schedule.armRequest(0.2, [&] { ++first; });
    queue_.advance(0.1);
    schedule.cancel();
    schedule.armRequest(0.2, [&] { ++second; });
    // 0.25 s after the first change, 0.15 s after the second: nothing yet.
    queue_.advance(0.15);
    EXPECT_EQ(first + second, 0);
    EXPECT_TRUE(schedule.hasArmedRequest());
    queue_.advance(0.06);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(schedule.hasArmedRequest());
    queue_.advance(1);
    EXPECT_EQ(second, 1);
}

TEST_F(PreviewSchedule, AnArmedRequestAskedForNowGoesOutOnceAndNotAgainAfterTheDelay) {
    QVPreviewSchedule schedule(queue_);
    int fired = 0;
    EXPECT_FALSE(schedule.fireArmedRequestNow());
    schedule.armRequest(0.2, [&] { ++fired; });
    EXPECT_TRUE(schedule.fireArmedRequestNow());
    EXPECT_FALSE(schedule.fireArmedRequestNow());
    queue_.advance(0.5);
    EXPECT_EQ(fired, 1);
}

TEST_F(PreviewSchedule, ARequestArmedByAScheduleThatIsGoneNeverGoesOut) {
    int fired = 0;
    {
        QVPreviewSchedule schedule(queue_);
        schedule.armRequest(0.2, [&] { ++fired; });
    }
    queue_.advance(0.5);
    EXPECT_EQ(fired, 0);
}

TEST_F(PreviewSchedule, ARegionResultIsShownOnlyForTheLatestRequestWithNoChangeSince) {
    QVPreviewSchedule schedule(queue_);
    const auto stale = schedule.beginRegionRender();
    EXPECT_TRUE(schedule.isWanted(stale));
    schedule.cancel();  // the region moved
    EXPECT_FALSE(schedule.isWanted(stale));
    EXPECT_FALSE(schedule.hasWantedRegionRender());
    const auto older = schedule.beginRegionRender();
    const auto current = schedule.beginRegionRender();
    EXPECT_FALSE(schedule.isWanted(stale));
    EXPECT_FALSE(schedule.isWanted(older));
    EXPECT_TRUE(schedule.isWanted(current));
    // Arming the next request alone leaves the current result wanted; the change that comes with
    // it (cancel) is what drops it.
    schedule.armRequest(0.2, [] {});
    EXPECT_TRUE(schedule.isWanted(current));
}

TEST_F(PreviewSchedule, AStateResultIsShownOnlyWhenNothingNewerIsOnItsWay) {
    struct Case {
        const char* what;
        int regionRendersSent, regionRendersDone;
        bool armed;
        qvcanvas::WholePixelRender now;
        bool wanted;
    };
    const qvcanvas::WholePixelRender moved{{10, 0, 500, 400}, {500, 400}};
    const qvcanvas::WholePixelRender resized{{0, 0, 500, 400}, {250, 200}};
    const Case cases[] = {
        {"nothing else asked", 0, 0, false, kArea, true},
        {"a region render with the engine", 1, 0, false, kArea, false},
        {"two sent, one done", 2, 1, false, kArea, false},
        {"the region render done", 1, 1, false, kArea, true},
        {"done more often than sent (dropped unanswered)", 1, 3, false, kArea, true},
        {"a region request armed", 0, 0, true, kArea, false},
        {"the region moved", 0, 0, false, moved, false},
        {"the picture size changed", 0, 0, false, resized, false},
    };
    for (const Case& c : cases) {
        QVPreviewSchedule schedule(queue_);
        const auto ticket = schedule.beginStateRender(kArea);
        for (int i = 0; i < c.regionRendersSent; ++i) schedule.regionRenderSent();
        for (int i = 0; i < c.regionRendersDone; ++i) schedule.regionRenderDone();
        if (c.armed) schedule.armRequest(0.2, [] {});
        EXPECT_EQ(schedule.isWanted(ticket, c.now), c.wanted) << c.what;
        EXPECT_EQ(schedule.holdsBackStateRenders(), c.regionRendersSent > c.regionRendersDone) << c.what;
    }
    // Once done with more than were sent, the next one sent holds state renders back again.
    QVPreviewSchedule schedule(queue_);
    schedule.regionRenderDone();
    schedule.regionRenderSent();
    EXPECT_TRUE(schedule.holdsBackStateRenders());
}

TEST_F(PreviewSchedule, AWholeImagePictureIsShownOnlyUntilTheNextOfItsKindIsAskedFor) {
    QVPreviewSchedule schedule(queue_);
    const auto cropped1 = schedule.beginPicture(false);
    const auto original = schedule.beginPicture(true);
    const auto cropped2 = schedule.beginPicture(false);
    EXPECT_FALSE(schedule.isWanted(cropped1));
    EXPECT_TRUE(schedule.isWanted(cropped2));
    EXPECT_TRUE(schedule.isWanted(original)) << "the uncropped picture is a kind of its own";
    schedule.dropPicture(false);
    EXPECT_FALSE(schedule.isWanted(cropped2));
    EXPECT_TRUE(schedule.isWanted(original));
}
