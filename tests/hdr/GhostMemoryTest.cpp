// Ghost removal that runs out of memory says so: the merge that asked for it then fails with "not
// enough memory" (as every other failure of a merge is said) instead of going on with its ghosts as
// if ghost removal had run. The allocations of this test program go through an operator new that
// can be told to refuse every allocation of a given size or more (RefusedAllocations.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "HdrTestUtil.h"
#include "RefusedAllocations.h"
#include "hdr/deghost/Deghost.h"

using hdrtest::RefuseAllocations;

namespace {

constexpr int kW = 160, kH = 120;

// Exposures (three unless told), two stops apart, of a grey box moving 24 pixels a frame over a
// textured wall.
hdrtest::OwnedFrames movingBox(int frames = 3) {
    hdrtest::OwnedFrames f;
    const double times[4] = {0.25, 1.0, 4.0, 16.0};
    for (int k = 0; k < frames; ++k)
        f.list.push_back(hdrtest::makeFrame(kW, kH, [&](int x, int y, int c) {
            const bool box = x >= 30 + 24 * k && x < 70 + 24 * k && y >= 40 && y < 80;
            const double radiance = box ? 0.6 : 0.05 * (1.0 + 0.3 * std::sin(0.4 * x) * std::cos(0.3 * y)) * (1.0 + 0.1 * c);
            return static_cast<float>(std::min(1.0, std::pow(radiance * times[k], 1.0 / 2.2)));
        }));
    return f;
}

std::vector<uint8_t> boxMask() {
    std::vector<uint8_t> mask(static_cast<std::size_t>(kW) * kH, 0);
    for (int y = 25; y < 95; ++y)
        for (int x = 15; x < 145; ++x) mask[static_cast<std::size_t>(y) * kW + x] = 1;
    return mask;
}

TEST(GhostMemory, AStitchThatRunsOutOfMemoryFails) {
    const hdrtest::OwnedFrames f = movingBox();
    const std::size_t n = static_cast<std::size_t>(kW) * kH;
    {
        // The stitch itself works on this bracket: it takes the box from a frame.
        hdrtest::OwnedFrame merged(PFSCopyFrame(f.list[1]));
        std::vector<uint8_t> taken;
        ASSERT_TRUE(stitchGhostsInPlace(f.list, merged.get(), boxMask(), nullptr, &taken));
        ASSERT_FALSE(taken.empty());
    }
    const struct {
        const char* name;
        std::size_t refused;
    } cases[] = {
        {"its first full-size buffer", n},
        {"the frames' tone comparison", 4 * n},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdrtest::OwnedFrame merged(PFSCopyFrame(f.list[1]));
        const std::vector<uint8_t> mask = boxMask();
        std::vector<uint8_t> taken(3, 1);
        bool stitched = true;
        {
            RefuseAllocations refuse(c.refused);
            stitched = stitchGhostsInPlace(f.list, merged.get(), mask, nullptr, &taken);
        }
        EXPECT_FALSE(stitched);
        EXPECT_TRUE(taken.empty()) << "nothing is reported as taken";
    }
}

TEST(GhostMemory, AStitchThatMayFreeItsMaskStitchesAsOneThatMayNot) {
    // Three frames have one pair of frames compared for motion, four have two.
    for (const int frames : {3, 4}) {
        SCOPED_TRACE(frames);
        const hdrtest::OwnedFrames f = movingBox(frames);
        hdrtest::OwnedFrame kept(PFSCopyFrame(f.list[1])), freed(PFSCopyFrame(f.list[1]));
        const std::vector<uint8_t> mask = boxMask();
        std::vector<uint8_t> keptTaken, freedTaken;
        ASSERT_TRUE(stitchGhostsInPlace(f.list, kept.get(), mask, nullptr, &keptTaken));
        std::vector<uint8_t> spent = mask;
        ASSERT_TRUE(stitchGhostsInPlace(f.list, freed.get(), std::move(spent), nullptr, &freedTaken));
        EXPECT_GT(std::count_if(keptTaken.begin(), keptTaken.end(), [](uint8_t t) { return t > 0; }), 500)
            << "the box is taken from a frame";
        EXPECT_EQ(freedTaken, keptTaken);
        const ConstRGBPlanes a = PfsGetRGB(static_cast<const pfs::Frame*>(kept.get()));
        const ConstRGBPlanes b = PfsGetRGB(static_cast<const pfs::Frame*>(freed.get()));
        std::size_t differ = 0;
        for (std::size_t i = 0; i < mask.size(); ++i)
            differ += a.r[i] != b.r[i] || a.g[i] != b.g[i] || a.b[i] != b.b[i];
        EXPECT_EQ(differ, 0u);
    }
}

TEST(GhostMemory, AMotionMaskThatRunsOutOfMemoryFailsTheMerge) {
    const hdrtest::OwnedFrames f = movingBox();
    ASSERT_FALSE(ghostMaskForMerge(f.list, 1).empty()) << "the box moved";
    {
        RefuseAllocations refuse(static_cast<std::size_t>(kW) * kH);
        EXPECT_THROW(ghostMaskForMerge(f.list, 1), std::bad_alloc);
    }
    // The one-call ghost removal fails the same way, rather than hand back the merge with its ghosts.
    hdrtest::OwnedFrame merged(PFSCopyFrame(f.list[1]));
    RefuseAllocations refuse(static_cast<std::size_t>(kW) * kH);
    EXPECT_EQ(deghost(f.list, merged.get(), 1, nullptr), nullptr);
    EXPECT_FALSE(deghostInPlace(f.list, merged.get(), 1, nullptr));
}

}  // namespace
