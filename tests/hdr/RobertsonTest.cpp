// Robertson merge: the least-squares radiance of a pixel, the calibration of the response from
// the frames, the normalisation of a table, and the defined results for inputs the plain
// algorithm cannot estimate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "HdrTestUtil.h"
#include "foundation/Parallel.h"
#include "hdr/core/Frame.h"
#include "hdr/fusion/DebevecFusion.h"
#include "hdr/fusion/RobertsonFusion.h"

using hdrtest::constantFrame;

namespace {

using RobertsonFramePtr = std::unique_ptr<pfs::Frame, void (*)(pfs::Frame*)>;
RobertsonFramePtr ownRobertsonFrame(pfs::Frame* f) {
    return RobertsonFramePtr(f, [](pfs::Frame* p) { PfsFrameClean(p); });
}

struct RobertsonFrameGuard {
    std::vector<pfs::Frame*> frames;
    ~RobertsonFrameGuard() { PfsFrameClean(frames); }
};

// A shared bracket at 360 x 240, darkest first, as merge frames.
std::vector<pfs::Frame*> loadSharedBracket(const std::string& set) {
    std::vector<pfs::Frame*> out;
    for (int k = 1; k <= 3; ++k) {
        cv::Mat bgr = cv::imread(hdrtest::sharedBracketDir(set) + "/" + set + std::to_string(k) + ".jpg");
        if (bgr.empty()) {
            PfsFrameClean(out);
            return {};
        }
        cv::Mat f, small;
        bgr.convertTo(f, CV_32FC3, 1.0 / 255.0);
        cv::resize(f, small, cv::Size(360, 240), 0, 0, cv::INTER_AREA);
        out.push_back(pfsFrameFromCVMat(small));
    }
    return out;
}

TEST(RobertsonFusion, OneFrameWithFlatWeightsGivesResponseOverTime) {
    RobertsonFrameGuard g;
    g.frames = {hdrtest::makeFrame(4, 3, [](int x, int y, int c) { return 0.1f * x + 0.2f * y + 0.05f * c; })};
    const ResponseCurve gamma(RESPONSE_GAMMA);
    auto out = ownRobertsonFrame(computeFusionRobertson02(gamma, WeightFunction(FLAT), {{g.frames[0], 2.0f}}, {}));
    ASSERT_TRUE(out);
    const ConstRGBPlanes in = PfsGetRGB(static_cast<const pfs::Frame*>(g.frames[0]));
    const ConstRGBPlanes o = PfsGetRGB(static_cast<const pfs::Frame*>(out.get()));
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_FLOAT_EQ(o.r[i], gamma(in.r[i], RESPONSE_CHANNEL_R) / 2.0f);
        EXPECT_FLOAT_EQ(o.b[i], gamma(in.b[i], RESPONSE_CHANNEL_B) / 2.0f);
    }
}

TEST(RobertsonFusion, PixelsWithoutWeightAreCountedAndDefined) {
    // With the plateau weights both ends of the table weigh 0: pixels that are 0 or 1 in every
    // frame cannot be estimated.
    const float a[4] = {0.0f, 1.0f, 0.5f, 0.0f}, b[4] = {0.0f, 1.0f, 0.5f, 1.0f};
    const std::vector<const float*> planes = {a, b};
    const ResponseCurve linear(RESPONSE_LINEAR);
    const WeightFunction plateau(PLATEAU);
    float out[4];
    const int64_t saturated = applyResponseRobertson02(linear, plateau, RESPONSE_CHANNEL_G, planes, out, 4, 1,
                                                       plateau.minTrustedValue(), plateau.maxTrustedValue(),
                                                       {1.0f, 4.0f});
    EXPECT_EQ(saturated, 3);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[3], 0.0f);
    EXPECT_NEAR(out[2], (0.5f * 1 + 0.5f * 4) / (1.0f + 16.0f), 1e-3f);

    // Below the trusted range the longest dark exposure decides; above it the shortest
    // saturated one; a zero exposure time gives 0 instead of a division by zero.
    const float lo[1] = {-0.5f}, hi[1] = {1.5f};
    WeightFunction zero(FLAT);
    float o1 = -1, o2 = -1, o3 = -1;
    ASSERT_EQ(applyResponseRobertson02(linear, zero, RESPONSE_CHANNEL_R, {lo}, &o1, 1, 1, -0.1f, 1.1f, {0.0f}), 1);
    EXPECT_FLOAT_EQ(o1, 0.0f);
    ASSERT_EQ(applyResponseRobertson02(linear, zero, RESPONSE_CHANNEL_R, {lo}, &o2, 1, 1, -0.1f, 1.1f, {2.0f}), 0);
    EXPECT_FLOAT_EQ(o2, 0.0f);  // index clamped to the first entry: I(0) w t / (w t^2) = 0
    ASSERT_EQ(applyResponseRobertson02(linear, zero, RESPONSE_CHANNEL_R, {hi}, &o3, 1, 1, -0.1f, 1.1f, {2.0f}), 0);
    EXPECT_FLOAT_EQ(o3, 0.5f);  // clamped to the last entry, 1 / 2
}

TEST(RobertsonFusion, RefusesMissingInput) {
    const ResponseCurve r;
    ResponseCurve calibrated;
    const WeightFunction w;
    float out[1];
    const float v[1] = {0.5f};
    EXPECT_EQ(applyResponseRobertson02(r, w, RESPONSE_CHANNEL_R, {}, out, 1, 1, 0, 1, {}), -1);
    EXPECT_EQ(applyResponseRobertson02(r, w, RESPONSE_CHANNEL_R, {v}, out, 1, 1, 0, 1, {1.0f, 2.0f}), -1);
    EXPECT_EQ(computeResponseRobertson02Auto(calibrated, w, RESPONSE_CHANNEL_R, {}, out, 1, 1, 0, 1, {}), -1);
    EXPECT_EQ(computeFusionRobertson02(r, w, {}, {}), nullptr);
    EXPECT_EQ(computeFusionRobertson02Auto(calibrated, w, {}, {}), nullptr);
    RobertsonFrameGuard g;
    g.frames = {constantFrame(3, 2, 0.5f), constantFrame(2, 2, 0.5f)};
    EXPECT_EQ(computeFusionRobertson02(r, w, {{g.frames[0], 1.0f}, {g.frames[1], 2.0f}}, {}), nullptr);
}

TEST(RobertsonNormalize, MiddleEntrySearchAndEmptyTable) {
    struct Case {
        std::vector<std::pair<int, float>> entries;
        bool normalized;
        int unitIndex;  // entry that becomes 1
    };
    const Case cases[] = {
        {{{100, 2.0f}, {300, 4.0f}}, true, 300},       // mid 200 is 0: the search moves up to 300
        {{{0, 1.0f}, {2047, 8.0f}, {4095, 9.0f}}, true, 2047},
        {{}, false, -1},                                // no non-zero entry: left as it is
    };
    for (const Case& c : cases) {
        std::vector<float> I(kResponseLevels, 0.0f);
        for (const auto& [i, v] : c.entries) I[i] = v;
        const std::vector<float> before = I;
        EXPECT_EQ(normalizeI(I.data()), c.normalized);
        if (c.unitIndex >= 0) {
            EXPECT_FLOAT_EQ(I[c.unitIndex], 1.0f);
            for (const auto& [i, v] : c.entries) EXPECT_FLOAT_EQ(I[i], v / before[c.unitIndex]);
        } else {
            EXPECT_EQ(I, before);
        }
    }
}

// Mean of the table over [m, m + 256), to judge the curve's shape past its sampling noise.
float windowMean(const float* I, int m) {
    double s = 0;
    for (int i = m; i < m + 256; ++i) s += I[i];
    return static_cast<float>(s / 256);
}

TEST(RobertsonCalibration, BendsTowardsTheCameraCurveAndIsThreadIndependent) {
    // A known scene seen through a gamma camera at three exposures, nothing clipped: starting
    // from a linear table, calibration bends the curve towards the camera's inverse response.
    const int w = 512, h = 32;
    const float times[3] = {0.25f, 1.0f, 4.0f};
    RobertsonFrameGuard g;
    for (float t : times)
        g.frames.push_back(hdrtest::makeFrame(w, h, [t](int x, int y, int c) {
            const float radiance = 0.0025f * std::pow(2.0f, 6.0f * (x + 0.03f * y) / w) * (1.0f + 0.1f * c);
            return std::pow(radiance * t, 1.0f / 2.2f);
        }));
    std::vector<FrameEnhanced> fe;
    for (int k = 0; k < 3; ++k) fe.push_back({g.frames[k], times[k]});
    auto run = [&](ResponseCurve& curve) {
        return ownRobertsonFrame(computeFusionRobertson02Auto(curve, WeightFunction(TRIANGULAR), fe, {}));
    };
    ResponseCurve many(RESPONSE_LINEAR), one(RESPONSE_LINEAR);
    auto a = run(many);
    RobertsonFramePtr b(nullptr, [](pfs::Frame*) {});
    {
        qv::ScopedThreadLimit limit(1);
        b = run(one);
    }
    ASSERT_TRUE(a && b);
    const std::size_t n = PfsPixelCount(a.get());
    const ConstRGBPlanes pa = PfsGetRGB(static_cast<const pfs::Frame*>(a.get()));
    const ConstRGBPlanes pb = PfsGetRGB(static_cast<const pfs::Frame*>(b.get()));
    EXPECT_EQ(0, std::memcmp(pa.g, pb.g, n * sizeof(float)));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(0, std::memcmp(many.table(ResponseChannel(c)), one.table(ResponseChannel(c)),
                                 kResponseLevels * sizeof(float)));
    const float* I = many.table(RESPONSE_CHANNEL_G);
    const float mid = windowMean(I, 1920);
    EXPECT_LT(windowMean(I, 800) / mid, 800.0f / 1920.0f);   // below the straight line ...
    EXPECT_GT(windowMean(I, 3000) / mid, 3000.0f / 1920.0f);  // ... and above it: bent like v^2.2
    for (int m = 600; m + 512 <= kResponseLevels; m += 256) EXPECT_LT(windowMean(I, m), windowMean(I, m + 256)) << m;
}

TEST(RobertsonFusion, SharedBracketMonotoneResponseAndMergeCloseToDebevec) {
    RobertsonFrameGuard g;
    g.frames = loadSharedBracket("OldHouse");
    if (g.frames.empty()) GTEST_SKIP() << "shared brackets not available";
    // The files carry no exposure data: relative times from the linearised mid-tones.
    const ResponseCurve gamma(RESPONSE_GAMMA);
    std::vector<FrameEnhanced> fe;
    const std::size_t n = PfsPixelCount(g.frames[0]);
    for (int k = 0; k < 3; ++k) {
        const float* ref = PfsGetRGB(static_cast<const pfs::Frame*>(g.frames[1])).g;
        const float* v = PfsGetRGB(static_cast<const pfs::Frame*>(g.frames[k])).g;
        std::vector<float> ratios;
        for (std::size_t i = 0; i < n; ++i)
            if (ref[i] > 0.1f && ref[i] < 0.9f && v[i] > 0.1f && v[i] < 0.9f)
                ratios.push_back(gamma(v[i], RESPONSE_CHANNEL_G) / gamma(ref[i], RESPONSE_CHANNEL_G));
        ASSERT_FALSE(ratios.empty());
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        fe.push_back({g.frames[k], ratios[ratios.size() / 2]});
    }

    ResponseCurve calibrated(RESPONSE_GAMMA);
    auto auto_ = ownRobertsonFrame(computeFusionRobertson02Auto(calibrated, WeightFunction(TRIANGULAR), fe, {}));
    ASSERT_TRUE(auto_);
    for (int c = 0; c < 3; ++c) {
        const float* I = calibrated.table(ResponseChannel(c));
        // Monotone over the well-exposed range, where the frames have plenty of samples.
        for (int m = 400; m < 3600; m += 256) EXPECT_LT(windowMean(I, m), windowMean(I, m + 256)) << c << " " << m;
    }

    auto rob = ownRobertsonFrame(computeFusionRobertson02(gamma, WeightFunction(TRIANGULAR), fe, {}));
    auto deb = ownRobertsonFrame(computeFusionDebevec(gamma, WeightFunction(TRIANGULAR), fe, {}, nullptr));
    ASSERT_TRUE(rob && deb);
    // Same curve, different weights: the radiances agree to a few percent on most pixels.
    const ConstRGBPlanes r = PfsGetRGB(static_cast<const pfs::Frame*>(rob.get()));
    const ConstRGBPlanes d = PfsGetRGB(static_cast<const pfs::Frame*>(deb.get()));
    std::vector<float> logRatio;
    for (std::size_t i = 0; i < n; ++i)
        if (r.g[i] > 0 && d.g[i] > 0) logRatio.push_back(std::fabs(std::log(r.g[i] / d.g[i])));
    ASSERT_GT(logRatio.size(), n * 9 / 10);
    std::nth_element(logRatio.begin(), logRatio.begin() + logRatio.size() / 2, logRatio.end());
    EXPECT_LT(logRatio[logRatio.size() / 2], 0.1f);
}

}  // namespace
