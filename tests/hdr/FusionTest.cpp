/*
 * Checks the lookup tables, the exposure merge and the response curve files against values worked
 * out by hand. A merge test builds frames, pairs each with its exposure time, passes them with a
 * response and a weight to computeFusionDebevec and reads the planes of the result. The caller
 * owns both the input frames and the returned frame, and the planes point into a frame, so they
 * have to be read before it is freed. The file tests write a curve as text, sometimes edit that
 * text, and load it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>
#include <vector>

#include "HdrTestUtil.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"
#include "hdr/fusion/DebevecFusion.h"

using hdrtest::constantFrame;
using hdrtest::makeFrame;

namespace {

// Frees the input frames when the test's scope ends, also when a failed ASSERT returns early.
struct FusionFrameGuard {
    std::vector<pfs::Frame*> frames;
    ~FusionFrameGuard() { PfsFrameClean(frames); }
};

TEST(DebevecTables, TypesAndFallbacks) {
    EXPECT_EQ(responseIndex(0.0f), 0);
    EXPECT_EQ(responseIndex(1.0f), 4095);
    // The index is int(v * 4095 + 0.45): 0.5 gives 2047.95, which is cut to 2047, not rounded to
    // 2048.
    EXPECT_EQ(responseIndex(0.5f), 2047);
    // Out-of-range and NaN values read the nearest end of the table.
    EXPECT_EQ(responseIndex(-3.0f), 0);
    EXPECT_EQ(responseIndex(7.0f), 4095);
    EXPECT_EQ(responseIndex(std::nanf("")), 0);

    ResponseCurve gamma(RESPONSE_GAMMA);
    // The gamma curve is v^1.7 + 0.0001, so full scale lands just above 1.
    EXPECT_FLOAT_EQ(gamma(1.0f, RESPONSE_CHANNEL_G), 1.0001f);
    ResponseCurve log10curve(RESPONSE_LOG10);
    EXPECT_FLOAT_EQ(log10curve(1.0f, RESPONSE_CHANNEL_R), 1.0f);
    EXPECT_NEAR(log10curve(0.0f, RESPONSE_CHANNEL_R), 1e-16f, 1e-20f);
    // An unknown type falls back to linear. The result is still the table's sample, so 0.5 reads
    // 2047/4095, about 0.49988.
    ResponseCurve bad(9);
    EXPECT_EQ(bad.type(), RESPONSE_LINEAR);
    EXPECT_FLOAT_EQ(bad(0.5f, RESPONSE_CHANNEL_B), 2047.0f / 4095.0f);

    // An unknown weight type falls back to triangular, whose ends stay at 0.1 rather than reaching
    // 0.
    WeightFunction w9(9);
    EXPECT_EQ(w9.type(), TRIANGULAR);
    EXPECT_NEAR(w9.table()[0], 0.1f, 1e-6f);
    EXPECT_NEAR(w9.table()[4095], 0.1f, 1e-6f);
    WeightFunction flat(FLAT);
    // The limits lie one float epsilon outside [0, 1], so exact 0 and exact 1 are both within
    // them.
    EXPECT_FLOAT_EQ(flat.minTrustedValue(), -1.1920929e-07f);
    EXPECT_FLOAT_EQ(flat.maxTrustedValue(), 1.0000001f);
}

// The longer exposure gives what its brightest channel allows (all of it up to 0.75, nothing
// from 0.95, linear between), the shorter one the rest.
TEST(DebevecFusion, BrightestFrameFirstFadingOutNearClipping) {
    const ResponseCurve linear(RESPONSE_LINEAR);
    const WeightFunction flat(FLAT);
    struct Case {
        float dark, bright;  // values of the frames with t = 1 and t = 4
        // For a bright value of 0.8 the share is (0.95 - 0.8) / (0.95 - 0.75) = 0.75.
        double brightShare;
    };
    // In the first case the frames disagree on radiance, 0.6 / 4 = 0.15 against 0.2 / 1, so a
    // share given to the wrong frame shows in the result.
    for (const Case& c : {Case{0.2f, 0.6f, 1.0}, Case{0.2f, 0.8f, 0.75}, Case{0.24f, 0.96f, 0.0}, Case{0.0f, 0.5f, 1.0}}) {
        SCOPED_TRACE(c.bright);
        FusionFrameGuard g;
        g.frames = {constantFrame(3, 2, c.dark), constantFrame(3, 2, c.bright)};
        // One pixel black in both frames.
        for (pfs::Frame* f : g.frames) {
            RGBPlanes p = PfsGetRGB(f);
            // Writes through the planes into the frame itself; index 5 is the last of the 3 x 2
            // pixels.
            p.r[5] = p.g[5] = p.b[5] = 0.0f;
        }
        std::unique_ptr<pfs::Frame, void (*)(pfs::Frame*)> out(
            computeFusionDebevec(linear, flat, {{g.frames[0], 1.0f}, {g.frames[1], 4.0f}}, {}, nullptr),
            [](pfs::Frame* f) { PfsFrameClean(f); });
        ASSERT_TRUE(out);
        // The merge sees the table's sample, not the raw value: 0.24 becomes 983/4095. Without
        // this step the 1e-6 tolerance would be missed.
        const double idark = std::floor(c.dark * 4095.0 + 0.45) / 4095.0;
        const double ibright = std::floor(c.bright * 4095.0 + 0.45) / 4095.0;
        // A black frame has no data and gives nothing.
        const double darkShare = c.dark > 0.0f ? 1.0 - c.brightShare : 0.0;
        // A weighted mean of value / time. The shares in the four cases never sum to zero, so the
        // division is defined.
        const double expected = (c.brightShare * ibright / 4.0 + darkShare * idark) / (c.brightShare + darkShare);
        const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(out.get()));
        EXPECT_NEAR(p.r[0], expected, 1e-6);
        EXPECT_NEAR(p.b[4], expected, 1e-6);
        EXPECT_EQ(p.r[5], 0.0f);
        EXPECT_EQ(p.g[5], 0.0f);
    }
}

TEST(DebevecFusion, WeightTypeDoesNotChangeResultAndThreadsDoNot) {
    FusionFrameGuard g;
    for (int k = 0; k < 3; ++k)
        g.frames.push_back(makeFrame(97, 61, [k](int x, int y, int c) {
            // fmod wraps the ramps into [0, 1), so the pixels cover dark, middle and nearly
            // clipped values, in different places in each frame.
            return std::fmod(0.013f * x + 0.021f * y + 0.1f * c + 0.3f * k, 1.0f);
        }));
    std::vector<FrameEnhanced> fe = {{g.frames[0], 0.5f}, {g.frames[1], 1.0f}, {g.frames[2], 2.0f}};
    const ResponseCurve gamma(RESPONSE_GAMMA);
    auto run = [&](int weight) {
        pfs::Frame* f = computeFusionDebevec(gamma, WeightFunction(weight), fe, {}, nullptr);
        const ConstRGBPlanes p = PfsGetRGB(static_cast<const pfs::Frame*>(f));
        // Copies the planes out before the frame is freed below.
        std::vector<float> v(p.r, p.r + 97 * 61);
        v.insert(v.end(), p.g, p.g + 97 * 61);
        v.insert(v.end(), p.b, p.b + 97 * 61);
        PfsFrameClean(f);
        return v;
    };
    const std::vector<float> many = run(FLAT);
    std::vector<float> single;
    {
        // The limit holds only inside this block, so the triangular run further down uses the
        // default thread count again.
        qv::ScopedThreadLimit one(1);
        single = run(FLAT);
    }
    // Compares bytes, so even a last-bit difference caused by how the work is split fails.
    EXPECT_EQ(0, std::memcmp(many.data(), single.data(), many.size() * sizeof(float)));
    EXPECT_EQ(run(TRIANGULAR), many);
}

TEST(DebevecFusion, RefusesInconsistentInput) {
    FusionFrameGuard g;
    g.frames = {constantFrame(4, 4, 0.5f), constantFrame(5, 4, 0.5f)};
    const ResponseCurve r(RESPONSE_LINEAR);
    const WeightFunction w(FLAT);
    EXPECT_EQ(computeFusionDebevec(r, w, {}, {}, nullptr), nullptr);
    // Widths 4 and 5 differ, so there is no common pixel grid to merge on.
    EXPECT_EQ(computeFusionDebevec(r, w, {{g.frames[0], 1.0f}, {g.frames[1], 2.0f}}, {}, nullptr), nullptr);
    EXPECT_EQ(computeFusionDebevec(r, w, {{g.frames[0], 1.0f}}, {0}, nullptr), nullptr);
}

TEST(DebevecFusion, ReportsThirtyThenRisingSteps) {
    FusionFrameGuard g;
    g.frames = {constantFrame(40, 30, 0.3f), constantFrame(40, 30, 0.6f)};
    std::vector<float> task;
    std::unique_ptr<QVHDRProgress> progress;
    QVHDRProcessorSettings s;
    // The callback reads progress through a reference, so it may first run only after reset has
    // stored the new object.
    progress.reset(createProgress(2, s, [&](const char* name, float) {
        EXPECT_STREQ(name, "HDR Merging...");
        task.push_back(progress->taskProgress());
    }));
    progress->currentTaskDone();
    pfs::Frame* f = computeFusionDebevec(ResponseCurve(1), WeightFunction(FLAT),
                                         {{g.frames[0], 1.0f}, {g.frames[1], 2.0f}}, {}, progress.get());
    PfsFrameClean(f);
    // ASSERT, because front() and back() below need a list that is not empty.
    ASSERT_EQ(task.size(), 11u);
    EXPECT_FLOAT_EQ(task.front(), 30.0f);
    for (std::size_t i = 1; i < task.size(); ++i) EXPECT_GT(task[i], task[i - 1]);
    EXPECT_LE(task.back(), 99.0f);
}

void saveCurve(const ResponseCurve& curve, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    responseSave(f, curve.table(RESPONSE_CHANNEL_R), curve.table(RESPONSE_CHANNEL_G), curve.table(RESPONSE_CHANNEL_B),
                 kResponseLevels);
    std::fclose(f);
}

TEST(ResponseFile, SaveLoadRoundTripAndLevelMismatch) {
    hdrtest::TempDir dir;
    const ResponseCurve curve(RESPONSE_SRGB);
    const std::string path = dir.file("curve.m");
    saveCurve(curve, path);
    // The curve has no negative values, so a -1 left after loading marks a level that was not
    // written.
    std::vector<float> r(kResponseLevels, -1), g(kResponseLevels, -1), b(kResponseLevels, -1);
    FILE* f = std::fopen(path.c_str(), "r");
    EXPECT_TRUE(responseLoad(f, r.data(), g.data(), b.data(), kResponseLevels));
    std::fclose(f);
    // i / 4095 reads back entry i, since the added 0.45 absorbs float rounding. The step of 97
    // samples 43 levels.
    for (int i = 0; i < kResponseLevels; i += 97) EXPECT_NEAR(r[i], curve(i / 4095.0f, RESPONSE_CHANNEL_R), 1e-8);
    f = std::fopen(path.c_str(), "r");
    // The buffers have room for 4096 levels, so the refusal comes from the count of 256 not
    // matching the file.
    EXPECT_FALSE(responseLoad(f, r.data(), g.data(), b.data(), 256));
    std::fclose(f);
}

// Numbers of the file beyond int are refused or skipped, never wrapped round onto a number that
// fits: rows of 2^32 + 4096 are not 4096 rows, and a level of 2^32 + 1 is not level 1.
TEST(ResponseFile, NumbersBeyondIntAreNotWrappedRound) {
    hdrtest::TempDir dir;
    const ResponseCurve curve(RESPONSE_SRGB);
    const std::string path = dir.file("curve.m");
    saveCurve(curve, path);
    std::string saved;
    {
        std::ifstream in(path);
        saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto load = [&](const std::string& text, std::vector<float>& r) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // fopen reads it.
        std::ofstream(path, std::ios::trunc) << text;
        std::vector<float> g(kResponseLevels, -1), b(kResponseLevels, -1);
        FILE* in = std::fopen(path.c_str(), "r");
        const bool ok = responseLoad(in, r.data(), g.data(), b.data(), kResponseLevels);
        std::fclose(in);
        return ok;
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = saved;
        const std::size_t at = text.find(from);
        // Reports a pattern that is not found; otherwise a case could run on unedited text
        // unnoticed.
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    std::vector<float> r(kResponseLevels, -1);
    EXPECT_FALSE(load(replaced("# rows: 4096", "# rows: 4294971392"), r));
    // 4294967303 is 2^32 + 7, which would pass as 7 if cut to 32 bits.
    EXPECT_FALSE(load(replaced("# columns: 7", "# columns: 4294967303"), r));
    // The row of level 5 numbered 2^32 + 1: skipped, so level 1 keeps its own value and 5 none.
    r.assign(kResponseLevels, -1);
    // The line break and padding tie the match to the level column. Row 5 comes after row 1, so a
    // wrapped number would overwrite level 1 and show below.
    ASSERT_TRUE(load(replaced("\n    5 ", "\n 4294967297 "), r));
    EXPECT_NEAR(r[1], curve(1 / 4095.0f, RESPONSE_CHANNEL_R), 1e-8);
    EXPECT_EQ(r[5], -1.0f);
    EXPECT_NEAR(r[6], curve(6 / 4095.0f, RESPONSE_CHANNEL_R), 1e-8);
}

}  // namespace
