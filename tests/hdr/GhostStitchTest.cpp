// Ghost removal on synthetic brackets of known radiance: a well-exposed frame replaces the merge
// only around a moving object, every pixel the 0/1 mask leaves keeps the merge bit for bit, and a
// bracket where nothing moved keeps its merge exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "hdr/core/Frame.h"
#include "hdr/deghost/Deghost.h"
#include "hdr/deghost/MidwayEqualization.h"
#include "hdr/fusion/DebevecFusion.h"
#include "hdr/fusion/ResponseCurve.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 192;
constexpr int kSide = 28;  // the moving square

// Scene radiance: smooth gradients with a gentle ripple, R, G, B (stored B, G, R) in [0.03, 0.6].
cv::Mat sceneRadiance() {
    cv::Mat e(kHeight, kWidth, CV_32FC3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float u = static_cast<float>(x) / kWidth, v = static_cast<float>(y) / kHeight;
            const float ripple = 0.05f * std::sin(0.3f * x) * std::cos(0.2f * y);
            e.at<cv::Vec3f>(y, x) = cv::Vec3f(0.05f + 0.3f * v + ripple + 0.1f,
                                              0.08f + 0.35f * u * v + ripple + 0.1f,
                                              0.03f + 0.45f * u + ripple + 0.1f);
        }
    return e;
}

// The scene with the square (a saturated red object) at `at`.
cv::Mat withSquare(const cv::Mat& radiance, cv::Point at) {
    cv::Mat e = radiance.clone();
    e(cv::Rect(at.x, at.y, kSide, kSide)).setTo(cv::Scalar(0.05, 0.08, 0.55));
    return e;
}

// What a camera with a 1/2.2 gamma response records at exposure time t.
cv::Mat expose(const cv::Mat& radiance, double t) {
    cv::Mat v = radiance * t;
    cv::min(v, 1.0, v);
    cv::pow(v, 1.0 / 2.2, v);
    return v;
}

// The HDR merge stand-in: the frames' radiance estimates averaged, spread to [0, 1].
cv::Mat mergeOf(const std::vector<cv::Mat>& frames, const std::vector<double>& times) {
    cv::Mat sum = cv::Mat::zeros(frames[0].size(), CV_32FC3);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        cv::Mat linear;
        cv::pow(frames[k], 2.2, linear);
        sum += linear / times[k];
    }
    double lo, hi;
    cv::minMaxLoc(sum.reshape(1), &lo, &hi);
    return (sum - lo) / (hi - lo);
}

cv::Mat normalized(const cv::Mat& m) {
    double lo, hi;
    cv::minMaxLoc(m.reshape(1), &lo, &hi);
    return (m - lo) / (hi - lo);
}

struct Bracket {
    std::vector<pfs::Frame*> frames;
    pfs::Frame* merged = nullptr;
    ~Bracket() {
        PfsFrameClean(frames);
        PfsFrameClean(merged);
    }
};

void fill(Bracket& b, const std::vector<cv::Mat>& frames, const cv::Mat& merged) {
    for (const cv::Mat& f : frames) b.frames.push_back(pfsFrameFromCVMat(f));
    b.merged = pfsFrameFromCVMat(merged);
}

cv::Mat maskMat(std::vector<float>& mask) { return cv::Mat(kHeight, kWidth, CV_32F, mask.data()); }

// Pixels of `out` that differ from `merged` where the mask is 0.
int changedOutsideMask(const cv::Mat& out, const cv::Mat& merged, const std::vector<float>& mask) {
    int changed = 0;
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            if (mask[static_cast<std::size_t>(y) * out.cols + x] == 0.0f && out.at<cv::Vec3f>(y, x) != merged.at<cv::Vec3f>(y, x))
                ++changed;
    return changed;
}

bool onlyZeroAndOne(const std::vector<float>& mask) {
    for (float m : mask)
        if (m != 0.0f && m != 1.0f) return false;
    return true;
}

// Two exposures two stops apart, the square moving 60 pixels to the right between them: the
// mask covers both of its places and leaves the far side of the picture to the merge; the
// result is the merge wherever the mask is 0, and the darker frame (the brighter one clips the
// red square) around the square.
// The frames fused as the merge driver fuses them (flat weights through `response`) and normalised
// onto 0..1, with `scale` saying how that merge maps each frame's values; null when either fails.
pfs::Frame* fusedForStitch(const std::vector<pfs::Frame*>& frames, const std::vector<float>& times,
                           const ResponseCurve& response, GhostMergeScale& scale) {
    std::vector<FrameEnhanced> fe;
    for (std::size_t i = 0; i < frames.size(); ++i) fe.push_back({frames[i], times[i]});
    pfs::Frame* merged = computeFusionDebevec(response, WeightFunction(FLAT), fe, {}, nullptr);
    if (!merged) return nullptr;
    scale.response = &response;
    scale.exposureTimes = times;
    std::vector<pfs::Frame*> one{merged};
    if (!normalize_hdr(one, 0.0f, 1.0f, scale.offset, scale.scale)) {
        PfsFrameClean(merged);
        return nullptr;
    }
    return merged;
}

TEST(GhostStitch, TheShareOfATallMaskIsTwoBoxPassesOverTheWholePicture) {
    // Taller than the bands the mask is worked through in, with marks across their edges and on
    // the picture's own.
    constexpr int w = 90, h = 700;
    const struct {
        const char* name;
        bool (*marked)(int x, int y);
    } cases[] = {
        {"a block across a band's edge", [](int x, int y) { return x > 20 && x < 70 && y > 230 && y < 290; }},
        {"columns from the top to the bottom", [](int x, int) { return x < 12 || (x > 40 && x < 50); }},
        {"thin rows near edges", [](int x, int y) { return x > 5 && ((y % 256) < 3 || (y % 256) > 250 || y > 695); }},
        {"scattered specks and a disc", [](int x, int y) {
             return (x * 7 + y * 13) % 31 == 0 || (x - 45) * (x - 45) + (y - 520) * (y - 520) < 900;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> mask(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) mask[static_cast<std::size_t>(y) * w + x] = c.marked(x, y) ? 1 : 0;
        // Two 21 x 21 box passes over the whole mask at 255, rising from its edge inwards.
        cv::Mat once, twice;
        cv::blur(cv::Mat(h, w, CV_8U, mask.data()) * 255, once, cv::Size(21, 21));
        cv::blur(once, twice, cv::Size(21, 21));
        const std::vector<uint8_t> share = ghostShare(mask, w, h);
        ASSERT_EQ(share.size(), mask.size());
        std::size_t differ = 0;
        for (std::size_t i = 0; i < mask.size(); ++i) {
            const int expected = mask[i] ? std::clamp(2 * int(twice.data[i]) - 255, 0, 255) : 0;
            differ += share[i] != expected;
        }
        EXPECT_EQ(differ, 0u);
    }
}

TEST(GhostStitch, TwoFramesTakeTheReferenceOnlyAroundTheMovingObject) {
    const cv::Mat radiance = sceneRadiance();
    const cv::Point first(20, 24), second(80, 24);
    const std::vector<double> times = {0.5, 2.0};
    const std::vector<cv::Mat> frames = {expose(withSquare(radiance, first), times[0]),
                                         expose(withSquare(radiance, second), times[1])};
    Bracket b;
    fill(b, frames, mergeOf(frames, times));

    std::vector<float> mask = getGhostMask(b.frames);
    ASSERT_EQ(mask.size(), static_cast<std::size_t>(kWidth * kHeight));
    EXPECT_TRUE(onlyZeroAndOne(mask));
    const cv::Mat m = maskMat(mask);
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(first.x, first.y, kSide, kSide)) != 1.0f), 0);
    EXPECT_EQ(cv::countNonZero(m(cv::Rect(second.x, second.y, kSide, kSide)) != 1.0f), 0);
    // The bottom right corner is far from both places of the square.
    const cv::Rect far(200, 140, 56, 52);
    EXPECT_EQ(cv::countNonZero(m(far)), 0);

    pfs::Frame* result = deghost(b.frames, b.merged, 0, nullptr);
    ASSERT_NE(result, nullptr);
    const cv::Mat out = cvMatFromPfsFrame(result);
    EXPECT_EQ(changedOutsideMask(out, cvMatFromPfsFrame(b.merged), mask), 0);
    // Where the square stood in the merge's other frame, the darker frame's background shows: the
    // merge there holds a half-strength red ghost, the result plain scene tones.
    const cv::Rect ghost(second.x + 4, second.y + 4, kSide - 8, kSide - 8);
    const cv::Mat scene = expose(radiance, times[0]);
    const cv::Mat merged = cvMatFromPfsFrame(b.merged);
    cv::Mat outPlanes[3], scenePlanes[3], mergedPlanes[3];
    cv::split(out(ghost), outPlanes);
    cv::split(scene(ghost), scenePlanes);
    cv::split(merged(ghost), mergedPlanes);
    // Red over green: the ghost is strongly red, the background is not.
    const double ghostRed = cv::mean(mergedPlanes[2])[0] / cv::mean(mergedPlanes[1])[0];
    const double sceneRed = cv::mean(scenePlanes[2])[0] / cv::mean(scenePlanes[1])[0];
    const double outRed = cv::mean(outPlanes[2])[0] / cv::mean(outPlanes[1])[0];
    EXPECT_GT(ghostRed, 1.5 * sceneRed);
    EXPECT_LT(std::fabs(outRed - sceneRed), 0.3 * (ghostRed - sceneRed))
        << "ghost " << ghostRed << " scene " << sceneRed << " result " << outRed;
    PfsFrameClean(result);
}

// Nothing moved: no mask, and the merge comes back untouched, as a new frame and in place.
TEST(GhostStitch, StaticBracketKeepsTheMerge) {
    const cv::Mat radiance = sceneRadiance();
    struct Case {
        const char* name;
        std::vector<double> times;
    };
    for (const Case& c : {Case{"two frames", {0.5, 2.0}}, Case{"three frames", {0.25, 1.0, 4.0}},
                          Case{"five frames", {0.25, 0.5, 1.0, 2.0, 4.0}}}) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Mat> frames;
        for (double t : c.times) frames.push_back(expose(radiance, t));
        Bracket b;
        fill(b, frames, normalized(radiance));
        std::vector<float> mask = getGhostMask(b.frames);
        EXPECT_EQ(cv::countNonZero(maskMat(mask)), 0);
        const std::size_t reference = (c.times.size() + 1) / 2 - 1;
        pfs::Frame* result = deghost(b.frames, b.merged, reference, nullptr);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(cv::norm(cvMatFromPfsFrame(result), normalized(radiance), cv::NORM_INF), 0.0);
        PfsFrameClean(result);
        ASSERT_TRUE(deghostInPlace(b.frames, b.merged, reference, nullptr));
        EXPECT_EQ(cv::norm(cvMatFromPfsFrame(b.merged), normalized(radiance), cv::NORM_INF), 0.0);
    }
}

// A real handheld bracket of a still scene, at a small size: nothing counts as motion, and the
// merge comes back untouched.
TEST(GhostStitch, RealStaticBracketKeepsTheMerge) {
    std::vector<cv::Mat> frames;
    for (int k = 1; k <= 3; ++k) {
        const std::string path =
            std::string(ORVANE_SHARED_DATA) + "/brackets/OldHouse/OldHouse" + std::to_string(k) + ".jpg";
        const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty()) << path;
        cv::Mat f, small;
        bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
        cv::resize(f, small, cv::Size(360, 240), 0, 0, cv::INTER_AREA);
        frames.push_back(small);
    }
    const cv::Mat merged = mergeOf(frames, {1.0, 1.0, 1.0});
    Bracket b;
    fill(b, frames, merged);
    std::vector<float> mask = getGhostMask(b.frames);
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 1.0f), 0);
    ASSERT_TRUE(deghostInPlace(b.frames, b.merged, 1, nullptr));
    EXPECT_EQ(cv::norm(cvMatFromPfsFrame(b.merged), merged, cv::NORM_INF), 0.0);
}

// The unmended detection, written out plainly: a pixel of the pair (i - 1, i) is
// motion when in R, G or B  c_i - L_i - c_(i-1) + L_(i-1) > 0 (L the frame's mean luminance with
// 0.2126, 0.7152, 0.0722), for i = 1 .. n - 2; then the mask is inverted, smoothed (21, 5 times),
// cut at 0.23, widened four times (box 30, cut at 0.05) and three times (box 5, cut at 1e-6,
// dilated with a 15 x 15 cross). The share of the picture it hands to the reference exposure.
double partsMaskShare(const std::vector<cv::Mat>& bgrFrames) {
    const std::size_t n = bgrFrames.size();
    std::vector<double> L(n);
    for (std::size_t k = 0; k < n; ++k) {
        const cv::Scalar m = cv::mean(bgrFrames[k]);
        L[k] = 0.2126 * m[2] + 0.7152 * m[1] + 0.0722 * m[0];
    }
    cv::Mat mask = cv::Mat::zeros(bgrFrames[0].size(), CV_32F);
    for (std::size_t i = 1; i + 1 < n; ++i)
        for (int y = 0; y < mask.rows; ++y)
            for (int x = 0; x < mask.cols; ++x) {
                const cv::Vec3f c = bgrFrames[i].at<cv::Vec3f>(y, x), p = bgrFrames[i - 1].at<cv::Vec3f>(y, x);
                for (int ch = 0; ch < 3; ++ch)
                    if (c[ch] - float(L[i]) - p[ch] + float(L[i - 1]) > 0.0f) mask.at<float>(y, x) = 1.0f;
            }
    mask = 1.0 - mask;
    for (int k = 0; k < 5; ++k) {
        cv::Mat blurred;
        cv::blur(mask, blurred, cv::Size(21, 21));
        mask += blurred;
    }
    cv::min(mask, 1.0, mask);
    cv::threshold(mask, mask, 0.23, 1.0, cv::THRESH_BINARY);
    for (int k = 0; k < 4; ++k) {
        cv::blur(mask, mask, cv::Size(30, 30));
        cv::threshold(mask, mask, 0.05, 1.0, cv::THRESH_BINARY);
    }
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(15, 15));
    for (int k = 0; k < 3; ++k) {
        cv::blur(mask, mask, cv::Size(5, 5));
        cv::threshold(mask, mask, 0.000001, 1.0, cv::THRESH_BINARY);
        cv::dilate(mask, mask, cross, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    }
    return cv::countNonZero(mask) / double(mask.total());
}

// The fault the mended detection answers: on a scene the unmended rule takes nearly the whole
// picture from the reference exposure (every pixel whose step between exposures is below the
// frame's mean step counts, the inversion keeps the others, and the widening joins them up), so a
// static bracket merged with ghost reduction would lose its range. Ours finds nothing in the
// still one.
TEST(GhostStitch, TheUnmendedDetectionTakesMostOfAStillSceneFromTheReference) {
    for (const char* set : {"OldHouse", "Flowers", "SeaRock"}) {
        std::vector<cv::Mat> frames;
        for (int k = 1; k <= 3; ++k) {
            const std::string path = std::string(ORVANE_SHARED_DATA) + "/brackets/" + set + "/" + set + std::to_string(k) + ".jpg";
            const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
            ASSERT_FALSE(bgr.empty()) << path;
            cv::Mat f, small;
            bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
            cv::resize(f, small, cv::Size(360, 240), 0, 0, cv::INTER_AREA);
            frames.push_back(small);
        }
        EXPECT_GT(partsMaskShare(frames), 0.8) << set;
        // Leaves and waves do move between the exposures of the other two sets.
        if (std::string(set) != "OldHouse") continue;
        Bracket b;
        fill(b, frames, mergeOf(frames, {1.0, 1.0, 1.0}));
        const std::vector<float> ours = getGhostMask(b.frames);
        EXPECT_EQ(std::count(ours.begin(), ours.end(), 1.0f), 0) << set;
    }
}

// The mask around an object does not depend on where in the picture it stands: the same square
// at two heights of a tall picture (the second across the rows where a large picture's mask is
// cleaned piecewise) gives the same mask, moved with it.
TEST(GhostStitch, MaskFollowsTheObjectDownATallPicture) {
    const int height = 700;
    cv::Mat radiance(height, kWidth, CV_32FC3);
    for (int x = 0; x < kWidth; ++x)
        radiance.col(x).setTo(cv::Scalar(0.1 + 0.3 * x / kWidth, 0.15 + 0.2 * std::sin(0.2 * x), 0.4 - 0.25 * x / kWidth));
    const std::vector<double> times = {0.5, 2.0};
    auto maskFor = [&](int top) {
        const std::vector<cv::Mat> frames = {expose(withSquare(radiance, {60, top}), times[0]),
                                             expose(withSquare(radiance, {110, top}), times[1])};
        Bracket b;
        fill(b, frames, mergeOf(frames, times));
        std::vector<float> mask = getGhostMask(b.frames);
        return cv::Mat(height, kWidth, CV_32F, mask.data()).clone();
    };
    const int high = 150, low = 380, shift = low - high;
    const cv::Mat a = maskFor(high), b = maskFor(low);
    ASSERT_GT(cv::countNonZero(a), 0);
    EXPECT_EQ(cv::countNonZero(a), cv::countNonZero(b));
    EXPECT_EQ(cv::norm(a.rowRange(0, height - shift), b.rowRange(shift, height), cv::NORM_INF), 0.0);
}

// Three exposures: every neighbouring pair is compared, so a square that moves in any one frame
// is found at the place it has there, the brightest frame's included (the merge takes that frame
// wherever it is not clipped, so a place of the object seen only there would stay in the picture).
TEST(GhostStitch, ThreeFramesCompareEveryNeighbouringPair) {
    const cv::Mat radiance = sceneRadiance();
    const std::vector<double> times = {0.25, 1.0, 4.0};
    const cv::Point home(120, 100), away(40, 100);
    struct Case {
        const char* name;
        int moved;
    };
    for (const Case& c : {Case{"brightest moved", 2}, Case{"middle moved", 1}, Case{"darkest moved", 0}}) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Mat> frames;
        for (int k = 0; k < 3; ++k)
            frames.push_back(expose(withSquare(radiance, k == c.moved ? away : home), times[k]));
        Bracket b;
        fill(b, frames, mergeOf(frames, times));
        std::vector<float> mask = getGhostMask(b.frames);
        const cv::Mat m = maskMat(mask);
        EXPECT_EQ(cv::countNonZero(m(cv::Rect(away.x, away.y, kSide, kSide))), kSide * kSide);
        EXPECT_EQ(cv::countNonZero(m(cv::Rect(home.x, home.y, kSide, kSide))), kSide * kSide);
        // The far corner, where nothing moved, stays unmarked.
        EXPECT_EQ(m.at<float>(5, kWidth - 5), 0.0f);
    }
}

// What the brightest frame clips says only that the scene there is at least as bright as where
// that frame starts to clip. Where the darker frames see a dark body there instead (a car that
// drove away by less than its width, whose number plate the brightest frame clips over the place
// where the others see its body), something moved: left unmarked, that plate stayed in the
// picture beside the one taken from another frame. A still highlight the brightest frame clips,
// and a ring of its glare that the darker frames see as a mid tone, are not motion.
TEST(GhostStitch, WhatTheBrightestFrameClipsOverTheOthersDarkBodyIsMarked) {
    // A quarter of the usual scene, so that the brightest frame records it below clipping.
    const cv::Mat radiance = sceneRadiance() * 0.25;
    const std::vector<double> times = {0.25, 1.0, 4.0};
    const cv::Rect patch(110, 80, 40, 16), ring(100, 70, 60, 36);
    struct Case {
        const char* name;
        double brightest, others;  // radiance in the brightest frame and in the others
        bool glare;                 // the brightest frame clips the ring around a still highlight
        bool marked;
    };
    // The brightest frame records the scene up to about 0.85, the middle frame up to 0.45: the
    // dark body (0.02) records as 0.17 in the middle frame, far below what belongs with a clipped
    // pixel of the brightest one; the highlight as 0.79 and the glare (0.08) as 0.32.
    for (const Case& c : {Case{"a plate over the others' dark body", 0.6, 0.02, false, true},
                          Case{"a still highlight", 0.6, 0.6, false, false},
                          Case{"glare the others see above half the clipping level", 0.6, 0.08, true, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Mat> frames;
        for (int k = 0; k < 3; ++k) {
            cv::Mat e = radiance.clone();
            // The patch's surroundings as the others see the patch (a dark body, a highlight's
            // glare), in every frame; the patch itself in the brightest frame as given.
            e(ring).setTo(cv::Scalar::all(c.others));
            e(patch).setTo(cv::Scalar::all(k == 2 ? c.brightest : c.others));
            if (c.glare) e(patch).setTo(cv::Scalar::all(c.brightest));
            if (c.glare && k == 2) e(ring).setTo(cv::Scalar::all(c.brightest));
            frames.push_back(expose(e, times[k]));
        }
        Bracket b;
        fill(b, frames, mergeOf(frames, times));
        std::vector<float> mask = getGhostMask(b.frames);
        const cv::Mat m = maskMat(mask);
        const int inside = cv::countNonZero(m(patch));
        if (c.marked) EXPECT_EQ(inside, patch.area());
        else EXPECT_EQ(cv::countNonZero(m(ring)), 0) << inside << " of the patch marked";
    }
}

// A square moving just below a bright sky that the reference exposure clips: the cleaned mask
// grows from the square into the sky, where the reference holds only its clipping level. The
// sky is one radiance, so it must come out as one value whether the mask reached it or not
// (taking the clipped reference there painted a white patch over the sky the merge holds),
// while the pixels the mask leaves keep the merge.
TEST(GhostStitch, SkyTheReferenceClipsKeepsTheMergeUnderTheMask) {
    cv::Mat radiance = sceneRadiance();
    const cv::Rect sky(0, 0, kWidth, 60);
    radiance(sky).setTo(cv::Scalar::all(2.8));
    // A lamp that every frame clips tops the merge, so the sky lies below the merge's top.
    radiance(cv::Rect(220, 160, 12, 12)).setTo(cv::Scalar::all(40.0));
    const std::vector<double> times = {0.25, 1.0, 4.0};
    const cv::Point before(8, 64), after(40, 64);
    std::vector<cv::Mat> frames = {expose(withSquare(radiance, before), times[0]),
                                   expose(withSquare(radiance, after), times[1]),
                                   expose(withSquare(radiance, after), times[2])};
    // The darkest frame sees the sky, the reference does not.
    ASSERT_LT(frames[0].at<cv::Vec3f>(10, 10)[0], 0.9f);
    ASSERT_EQ(frames[1].at<cv::Vec3f>(10, 10), cv::Vec3f(1.0f, 1.0f, 1.0f));
    Bracket b;
    fill(b, frames, mergeOf(frames, times));

    std::vector<float> mask = getGhostMask(b.frames);
    const cv::Mat m = maskMat(mask);
    ASSERT_GT(cv::countNonZero(m(sky)), 200) << "the mask reaches into the sky";
    ASSERT_GT(cv::countNonZero(m(sky) == 0.0f), 200) << "and leaves some of it";

    pfs::Frame* result = deghost(b.frames, b.merged, 1, nullptr);
    ASSERT_NE(result, nullptr);
    const cv::Mat out = cvMatFromPfsFrame(result);
    const cv::Vec3f open = out.at<cv::Vec3f>(5, kWidth - 5);
    ASSERT_EQ(m.at<float>(5, kWidth - 5), 0.0f);
    int differing = 0;
    cv::Vec3f unlike = open;
    for (int y = sky.y; y < sky.br().y; ++y)
        for (int x = sky.x; x < sky.br().x; ++x)
            if (out.at<cv::Vec3f>(y, x) != open) {
                ++differing;
                unlike = out.at<cv::Vec3f>(y, x);
            }
    EXPECT_EQ(differing, 0) << "sky pixels unlike the sky the mask left alone: " << unlike << " against " << open;
    const cv::Rect squares(before.x, before.y, after.x + kSide - before.x, kSide);
    ASSERT_EQ(cv::countNonZero(m(squares) != 1.0f), 0);
    EXPECT_EQ(changedOutsideMask(out, cvMatFromPfsFrame(b.merged), mask), 0);
    PfsFrameClean(result);
}

// The stitch of a zero mask is the merge itself; under a full mask the reference, brought to the
// merge's scale (here the same image, so within one step of the 4096-step table), except where
// the reference clips (0.95 and up), which keeps the merge.
TEST(GhostStitch, StitchKeepsTheMergeOffTheMaskAndMapsTheReferenceOn) {
    cv::Mat image(kHeight, kWidth, CV_32FC3);
    cv::RNG(7).fill(image, cv::RNG::UNIFORM, 0.0, 1.0);
    pfs::Frame* a = pfsFrameFromCVMat(image);
    for (float value : {0.0f, 1.0f}) {
        SCOPED_TRACE(value);
        pfs::Frame* out = getStichedMat(a, a, std::vector<float>(kWidth * kHeight, value));
        ASSERT_NE(out, nullptr);
        const cv::Mat o = cvMatFromPfsFrame(out);
        double worst = 0.0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const cv::Vec3f v = image.at<cv::Vec3f>(y, x);
                const bool clipped = std::max({v[0], v[1], v[2]}) >= 0.95f;
                if (value == 0.0f || clipped)
                    EXPECT_EQ(o.at<cv::Vec3f>(y, x), v);
                else
                    worst = std::max(worst, cv::norm(o.at<cv::Vec3f>(y, x) - v, cv::NORM_INF));
            }
        EXPECT_LE(worst, 1.0 / 4095.0 + 1e-6);
        PfsFrameClean(out);
    }
    EXPECT_EQ(getStichedMat(a, a, std::vector<float>(10, 1.0f)), nullptr);
    PfsFrameClean(a);
}


// Fog: every pixel of the scene is bright, so the merge's normalisation takes off an offset well
// above zero. A marked still area must come out in the plain merge's tone, across the feather as
// well as inside: the frame's radiance is brought over before the offset is taken off, as the
// merge does.
TEST(GhostStitch, FoggyMergeKeepsItsToneUnderTheStitch) {
    const ResponseCurve response(RESPONSE_GAMMA);
    const std::vector<float> times = {1.0f, 4.0f};
    // Radiance between 0.085 and 0.135: the brighter frame holds all of it below the level where
    // the merge starts to fade it, so the merge takes that frame alone.
    auto radiance = [](int x, int y, int c) {
        return 0.11 + 0.015 * std::sin(0.11 * x) * std::cos(0.07 * y) + 0.008 * std::sin(0.5 * x + 0.3 * y) + 0.002 * c;
    };
    std::vector<pfs::Frame*> frames;
    for (const float t : times) {
        cv::Mat m(kHeight, kWidth, CV_32FC3);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    m.at<cv::Vec3f>(y, x)[2 - c] =
                        static_cast<float>(std::pow(radiance(x, y, c) * t - 0.0001, 1.0 / 1.7));
        frames.push_back(pfsFrameFromCVMat(m));
    }
    GhostMergeScale scale;
    pfs::Frame* merged = fusedForStitch(frames, times, response, scale);
    ASSERT_NE(merged, nullptr);
    // The offset is most of the darkest value's radiance, and over half of the brightest's.
    ASSERT_GT(scale.offset * scale.scale, 1.0f);
    std::vector<uint8_t> mask(static_cast<std::size_t>(kWidth) * kHeight, 0);
    for (int y = 60; y < 140; ++y)
        for (int x = 80; x < 180; ++x) mask[static_cast<std::size_t>(y) * kWidth + x] = 1;
    pfs::Frame* out = PFSCopyFrame(merged);
    ASSERT_TRUE(stitchGhostsInPlace(frames, out, mask, &scale));
    const std::vector<uint8_t> share = ghostShare(mask, kWidth, kHeight);
    const ConstRGBPlanes m = PfsGetRGB(static_cast<const pfs::Frame*>(merged));
    const ConstRGBPlanes o = PfsGetRGB(static_cast<const pfs::Frame*>(out));
    double worst = 0.0;
    std::size_t stitched = 0;
    for (std::size_t i = 0; i < share.size(); ++i) {
        if (!share[i]) continue;
        ++stitched;
        worst = std::max({worst, std::fabs(double(o.r[i]) - m.r[i]), std::fabs(double(o.g[i]) - m.g[i]),
                          std::fabs(double(o.b[i]) - m.b[i])});
    }
    ASSERT_GT(stitched, 5000u);
    // The merge spreads the fog over [0, 1]; the stitched area stays within 2 % of the range.
    EXPECT_LT(worst, 0.02);
    PfsFrameClean(out);
    PfsFrameClean(merged);
    PfsFrameClean(frames);
}


// An object whose two places overlap and look alike where they do (a plain plate with a striped
// rim, moved sideways by less than its width): the frames agree inside it, so motion is found
// only around it. The mask must still cover the whole object, or the stitch would show the other
// frame's plate through the hole (two number plates mixed into one).
TEST(GhostStitch, MaskCoversTheInsideOfAnObjectWhosePlacesOverlap) {
    const int w = 900, h = 600, plateW = 440, plateH = 280, top = 160, rim = 10;
    const int lefts[2] = {210, 250};
    std::vector<pfs::Frame*> frames;
    for (const int left : lefts) {
        cv::Mat m(h, w, CV_32FC3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float v = 0.3f + 0.1f * std::sin(0.2f * x) * std::cos(0.15f * y);
                const bool inside = x >= left && x < left + plateW && y >= top && y < top + plateH;
                if (inside) {
                    const bool onRim = x < left + rim || x >= left + plateW - rim || y < top + rim || y >= top + plateH - rim;
                    v = onRim ? (((x - left) / 6) % 2 ? 0.1f : 0.9f) : 0.8f;
                }
                m.at<cv::Vec3f>(y, x) = cv::Vec3f(v, v, v);
            }
        frames.push_back(pfsFrameFromCVMat(m));
    }
    const std::vector<float> mask = getGhostMask(frames);
    ASSERT_EQ(mask.size(), static_cast<std::size_t>(w) * h);
    // Inside the overlap, far from every edge that moved.
    const int overlapLeft = lefts[1] + rim, overlapRight = lefts[0] + plateW - rim;
    for (const int y : {top + plateH / 2 - 20, top + plateH / 2, top + plateH / 2 + 20})
        for (const int x : {overlapLeft + 60, (overlapLeft + overlapRight) / 2, overlapRight - 60})
            EXPECT_EQ(mask[static_cast<std::size_t>(y) * w + x], 1.0f) << x << ", " << y;
    // The still background well away from the plate stays unmarked.
    EXPECT_EQ(mask[static_cast<std::size_t>(5) * w + 5], 0.0f);
    EXPECT_EQ(mask[static_cast<std::size_t>(h - 5) * w + w - 5], 0.0f);
    PfsFrameClean(frames);
}


// Where the marked area's frame nears clipping the darker frame shares the pixel, as in the merge,
// but only where it sees the same thing: a bright number plate in the brighter frame, where the
// darker frame shows the dark car body of another position, keeps the brighter frame's own value
// (not a mixture that prints the other position's dark shapes into the plate).
TEST(GhostStitch, ADarkerFrameThatSeesAnotherThingDoesNotFillIn) {
    const int w = 200, h = 120;
    auto inPlate = [](int x, int y) { return x >= 80 && x < 120 && y >= 50 && y < 70; };
    const std::vector<float> times = {1.0f, 4.0f};
    std::vector<pfs::Frame*> frames;
    for (std::size_t k = 0; k < times.size(); ++k) {
        cv::Mat m(h, w, CV_32FC3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The background (radiance 0.1) the same in both; the plate at 0.9 in the brighter
                // frame (where the merge starts to share it), the car body at 0.05 in the darker.
                float v = static_cast<float>(std::pow(0.1 * times[k] - 0.0001, 1.0 / 1.7));
                if (inPlate(x, y)) v = k == 1 ? 0.9f : 0.05f;
                // A bright lamp far from the mask, the merge's brightest value (from the darker frame).
                if (x < 12 && y < 12) v = k == 1 ? 1.0f : static_cast<float>(std::pow(0.5 - 0.0001, 1.0 / 1.7));
                m.at<cv::Vec3f>(y, x) = cv::Vec3f(v, v, v);
            }
        frames.push_back(pfsFrameFromCVMat(m));
    }
    const ResponseCurve response(RESPONSE_GAMMA);
    GhostMergeScale scale;
    pfs::Frame* merged = fusedForStitch(frames, times, response, scale);
    ASSERT_NE(merged, nullptr);
    std::vector<uint8_t> mask(static_cast<std::size_t>(w) * h, 0);
    for (int y = 10; y < 110; ++y)
        for (int x = 30; x < 170; ++x) mask[static_cast<std::size_t>(y) * w + x] = 1;
    pfs::Frame* out = PFSCopyFrame(merged);
    ASSERT_TRUE(stitchGhostsInPlace(frames, out, mask, &scale));
    // The brighter frame's own value: 0.9 through the response, over its time, normalised.
    const double plate = (std::pow(0.9, 1.7) + 0.0001) / 4.0;
    const double expected = (plate - scale.offset) * scale.scale;
    const std::vector<uint8_t> share = ghostShare(mask, w, h);
    const ConstRGBPlanes o = PfsGetRGB(static_cast<const pfs::Frame*>(out));
    int checked = 0;
    for (int y = 50; y < 70; ++y)
        for (int x = 80; x < 120; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            ASSERT_EQ(share[i], 255);
            EXPECT_NEAR(o.g[i], expected, 0.01 * expected) << x << ", " << y;
            ++checked;
        }
    EXPECT_EQ(checked, 800);
    PfsFrameClean(out);
    PfsFrameClean(merged);
    PfsFrameClean(frames);
}


// A pale car driving left with a black side mirror, three exposures two stops apart: the brightest
// frame clips the car's body and the lit wall behind the mirror, but not the mirror, which it shows
// further left than the darker frames show anything of the car. The merge takes the brightest frame
// wherever that frame is not clipped, so the plain merge holds that mirror alone on the wall beside
// the car; the merge driver's ghost removal, which takes the car from the middle frame, must show the
// wall there, as the still scene's radiance has it.
TEST(GhostStitch, TheBrightestFramesMirrorBesideTheCarGoesWithIt) {
    const int w = 800, h = 200, carW = 450, carTop = 90, carBottom = 170;
    const int lefts[3] = {470, 350, 200};
    const cv::Rect mirrorAt(-30, 64, 24, 24);  // from the car's left edge and the top
    const std::vector<float> times = {0.25f, 1.0f, 4.0f};
    // The still scene: a textured lit wall above a darker road, in radiance.
    auto still = [](int x, int y) {
        const double ripple = 1.0 + 0.2 * std::sin(0.21 * x) * std::cos(0.17 * y);
        return (y < 120 ? 0.3 : 0.06) * ripple;
    };
    auto radiance = [&](int k, int x, int y) {
        const int left = lefts[k];
        if (x >= left + mirrorAt.x && x < left + mirrorAt.x + mirrorAt.width && y >= mirrorAt.y && y < mirrorAt.y + mirrorAt.height)
            return 0.01;
        if (x >= left && x < left + carW && y >= carTop && y < carBottom) {
            // Black wheels under a pale body: no frame clips them.
            const bool wheel = y >= carBottom - 30 && ((x - left) % 300 >= 60 && (x - left) % 300 < 100);
            return wheel ? 0.02 : 0.6 * (1.0 + 0.15 * std::sin(0.3 * (x - left)));
        }
        return still(x, y);
    };
    std::vector<pfs::Frame*> frames;
    for (int k = 0; k < 3; ++k) {
        cv::Mat m(h, w, CV_32FC3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The merge's own response (gamma 1.7 above a floor of 0.0001), so the still scene
                // merges to its radiance.
                const double e = radiance(k, x, y) * times[static_cast<std::size_t>(k)];
                const float v = static_cast<float>(std::pow(std::clamp(e - 0.0001, 0.0, 1.0), 1.0 / 1.7));
                m.at<cv::Vec3f>(y, x) = cv::Vec3f(v, v, v);
            }
        frames.push_back(pfsFrameFromCVMat(m));
    }
    const ResponseCurve response(RESPONSE_GAMMA);
    GhostMergeScale scale;
    pfs::Frame* merged = fusedForStitch(frames, times, response, scale);
    ASSERT_NE(merged, nullptr);
    const std::vector<uint8_t> mask = ghostMaskForMerge(frames, 1);
    ASSERT_EQ(mask.size(), static_cast<std::size_t>(w) * h);
    pfs::Frame* out = PFSCopyFrame(merged);
    ASSERT_TRUE(stitchGhostsInPlace(frames, out, mask, &scale));
    // Over the brightest frame's mirror: the mean of |picture - wall| / wall, the wall being the
    // still scene's radiance on the merge's scale.
    const ConstRGBPlanes plain = PfsGetRGB(static_cast<const pfs::Frame*>(merged));
    const ConstRGBPlanes o = PfsGetRGB(static_cast<const pfs::Frame*>(out));
    double plainOff = 0.0, outOff = 0.0;
    int n = 0;
    for (int y = mirrorAt.y; y < mirrorAt.y + mirrorAt.height; ++y)
        for (int x = lefts[2] + mirrorAt.x; x < lefts[2] + mirrorAt.x + mirrorAt.width; ++x, ++n) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const double wall = (still(x, y) - scale.offset) * scale.scale;
            plainOff += std::fabs(plain.g[i] - wall) / wall;
            outOff += std::fabs(o.g[i] - wall) / wall;
        }
    EXPECT_GT(plainOff / n, 0.9);
    EXPECT_LT(outOff / n, 0.05);
    PfsFrameClean(out);
    PfsFrameClean(merged);
    PfsFrameClean(frames);
}

}  // namespace
