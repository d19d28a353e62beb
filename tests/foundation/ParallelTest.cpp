#include "foundation/Parallel.h"

#include <gtest/gtest.h>

#include <atomic>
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
