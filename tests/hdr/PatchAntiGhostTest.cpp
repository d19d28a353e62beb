// Patch-based ghost removal: an object pasted into one exposure is found patch by patch and
// rebuilt from the reference exposure; without ghost patches the merged image comes back up to
// the shift and the white balance; helpers and refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HdrTestUtil.h"
#include "hdr/antighost/PatchAntiGhost.h"
#include "hdr/core/Frame.h"

namespace {

struct FrameGuard {
    std::vector<pfs::Frame*> frames;
    ~FrameGuard() { PfsFrameClean(frames); }
};
using FramePtr = std::unique_ptr<pfs::Frame, void (*)(pfs::Frame*)>;
FramePtr own(pfs::Frame* f) { return FramePtr(f, [](pfs::Frame* p) { PfsFrameClean(p); }); }

constexpr int W = 200, H = 160;
const float kTimes[3] = {0.5f, 1.0f, 2.0f};
const float kColour[3] = {1.0f, 0.8f, 0.6f};

bool inObject(int x, int y) { return x >= 40 && x < 80 && y >= 60 && y < 100; }

// Scene radiance: a colour ramp brightening to the right; the brightest exposure clips red
// on the right. `object` triples the radiance (same hue) inside the pasted square.
float radiance(int x, int y, int c, bool object) {
    const float base = 0.05f + 0.65f * x / (W - 1) + 0.02f * std::sin(y * 0.3f);
    return base * kColour[c] * (object && inObject(x, y) ? 3.0f : 1.0f);
}

// Three exposures, the pasted object in the darkest only, and their merge (mean of the
// unclipped radiance estimates).
struct AntiGhostBracket {
    FrameGuard g;
    FramePtr merged{nullptr, [](pfs::Frame*) {}};
    AntiGhostBracket() {
        for (int k = 0; k < 3; ++k)
            g.frames.push_back(hdrtest::makeFrame(W, H, [k](int x, int y, int c) {
                return std::min(1.0f, radiance(x, y, c, k == 0) * kTimes[k]);
            }));
        merged = own(hdrtest::makeFrame(W, H, [this](int x, int y, int c) {
            float s = 0;
            int n = 0;
            for (int k = 0; k < 3; ++k) {
                const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(g.frames[k]));
                const float v = (c == 0 ? p.r : c == 1 ? p.g : p.b)[std::size_t(y) * W + x];
                if (v < 1.0f) s += v / kTimes[k], ++n;
            }
            return n ? s / n : 1.0f;
        }));
    }
};

// Mean of the green channel over the object square / over a band left of it.
float objectContrast(const pfs::Frame* f) {
    const float* g = PfsGetRGB(f).g;
    double in = 0, out = 0;
    int ni = 0, no = 0;
    for (int y = 60; y < 100; ++y) {
        for (int x = 50; x < 70; ++x) in += g[std::size_t(y) * W + x], ++ni;
        for (int x = 80; x < 86; ++x) out += g[std::size_t(y) * W + x], ++no;
    }
    return float((in / ni) / (out / no));
}

TEST(PatchAntiGhost, PastedObjectIsFoundAndRebuiltFromTheReference) {
    AntiGhostBracket b;
    PatchGrid grid;
    float percent = -1;
    const std::vector<std::string> paths = {"/nonexistent/a.jpg", "/nonexistent/b.jpg", "/nonexistent/c.jpg"};
    const int h0 = computePatches(b.g.frames, paths, 0.3f, grid, percent, {{0, 0}, {0, 0}, {0, 0}});
    ASSERT_EQ(h0, 2);  // clipping makes the brightest frame's hue deviate most
    EXPECT_GT(percent, 0.0f);
    EXPECT_LT(percent, 20.0f);
    const int pw = W / kAntiGhostGrid, ph = H / kAntiGhostGrid;
    // Patches well inside the object are marked; patches far from it on the unclipped left
    // are not.
    EXPECT_TRUE(grid[60 / pw][80 / ph]);
    EXPECT_TRUE(grid[50 / pw][70 / ph]);
    EXPECT_FALSE(grid[10 / pw][20 / ph]);
    EXPECT_FALSE(grid[20 / pw][140 / ph]);

    // The ghost: the merge shows the object at 5/3 of the scene's own contrast.
    const float scene = objectContrast(b.g.frames[h0]);
    EXPECT_GT(objectContrast(b.merged.get()), 1.5f * scene);
    auto out = own(doAntiGhosting(b.g.frames, b.merged.get(), grid, h0, false));
    ASSERT_TRUE(out);
    // Rebuilt from the reference's gradients: within 15 % of the scene's contrast (the zero-minimum
    // shift and the patch edges leave a little of the step).
    EXPECT_NEAR(objectContrast(out.get()), scene, 0.15f * scene);
}

TEST(PatchAntiGhost, WithoutGhostPatchesTheMergedImageComesBack) {
    AntiGhostBracket b;
    PatchGrid none;
    std::memset(none, 0, sizeof none);
    auto out = own(doAntiGhosting(b.g.frames, b.merged.get(), none, 1, false));
    ASSERT_TRUE(out);
    // result = a (merged - m) per channel: fit a and the offset on two pixels, check all.
    const ConstRGBPlanes r = PfsGetRGB(static_cast<const pfs::Frame*>(out.get()));
    const ConstRGBPlanes m = PfsGetRGB(static_cast<const pfs::Frame*>(b.merged.get()));
    for (auto [rp, mp] : {std::pair{r.r, m.r}, std::pair{r.g, m.g}, std::pair{r.b, m.b}}) {
        const std::size_t i0 = 0, i1 = std::size_t(H - 1) * W + W - 1;
        const double a = (rp[i1] - rp[i0]) / double(mp[i1] - mp[i0]), off = rp[i0] - a * mp[i0];
        double worst = 0;
        for (std::size_t i = 0; i < std::size_t(W) * H; ++i)
            worst = std::max(worst, std::fabs(rp[i] - (a * mp[i] + off)) / (a * mp[i]));
        EXPECT_LT(worst, 2e-3);
    }
}

TEST(PatchAntiGhost, HelpersAndRefusals) {
    const float v[] = {0.5f, 2.0f, 2.0f, 1.0f};
    EXPECT_EQ(findIndex(v, 4), 1);  // the first of equal maxima
    EXPECT_EQ(findIndex(v, 1), 0);
    EXPECT_EQ(findIndex(v, 0), -1);
    struct MinMax {
        float a, b, c, mn, mx;
    };
    for (const MinMax& t : {MinMax{3, 1, 2, 1, 3}, MinMax{1, 3, 2, 1, 3}, MinMax{2, 1, 3, 1, 3}, MinMax{1, 2, 0, 0, 2},
                            MinMax{2, 2, 2, 2, 2}}) {
        float mn, mx;
        minmax(t.a, t.b, t.c, mn, mx);
        EXPECT_EQ(mn, t.mn);
        EXPECT_EQ(mx, t.mx);
    }

    // Shades of grey: a grey image stays; the channel with the largest accumulation stays and
    // the others are raised to it; a black image stays black.
    for (auto [r, g, bl] : {std::tuple{0.4f, 0.4f, 0.4f}, std::tuple{0.8f, 0.4f, 0.2f}, std::tuple{0.f, 0.f, 0.f}}) {
        pfs::Array2DImpl R(4, 3), G(4, 3), B(4, 3);
        for (int i = 0; i < 12; ++i) R(i) = r, G(i) = g, B(i) = bl;
        shadesOfGrayAWB(&R, &G, &B);
        EXPECT_FLOAT_EQ(R(5), r);
        EXPECT_NEAR(G(5), r, 1e-5f);
        EXPECT_NEAR(B(5), r, 1e-5f);
    }

    AntiGhostBracket b;
    PatchGrid grid;
    float percent = 5;
    EXPECT_EQ(computePatches({b.g.frames[0]}, {"a"}, 0.3f, grid, percent, {{0, 0}}), -1);
    EXPECT_EQ(percent, 0.0f);
    EXPECT_EQ(computePatches(b.g.frames, {"a", "b"}, 0.3f, grid, percent, {{0, 0}, {0, 0}, {0, 0}}), -1);
    EXPECT_EQ(doAntiGhosting(b.g.frames, b.merged.get(), grid, 3, false), nullptr);
    EXPECT_EQ(doAntiGhosting(b.g.frames, b.merged.get(), grid, 0, true), nullptr);
    EXPECT_EQ(doAntiGhosting(b.g.frames, nullptr, grid, 0, false), nullptr);
}

}  // namespace
