/*
 * Checks how a merge's progress is split into weighted tasks and reported. Each test builds a
 * tracker with createProgress from a frame count and stage flags, then drives it by hand, without
 * merging anything. Tasks run in list order: setTaskProgress moves the current one in percent,
 * currentTaskDone steps to the next, and the overall fraction weighs both. Callbacks record what a
 * listener would see.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hdr/core/QVHDRProgress.h"

namespace {

struct TaskCase {
    std::size_t frames;
    QVHDRProcessorSettings settings;
    std::vector<std::pair<std::string, int>> tasks;
};

QVHDRProcessorSettings flags(bool align, bool crop, bool ghost, bool ca) {
    QVHDRProcessorSettings s;
    s.align = align;
    s.alignAutoCrop = crop;
    s.ghostReduction = ghost;
    s.chromaticAberrationCorrection = ca;
    return s;
}

// One frame leaves nothing to align, merge or deghost, so those flags add no task; auto-crop
// raises the alignment weight from 7 to 9.
TEST(MergeProgress, TaskListFollowsFramesAndFlags) {
    const std::vector<TaskCase> cases = {
        {3, flags(false, false, false, false), {{"Loading images...", 3}, {"HDR Merging...", 3}}},
        {3, flags(true, false, false, false), {{"Loading images...", 3}, {"Alignment...", 7}, {"HDR Merging...", 3}}},
        {3,
         flags(true, true, true, true),
         {{"Loading images...", 3},
          {"Alignment...", 9},
          {"HDR Merging...", 3},
          {"Deghosting...", 5},
          {"Chromatic Aberration Reduction...", 5}}},
        {1, flags(true, true, true, true), {{"Loading images...", 3}, {"Chromatic Aberration Reduction...", 5}}},
        {1, flags(false, false, false, false), {{"Loading images...", 3}}},
    };
    for (const TaskCase& c : cases) {
        std::unique_ptr<QVHDRProgress> p(createProgress(c.frames, c.settings, nullptr));
        // Stops the test on a length mismatch, before the loop indexes both lists.
        ASSERT_EQ(p->tasks().size(), c.tasks.size());
        for (std::size_t i = 0; i < c.tasks.size(); ++i) {
            EXPECT_EQ(p->tasks()[i].name, c.tasks[i].first);
            EXPECT_EQ(p->tasks()[i].weight, c.tasks[i].second);
        }
    }
}

TEST(MergeProgress, OverallFractionIsWeighted) {
    std::unique_ptr<QVHDRProgress> p(createProgress(3, flags(true, true, true, true), nullptr));
    p->currentTaskDone();  // loading
    p->setTaskProgress(50.0f);
    // The weights are 3, 9, 3, 5 and 5, 25 in all: loading plus half the alignment gives (3 + 4.5)
    // / 25 = 0.3.
    EXPECT_FLOAT_EQ(p->overallProgress(), 0.3f);
    p->currentTaskDone();
    p->currentTaskDone();
    EXPECT_EQ(p->taskName(), "Deghosting...");
    EXPECT_FLOAT_EQ(p->overallProgress(), 0.6f);

    std::unique_ptr<QVHDRProgress> one(createProgress(1, flags(true, true, true, true), nullptr));
    one->setTaskProgress(100.0f);
    // A task at 100 percent does not count the next one: 3 / (3 + 5) = 0.375.
    EXPECT_FLOAT_EQ(one->overallProgress(), 0.375f);
}

TEST(MergeProgress, NonRisingReportsAreIgnored) {
    std::vector<float> seen;
    std::unique_ptr<QVHDRProgress> p(
        createProgress(2, flags(false, false, false, false), [&](const char*, float f) { seen.push_back(f); }));
    p->setTaskProgress(40.0f);
    p->setTaskProgress(40.0f);
    p->setTaskProgress(10.0f);
    // NaN compares false with everything, so it must not pass for a rise.
    p->setTaskProgress(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(p->taskProgress(), 40.0f);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FLOAT_EQ(seen[0], 0.2f);
}

TEST(MergeProgress, RangeStepsRiseFromManyThreads) {
    std::vector<float> task;
    std::unique_ptr<QVHDRProgress> p;
    // Assigned after its declaration because the callback reads p. The push_back takes no lock, so
    // the test relies on reports arriving one at a time, even from several threads.
    p.reset(createProgress(4, flags(false, false, false, false), [&](const char* name, float) {
        EXPECT_STREQ(name, "Loading images...");
        task.push_back(p->taskProgress());
    }));
    // Four threads of three steps make 12, each a twelfth of 100 percent, so the last one lands on
    // 100.
    QVHDRProgressRange range(p.get(), 0.0f, 100.0f / 12.0f);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 3; ++k) range++;
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(task.size(), 12u);
    for (std::size_t i = 1; i < task.size(); ++i) EXPECT_GT(task[i], task[i - 1]);
    EXPECT_NEAR(task.front(), 8.3333f, 1e-3);
    EXPECT_NEAR(task.back(), 100.0f, 1e-3);
}

}  // namespace
