// Ghost removal's stitch in tone and colour: what it takes from the frames meets the merge's tone
// around it, every pixel it writes is made of whole pixels of the frames (one choice for R, G and
// B together), a darker frame fills in only above its bound, a still area enclosed by motion is
// taken with it only within its limits, and the merge's alpha describes the stitched picture.
//
// Frames come from a camera whose curve is the inverse of the merge's gamma response,
// I(v) = v^1.7 + 0.0001, so every expected value is worked out from that formula.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include <opencv2/core.hpp>

#include "HdrTestUtil.h"
#include "hdr/core/ExposureOrdering.h"
#include "hdr/core/Frame.h"
#include "hdr/core/MakeHDR.h"
#include "hdr/deghost/Deghost.h"
#include "hdr/fusion/DebevecFusion.h"
#include "hdr/fusion/ResponseCurve.h"

namespace {

// The value the camera records for exposure e (radiance x time), and the response back.
float toneRecord(double e) { return static_cast<float>(std::pow(std::clamp(e - 0.0001, 0.0, 1.0), 1.0 / 1.7)); }
double toneResponse(double v) { return std::pow(v, 1.7) + 0.0001; }

// The driver's merge of `frames` with the exposure times it believes, and the scale it hands to
// the stitch.
pfs::Frame* toneMerge(const std::vector<pfs::Frame*>& frames, const std::vector<float>& times, const ResponseCurve& response,
                      GhostMergeScale& scale) {
    std::vector<FrameEnhanced> fe;
    for (std::size_t i = 0; i < frames.size(); ++i) fe.push_back({frames[i], times[i]});
    pfs::Frame* merged = computeFusionDebevec(response, WeightFunction(FLAT), fe, {}, nullptr);
    if (!merged) return nullptr;
    std::vector<pfs::Frame*> one{merged};
    EXPECT_TRUE(normalize_hdr(one, 0.0f, 1.0f, scale.offset, scale.scale));
    scale.response = &response;
    scale.exposureTimes = times;
    return merged;
}

// The merge of `frames` and, beside it, its stitch over the marked rectangle `area`.
struct ToneStitch {
    const ResponseCurve response{RESPONSE_GAMMA};
    GhostMergeScale scale;
    hdrtest::OwnedFrame merged, out;
};
void toneStitchRect(const std::vector<pfs::Frame*>& frames, const std::vector<float>& times, cv::Rect area, ToneStitch& t) {
    t.merged.reset(toneMerge(frames, times, t.response, t.scale));
    ASSERT_TRUE(t.merged);
    const int w = t.merged->getWidth(), h = t.merged->getHeight();
    std::vector<uint8_t> mask(static_cast<std::size_t>(w) * h, 0);
    for (int y = area.y; y < area.br().y; ++y)
        for (int x = area.x; x < area.br().x; ++x) mask[static_cast<std::size_t>(y) * w + x] = 1;
    t.out.reset(PFSCopyFrame(t.merged.get()));
    ASSERT_TRUE(stitchGhostsInPlace(frames, t.out.get(), mask, &t.scale));
}

// The scale of a merge of three frames two stops apart (0.25, 1 and 4) through `response`, with
// an offset of 0.001 and a scale of 2.
GhostMergeScale bracketScale(const ResponseCurve& response) {
    GhostMergeScale scale;
    scale.response = &response;
    scale.exposureTimes = {0.25f, 1.0f, 4.0f};
    scale.offset = 0.001f;
    scale.scale = 2.0f;
    return scale;
}

float toneLuma(const ConstRGBPlanes& p, std::size_t i) { return 0.299f * p.r[i] + 0.587f * p.g[i] + 0.114f * p.b[i]; }

// A sea of bright foam and dark water whose pattern moves between the exposures fills a wide band
// across still rock; the brightest frame clips the foam, and it was exposed longer than the merge
// believes (its scale is off): by 5 % everywhere, or by 0 to 8 % from left to right, as a frame's
// vignetting would. The stitch takes the moving sea from a frame other than the one the merge
// shows on the rock around it: the rock must keep the plain merge's tone in every band of
// columns, row for row, wherever the stitch ends (the plain merge has no edge there; a stitch on
// the other frame's scale leaves a step of several percent along its edge, which the tone
// mapping makes a seam).
TEST(GhostTone, AStitchedSeaMeetsTheMergesToneOnTheStillRockAroundIt) {
    const int w = 480, h = 360, seaTop = 80, seaBottom = 280;
    const std::vector<float> times = {0.25f, 1.0f, 4.0f};
    struct Case {
        const char* name;
        double left, right;  // the brightest frame's true exposure over the believed one
    };
    for (const Case& sc : {Case{"5 % off", 1.05, 1.05}, Case{"0 to 8 % off across", 1.0, 1.08}}) {
        SCOPED_TRACE(sc.name);
        auto rock = [](int x, int y, int c) {
            const double grain = 1.0 + 0.35 * std::sin(0.21 * x + 0.05 * y) * std::cos(0.17 * y - 0.03 * x);
            const double tint[3] = {1.1, 1.0, 0.85};
            return 0.055 * grain * tint[c];
        };
        auto sea = [&](int x, int y, int c, int k) {
            const double f = std::sin(0.08 * (x - 30 * k)) * std::cos(0.1 * (y - seaTop) + 0.6 * k);
            const double tint[3] = {0.85, 1.0, 1.05};
            return (f > -0.5 ? 0.45 + 0.2 * f : 0.05) * tint[c];
        };
        hdrtest::OwnedFrames f;
        for (int k = 0; k < 3; ++k)
            f.list.push_back(hdrtest::makeFrame(w, h, [&](int x, int y, int c) {
                const bool inSea = y >= seaTop && y < seaBottom;
                const double actual = k < 2 ? times[k] : times[k] * (sc.left + (sc.right - sc.left) * x / (w - 1.0));
                return toneRecord((inSea ? sea(x, y, c, k) : rock(x, y, c)) * actual);
            }));
        // The mask holds the sea and a margin of rock above and below it.
        ToneStitch t;
        toneStitchRect(f.list, times, cv::Rect(0, seaTop - 24, w, seaBottom - seaTop + 48), t);
        ASSERT_TRUE(t.out);
        const ConstRGBPlanes plain = PfsGetRGB(static_cast<const pfs::Frame*>(t.merged.get()));
        const ConstRGBPlanes result = PfsGetRGB(static_cast<const pfs::Frame*>(t.out.get()));
        // The stitch ran: the sea changed.
        double seaChange = 0.0;
        for (int y = seaTop + 40; y < seaBottom - 40; ++y)
            for (int x = 0; x < w; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                seaChange += std::fabs(toneLuma(result, i) - toneLuma(plain, i)) / toneLuma(plain, i);
            }
        ASSERT_GT(seaChange / ((seaBottom - seaTop - 80) * w), 0.05);
        // Every row of rock near the sea, inside the mask and out, in the plain merge's tone, in
        // each of four bands of columns.
        double worst = 0.0;
        int at = -1, band = -1;
        for (int y = seaTop - 50; y < seaBottom + 50; ++y) {
            if (y >= seaTop && y < seaBottom) continue;
            for (int b = 0; b < 4; ++b) {
                double a = 0.0, p = 0.0;
                for (int x = b * w / 4; x < (b + 1) * w / 4; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * w + x;
                    a += toneLuma(result, i);
                    p += toneLuma(plain, i);
                }
                if (std::fabs(std::log(a / p)) > worst) worst = std::fabs(std::log(a / p)), at = y, band = b;
            }
        }
        // A step under 1.5 % is below what the eye sees across an edge.
        EXPECT_LT(worst, 0.015) << "the rock's tone steps by " << worst * 100 << " % at row " << at << " in band " << band;
    }
}

// Two exposures of an orange wall whose red channel nears clipping in the brighter one, and a
// grey object that moves. The merge of two frames gives every pixel a mix of the two frames'
// pixels (the same weights for R, G and B); so must the stitch, whatever it takes from which
// frame: each result pixel, back in radiance, is a positive combination of the two frames'
// radiances there. A choice made channel by channel (red from one frame, green and blue mostly
// from the other) leaves that plane and shows a colour neither frame has.
TEST(GhostTone, EveryStitchedPixelIsMadeOfWholePixelsOfTheFrames) {
    const int w = 240, h = 160;
    const std::vector<float> times = {1.0f, 4.0f};
    const cv::Rect places[2] = {{60, 60, 56, 40}, {130, 60, 56, 40}};
    auto radiance = [&](int x, int y, int c, int k) {
        if (places[k].contains({x, y})) return 0.05;
        const double wall[3] = {0.22, 0.07, 0.025};
        return wall[c] * (1.0 + 0.04 * std::sin(0.3 * x) * std::cos(0.2 * y));
    };
    hdrtest::OwnedFrames f;
    for (int k = 0; k < 2; ++k)
        f.list.push_back(hdrtest::makeFrame(w, h, [&](int x, int y, int c) { return toneRecord(radiance(x, y, c, k) * times[k]); }));
    // The wall's red nears clipping in the brighter frame, its green and blue do not.
    const ConstRGBPlanes bright = PfsGetRGB(static_cast<const pfs::Frame*>(f.list[1]));
    ASSERT_GT(bright.r[10 * w + 10], kFusionFadeStart);
    ASSERT_LT(bright.g[10 * w + 10], kFusionFadeStart);
    ToneStitch t;
    toneStitchRect(f.list, times, cv::Rect(30, 30, 186, 100), t);
    ASSERT_TRUE(t.out);
    const GhostMergeScale& scale = t.scale;
    const ConstRGBPlanes o = PfsGetRGB(static_cast<const pfs::Frame*>(t.out.get()));
    const ConstRGBPlanes m = PfsGetRGB(static_cast<const pfs::Frame*>(t.merged.get()));
    std::array<ConstRGBPlanes, 2> frame = {PfsGetRGB(static_cast<const pfs::Frame*>(f.list[0])), bright};
    int changed = 0, outside = 0;
    double worst = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const float res[3] = {o.r[i], o.g[i], o.b[i]};
            if (res[0] != m.r[i] || res[1] != m.g[i] || res[2] != m.b[i]) ++changed;
            // The result and both frames in radiance.
            double r[3], a[3], b[3];
            for (int c = 0; c < 3; ++c) {
                const float* pa = c == 0 ? frame[0].r : c == 1 ? frame[0].g : frame[0].b;
                const float* pb = c == 0 ? frame[1].r : c == 1 ? frame[1].g : frame[1].b;
                a[c] = toneResponse(pa[i]) / times[0];
                b[c] = toneResponse(pb[i]) / times[1];
                r[c] = res[c] / scale.scale + scale.offset;
            }
            // Least squares r = alpha a + beta b; the distance left, against r's size.
            double aa = 0, ab = 0, bb = 0, ar = 0, br = 0, rr = 0;
            for (int c = 0; c < 3; ++c) aa += a[c] * a[c], ab += a[c] * b[c], bb += b[c] * b[c], ar += a[c] * r[c], br += b[c] * r[c], rr += r[c] * r[c];
            const double det = aa * bb - ab * ab;
            if (det <= 1e-12 * aa * bb) continue;  // the frames agree in colour: any result on their line is whole
            double alpha = (ar * bb - br * ab) / det, beta = (br * aa - ar * ab) / det;
            alpha = std::max(alpha, 0.0), beta = std::max(beta, 0.0);
            double left = 0.0;
            for (int c = 0; c < 3; ++c) left += std::pow(r[c] - alpha * a[c] - beta * b[c], 2);
            const double off = std::sqrt(left / rr);
            if (off > worst) worst = off;
            outside += off > 0.01;
        }
    ASSERT_GT(changed, 500) << "the stitch took the moving object from the frames";
    EXPECT_EQ(outside, 0) << "worst distance from the frames' pixels: " << worst * 100 << " %";
}

// Where the area's frame nears clipping, a darker frame shares the pixel as in the merge while
// its pixel stands for 0.5 or more of what the area's frame's pixel (held at 0.9) stands for;
// below 0.2 of it it sees another thing, and the area's frame's own value takes its share; in
// between its own value gives way to the area's frame's in proportion, so that a ratio that noise
// moves across the limit does not flip the pixel between the two. A plate at 0.9 in the brighter
// frame over a darker frame's grey at 0.19, 0.35 (half way) and 0.51 of that.
TEST(GhostTone, ADarkerFrameFillsInOnlyAboveItsBound) {
    const int w = 200, h = 120;
    const std::vector<float> times = {1.0f, 4.0f};
    const double plate = toneResponse(0.9) / 4.0;  // what the brighter frame's 0.9 stands for
    struct Case {
        double share;
        double fills;  // how much of the darker frame's share is its own value
    };
    for (const Case c : {Case{0.19, 0.0}, Case{0.35, 0.5}, Case{0.51, 1.0}}) {
        SCOPED_TRACE(c.share);
        auto inPlate = [](int x, int y) { return x >= 70 && x < 130 && y >= 44 && y < 76; };
        hdrtest::OwnedFrames f;
        for (int k = 0; k < 2; ++k)
            f.list.push_back(hdrtest::makeFrame(w, h, [&](int x, int y, int) {
                if (inPlate(x, y)) return k == 1 ? 0.9f : toneRecord(c.share * plate);
                // A lamp far from the mask that tops the merge, and a still wall.
                if (x < 12 && y < 12) return k == 1 ? 1.0f : toneRecord(0.5);
                return toneRecord(0.1 * times[k]);
            }));
        ToneStitch t;
        toneStitchRect(f.list, times, cv::Rect(30, 10, 140, 100), t);
        ASSERT_TRUE(t.out);
        const GhostMergeScale& scale = t.scale;
        // The brighter frame's weight at 0.9 is (0.95 - 0.9) / 0.2 = 0.25; the darker frame's
        // value stands for c.share of the plate.
        const double darker = c.fills * c.share * plate + (1.0 - c.fills) * plate;
        const double expected = ((0.25 * plate + 0.75 * darker) - scale.offset) * scale.scale;
        const ConstRGBPlanes o = PfsGetRGB(static_cast<const pfs::Frame*>(t.out.get()));
        for (const cv::Point p : {cv::Point(100, 60), cv::Point(80, 50), cv::Point(120, 70)}) {
            const std::size_t i = static_cast<std::size_t>(p.y) * w + p.x;
            EXPECT_NEAR(o.g[i], expected, 0.01 * expected) << p;
        }
    }
}

// The rule for a still area enclosed by motion, on a 200 x 100 mask (5 % is 1000 pixels): a ring
// of motion round a hole of 999 pixels takes the hole, round 1001 pixels it does not, and a hole
// that reaches an edge of the picture (each of the four, and a corner) is never taken.
TEST(GhostMaskHoles, AnEnclosedStillAreaIsTakenUpToItsLimitAndNotAtTheEdges) {
    const int w = 200, h = 100;
    struct Case {
        const char* name;
        cv::Rect hole;
        bool filled;
    };
    const std::vector<Case> cases = {
        {"999 pixels", {60, 30, 37, 27}, true},
        {"1001 pixels", {20, 40, 77, 13}, false},
        {"one pixel", {100, 50, 1, 1}, true},
        {"at the left edge", {0, 30, 20, 20}, false},
        {"at the top edge", {80, 0, 20, 20}, false},
        {"at the right edge", {180, 30, 20, 20}, false},
        {"at the bottom edge", {80, 80, 20, 20}, false},
        {"in a corner", {190, 90, 10, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Motion everywhere but in the hole and far from it: the hole is enclosed unless it
        // reaches an edge.
        std::vector<uint8_t> mask(static_cast<std::size_t>(w) * h, 1);
        for (int y = c.hole.y; y < c.hole.br().y; ++y)
            for (int x = c.hole.x; x < c.hole.br().x; ++x) mask[static_cast<std::size_t>(y) * w + x] = 0;
        fillEnclosedStillAreas(mask, w, h);
        const long marked = std::count(mask.begin(), mask.end(), uint8_t(1));
        EXPECT_EQ(marked, c.filled ? long(w) * h : long(w) * h - c.hole.area());
        EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v <= 1; }));
    }
    // A mask of another size is left alone.
    std::vector<uint8_t> odd(10, 1);
    odd[5] = 0;
    fillEnclosedStillAreas(odd, 4, 4);
    EXPECT_EQ(odd[5], 0);
}

// The merge's alpha over a stitched area is what the brightest frame would have recorded of the
// stitched picture: luminance of ((m / scale + offset) x t)^(1 / 1.7) per channel (clipped at 1),
// fed in with the share taken; a pixel not taken keeps its alpha.
TEST(GhostTone, AlphaOfAStitchedAreaIsWhatTheBrightestFrameRecords) {
    const int w = 4, h = 1;
    const ResponseCurve response(RESPONSE_GAMMA);
    const GhostMergeScale scale = bracketScale(response);
    // Merged values (R, G, B) and the share taken of each pixel.
    const float values[4][3] = {{0.1f, 0.2f, 0.05f}, {0.1f, 0.2f, 0.05f}, {0.3f, 0.1f, 0.02f}, {0.9f, 0.9f, 0.9f}};
    const std::vector<uint8_t> taken = {255, 0, 128, 255};
    const hdrtest::OwnedFrame stitched(hdrtest::makeFrame(w, h, [&](int x, int, int c) { return values[x][c]; }));
    std::vector<float> alpha(4, 0.5f);
    ASSERT_TRUE(stitchedAlpha(stitched.get(), taken, scale, alpha));
    auto recorded = [&](int x) {
        const double k[3] = {0.299, 0.587, 0.114};
        double a = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double e = (values[x][c] / scale.scale + scale.offset) * 4.0;
            a += k[c] * std::pow(std::clamp(e - 0.0001, 0.0, 1.0), 1.0 / 1.7);
        }
        return a;
    };
    // The response is a table of 4096 steps: within about one step of the formula.
    EXPECT_NEAR(alpha[0], recorded(0), 1e-3);
    EXPECT_EQ(alpha[1], 0.5f);
    EXPECT_NEAR(alpha[2], 0.5 + (recorded(2) - 0.5) * 128.0 / 255.0, 1e-3);
    EXPECT_NEAR(alpha[3], 1.0, 1e-6);  // the brightest frame clips it
    // Sizes that do not fit leave the alpha as it was.
    std::vector<float> short_(3, 0.5f);
    EXPECT_FALSE(stitchedAlpha(stitched.get(), taken, scale, short_));
    EXPECT_EQ(short_, std::vector<float>(3, 0.5f));
}

// Outside what a stitch took, the alpha (the brightest frame's luminance) follows the merged
// colours only where that frame recorded clearly more light than they account for: its own view
// of a moving object over what the merge shows behind it. Within 0.05 it stays; where the frame
// recorded less (a still scene near its clipping, steps and curve a little off) it stays too.
// The brightest frame records ((m / scale + offset) x 4)^(1 / 1.7) per channel of a merged value m.
TEST(GhostTone, AlphaFollowsTheMergeOnlyWhereTheBrightestFrameSawSomethingBrighter) {
    const ResponseCurve response(RESPONSE_GAMMA);
    const GhostMergeScale scale = bracketScale(response);
    const float grey = 0.05f;
    const hdrtest::OwnedFrame merged(hdrtest::makeFrame(5, 1, [&](int, int, int) { return grey; }));
    const double seen = std::pow((grey / scale.scale + scale.offset) * 4.0 - 0.0001, 1.0 / 1.7);
    // The brightest frame's luminance at each pixel, and the alpha expected.
    const struct {
        const char* name;
        double brightest, expected;
    } cases[] = {
        {"a clipped object over what the merge shows", 1.0, seen},
        {"clearly brighter (0.12 above)", seen + 0.12, seen},
        {"half way (0.085 above)", seen + 0.085, seen + 0.0425},
        {"within the frame's noise (0.04 above)", seen + 0.04, seen + 0.04},
        {"darker than the merge accounts for", seen - 0.2, seen - 0.2},
    };
    std::vector<float> alpha;
    for (const auto& c : cases) alpha.push_back(static_cast<float>(c.brightest));
    ASSERT_TRUE(ghostFreeAlpha(merged.get(), scale, alpha));
    for (std::size_t i = 0; i < alpha.size(); ++i) EXPECT_NEAR(alpha[i], cases[i].expected, 2e-3) << cases[i].name;
    // Sizes that do not fit leave the alpha as it was.
    std::vector<float> short_(3, 0.9f);
    EXPECT_FALSE(ghostFreeAlpha(merged.get(), scale, short_));
    EXPECT_EQ(short_, std::vector<float>(3, 0.9f));
}

// The whole merge with ghost removal: wherever the colours differ from the plain merge (the
// stitch took them from a frame), the alpha that the tone mapping reads as each pixel's ceiling
// describes those colours (what the brightest frame would record of them). Where the colours are
// the plain merge's, so is the alpha, but for the brightest frame's own place of the moving head,
// which it clips over the wall that the merge shows there: there too the alpha describes the
// wall. An alpha from another frame, with the moving object elsewhere, printed that frame's
// object into the tone-mapped picture (a lighter silhouette of the head over the wall).
TEST(GhostTone, TheMergesAlphaDescribesTheStitchedColours) {
    const int w = 320, h = 200;
    const double times[3] = {0.25, 1.0, 4.0};
    const int heads[3] = {150, 90, 200};
    hdrtest::TempDir dir;
    std::vector<std::string> paths;
    for (int k = 0; k < 3; ++k) {
        std::vector<unsigned char> px(std::size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const bool head = x >= heads[k] && x < heads[k] + 70 && y >= 70 && y < 120;
                    // A wall that the brightest frame sees and the merge takes from it.
                    const double wall[3] = {0.15, 0.08, 0.035};
                    // A black corner that every frame records as 0 makes the merge's offset 0.
                    const bool black = x < 4 && y < 4;
                    const double e = black ? 0.0 : head ? 0.6 : wall[c] * (1.0 + 0.2 * std::sin(0.4 * x) * std::cos(0.3 * y)) * (x < 60 ? 0.2 : 1.0);
                    px[(std::size_t(y) * w + x) * 3 + c] = static_cast<unsigned char>(std::lround(255.0 * toneRecord(e * times[k])));
                }
        paths.push_back(dir.file("h" + std::to_string(k) + ".png"));
        auto out = OIIO::ImageOutput::create(paths.back());
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->open(paths.back(), OIIO::ImageSpec(w, h, 3, OIIO::TypeDesc::UINT8)));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, px.data()));
        out->close();
    }
    auto merge = [&](bool ghosts, std::vector<float>* evs) {
        QVHDRProcessorSettings settings;
        settings.ghostReduction = ghosts;
        std::vector<std::string> p = paths;
        ARGBBuffer out;
        std::vector<float> e;
        std::string error;
        EXPECT_TRUE(runHDRMerge(p, settings, {}, out, e, [](std::size_t, const std::string&, const pfs::Frame*, float) {}, &error))
            << error;
        if (evs) *evs = e;
        return std::unique_ptr<float, decltype(&std::free)>(out.data, &std::free);
    };
    std::vector<float> evs;
    const auto plain = merge(false, &evs), deghosted = merge(true, nullptr);
    ASSERT_TRUE(plain && deghosted);
    // The plain merge's alpha is the brightest frame's luminance, which is what that frame
    // records of the merged value m: with the merge's offset 0, (m / scale) x t per channel taken
    // back through the response the merge linearised the frames with (files without exposure
    // data: the assumed camera response). The scale is found from the plain merge itself.
    const float longest = std::pow(2.0f, evs[2] - evs[1]);
    const float* response = assumedCameraResponse().table(RESPONSE_CHANNEL_G);
    auto recordedLuma = [&](const float* argb, float offset, float scale) {
        double a = 0.0;
        const double k[3] = {0.299, 0.587, 0.114};
        for (int c = 0; c < 3; ++c) {
            const float e = (argb[1 + c] / scale + offset) * longest;
            // The table's inverse, between its levels.
            const float* hi = std::lower_bound(response, response + kResponseLevels, e);
            double v = 1.0;
            if (hi == response) v = 0.0;
            else if (hi != response + kResponseLevels)
                v = (double(hi - response) - 1.0 + (e - hi[-1]) / double(hi[0] - hi[-1])) / (kResponseLevels - 1);
            a += k[c] * v;
        }
        return a;
    };
    // The scale that predicts the plain merge's own alpha best where the brightest frame is well
    // exposed (its alpha between 0.1 and 0.7).
    const float bestOffset = 0.0f;
    float bestScale = 1.0f;
    double bestErr = 1e30;
    for (float logScale = -3.0f; logScale <= 6.0f; logScale += 0.01f) {
        const float s = std::pow(10.0f, logScale);
        double err = 0.0;
        int used = 0;
        for (std::size_t i = 0; i < std::size_t(w) * h; i += 97) {
            const float* p = plain.get() + 4 * i;
            if (p[0] > 0.7f || p[0] < 0.1f) continue;
            err += std::fabs(recordedLuma(p, 0.0f, s) - p[0]);
            ++used;
        }
        if (used && err / used < bestErr) bestErr = err / used, bestScale = s;
    }
    ASSERT_LT(bestErr, 0.01) << "the plain merge's alpha follows its colours where the brightest frame sees them";
    std::size_t taken = 0, off = 0, kept = 0, keptOff = 0, silhouette = 0, silhouetteOff = 0;
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        const float* p = plain.get() + 4 * i;
        const float* d = deghosted.get() + 4 * i;
        const bool colour = p[1] != d[1] || p[2] != d[2] || p[3] != d[3];
        if (!colour) {
            const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
            // The brightest frame's own head; its edge, where the merge's weights fade, is not judged.
            if (x >= heads[2] && x < heads[2] + 70 && y >= 70 && y < 120) {
                if (x >= heads[2] + 3 && x < heads[2] + 67 && y >= 73 && y < 117) {
                    ++silhouette;
                    silhouetteOff += std::fabs(recordedLuma(d, bestOffset, bestScale) - d[0]) > 0.05;
                }
                continue;
            }
            ++kept;
            keptOff += p[0] != d[0];
            continue;
        }
        // Well inside what was taken (the colours moved by more than a few percent).
        if (std::fabs(p[2] - d[2]) < 0.05f * std::max(p[2], d[2])) continue;
        ++taken;
        off += std::fabs(recordedLuma(d, bestOffset, bestScale) - d[0]) > 0.05;
    }
    ASSERT_GT(taken, 500u) << "ghost removal took the moving head from a frame";
    EXPECT_LE(off, taken / 50) << off << " of " << taken << " taken pixels have an alpha of other colours";
    EXPECT_EQ(keptOff, 0u) << "of " << kept << " pixels that kept the plain merge's colours";
    ASSERT_GT(silhouette, 1000u) << "the merge shows the wall at the brightest frame's head";
    EXPECT_EQ(silhouetteOff, 0u) << "of " << silhouette << " pixels of the brightest frame's head over the wall";
}


// A bright box moves across a wall between three noisy exposures and clips in the brightest, so
// the merge shows it where the middle frame does and then some; the mask covers its three places
// and a wide margin of wall. The box comes out once, whole, where the middle frame shows it. Only
// where something moved at the pixel is the merge replaced: the wall more than a few pixels from
// every place of the box keeps the merge bit for bit, even in the blocks next to the box (a darker
// frame's own noise there would change a still picture). Two walls: one textured in a narrow band
// of tones, and one lit from dark to bright whose tones fill the frames' histograms, where the
// middle frame's wall and the brightest frame's, which the merge shows there, tell the same only
// once their tones are matched.
TEST(GhostTone, StillWallBesideAMovingBoxKeepsTheMerge) {
    const int w = 240, h = 160;
    const std::vector<float> times = {0.25f, 1.0f, 4.0f};
    auto place = [](int k) { return cv::Rect(60 + 20 * k, 50, 60, 60); };
    const double box = 0.5;
    struct Wall {
        const char* name;
        double left, right, texture;  // radiance at the left and right edges, and its ripple
    };
    for (const Wall& sc : {Wall{"textured wall", 0.05, 0.05, 0.3}, Wall{"wall lit from dark to bright", 0.004, 0.12, 0.15}}) {
        SCOPED_TRACE(sc.name);
        auto wall = [&](int x, int y, int c) {
            const double tint[3] = {1.05, 1.0, 0.9};
            return (sc.left + (sc.right - sc.left) * x / (w - 1.0)) * (1.0 + sc.texture * std::sin(0.13 * x) * std::cos(0.11 * y)) *
                   tint[c];
        };
        // Noise of up to 0.008 in the recorded value, different in every frame.
        auto noise = [](int x, int y, int c, int k) {
            unsigned v = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                         (static_cast<unsigned>(c) * 83492791u + static_cast<unsigned>(k) * 2654435761u);
            v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
            return static_cast<float>((static_cast<double>(v % 1001) / 1000.0 - 0.5) * 0.016);
        };
        hdrtest::OwnedFrames f;
        for (int k = 0; k < 3; ++k)
            f.list.push_back(hdrtest::makeFrame(w, h, [&](int x, int y, int c) {
                const double radiance = place(k).contains({x, y}) ? box : wall(x, y, c);
                return std::clamp(toneRecord(radiance * times[k]) + noise(x, y, c, k), 0.0f, 1.0f);
            }));
        ToneStitch t;
        const cv::Rect masked(30, 30, 180, 100);
        toneStitchRect(f.list, times, masked, t);
        ASSERT_TRUE(t.out);
        const ConstRGBPlanes plain = PfsGetRGB(static_cast<const pfs::Frame*>(t.merged.get()));
        const ConstRGBPlanes result = PfsGetRGB(static_cast<const pfs::Frame*>(t.out.get()));
        const GhostMergeScale& scale = t.scale;
        // Box in the middle of the middle frame's place; wall where only the first or the last
        // frame had it.
        struct Spot {
            cv::Point at;
            bool isBox;
        };
        for (const Spot s : {Spot{{110, 80}, true}, Spot{{70, 80}, false}, Spot{{150, 80}, false}, Spot{{150, 60}, false}}) {
            const std::size_t i = static_cast<std::size_t>(s.at.y) * w + s.at.x;
            const int x = s.at.x, y = s.at.y;
            const double radiance = s.isBox ? box : 0.299 * wall(x, y, 0) + 0.587 * wall(x, y, 1) + 0.114 * wall(x, y, 2);
            const double expected = (radiance - scale.offset) * scale.scale;
            EXPECT_NEAR(toneLuma(result, i), expected, 0.06 * expected) << s.at << (s.isBox ? " box" : " wall");
        }
        // The still wall in the mask, 12 pixels or more from every place of the box.
        int still = 0, changed = 0;
        for (int y = masked.y; y < masked.br().y; ++y)
            for (int x = masked.x; x < masked.br().x; ++x) {
                bool near = false;
                for (int k = 0; k < 3; ++k) {
                    const cv::Rect r = place(k);
                    near = near || cv::Rect(r.x - 12, r.y - 12, r.width + 24, r.height + 24).contains({x, y});
                }
                if (near) continue;
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                ++still;
                changed += result.r[i] != plain.r[i] || result.g[i] != plain.g[i] || result.b[i] != plain.b[i];
            }
        ASSERT_GT(still, 5000);
        EXPECT_EQ(changed, 0) << "of " << still << " still wall pixels";
    }
}
}  // namespace
