#include "foundation/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(Parallel, ApplyVisitsEveryIndexOnce) {
    std::vector<std::atomic<int>> hits(1000);
    qv::dispatch_apply(hits.size(), [&](std::size_t i) { hits[i]++; });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

TEST(Parallel, NestedLoopsComplete) {
    std::atomic<long> sum{0};
    qv::dispatch_apply(16, [&](std::size_t) {
        qv::dispatch_apply(64, [&](std::size_t j) { sum += static_cast<long>(j); });
    });
    EXPECT_EQ(sum.load(), 16L * (63L * 64L / 2));
}

TEST(Parallel, SameResultWithOneAndManyThreads) {
    auto run = [] {
        std::vector<float> out(4096);
        qv::parallel_rows(out.size(), [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) out[i] = static_cast<float>(i) * 0.1f + 1.0f / (1.0f + i);
        });
        return out;
    };
    std::vector<float> one;
    {
        qv::ScopedThreadLimit limit(1);
        one = run();
    }
    EXPECT_EQ(one, run());
}

// A loop never waits for a worker: with every worker held by another loop's iterations, a loop
// called meanwhile runs all its iterations on its caller.
TEST(Parallel, ALoopThatFindsNoWorkerFreeRunsOnItsCaller) {
    const std::size_t workers = qv::startParallelWorkers();
    if (workers == 0) GTEST_SKIP() << "no worker to keep busy";
    std::atomic<std::size_t> holding{0};
    std::atomic<bool> release{false};
    // Every worker takes one iteration and holds it; the caller of that loop holds one too.
    std::thread holder([&] {
        qv::dispatch_apply(workers + 1, [&](std::size_t) {
            ++holding;
            while (!release) std::this_thread::yield();
        });
    });
    while (holding < workers + 1) std::this_thread::yield();
    std::vector<int> onWorker(64, -1);
    qv::dispatch_apply(onWorker.size(), [&](std::size_t i) { onWorker[i] = qv::parallelWorkerIndex(); });
    release = true;
    holder.join();
    for (int index : onWorker) EXPECT_EQ(index, 0) << "an iteration ran on a worker that was held";
}

// What an iteration or a task throws reaches the caller, after the other iterations or tasks
// that began have ended; the pool goes on.
TEST(Parallel, AnIterationOrTaskThatThrowsReachesTheCaller) {
    EXPECT_THROW(qv::dispatch_apply(100, [](std::size_t i) {
                     if (i == 37) throw std::runtime_error("iteration 37");
                 }),
                 std::runtime_error);
    EXPECT_THROW(qv::parallel_rows(1000, [](std::size_t y0, std::size_t) {
                     if (y0 > 0) throw std::bad_alloc();
                 }, 1),
                 std::bad_alloc);
    qv::TaskGroup group;
    for (int i = 0; i < 8; ++i)
        group.run([i] {
            if (i == 5) throw std::runtime_error("task 5");
        });
    EXPECT_THROW(group.wait(), std::runtime_error);
    // Both go on as before.
    std::atomic<int> ran{0};
    group.run([&] { ++ran; });
    group.wait();
    qv::dispatch_apply(10, [&](std::size_t) { ++ran; });
    EXPECT_EQ(ran, 11);
}

// Tasks run beside the thread that gives them, may give more, and wait() returns once all of
// those are done too; one thread alone runs them all in wait().
TEST(Parallel, ATaskGroupWaitsForTheTasksItsTasksGive) {
    // Tasks long enough for the workers to take some while the giver takes others.
    const auto work = [] {
        volatile double x = 0;
        for (int k = 0; k < 20000; ++k) x = x + 1.0 / (k + 1);
    };
    for (const std::size_t threads : {std::size_t(1), std::size_t(64)}) {
        qv::ScopedThreadLimit limit(threads);
        std::atomic<int> ran{0};
        qv::TaskGroup group;
        for (int i = 0; i < 16; ++i)
            group.run([&] {
                work();
                ++ran;
                for (int j = 0; j < 4; ++j)
                    group.run([&] {
                        work();
                        ++ran;
                    });
            });
        group.wait();
        EXPECT_EQ(ran, 16 * 5) << threads << " threads";
    }
}
