// The memory a merge is refused on, against what merges of 24 MP JPEG frames took on the command
// line (bench_memory_estimate on an 8-core machine: the run's peak resident memory and its growth
// over the program's own 154 MB, merge, tone mapping and export together). The estimate must not
// be below the growth, which would let a merge begin that then fails part-way, nor more than 1.3
// times the peak, which would refuse merges that fit. Exposure data changes what a merge takes
// only by the measure of its steps, not the estimate's inputs: both kinds of bracket are held to it.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/MemoryLimits.h"
#include "hdr/core/MakeHDR.h"

namespace merge_estimate_test {

constexpr std::uint64_t kMB = 1'000'000;
constexpr std::uint64_t k24MP = 6000 * 4000;

QVHDRProcessorSettings withStages(bool align, bool ghosts, bool aberration) {
    QVHDRProcessorSettings s;
    s.align = align;
    s.ghostReduction = ghosts;
    s.chromaticAberrationCorrection = aberration;
    return s;
}

TEST(MergeEstimate, NeverBelowWhatAMergeTookNorAbove1Point3TimesItsPeak) {
    const QVHDRProcessorSettings none, align = withStages(true, false, false), ghosts = withStages(false, true, false),
                                       aberration = withStages(false, false, true), all = withStages(true, true, true);
    const struct {
        const char* name;
        std::size_t frames;
        std::uint64_t pixels;
        QVHDRProcessorSettings settings;
        std::uint64_t peakMB, growthMB;
    } cases[] = {
        {"3 with data", 3, k24MP, none, 799, 645},
        {"3 without data", 3, k24MP, none, 818, 663},
        {"3 with data, aligned", 3, k24MP, align, 1376, 1222},
        {"3 without data, aligned", 3, k24MP, align, 1390, 1236},
        {"3 with data, ghosts removed", 3, k24MP, ghosts, 1397, 1243},
        {"3 without data, ghosts removed", 3, k24MP, ghosts, 1398, 1244},
        {"3 with data, aberration corrected", 3, k24MP, aberration, 950, 796},
        {"3 without data, aberration corrected", 3, k24MP, aberration, 962, 807},
        {"3 with data, every stage", 3, k24MP, all, 1413, 1260},
        {"3 without data, every stage", 3, k24MP, all, 1419, 1266},
        {"10 with data", 10, k24MP, none, 1348, 1193},
        {"10 without data", 10, k24MP, none, 1347, 1193},
        {"10 with data, aligned", 10, k24MP, align, 3446, 3291},
        {"10 with data, ghosts removed", 10, k24MP, ghosts, 4083, 3929},
        {"10 with data, aberration corrected", 10, k24MP, aberration, 3004, 2850},
        {"10 with data, every stage", 10, k24MP, all, 4089, 3934},
        // One picture of 16000 x 12000, merged and tone-mapped on its own.
        {"one 192 MP picture", 1, 16000 * 12000, none, 6329, 6175},
    };
    for (const auto& c : cases) {
        const std::vector<MergeFrameShape> shapes(c.frames, MergeFrameShape{c.pixels, true, false});
        const std::uint64_t estimate = mergeBytesNeeded(shapes, c.settings);
        EXPECT_GE(estimate, c.growthMB * kMB) << c.name;
        EXPECT_LE(estimate, c.peakMB * kMB * 13 / 10) << c.name;
    }
}

// Frames the stored form does not take (16-bit, turned or grey) are held as floats: a bracket of
// them needs at least its three frames of floats and their alpha, more than the same bracket of
// stored frames; RAW frames more again, while they load.
TEST(MergeEstimate, FramesHeldAsFloatsOrDecodedFromRawNeedMore) {
    const auto estimate = [](bool stored, bool raw) {
        return mergeBytesNeeded(std::vector<MergeFrameShape>(3, MergeFrameShape{k24MP, stored, raw}), {});
    };
    // By hand: three frames of 12 bytes a pixel and an alpha plane of 4.
    EXPECT_GE(estimate(false, false), (3 * 12 + 4) * k24MP);
    EXPECT_LT(estimate(true, false), estimate(false, false));
    // A RAW frame's decode holds 26 bytes a pixel beside its frame of floats, all three at once.
    EXPECT_GE(estimate(false, true), 3 * (26 + 12) * k24MP);
    // Nothing to merge needs only the allocator's room.
    EXPECT_EQ(mergeBytesNeeded({}, {}), qv::kAllocatorRoomBytes);
}

}  // namespace merge_estimate_test
