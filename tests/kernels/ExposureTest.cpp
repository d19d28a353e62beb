/*
 * Checks exposure changes made through a fitted tone curve: a value goes through the inverse table
 * to an exposure, is multiplied by a factor, and comes back through the forward table. The first
 * tests tie the control points, the interpolation and the two tables together; the next cover
 * apply_exposure and the single lookups, with inputs outside 0..1 and not finite. The last group
 * runs the calibrations, which compare a reference picture with a target and adjust the target in
 * place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "KernelTestUtil.h"
#include "kernels/exposure.h"

TEST(Exposure, SeventeenControlPointsOnTheCurve) {
    const auto& p = exposureControlPoints();
    ASSERT_EQ(p.size(), 17u);
    EXPECT_FLOAT_EQ(p[0].x, -1.0f / 13.0f);
    EXPECT_FLOAT_EQ(p[0].y, -1.0f / 315.0f);
    EXPECT_FLOAT_EQ(p[9].x, 7.0f / 13.0f);
    EXPECT_FLOAT_EQ(p[9].y, 182.5f / 315.0f);
    EXPECT_FLOAT_EQ(p[15].x, 12.5f / 13.0f);
    EXPECT_FLOAT_EQ(p[16].y, 1.0f);
    // The interpolation passes through every point, and the darkness table holds it.
    const auto& C = exposureCurveDarkness().curve();
    for (const auto& q : p) {
        EXPECT_NEAR(spline(p.data(), q.x), q.y, 2e-5f);
        // The table has 65535 entries, so a point at x = 1 would index one past its end, and
        // points below zero have no entry or are clamped. For p[9], x = 7/13 gives entry 35288,
        // which must hold about 0.5794.
        if (q.x >= 0.0f && q.x < 1.0f && q.y >= 0.0f) {
            EXPECT_NEAR(C[static_cast<int>(std::lround(q.x * 65535.0f))], q.y, 1e-4f) << q.x;
        }
    }
}

// The tables are made four entries a vector over several threads: every entry must be the byte
// the one-value interpolation gives, clamped, for both kinds and every input.
TEST(Exposure, TablesHoldTheBytesOfTheOneValueInterpolation) {
    const CurvePoint* p = exposureControlPoints().data();
    struct Kind {
        // Only a reference is held, so the curve objects must outlive the loop over the kinds.
        const CTableCurve& table;
        float span;  // the inputs run over [0, span]
    };
    const CTableCurveDarkness darkness;
    const CTableCurveLightness lightness;
    for (const Kind& kind : {Kind{darkness, 1.0f}, Kind{lightness, 0.95f}}) {
        // The fill lies outside the clamped range 0..1, so an entry that is never written fails
        // the comparison.
        std::vector<float> C(CExposure::N, -2.0f);
        kind.table.get(C.data());
        for (int i = 0; i < CExposure::N; ++i) {
            // The order of the operations is part of the check: multiplying by the span before
            // dividing can round differently from dividing first, and the comparison is by bytes.
            const float x = kind.span == 1.0f ? static_cast<float>(i) / 65535.0f
                                              : static_cast<float>(i) * kind.span / 65535.0f;
            const float want = std::clamp(spline(p, x), 0.0f, 1.0f);
            ASSERT_EQ(std::memcmp(&C[i], &want, sizeof(float)), 0) << "span " << kind.span << " entry " << i;
        }
    }
}

TEST(Exposure, TableEndsAndInverse) {
    for (const CExposure* e : {&exposureCurveDarkness(), &exposureCurveLightness()}) {
        const auto& C = e->curve();
        const auto& V = e->inverse();
        ASSERT_EQ(C.size(), 65535u);
        ASSERT_EQ(V.size(), 65535u);
        EXPECT_EQ(C[0], 0.0f);
        EXPECT_LT(C.back(), 1.0f);
        for (std::size_t j = 1; j < V.size(); ++j) ASSERT_GE(V[j], V[j - 1]) << j;
        // The inverse of value 0 is a small positive exposure and not 0, as the fitted curve
        // starts below zero and is clamped there.
        EXPECT_NEAR(V[0], 0.027f, 0.003f);
    }
    EXPECT_GT(exposureCurveDarkness().curve().back(), 0.9999f);
    // The lightness table covers inputs only up to 0.95, so it stops short of the darkness table's
    // end.
    EXPECT_NEAR(exposureCurveLightness().curve().back(), 0.9981f, 0.0005f);
}

TEST(Exposure, FactorOneIsTheIdentity) {
    for (int i = 0; i <= 2000; ++i) {
        const float v = i / 2000.0f;
        // The tolerance allows for the steps of the two table lookups, one each way.
        ASSERT_NEAR(apply_exposure(v, 1.0f, 1.0f, 0.0f), v, 4e-5f) << v;
    }
    // The edge masks' frame: scale 0.8 about 0.5 maps [0, 1] inside the table.
    for (int i = 0; i <= 100; ++i) {
        const float v = i / 100.0f;
        // Here 0 becomes 0.1 and 1 becomes 0.9, away from the ends where the tables clamp; the
        // result is then scaled back.
        ASSERT_NEAR(apply_exposure(v, 1.0f, 0.8f, 0.5f), v, 1e-4f) << v;
    }
}

TEST(Exposure, BrighteningRollsOffAndInputsSaturate) {
    EXPECT_GT(apply_exposure(0.3f, 1.5f, 1.0f, 0.0f), 0.3f);
    EXPECT_LT(apply_exposure(0.3f, 0.5f, 1.0f, 0.0f), 0.3f);
    // Even 0.95 at four times the exposure stays below 1, because the last table entry is itself
    // below 1.
    EXPECT_LT(apply_exposure(0.95f, 4.0f, 1.0f, 0.0f), 1.0f);
    const float top = exposureCurveDarkness().curve().back();
    EXPECT_EQ(apply_exposure(7.0f, 1.0f, 1.0f, 0.0f), top);
    // Inputs beyond the range must give exactly the result of the nearest end, so 7 reads the last
    // entry and -3 behaves as 0.
    EXPECT_EQ(apply_exposure(-3.0f, 1.0f, 1.0f, 0.0f), apply_exposure(0.0f, 1.0f, 1.0f, 0.0f));
}

TEST(Exposure, NaNAndHugeValuesNeverIndexOutsideTheTables) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Converting NaN or a value too large for an int to an index is undefined in C++, and NaN
    // fails every ordered comparison, so a clamp must be written to catch it. Each value is tried
    // both as the pixel and as the factor.
    for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
        EXPECT_TRUE(std::isfinite(apply_exposure(v, 1.0f, 1.0f, 0.0f))) << v;
        EXPECT_TRUE(std::isfinite(apply_exposure(0.5f, v, 1.0f, 0.0f))) << v;
        EXPECT_TRUE(std::isfinite(pixel_value_from_exposureL(v)));
        EXPECT_TRUE(std::isfinite(exposure_from_pixel_valueL(v)));
        EXPECT_TRUE(std::isfinite(pixel_value_from_exposureS(v)));
        EXPECT_TRUE(std::isfinite(exposure_from_pixel_valueS(v)));
    }
}

TEST(Exposure, LookupsTruncate) {
    const auto& C = exposureCurveLightness().curve();
    const auto& V = exposureCurveDarkness().inverse();
    // 0.5 * 65535 = 32767.5, which would become 32768 if rounded.
    EXPECT_EQ(pixel_value_from_exposureL(0.5f), C[32767]);
    EXPECT_EQ(exposure_from_pixel_valueS(0.5f), V[32767]);
    // An input of 1 would give index 65535, one past the end, so it is held at 65534.
    EXPECT_EQ(pixel_value_from_exposureL(1.0f), C[65534]);
}

TEST(Exposure, AnalyticCurveIsForwardOfInverse) {
    // factor 1 gives the value back where the curve is defined.
    for (float v : {0.2f, 0.5f, 0.8f})
        EXPECT_NEAR(CExposureFunc::apply(v, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f), v, 1e-4f);
    EXPECT_GT(CExposureFunc::apply(0.4f, 1.3f, 1.0f, 0.0f, 1.0f, 1.0f), 0.4f);
}

namespace {

std::vector<float> uniform(int w, int h, float v) {
    std::vector<float> img(static_cast<std::size_t>(w) * h * 4, v);
    // Alpha differs from 1 and from the colours used here, so writing to it would show.
    for (std::size_t i = 0; i < img.size(); i += 4) img[i] = 0.5f;
    return img;
}

}  // namespace

// Older builds drew the fitted curve in red into the adjusted image; the calibration changes
// only the exposure, so a uniform target stays uniform.
TEST(ExposureCalibration, NeverDrawsIntoTheImage) {
    using Fn = float (*)(const float*, float*, int, int);
    const Fn fns[] = {autoExposureAdjust, autoExposureAdjust_, autoExposureAdjust__,
                      autoExposureAdjust___, ____autoExposureAdjust};
    for (Fn fn : fns) {
        // One of the five functions gets a 2x2 picture; the others share a 24x16 one.
        const int w = fn == ____autoExposureAdjust ? 2 : 24, h = fn == ____autoExposureAdjust ? 2 : 16;
        const auto ref = uniform(w, h, 0.6f);
        auto tgt = uniform(w, h, 0.3f);
        fn(ref.data(), tgt.data(), w, h);
        for (std::size_t i = 0; i < tgt.size(); i += 4) {
            ASSERT_EQ(tgt[i], 0.5f);  // alpha untouched
            // Comparing with the first pixel's red checks two things at once: all pixels stay
            // alike, and R, G and B stay equal.
            for (int c = 1; c < 4; ++c) ASSERT_EQ(tgt[i + c], tgt[1]) << i;
        }
    }
}

TEST(ExposureCalibration, BringsTheTargetTowardsTheReference) {
    const int w = 40, h = 30;
    auto ref = kt::randomARGB(w, h, 5, 0.1f, 0.8f);
    std::vector<float> tgt = ref;
    // The target is the reference darkened by a known factor, with alpha left as it was, so the
    // right answer is to brighten it.
    for (std::size_t i = 0; i < tgt.size(); ++i)
        if (i % 4) tgt[i] = apply_exposure(ref[i], 0.6f, 0.9f, 0.5f);
    auto err = [&](const std::vector<float>& t) {
        double s = 0;
        for (std::size_t i = 0; i < t.size(); ++i)
            if (i % 4) s += (t[i] - ref[i]) * (t[i] - ref[i]);
        return s;
    };
    const double before = err(tgt);
    auto a = tgt;
    // The return values mean different things: this form returns 1 for success, while the one
    // below returns the factor it found.
    EXPECT_EQ(autoExposureAdjust(ref.data(), a.data(), w, h), 1.0f);
    EXPECT_LT(err(a), before * 0.5);
    auto b = tgt;
    EXPECT_GT(autoExposureAdjust__(ref.data(), b.data(), w, h), 1.0f);  // brightens
}

TEST(ExposureCalibration, NoUsableLuminanceLeavesTheTarget) {
    const int w = 12, h = 8;
    const auto ref = uniform(w, h, 0.95f);  // luminance above the window
    auto tgt = uniform(w, h, 0.005f);       // and below it
    const auto before = tgt;
    // With no pixel in the usable luminance range there is nothing to fit, so the call reports -1
    // and must leave every byte alone.
    EXPECT_EQ(autoExposureAdjust__(ref.data(), tgt.data(), w, h), -1.0f);
    EXPECT_TRUE(kt::sameBytes(tgt, before));
}

// A strip much wider than high used to get a grid of no cell rows and write outside it.
TEST(ExposureCalibration, VeryWideStripHasAtLeastOneCellRow) {
    const int w = 3000, h = 1;
    const auto ref = kt::randomARGB(w, h, 31, 0.2f, 0.8f);
    auto tgt = kt::randomARGB(w, h, 32, 0.1f, 0.5f);
    EXPECT_EQ(autoExposureAdjust(ref.data(), tgt.data(), w, h), 1.0f);
    // A write outside the grid may not fail by itself; this checks that the fit gave finite values
    // over the whole strip.
    for (float v : tgt) ASSERT_TRUE(std::isfinite(v));
}
