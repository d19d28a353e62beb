// Work blocks kept for reuse while a reuse scope lives.
#include <gtest/gtest.h>

#include "kernels/work_plane.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

}  // namespace

TEST(WorkBlocks, LargeBlocksComeBackForTheSameSizeOnlyWhileAScopeLives) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    {
        // Without a scope a block goes back to the system.
        qv::kern::WorkPlane p = qv::kern::allocWorkPlane(3 * kMiB);
        ASSERT_TRUE(p);
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);

    float* first = nullptr;
    {
        qv::kern::WorkBlockReuse scope;
        {
            qv::kern::WorkPlane p = qv::kern::allocWorkPlane(3 * kMiB);  // 12 MiB
            first = p.get();
            p[0] = 1.0f;
        }
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 12 * kMiB);
        // Another size does not take it; the same size does, as bytes too.
        qv::kern::WorkPlane other = qv::kern::allocWorkPlane(kMiB);
        EXPECT_NE(other.get(), first);
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 12 * kMiB);
        qv::kern::WorkBytes again = qv::kern::allocWorkBytes(12 * kMiB - 100);
        EXPECT_EQ(static_cast<void*>(again.get()), static_cast<void*>(first));
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
        // Small blocks are never kept.
        { qv::kern::WorkPlane small = qv::kern::allocWorkPlane(100); }
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
        // A block taken out of its owner is an ordinary block its new owner frees.
        qv::kern::WorkPlane taken = qv::kern::allocWorkPlane(3 * kMiB);
        std::free(taken.release());
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
        // Kept bytes stay within their bound (blocks never touched, so nothing is mapped).
        {
            qv::kern::WorkBytes a = qv::kern::allocWorkBytes(900 * kMiB), b = qv::kern::allocWorkBytes(900 * kMiB);
            ASSERT_TRUE(a && b);
        }
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 900 * kMiB);
    }
    // The last scope frees everything kept.
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
}
