// The edge mask's row steps are written once for all vector widths: on each instruction set they
// were compiled for that this processor has, every value must hold the bytes of the one-value
// forms (scharrAt with clamp01, and the exposure curve's apply with clamp01), in rows of every
// width that leaves a different tail short of a vector, with not-a-numbers, infinities,
// denormals, signed zeros and values on and beyond the ends of the curve's table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <hwy/highway.h>
#include <hwy/targets.h>

#include "kernels/EdgeLanes.h"
#include "kernels/ExposureLanes.h"
#include "kernels/PixelMath.h"
#include "kernels/Scharr.h"
#include "kernels/exposure.h"

namespace {
// Its own names: the file shares a unity unit with the other every-target tests.
namespace edges_every_target {

// Restores the processor's own choice of target however the test ends.
struct EveryTarget {
    ~EveryTarget() { hwy::SetSupportedTargetsForTest(0); }
};

// Value k of a fixture row: mostly ordinary grey values, with odd ones among them.
float sample(std::size_t k, unsigned seed) {
    const std::uint32_t h = static_cast<std::uint32_t>((k + 1) * 2654435761u) ^ (seed * 40503u);
    const float ordinary = static_cast<float>(h % 1000u) / 999.0f;
    switch (h % 31u) {
        case 0: return std::nanf("");
        case 1: return INFINITY;
        case 2: return -INFINITY;
        case 3: return FLT_MIN / 8.0f;
        case 4: return -0.0f;
        case 5: return 1.0f;
        case 6: return 0.0f;
        case 7: return 1.7f;
        case 8: return -0.3f;
        case 9: return 1e30f;
        default: return ordinary;
    }
}

// "" when a and b hold the same bytes, else the first float that differs, with both.
std::string firstDifference(const float* a, const float* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        if (x != y) {
            char text[96];
            std::snprintf(text, sizeof text, "float %zu: %08x (%g) instead of %08x (%g)", i, x, a[i], y, b[i]);
            return text;
        }
    }
    return "";
}

const std::size_t kWidths[] = {1, 2, 3, 4, 5, 6, 7, 9, 10, 13, 17, 18, 19, 31, 33, 61, 261};

TEST(EdgesEveryTarget, ScharrMagnitudesOnEveryTargetGiveTheBytesOfScharrAt) {
    EveryTarget restore;
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    // This machine's processors run at least one vector target besides the portable one.
    ASSERT_GE(targets.size(), 2u);
    const float sentinel = -12345.0f;
    for (int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t w : kWidths)
            for (float f : {0.25f, 0.75f, 0.5f * 1.3f + 0.25f})
                for (unsigned seed : {1u, 2u, 3u}) {
                    SCOPED_TRACE(std::string(hwy::TargetName(target)) + ", width " + std::to_string(w) + ", f " +
                                 std::to_string(f) + ", seed " + std::to_string(seed));
                    // Three rows, the middle one's magnitudes wanted.
                    std::vector<float> grey(3 * w);
                    for (std::size_t k = 0; k < grey.size(); ++k) grey[k] = sample(k, seed);
                    std::vector<float> want(w, sentinel), got(w, sentinel);
                    for (std::size_t x = 1; x + 1 < w; ++x) {
                        float gx, gy;
                        qv::kern::scharrAt(grey.data(), static_cast<int>(w), 3, static_cast<int>(x), 1, 1, f, gx, gy);
                        want[x] = qv::kern::clamp01(std::sqrt(gx * gx + gy * gy) * 10.0f);
                    }
                    qv::kern::scharrMagnitudeInside(grey.data(), grey.data() + w, grey.data() + 2 * w, w, f, got.data());
                    ASSERT_EQ(firstDifference(got.data(), want.data(), w), "");
                }
    }
}

TEST(EdgesEveryTarget, ExposureStepsOnEveryTargetGiveTheBytesOfApply) {
    EveryTarget restore;
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_GE(targets.size(), 2u);
    // Values whose first index falls at, just inside and beyond the table's ends.
    std::vector<float> special = {0.0f, -0.0f, 1.0f, 0.5f, 0.49999f, 1.0f / 65535.0f, 65534.0f / 65535.0f,
                                  std::nextafter(1.0f, 0.0f), 1.25f, 1.3f, -0.7f, std::nanf(""), INFINITY, -INFINITY,
                                  FLT_MIN / 4.0f, 3e38f};
    struct Step {
        float factor, scale, offset;
    };
    const Step steps[] = {{1.0f, 0.8f, 0.5f}, {0.3f * 0.3f + 1.0f, 0.8f, 0.5f}, {17.0f, 0.9f, 0.5f}, {0.2f, 0.9f, 0.5f}};
    for (int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (const CExposure* curve : {&exposureCurveDarkness(), &exposureCurveLightness()})
            for (const Step& s : steps)
                for (std::size_t w : kWidths) {
                    SCOPED_TRACE(std::string(hwy::TargetName(target)) + ", factor " + std::to_string(s.factor) +
                                 ", scale " + std::to_string(s.scale) + ", width " + std::to_string(w));
                    for (std::size_t start = 0; start < 2 * special.size(); start += w) {
                        std::vector<float> row(w);
                        for (std::size_t k = 0; k < w; ++k)
                            row[k] = (start + k) < special.size() ? special[start + k] : sample(start + k, 9);
                        std::vector<float> want(w);
                        for (std::size_t k = 0; k < w; ++k)
                            want[k] = qv::kern::clamp01(curve->apply(row[k], s.factor, s.scale, s.offset));
                        qv::kern::exposureClampedRow(*curve, row.data(), w, s.factor, s.scale, s.offset);
                        ASSERT_EQ(firstDifference(row.data(), want.data(), w), "") << "from " << start;
                    }
                }
    }
}

// The curves' table entries: inputs spread over 0..1 as both curves take them, the control points
// themselves (where all but one basis vanish), and inputs beyond 0..1 and odd ones.
TEST(EdgesEveryTarget, CurveTableOnEveryTargetGivesTheBytesOfSpline) {
    EveryTarget restore;
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_GE(targets.size(), 2u);
    const CurvePoint* points = exposureControlPoints().data();
    std::vector<float> x;
    for (int i = 0; i < CExposure::N; i += 997) {
        x.push_back(static_cast<float>(i) / 65535.0f);
        x.push_back(static_cast<float>(i) * 0.95f / 65535.0f);
    }
    for (int k = 0; k < 17; ++k) x.push_back(points[k].x);
    for (float v : {0.0f, -0.0f, 1.0f, 65534.0f / 65535.0f, -0.2f, 1.3f, 4.0f, std::nanf(""), INFINITY, -INFINITY,
                    FLT_MIN / 4.0f})
        x.push_back(v);
    std::vector<float> want(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float v = spline(points, x[i]);
        want[i] = v < 0.0f ? 0.0f : (1.0f < v ? 1.0f : v);
    }
    for (int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t w : kWidths)
            for (std::size_t start = 0; start < x.size(); start += w) {
                const std::size_t n = std::min(w, x.size() - start);
                std::vector<float> got(n + 1, -12345.0f);
                qv::kern::splineClampedRow(points, x.data() + start, got.data(), n);
                ASSERT_EQ(firstDifference(got.data(), want.data() + start, n), "")
                    << hwy::TargetName(target) << ", width " << w << ", from " << start;
                ASSERT_EQ(got[n], -12345.0f) << "written past the row";
            }
    }
}

}  // namespace edges_every_target
}  // namespace
