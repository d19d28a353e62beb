// Work blocks kept for reuse while a reuse scope lives.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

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

TEST(WorkBlocks, KeptBlocksGrowForLargerRequestsAndTheBoundLetsTheOldestGo) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    {
        qv::kern::WorkBlockReuse scope;
        unsigned char* first = nullptr;
        {
            qv::kern::WorkBytes p = qv::kern::allocWorkBytes(12 * kMiB);
            ASSERT_TRUE(p);
            first = p.get();
            p[0] = 1;
        }
        {
            // A larger request grows the kept block where it lies, all of it usable.
            qv::kern::WorkBytes grown = qv::kern::allocWorkBytes(20 * kMiB);
            ASSERT_EQ(grown.get(), first);
            EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
            grown[20 * kMiB - 1] = 2;
        }
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 20 * kMiB);
        {
            // A smaller one takes it as long as it asks for at least half, and it stays as large.
            qv::kern::WorkBytes smaller = qv::kern::allocWorkBytes(10 * kMiB);
            EXPECT_EQ(smaller.get(), first);
        }
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 20 * kMiB);
        // When the bound is reached, the blocks given back longest ago go first (these are never
        // touched, so nothing is mapped).
        unsigned char* a = nullptr;
        unsigned char* b = nullptr;
        unsigned char* c = nullptr;
        {
            qv::kern::WorkBytes A = qv::kern::allocWorkBytes(600 * kMiB), B = qv::kern::allocWorkBytes(600 * kMiB),
                                C = qv::kern::allocWorkBytes(600 * kMiB);
            ASSERT_TRUE(A && B && C);
            a = A.get(), b = B.get(), c = C.get();
            A.reset();
            B.reset();
        }
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 1200 * kMiB);
        qv::kern::WorkBytes x = qv::kern::allocWorkBytes(600 * kMiB), y = qv::kern::allocWorkBytes(600 * kMiB);
        EXPECT_TRUE((x.get() == b && y.get() == c) || (x.get() == c && y.get() == b));
        EXPECT_NE(x.get(), a);
        EXPECT_NE(y.get(), a);
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);  // the 20 MiB block went too
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
}

TEST(WorkBlocks, AKeptBlockGrowsForAMuchLargerRequestAndOnlyItsGrowthIsFresh) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    qv::kern::WorkBlockReuse scope;
    const std::size_t fresh0 = qv::kern::freshWorkBlockBytes();
    unsigned char* first = nullptr;
    {
        qv::kern::WorkBytes p = qv::kern::allocWorkBytes(8 * kMiB);
        ASSERT_TRUE(p);
        first = p.get();
        p[8 * kMiB - 1] = 1;
    }
    EXPECT_EQ(qv::kern::freshWorkBlockBytes() - fresh0, 8 * kMiB);
    {
        // The same size again costs nothing fresh.
        qv::kern::WorkBytes p = qv::kern::allocWorkBytes(8 * kMiB);
        EXPECT_EQ(p.get(), first);
    }
    EXPECT_EQ(qv::kern::freshWorkBlockBytes() - fresh0, 8 * kMiB);
    {
        // Many times what the block was made for: it grows where it lies, and only the growth
        // is fresh.
        qv::kern::WorkBytes p = qv::kern::allocWorkBytes(100 * kMiB);
        ASSERT_EQ(p.get(), first);
        p[100 * kMiB - 1] = 2;
    }
    EXPECT_EQ(qv::kern::freshWorkBlockBytes() - fresh0, 100 * kMiB);
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 100 * kMiB);
}

namespace {

void fill(unsigned char* p, std::size_t n, unsigned char v) { std::memset(p, v, n); }

// Whether every byte of [p, p + n) is v.
bool holds(const unsigned char* p, std::size_t n, unsigned char v) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

// Gives back a 16 MiB block of 0x11 and an 8 MiB one of 0x22 to the live scope's kept blocks;
// the first block, or null when memory is short.
unsigned char* keepTwoFilledBlocks() {
    qv::kern::WorkBytes a = qv::kern::allocWorkBytes(16 * kMiB), b = qv::kern::allocWorkBytes(8 * kMiB);
    if (!a || !b) return nullptr;
    fill(a.get(), 16 * kMiB, 0x11);
    fill(b.get(), 8 * kMiB, 0x22);
    return a.get();
}

}  // namespace

TEST(WorkBlocks, ALargeRequestGathersTheTouchedPagesOfKeptBlocksAndASmallerOneLeavesItsSpareOnesKept) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    qv::kern::WorkBlockReuse scope;
    unsigned char* const first = keepTwoFilledBlocks();
    ASSERT_TRUE(first);
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 24 * kMiB);
    const std::size_t fresh0 = qv::kern::freshWorkBlockBytes();
    {
        // Neither block is large enough alone: the larger one is filled up with the other's
        // pages, which still hold what was written there, so nothing is fresh.
        qv::kern::WorkBytes all = qv::kern::allocWorkBytes(24 * kMiB);
        ASSERT_EQ(all.get(), first);
        EXPECT_TRUE(holds(all.get(), 16 * kMiB, 0x11));
        EXPECT_TRUE(holds(all.get() + 16 * kMiB, 8 * kMiB, 0x22));
        EXPECT_EQ(qv::kern::freshWorkBlockBytes(), fresh0);
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
        fill(all.get(), 24 * kMiB, 0x33);
        fill(all.get() + 8 * kMiB, 16 * kMiB, 0x44);
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 24 * kMiB);
    {
        // A third of it serves a smaller request; the other two thirds stay kept, and serve the
        // next request with the pages and bytes they had.
        qv::kern::WorkBytes small = qv::kern::allocWorkBytes(8 * kMiB);
        ASSERT_EQ(small.get(), first);
        EXPECT_TRUE(holds(small.get(), 8 * kMiB, 0x33));
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 16 * kMiB);
        qv::kern::WorkBytes rest = qv::kern::allocWorkBytes(16 * kMiB);
        ASSERT_TRUE(rest);
        EXPECT_TRUE(holds(rest.get(), 16 * kMiB, 0x44));
        EXPECT_EQ(qv::kern::freshWorkBlockBytes(), fresh0);
        // Both stay whole blocks their users may write from end to end.
        fill(small.get(), 8 * kMiB, 0x55);
        fill(rest.get(), 16 * kMiB, 0x66);
        EXPECT_TRUE(holds(small.get(), 8 * kMiB, 0x55));
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 24 * kMiB);
}

TEST(WorkBlocks, ABlockThatGavePagesKeepsItsOwnAndOnlyWhatNoKeptBlockHadIsFresh) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    qv::kern::WorkBlockReuse scope;
    unsigned char* donor = nullptr;
    unsigned char* larger = nullptr;
    {
        qv::kern::WorkBytes a = qv::kern::allocWorkBytes(16 * kMiB), b = qv::kern::allocWorkBytes(32 * kMiB);
        ASSERT_TRUE(a && b);
        donor = a.get();
        larger = b.get();
        fill(a.get(), 8 * kMiB, 0x11);
        fill(a.get() + 8 * kMiB, 8 * kMiB, 0x22);
        fill(b.get(), 32 * kMiB, 0x33);
    }
    const std::size_t fresh0 = qv::kern::freshWorkBlockBytes();
    {
        // The larger block takes the other's top half.
        qv::kern::WorkBytes grown = qv::kern::allocWorkBytes(40 * kMiB);
        ASSERT_EQ(grown.get(), larger);
        EXPECT_TRUE(holds(grown.get(), 32 * kMiB, 0x33));
        EXPECT_TRUE(holds(grown.get() + 32 * kMiB, 8 * kMiB, 0x22));
        EXPECT_EQ(qv::kern::freshWorkBlockBytes(), fresh0);
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 8 * kMiB);
        // The giver kept its lower half, and its upper half is untouched memory again: asked
        // for its old size it grows by that half, which alone is fresh.
        qv::kern::WorkBytes again = qv::kern::allocWorkBytes(16 * kMiB);
        ASSERT_EQ(again.get(), donor);
        EXPECT_TRUE(holds(again.get(), 8 * kMiB, 0x11));
        EXPECT_TRUE(holds(again.get() + 8 * kMiB, 8 * kMiB, 0));
        EXPECT_EQ(qv::kern::freshWorkBlockBytes() - fresh0, 8 * kMiB);
        fill(again.get(), 16 * kMiB, 0x44);
        fill(grown.get(), 40 * kMiB, 0x55);
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 56 * kMiB);
}

TEST(WorkBlocks, ARefusedMoveLosesOnlyItsBlockAndLaterRequestsStopMovingPages) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    qv::kern::WorkBlockReuse scope;
    unsigned char* const first = keepTwoFilledBlocks();
    ASSERT_TRUE(first);
    qv::kern::refuseWorkBlockMovesForTests(true);
    const std::size_t fresh0 = qv::kern::freshWorkBlockBytes();
    {
        // The block that was to take the other's pages may have lost part of its range to the
        // refusal: it is never handed out again, and the request is served fresh.
        qv::kern::WorkBytes all = qv::kern::allocWorkBytes(24 * kMiB);
        ASSERT_TRUE(all);
        EXPECT_NE(all.get(), first);
        EXPECT_EQ(qv::kern::freshWorkBlockBytes() - fresh0, 24 * kMiB);
        fill(all.get(), 24 * kMiB, 0x33);
        EXPECT_TRUE(holds(all.get(), 24 * kMiB, 0x33));
        // The would-be giver is still kept, whole.
        EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 8 * kMiB);
        qv::kern::WorkBytes giver = qv::kern::allocWorkBytes(8 * kMiB);
        EXPECT_TRUE(holds(giver.get(), 8 * kMiB, 0x22));
    }
    {
        // With moves refused, a larger request grows the 24 MiB block rather than taking the
        // other's 8 MiB of touched pages: its growth is fresh.
        const std::size_t fresh1 = qv::kern::freshWorkBlockBytes();
        qv::kern::WorkBytes grown = qv::kern::allocWorkBytes(32 * kMiB);
        ASSERT_TRUE(grown);
        EXPECT_TRUE(holds(grown.get(), 24 * kMiB, 0x33));
        EXPECT_EQ(qv::kern::freshWorkBlockBytes() - fresh1, 8 * kMiB);
        fill(grown.get(), 32 * kMiB, 0x44);
    }
    qv::kern::refuseWorkBlockMovesForTests(false);
}

TEST(WorkBlocks, AHeldScopesBlocksServeTheNextScopeUntilReleased) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    unsigned char* first = nullptr;
    {
        qv::kern::WorkBlockReuse scope(std::chrono::hours(1));
        qv::kern::WorkBytes p = qv::kern::allocWorkBytes(12 * kMiB);
        ASSERT_TRUE(p);
        first = p.get();
        std::memset(p.get(), 0x5a, 12 * kMiB);
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 12 * kMiB);
    const std::size_t fresh0 = qv::kern::freshWorkBlockBytes();
    {
        // The next render takes the touched block: nothing fresh.
        qv::kern::WorkBlockReuse scope(std::chrono::hours(1));
        qv::kern::WorkBytes again = qv::kern::allocWorkBytes(12 * kMiB);
        EXPECT_EQ(again.get(), first);
        EXPECT_EQ(again[12 * kMiB - 1], 0x5a);
        EXPECT_EQ(qv::kern::freshWorkBlockBytes(), fresh0);
        // Nothing is released while a scope lives.
        qv::kern::releaseHeldWorkBlocks();
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 12 * kMiB);
    qv::kern::releaseHeldWorkBlocks();
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);

    // A scope without a hold that ends last frees what an earlier one held.
    {
        qv::kern::WorkBlockReuse scope(std::chrono::hours(1));
        qv::kern::WorkBytes p = qv::kern::allocWorkBytes(12 * kMiB);
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 12 * kMiB);
    { qv::kern::WorkBlockReuse plain; }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
}

TEST(WorkBlocks, ABlockGivenBackBetweenScopesDuringTheHoldServesTheNextScope) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    // A render leaves a picture alive (a layer's cache) that is dropped before the next render
    // begins, outside any scope.
    qv::kern::WorkBytes picture;
    {
        qv::kern::WorkBlockReuse scope(std::chrono::hours(1));
        picture = qv::kern::allocWorkBytes(12 * kMiB);
        ASSERT_TRUE(picture);
        std::memset(picture.get(), 0x5a, 12 * kMiB);
    }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    unsigned char* const first = picture.get();
    picture.reset();
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 12 * kMiB);
    const std::size_t fresh0 = qv::kern::freshWorkBlockBytes();
    {
        qv::kern::WorkBlockReuse scope(std::chrono::hours(1));
        qv::kern::WorkBytes again = qv::kern::allocWorkBytes(12 * kMiB);
        EXPECT_EQ(again.get(), first);
        EXPECT_EQ(again[12 * kMiB - 1], 0x5a);
        EXPECT_EQ(qv::kern::freshWorkBlockBytes(), fresh0);
    }
    // Released, the hold is over: a block given back outside a scope goes to the system again.
    qv::kern::releaseHeldWorkBlocks();
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    { qv::kern::WorkBytes later = qv::kern::allocWorkBytes(12 * kMiB); }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);

    // So is it after a scope without a hold ends last.
    { qv::kern::WorkBlockReuse held(std::chrono::hours(1)); }
    { qv::kern::WorkBlockReuse plain; }
    { qv::kern::WorkBytes later = qv::kern::allocWorkBytes(12 * kMiB); }
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
}

TEST(WorkBlocks, HeldBlocksGoBackByThemselvesOnceTheHoldHasPassed) {
    ASSERT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
    {
        qv::kern::WorkBlockReuse scope(std::chrono::milliseconds(20));
        qv::kern::WorkBytes p = qv::kern::allocWorkBytes(12 * kMiB);
        ASSERT_TRUE(p);
    }
    // The release runs on a thread of its own and real time: wait for it, with a bound far
    // beyond the hold so that a busy machine cannot fail the test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (qv::kern::keptWorkBlockBytes() != 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(qv::kern::keptWorkBlockBytes(), 0u);
}

namespace {

// The address space the process has mapped, from its status.
std::size_t mappedBytes() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmSize:", 7) == 0) kib = std::strtoull(line + 7, nullptr, 10);
    std::fclose(f);
    return kib * 1024;
}

}  // namespace

// A large block reserves room to grow into, which costs nothing but address space; under an
// address-space limit that is what runs out, so there it reserves only what is asked for.
TEST(WorkBlocks, UnderAnAddressSpaceLimitABlockReservesOnlyWhatIsAskedFor) {
    // No block kept from before serves the request: each maps its own.
    qv::kern::releaseHeldWorkBlocks();
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
    const std::size_t bytes = std::size_t{64} << 20;
    const struct {
        const char* name;
        bool limited;
        std::size_t atLeast, atMost;
    } cases[] = {
        // Unlimited: room for many times the request (a 64 MiB plane would map 1 GiB).
        {"unlimited", false, std::size_t{512} << 20, ~std::size_t{0}},
        // Limited far above anything this test maps: the request and the huge-page alignment.
        {"limited", true, bytes, bytes + (std::size_t{8} << 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.limited) {
            const rlimit limit{rlim_t{1} << 46, before.rlim_max};
            ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
        }
        const std::size_t mapped = mappedBytes();
        std::size_t size = 0;
        void* block = qv::kern::allocWorkBlock(bytes, &size);
        const std::size_t grew = mappedBytes() - mapped;
        qv::kern::releaseWorkBlock(block, size);
        ASSERT_EQ(::setrlimit(RLIMIT_AS, &before), 0);
        ASSERT_TRUE(block);
        EXPECT_GE(grew, c.atLeast);
        EXPECT_LE(grew, c.atMost);
    }
}
